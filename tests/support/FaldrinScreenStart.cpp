/*
 * Brings a ScreenRig up in fixed steps, giving up at the first that fails, and later takes it down
 * together with its Kit objects. The model is reached by name through the QML root context.
 * PlayersToFree gathers its Kits as guarded pointers, so note has to run before a player leaves
 * the model.
 */
#include "support/FaldrinScreenStart.h"

#include "Datalayer/DecaKitModel.h"
#include "Datalayer/Kit.h"
#include "support/StorageThreads.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QThreadPool>

namespace quelto::test {

std::unique_ptr<ScreenRig> startFaldrinWithOneDevice(quint64 serial, QString* why,
                                                     const QMap<QString, QVariant>& settings)
{
    ScreenRig::Options options;
    options.edition = 2;
    options.deviceSerial = serial;
    options.settings = settings;
    // Set after the caller's settings are copied, so it wins over the same key there.
    options.settings.insert("ShowAllDeviceTypes", true);
    auto rig = std::make_unique<ScreenRig>(options);
    const auto fail = [why](const QString& text) {
        if (why != nullptr)
            *why = text;
        return nullptr;
    };
    if (!rig->start())
        return fail(rig->failure());
    if (!rig->waitUntilStartProgressGone())
        return fail(QStringLiteral("the start's progress dialog stayed"));
    if (!rig->plugInDevice())
        return fail(QStringLiteral("the device could not be plugged in"));
    return rig;
}

DecaKitModel* faldrinPlayers(const ScreenRig& rig)
{
    return qobject_cast<DecaKitModel*>(rig.engine()->rootContext()->contextProperty("kitModel").value<QObject*>());
}

void PlayersToFree::note(const ScreenRig* rig)
{
    DecaKitModel* players = rig != nullptr && rig->engine() != nullptr ? faldrinPlayers(*rig) : nullptr;
    for (int row = 0; players != nullptr && row < players->rowCount(); ++row) {
        QPointer<Kit> kit = players->getKitByIndex(row);
        if (kit && !seen.contains(kit))
            seen << kit;
    }
}

void PlayersToFree::endProgram(std::unique_ptr<ScreenRig>& rig)
{
    // Listing needs the live rig, so it comes first. Threads may use a Kit until the pool and
    // storage have drained, so deletion comes last; a Kit already gone left a null QPointer, and
    // deleting null does nothing.
    note(rig.get());
    rig.reset();
    QThreadPool::globalInstance()->waitForDone();
    drainStorageThreads();
    for (const QPointer<Kit>& kit : qAsConst(seen))
        delete kit.data();
    seen.clear();
}

} // namespace quelto::test
