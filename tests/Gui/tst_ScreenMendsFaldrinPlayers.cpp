// The FALDRIN players list as a user sees it: a player made through the
// page's "+" and dialog, with a shin whose tag has no EUI yet, is drawn
// without "EUIs 0," (a zero and a trailing comma for a tag not yet known).
// The program's network listeners run in this test program's own network
// namespace.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/Kit.h"
#include "Quelto.h"
#include "ScreenMends.h"
#include "support/FaldrinScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <memory>

using namespace quelto::test;

class ScreenMendsFaldrinPlayersTest : public QObject
{
    Q_OBJECT

    static constexpr quint64 kShin = 0xFA52;
    std::unique_ptr<ScreenRig> rig;
    PlayersToFree players;

    DecaKitModel* kits() const { return faldrinPlayers(*rig); }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startFaldrinWithOneDevice(kShin, &why);
        QVERIFY2(rig, qPrintable(why));
        QTRY_VERIFY(rig->application()->getDeviceManager()->getDeviceOnline(kShin));
    }

    void cleanupTestCase() { players.endProgram(rig); }

    void playerRowEndedInAZeroEuiAndAComma()
    {
        QVERIFY(rig->click(rig->findItem("tab_Players")));
        QTRY_VERIFY(rig->findItem("newPlayerButton") && rig->findItem("newPlayerButton")->isVisible());
        QVERIFY(rig->click(rig->findItem("newPlayerButton")));
        QTRY_VERIFY(shownPopup(rig->window(), "playerConfiguration"));
        players.note(rig.get());
        QVERIFY(rig->type(rig->findItem("playerNameField"), "Ada Lind"));
        QVERIFY(rig->click(rig->findItem("leftShinButton")));
        QTRY_VERIFY(shownPopup(rig->window(), "shinSelection"));
        QQuickItem* offered = nullptr;
        for (QQuickItem* item : itemsNamed(rig->window()->contentItem(), "selectableDevice"))
            offered = item->property("serial").toString() == QString::number(kShin, 16) ? item : offered;
        QVERIFY(offered);
        QVERIFY(rig->click(offered));
        QVERIFY(answerDialog(*rig, "shinSelection", true));
        QTRY_COMPARE(rig->findItem("leftShinDevice")->property("text").toString(), QString::number(kShin, 16));
        QVERIFY(answerDialog(*rig, "playerConfiguration", true));
        QTRY_VERIFY(rig->shownTexts().contains("Ada Lind"));
        players.note(rig.get());

        // The shin's tag has no EUI yet: the row says nothing of EUIs
        // rather than "EUIs 0,".
        for (const QString& text : rig->shownTexts())
            QVERIFY2(!text.startsWith("EUIs"), qPrintable(text));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(ScreenMendsFaldrinPlayersTest)
#include "tst_ScreenMendsFaldrinPlayers.moc"
