// What a user of the FALDRIN edition met on the running program and what
// the screens now do instead, driven only by clicks and keys on visible
// items and checked on what is drawn: the player dialog keeps typed values
// when a shin is picked or released. The program's network listeners run in
// this test program's own network namespace.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DecaKit.h"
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

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

} // namespace

class ScreenMendsFaldrinTest : public QObject
{
    Q_OBJECT

    static constexpr quint64 kShin = 0xFA51;
    std::unique_ptr<ScreenRig> rig;
    PlayersToFree players;

    DecaKitModel* kits() const { return faldrinPlayers(*rig); }
    QString fieldText(const QString& name) const
    {
        QQuickItem* item = rig->findItem(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    bool drawn(const QString& text) const { return rig->shownTexts().contains(text); }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startFaldrinWithOneDevice(kShin, &why);
        QVERIFY2(rig, qPrintable(why));
        DeviceManager* devices = rig->application()->getDeviceManager();
        QTRY_VERIFY(devices->getDeviceOnline(kShin));
    }

    void cleanupTestCase() { players.endProgram(rig); }

    // Name, number, team, age, height and weight typed into a new player's
    // dialog stay in their fields while a shin is picked and released
    // through the dialog's own buttons, and "Ok" stores them all with the
    // shin.
    void pickingOrReleasingAShinWipedTheTypedValues()
    {
        QVERIFY(rig->click(rig->findItem("tab_Players")));
        QTRY_VERIFY(rig->findItem("newPlayerButton") && rig->findItem("newPlayerButton")->isVisible());
        QVERIFY(rig->click(rig->findItem("newPlayerButton")));
        QTRY_VERIFY(shownPopup(rig->window(), "playerConfiguration"));
        players.note(rig.get());

        const QList<QPair<QString, QString>> typed{{"playerNameField", "Ada Lind"},
                                                   {"playerNumberField", "9"},
                                                   {"ageField", "24"},
                                                   {"heightField", "171"},
                                                   {"weightField", "63"}};
        for (const auto& field : typed)
            QVERIFY2(rig->type(rig->findItem(field.first), field.second), qPrintable(field.first));
        QVERIFY(rig->click(rig->findItem("teamB")));
        const auto keptAsTyped = [&]() -> QString {
            for (const auto& field : typed) {
                if (fieldText(field.first) != field.second)
                    return field.first + " shows \"" + fieldText(field.first) + "\"";
                if (!drawn(field.second))
                    return field.second + " is not drawn";
            }
            return rig->findItem("teamB")->property("checked").toBool() ? QString() : QStringLiteral("team A");
        };
        QCOMPARE(keptAsTyped(), QString());

        // Pick the left shin in the device selection over the dialog.
        QVERIFY(rig->click(rig->findItem("leftShinButton")));
        QQuickItem* offered = nullptr;
        QTRY_VERIFY(shownPopup(rig->window(), "shinSelection"));
        for (QQuickItem* item : itemsNamed(rig->window()->contentItem(), "selectableDevice"))
            offered = item->property("serial").toString() == hex(kShin) ? item : offered;
        QVERIFY(offered);
        QVERIFY(rig->click(offered));
        QVERIFY(answerDialog(*rig, "shinSelection", true));
        QTRY_COMPARE(fieldText("leftShinDevice"), hex(kShin));
        QVERIFY(drawn(hex(kShin)));
        QCOMPARE(keptAsTyped(), QString());

        // Release it again.
        QCOMPARE(fieldText("leftShinButton"), QStringLiteral("Release"));
        QVERIFY(rig->click(rig->findItem("leftShinButton")));
        QTRY_COMPARE(fieldText("leftShinDevice"), QStringLiteral("(not assigned)"));
        QCOMPARE(keptAsTyped(), QString());

        // And once more picked: "Ok" stores what was typed beside the shin.
        QVERIFY(rig->click(rig->findItem("leftShinButton")));
        QTRY_VERIFY(shownPopup(rig->window(), "shinSelection"));
        offered = nullptr;
        for (QQuickItem* item : itemsNamed(rig->window()->contentItem(), "selectableDevice"))
            offered = item->property("serial").toString() == hex(kShin) ? item : offered;
        QVERIFY(rig->click(offered));
        QVERIFY(answerDialog(*rig, "shinSelection", true));
        QTRY_COMPARE(fieldText("leftShinDevice"), hex(kShin));
        QCOMPARE(keptAsTyped(), QString());
        const QString id = kits()->data(kits()->index(0, 0), DecaKitModel::KitIDRole).toString();
        QVERIFY(answerDialog(*rig, "playerConfiguration", true));
        QTRY_COMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_KIT_NAME), QStringLiteral("Ada Lind"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_PLAYER_NUMBER), QStringLiteral("9"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_TEAM), QStringLiteral("2"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_AGE), QStringLiteral("24"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_HEIGHT), QStringLiteral("171"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_WEIGHT), QStringLiteral("63"));
        QCOMPARE(kits()->getDataByID(id, DecaKitModel::KitShinLeftSerial).toString(), hex(kShin));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(ScreenMendsFaldrinTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScreenMendsFaldrin.moc"
