// What a user of the KOLM edition met on the running program and what the
// run screen now does instead, driven only by clicks on visible items and
// checked on what is drawn: "Connect" without an athlete says why.
#include "support/TryTimeouts.h"
#include "KolmScreens.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class ScreenMendsKolmTest : public QObject, public KolmScreens
{
    Q_OBJECT

    static constexpr quint64 kSerial = 0x0f00713bULL;

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY(start(kSerial));
    }

    void cleanupTestCase() { finish(); }

    // A new run while no athlete is defined: a click on "Connect" did
    // nothing at all; it explains what to do first.
    void connectWithoutAnAthleteDidNothing()
    {
        QCOMPARE(kits()->rowCount(), 0);
        QVERIFY(openNewRun());
        QQuickItem* tile = runItem("tileInitialize");
        QVERIFY(tile);
        QCOMPARE(tile->property("hoverText").toString(), QStringLiteral("Connect"));
        const QString why = QStringLiteral("There is no athlete yet. Create one on the \"Athletes\" page with the "
                                           "foot sensors he wears, then choose him here.");
        QVERIFY(!rig->shownTexts().contains(why));
        QVERIFY(rig->click(tile));
        QTRY_VERIFY(rig->shownTexts().contains(why));
        QVERIFY(rig->shownTexts().contains(QStringLiteral("No athlete chosen")));
        rig->screenshot("connect_without_athlete");
        // Nothing was asked of the sensor.
        QCOMPARE(tile->property("progress").toDouble(), 0.0);
        QVERIFY(closePopups());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(ScreenMendsKolmTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScreenMendsKolm.moc"
