#pragma once

#include "support/ScreenRig.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class DecaKitModel;
class Kit;

namespace quelto::test {

// The FALDRIN program (every device type listed) with one simulated device
// plugged in, past its start's progress dialog. Its network listeners need
// the test's own network namespace: require it before calling. Null with the
// reason in `why` when any step failed. Further settings (a language, a
// scale) are written before the start.
std::unique_ptr<ScreenRig> startFaldrinWithOneDevice(quint64 serial, QString* why,
                                                     const QMap<QString, QVariant>& settings = {});

// The program's players.
DecaKitModel* faldrinPlayers(const ScreenRig& rig);

// The players' model lets go of a deleted player without freeing it (a holder
// may still use it): the players a test saw are freed once the program has gone.
class PlayersToFree
{
public:
    // Notes every player the program lists now.
    void note(const ScreenRig* rig);
    // Notes the players listed last, ends the program, waits for its threads
    // and frees every player noted.
    void endProgram(std::unique_ptr<ScreenRig>& rig);

private:
    QList<QPointer<Kit>> seen;
};

} // namespace quelto::test
