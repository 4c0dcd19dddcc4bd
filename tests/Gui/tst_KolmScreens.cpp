// KOLM's athletes, runs list, run screen and report on the real application
// with a simulated foot sensor on a pseudo-terminal.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "KolmScreens.h"
#include "Quelto.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtEndian>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The serial the simulated sensor is started with. kolmHex turns it into the text that the
// athletes' roles and the sensor rows' names carry, so the tests build row names from it instead
// of spelling them out.
constexpr quint64 kSerial = 0x0f00712aULL;
// Belongs to no started sensor, so a foot assigned to it is configured but stays offline.
constexpr quint64 kAbsentSerial = 0x0ab5e27ULL;

} // namespace

// The test functions share one running application and one simulated sensor: initTestCase starts
// both, and cleanup brings the sensor back online and idle after each test. The tests act through
// clicks and typed text, then compare what the window shows with what the models and the sensor
// hold. QObject has to stay the first base, because moc requires it with multiple inheritance.
class KolmScreensTest : public QObject, public KolmScreens
{
    Q_OBJECT

    SimulatedDevice* device() const { return rig->device(); }

    // A button of one of the main window's dialogs.
    QQuickItem* dialogButton(const QString& dialog, const char* which) const
    {
        // Looks the dialog up by its object name and reads the property that holds the button, for
        // example "positiveButton". The result is null when the dialog is not found or the
        // property holds no item.
        QObject* d = rig->window()->findChild<QObject*>(dialog);
        return d ? d->property(which).value<QQuickItem*>() : nullptr;
    }

    bool dialogVisible(const QString& dialog) const
    {
        // A dialog that is not found counts as not visible, the same answer as for a closed one.
        QObject* d = rig->window()->findChild<QObject*>(dialog);
        return d != nullptr && d->property("visible").toBool();
    }

    // Searches from the window's whole content item instead of from one page, so that items inside
    // open popups are found as well.
    QQuickItem* popupItem(const QString& name) const { return childNamed(rig->window()->contentItem(), name); }

    // A stored athlete; its id.
    QString addAthlete(const QString& name, quint64 left, quint64 right)
    {
        // A serial of 0 means no sensor on that foot and is stored as an empty string:
        // addAthlete("Dora", kAbsentSerial, 0) gives an athlete with only a left sensor.
        return kits()->createKitQML(name, left ? kolmHex(left) : QString(), right ? kolmHex(right) : QString());
    }

    // The registry's view of the link, which can lag behind what the simulated sensor itself is
    // doing.
    bool deviceOnline() { return rig->application()->getDeviceManager()->getDeviceOnline(kSerial); }

private slots:
    void initTestCase()
    {
        // Checked before start, while the application is not yet up.
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY(start(kSerial));
    }

    // QtTest calls this after each test function and after each data row, also when the test
    // failed. It therefore cannot rely on the state in which a test meant to end.
    void cleanup()
    {
        // Everything below dereferences the rig or its window, so without them there is nothing to
        // restore.
        if (!rig || !rig->window())
            return;
        if (!leaveScreens())
            return;
        device()->clearFaults();
        // A run drops the sensor's link once it records: back on its cable,
        // not recording, for the next test.
        DeviceManager* registry = rig->application()->getDeviceManager();
        // The edition drops the link of a sensor it finds recording, which
        // may come before the stop: then the link is made and the stop sent
        // again.
        for (int attempt = 0; attempt < 4; ++attempt) {
            // One attempt connects, looks whether the sensor records and, if so, stops it. The
            // QTRY macros leave cleanup altogether when they time out; another attempt follows
            // only when the stop itself showed no effect.
            registry->tryConnectToDevice(kSerial);
            QTRY_VERIFY_WITH_TIMEOUT(deviceOnline(), 20000);
            // Asks the simulated sensor directly, on its own clock, because the registry's state
            // may be stale after a dropped link.
            if (!device()->recordsAt(device()->clockMs()))
                break;
            // The stop asks only devices the registry shows recording: after
            // the reconnection it first reads the state again.
            QTRY_VERIFY_WITH_TIMEOUT(registry->getDeviceBySerial(kSerial)->getState() != QueltoteDevice::STATE_IDLE,
                                     20000);
            // The wait that follows uses qWaitFor, which returns false after its 10 s instead of
            // leaving the function as a QTRY macro would. That is what lets the loop go round
            // again.
            rig->application()->getSetupController()->stopAllRecordingDevices();
            // A stop lost with a dropped link leaves the sensor recording:
            // the next attempt connects and stops again, and the check after
            // the attempts fails the test when none succeeded.
            if (QTest::qWaitFor([this] { return !device()->recordsAt(device()->clockMs()); }, 10000))
                break;
        }
        QVERIFY(!device()->recordsAt(device()->clockMs()));
        // The link may have dropped once more after the last attempt, so the sensor is connected
        // again only if it is offline by now.
        if (!deviceOnline())
            registry->tryConnectToDevice(kSerial);
        QTRY_VERIFY_WITH_TIMEOUT(deviceOnline(), 20000);
        // The sensor has stopped by now, but the registry learns of it later. The next test must
        // not find it listed as running.
        QTRY_VERIFY_WITH_TIMEOUT(registry->getDeviceBySerial(kSerial)->getState() != QueltoteDevice::STATE_RUNNING,
                                 20000);
        // Comes last, so that problems reported while the screens were being left count too. It
        // fails the finished test even when that test's own checks passed, and prints one problem
        // per line.
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase() { finish(); }

    // "&New" stores an athlete at once; cancelling without a name removes
    // it again. A named athlete gets its left sensor from the selection,
    // which offers the free devices, shows it in cyan, releases it and is
    // deleted through its row.
    void athletesAreCreatedEditedAndDeleted()
    {
        QVERIFY(showTab(1));
        QTRY_VERIFY(rig->findItem("athletesPage"));
        QTRY_VERIFY(rig->click(rig->findItem("newAthleteButton")));
        QTRY_VERIFY(rig->findItemByText("Athlete Configuration"));
        QTRY_COMPARE(kits()->rowCount(), 1);
        // A Qt Quick popup reports "opened" only once its opening transition is over, so the
        // screenshot and the next click meet a dialog at rest.
        QTRY_VERIFY(rig->window()->findChild<QObject*>("athleteConfiguration")->property("opened").toBool());
        rig->screenshot("new_athlete");
        // Fetched while the kit is still at index 0: after the cancellation the model no longer
        // leads to it, and the test needs the pointer to free it.
        Kit* unnamed = kits()->getKitByIndex(0);
        QVERIFY(rig->click(dialogButton("athleteConfiguration", "negativeButton")));
        QTRY_COMPARE(kits()->rowCount(), 0);
        delete unnamed;
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());

        QVERIFY(rig->click(rig->findItem("newAthleteButton")));
        QTRY_VERIFY(rig->findItemByText("Athlete Configuration"));
        QVERIFY(rig->type(popupItem("athleteNameField"), "Anna"));
        QTRY_COMPARE(kits()->rowCount(), 1);
        // The dialog created this athlete, so its id has to be read back from the model. The later
        // look-ups and the names of the athlete's row and delete button are built from it.
        const QString id = kits()->index(0, 0).data(KolmKitModel::KitIDRole).toString();
        QCOMPARE(kits()->getDataByID(id, KolmKitModel::KitNameRole).toString(), QString("Anna"));
        QCOMPARE(popupItem("leftSensorName")->property("text").toString(), QString("(not assigned)"));

        QVERIFY(rig->click(popupItem("leftSensorButton")));
        // The simulated sensor is the only device there is, and no athlete holds it yet.
        QTRY_VERIFY(rig->findItemByText("1 unassigned Devices"));
        QQuickItem* row = nullptr;
        // The assignment sits inside the retried condition, so row ends up with the item that the
        // successful try found.
        QTRY_VERIFY((row = popupItem("sensorRow_" + kolmHex(kSerial))) != nullptr);
        QTRY_VERIFY(rig->window()->findChild<QObject*>("sensorSelection")->property("opened").toBool());
        rig->screenshot("sensor_selection");
        QVERIFY(rig->click(row));
        QVERIFY(rig->click(dialogButton("sensorSelection", "positiveButton")));
        QTRY_VERIFY(!dialogVisible("sensorSelection"));
        // Confirming the selection writes the serial into the model as hex text. The button and
        // icon checks after this depend on that change having reached the dialog.
        QTRY_COMPARE(kits()->getDataByID(id, KolmKitModel::KitLeftDeviceRole).toString(), kolmHex(kSerial));
        QTRY_COMPARE(popupItem("leftSensorButton")->property("text").toString(), QString("Release"));
        QCOMPARE(popupItem("leftSensorIcon")->property("color").value<QColor>(), QColor("#00bcd4"));
        QCOMPARE(popupItem("rightSensorIcon")->property("color").value<QColor>(), QColor("grey"));
        rig->screenshot("athlete_configured");

        // The athlete's view of the free devices, as the other foot's
        // "Select" opens it, leaves out its own.
        QObject* unassigned = rig->engine()->rootContext()->contextProperty("devUnassignedModel").value<QObject*>();
        QCOMPARE(popupItem("rightSensorButton")->property("text").toString(), QString("Select"));
        QVERIFY(rig->click(popupItem("rightSensorButton")));
        QTRY_VERIFY(dialogVisible("sensorSelection"));
        // There is one sensor and this athlete's left foot holds it, so 1 - 1 = 0 rows remain for
        // the right foot.
        QTRY_COMPARE(qobject_cast<QAbstractItemModel*>(unassigned)->rowCount(), 0);
        QVERIFY(rig->click(dialogButton("sensorSelection", "negativeButton")));
        QTRY_VERIFY(!dialogVisible("sensorSelection"));
        // Cancelling the selection must leave the foot as it was, here without a sensor.
        QCOMPARE(kits()->getDataByID(id, KolmKitModel::KitRightDeviceRole).toString(), QString());

        // The same button now reads "Release" and clears the assignment at once, without a dialog
        // in between. The next click on it, as "Select", opens the selection again, where the
        // released sensor must be back on offer.
        QVERIFY(rig->click(popupItem("leftSensorButton")));
        QTRY_COMPARE(kits()->getDataByID(id, KolmKitModel::KitLeftDeviceRole).toString(), QString());
        QCOMPARE(popupItem("leftSensorButton")->property("text").toString(), QString("Select"));
        QVERIFY(rig->click(popupItem("leftSensorButton")));
        QTRY_VERIFY(dialogVisible("sensorSelection"));
        QTRY_VERIFY(popupItem("sensorRow_" + kolmHex(kSerial)) != nullptr);
        QVERIFY(rig->click(dialogButton("sensorSelection", "negativeButton")));
        QTRY_VERIFY(!dialogVisible("sensorSelection"));
        QCOMPARE(kits()->getDataByID(id, KolmKitModel::KitLeftDeviceRole).toString(), QString());
        QVERIFY(rig->click(dialogButton("athleteConfiguration", "positiveButton")));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());

        QQuickItem* athleteRow = nullptr;
        QTRY_VERIFY((athleteRow = rig->findItem("athleteRow_" + id)) != nullptr);
        QVERIFY(rig->shownTexts().contains("Anna"));
        rig->screenshot("athletes_list");
        QVERIFY(rig->click(rig->findItem("deleteAthlete_" + id)));
        QTRY_VERIFY(rig->findItemByText("Delete Kit Assignment"));
        QVERIFY(rig->shownTexts().contains("Are you sure to delete the following kit assignment?"));
        rig->screenshot("delete_athlete");
        // Looked up before the deletion is confirmed, since the id leads nowhere once the model
        // has dropped the kit.
        Kit* deleted = kits()->getKitByIdString(id);
        QVERIFY(rig->click(rig->findItemByText("Delete")));
        QTRY_COMPARE(kits()->rowCount(), 0);
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
        // The model leaves a removed kit to its holders: the test is the holder.
        delete deleted;
    }

    // The athletes' rows: left cyan, right violet, grey while unassigned.
    void athleteRowsShowSideColours()
    {
        // One sensor that is online and one that never is, so that a single row shows both link
        // marks.
        const QString id = addAthlete("Ben", kSerial, kAbsentSerial);
        QVERIFY(showTab(1));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = rig->findItem("athleteRow_" + id)) != nullptr);
        QCOMPARE(childNamed(row, "leftDeviceIcon")->property("color").value<QColor>(), QColor("#00bcd4"));
        // The icon is violet although this sensor is offline: the colour tells that a sensor is
        // assigned, and the link mark beside it tells whether it is connected.
        QCOMPARE(childNamed(row, "rightDeviceIcon")->property("color").value<QColor>(), QColor("#7b60ca"));
        QTRY_COMPARE(childNamed(row, "leftLinkMark")->property("name").toString(), QString("device/bluetooth"));
        QCOMPARE(childNamed(row, "rightLinkMark")->property("name").toString(), QString("device/bluetooth_disabled"));
        // An empty string clears the assignment. The change is made in the model alone, and the
        // row already on screen has to follow it.
        kits()->setDataByID(id, QString(), KolmKitModel::KitRightDeviceRole);
        QTRY_COMPARE(childNamed(row, "rightDeviceIcon")->property("color").value<QColor>(), QColor("grey"));
    }

    // Runs list rows: a run still recording shows "Running...", a finished
    // run its run time or, without run times, the measurement's duration.
    void runsListShowsRunTimes()
    {
        // A fixed start makes the date and time texts in the list predictable.
        const QDateTime start(QDate(2024, 5, 6), QTime(7, 8, 9));
        // One stored run and the duration its row must show. A stopAfterS of 0 makes the stop time
        // equal to the start time, which the list shows as still recording; -1 leaves the run time
        // attribute unset. Run c2 has no run times, so its 75 s give "01:15.00". Run c3 also lasts
        // 75 s, but its run times 5 and 20 take precedence: 20 - 5 = 15 s, "00:15.00".
        struct Run
        {
            quint64 id;
            int stopAfterS;
            int runStartS;
            int runStopS;
            const char* shown;
        };
        // clang-format off
        const QList<Run> runs{
            {0xc1, 0,  -1, -1, "Running..."},
            {0xc2, 75, -1, -1, "01:15.00"},
            {0xc3, 75, 5,  20, "00:15.00"},
        };
        // clang-format on
        for (const Run& r : runs) {
            Measurement* m = controller()->addMeasurementOnHost(r.id);
            m->setLabel("Cleo");
            m->setStartTime(start);
            m->setStopTime(start.addSecs(r.stopAfterS));
            m->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_NUMBER), 4);
            m->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_DESCRIPTION), "tempo");
            // Second 0 would be a valid run time, so only negative values mean that there is none.
            if (r.runStartS >= 0)
                m->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_START_TIME), start.addSecs(r.runStartS));
            if (r.runStopS >= 0)
                m->setAttribute(QString::number(Measurement::ATTR_KOLM_RUN_STOP_TIME), start.addSecs(r.runStopS));
            m->saveToDisk();
        }
        QVERIFY(showTab(0));
        for (const Run& r : runs) {
            QQuickItem* row = nullptr;
            // The row's name ends in the run's id as hex text, for example "runRow_c1" for 0xc1.
            QTRY_VERIFY((row = rig->findItem("runRow_" + kolmHex(r.id))) != nullptr);
            QCOMPARE(childNamed(row, "runDuration")->property("text").toString(), QString(r.shown));
            QCOMPARE(childNamed(row, "runNumber")->property("text").toString(), QString("4"));
            QCOMPARE(childNamed(row, "runDescription")->property("text").toString(), QString("tempo"));
        }
        // The date column shows the start of the run, not that of the measurement: 07:08:09 plus 5
        // s is 07:08:14.
        QCOMPARE(childNamed(rig->findItem("runRow_c3"), "runDate")->property("text").toString(),
                 QString("06.05.24 07:08:14"));
        for (const char* text : {"Athlete", "Run Info", "Date"})
            QVERIFY2(rig->shownTexts().contains(text), text);
        rig->screenshot("runs_list");

        QVERIFY(rig->click(rig->findItem("runsFilterButton")));
        QTRY_VERIFY(rig->findItemByText("Filter Runs"));
        QVERIFY(rig->shownTexts().contains("Filter by Athlete"));
        rig->screenshot("filter_runs");
        QVERIFY(rig->click(rig->findItemByText("Cancel")));
        QTRY_VERIFY(rig->findItemByText("Filter Runs") == nullptr);

        // Each round waits until the confirmation popup has closed and the row has gone before the
        // next delete button is clicked, because an open popup would get in the way of that click.
        for (const Run& r : runs) {
            QTRY_VERIFY(rig->click(rig->findItem("deleteRun_" + kolmHex(r.id))));
            QTRY_VERIFY(rig->findItemByText("Delete Run"));
            QVERIFY(rig->shownTexts().contains("Are you sure to delete the following Run?"));
            if (r.id == 0xc1)
                rig->screenshot("delete_run");
            QVERIFY(rig->click(rig->findItemByText("Delete")));
            QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
            QTRY_VERIFY2(rig->findItem("runRow_" + kolmHex(r.id)) == nullptr, qPrintable(kolmHex(r.id)));
        }
        // The placeholder appears only once the last run has gone, so this also shows that no
        // other test's run was left in the list.
        QTRY_VERIFY(rig->findItemByText("No Runs yet"));
        QVERIFY(rig->click(rig->findItem("noRunsInfo")));
        QTRY_VERIFY(rig->findItemByText("This list will display all your Runs."));
        rig->screenshot("no_runs_explanation");
    }

    // Without an athlete the first tile cannot be used and the drop-down
    // says why.
    void noAthleteLeavesTheFirstTileDisabled()
    {
        QVERIFY(openNewRun());
        QQuickItem* field = runItem("athleteField");
        // This text needs an empty athletes list, so no earlier test may leave its athlete behind.
        QCOMPARE(field->property("displayText").toString(), QString("(No Athletes defined)"));
        QVERIFY(runItem("tileInitialize")->property("actionDisable").toBool());
        QVERIFY(!runItem("tileInitialize")->property("active").toBool());
        QCOMPARE(runScreen()->property("title").toString(), QString("New Run"));
        rig->screenshot("new_run_without_athlete");
    }

    // An athlete whose sensor never comes online: the connection attempt
    // ends after its time-out with "Connection unsuccessful".
    void connectGivesUpAfterItsTimeout()
    {
        addAthlete("Dora", kAbsentSerial, 0);
        QVERIFY(openNewRun());
        // The only athlete is selected without a click, and the connection attempt checked next
        // starts by itself as well.
        QCOMPARE(runItem("athleteField")->property("displayText").toString(), QString("Dora"));
        QTRY_VERIFY(runScreen()->findChild<QObject*>("connectTimer")->property("running").toBool());
        QCOMPARE(runItem("tileInitialize")->property("hoverText").toString(), QString("Connect"));
        // Waits for visible progress first, so that the 0.0 compared after the time-out is a real
        // reset and not a value that never moved.
        QTRY_VERIFY(runItem("tileInitialize")->property("progress").toDouble() > 0);
        rig->screenshot("connecting");
        // Shortened from 20 s through the screen's own setting.
        runScreen()->setProperty("connectTimeout", 1);
        // This 5 s wait is shorter than the default 20 s, so it passes only if the attempt already
        // under way picks up the new setting.
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Connection unsuccessful"), 5000);
        QVERIFY(rig->shownTexts().contains("Please check both sensors are powered on and try again"));
        QCOMPARE(runItem("tileInitialize")->property("progress").toDouble(), 0.0);
        rig->screenshot("connection_unsuccessful");
    }

    // The battery badge: above 3.6 V the check mark, at 3.6 V or less the
    // battery alert (the screens get the voltage with two decimals).
    void footBatteryBadge_data()
    {
        // Every row added here runs footBatteryBadge once, with cleanup in between.
        QTest::addColumn<int>("millivolts");
        QTest::addColumn<QString>("badge");
        QTest::newRow("3.7 V") << 3700 << "action/check_circle";
        // 3.61 V and 3.60 V are neighbours at two decimals, so this row and the next pin the limit
        // to its last step.
        QTest::newRow("3.61 V") << 3610 << "action/check_circle";
        QTest::newRow("3.6 V") << 3600 << "device/battery_alert";
        QTest::newRow("3.4 V") << 3400 << "device/battery_alert";
    }

    void footBatteryBadge()
    {
        QFETCH(int, millivolts);
        QFETCH(QString, badge);
        addAthlete("Emil", kSerial, 0);
        device()->batteryMilliVolts = quint16(millivolts);
        // The simulated voltage reaches the application only through a state request. The wait
        // after it makes sure that the registry holds the new value before the screen opens and
        // reads it.
        rig->application()->getSetupController()->requestAllDeviceState();
        QTRY_COMPARE_WITH_TIMEOUT(
            int(rig->application()->getDeviceManager()->getDeviceBySerial(kSerial)->getBatVoltage()), millivolts,
            20000);
        QVERIFY(openNewRun());
        QQuickItem* sensors = runItem("runAthleteSensors");
        QVERIFY(sensors);
        QTRY_COMPARE_WITH_TIMEOUT(childNamed(sensors, "leftBadge")->property("kind").toString(), badge, 15000);
        // The right foot has no sensor and therefore shows the badge for adding one, whatever the
        // left battery says.
        QCOMPARE(childNamed(sensors, "rightBadge")->property("kind").toString(), QString("content/add_circle"));
        // The battery line under one foot leaves the other foot where it was.
        QTRY_VERIFY(childNamed(sensors, "leftFoot")->height() > childNamed(sensors, "rightFoot")->height());
        // Only the left foot has the battery line and is taller for it; equal y values show that
        // both feet still start at the same height.
        QCOMPARE(childNamed(sensors, "leftFoot")->y(), childNamed(sensors, "rightFoot")->y());
        if (millivolts == 3600)
            rig->screenshot("battery_alert");
        // Puts the battery back above the limit for the tests that follow.
        device()->batteryMilliVolts = 3900;
    }

    // Initialize sets the sensor up (read from its log), waits until it
    // records and drops its link; Start Run, three splits and End Run give
    // the annotations Start, 1, 2, 3, End on the kit's user tag track at the
    // sample of each moment.
    void runFromInitializeToEndMarksSplits()
    {
        const QString athlete = addAthlete("Finn", kSerial, 0);
        // Cleared before the screen opens, so that the requests examined later all belong to this
        // run.
        device()->clearCounters();
        QVERIFY(openNewRun());
        QQuickItem* first = runItem("tileInitialize");
        // The tile reads "Connect" until the sensor is linked, so this text also tells that the
        // connection is made.
        QTRY_COMPARE_WITH_TIMEOUT(first->property("hoverText").toString(), QString("Initialize"), 15000);
        QTRY_VERIFY(first->property("active").toBool());
        rig->screenshot("ready_to_initialize");
        // The set-up's requests and answers take seconds each on a loaded
        // machine: the screen's own wait must not give up before they are done.
        runScreen()->setProperty("startTimeout", 240000);
        QVERIFY(rig->click(first));
        // qWaitFor is used instead of a QTRY macro so that a failure can first print which
        // requests the sensor received and up to 80 matching log lines.
        if (!QTest::qWaitFor(
                [this] { return rig->logLines().join('\n').contains("Kit is running!! disconnecting..."); }, 240000)) {
            QStringList tags;
            for (const SimulatedDevice::Request& r : device()->requests())
                tags << QString::fromLatin1(r.tag);
            qWarning().noquote() << "device got:" << tags.join(' ');
            qWarning().noquote()
                << rig->logLines().filter(QRegularExpression("qml|Kolm|kolm|abort|fail")).mid(0, 80).join('\n');
            QFAIL("no start");
        }
        auto* m = runScreen()->property("activeMeasurement").value<Measurement*>();
        QVERIFY(m);
        QCOMPARE(m->getLabel(), QString("Finn"));
        QCOMPARE(int(device()->baseFrequency), 1000);
        QCOMPARE(device()->colour, quint32(0x00FF22));
        const QList<SimulatedDevice::Request> words = device()->requests("<SetFeatures>");
        // Needed before words.last(), which must not be called on an empty list.
        QVERIFY(!words.isEmpty());
        // The payload starts with a 64-bit word in big-endian order. Only the last request is
        // compared, so earlier ones may carry other words.
        QCOMPARE(qFromBigEndian<quint64>(words.last().payload.constData()), quint64(0x40083C02));
        QCOMPARE(m->getAttribute(QString::number(Measurement::ATTR_KOLM_RUN_NUMBER), QVariant()).toString(),
                 QString("1"));
        // The key under which the run's marks are read from the measurement further down.
        const QString kitId = runScreen()->property("kitID").toString();
        QVERIFY(!kitId.isEmpty());
        Q_UNUSED(athlete)
        QTRY_COMPARE_WITH_TIMEOUT(runItem("tileInitialize")->property("stateStatus").toInt(),
                                  int(Measurement::STATUS_COMPLETELY), 15000);
        // The progress dialog lies over the tiles, so it has to be gone before the next one is
        // clicked.
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 10000);

        QQuickItem* second = runItem("tileStartRun");
        QTRY_VERIFY(second->property("active").toBool());
        QCOMPARE(second->property("hoverText").toString(), QString("Start Run"));
        QVERIFY(rig->click(second));
        // The tile that started the run turns into the one that adds splits, which is why the loop
        // keeps clicking the same item.
        QTRY_COMPARE(second->property("hoverText").toString(), QString("Add Split"));
        for (int split = 0; split < 3; ++split) {
            QTest::qWait(30); // distinct moments for the splits
            QVERIFY(rig->click(second));
            // The start is already the first entry, so split 0 makes 2 entries and split 2 makes
            // 4. The end mark then brings the list to 5.
            QTRY_COMPARE(runScreen()->property("splitsModel").toList().size(), split + 2);
        }
        QCOMPARE(runItem("stopwatchMode")->property("text").toString(), QString("(Running)"));
        QVERIFY(rig->click(runItem("tileEndRun")));
        QTRY_COMPARE(runScreen()->property("splitsModel").toList().size(), 5);
        QCOMPARE(runItem("stopwatchMode")->property("text").toString(), QString("(Pause)"));
        QVERIFY(!second->property("active").toBool());
        rig->screenshot("run_ended");

        const QVariantList marks = m->getAnnotationsQml(kitId, Track::USER_TAG_ONE);
        QStringList texts;
        for (const QVariant& mark : marks)
            texts << mark.toMap().value("text").toString();
        QCOMPARE(texts, (QStringList{"Start", "1", "2", "3", "End"}));
        QCOMPARE(marks.first().toMap().value("time").toString(), QString("00:00.00"));
        // 1000 samples per second: the sample is the milliseconds since the start.
        const QDateTime start = m->getStartTime();
        const QDateTime runStart =
            m->getAttribute(QString::number(Measurement::ATTR_KOLM_RUN_START_TIME), QVariant()).toDateTime();
        const QDateTime runStop =
            m->getAttribute(QString::number(Measurement::ATTR_KOLM_RUN_STOP_TIME), QVariant()).toDateTime();
        QVERIFY(runStart.isValid() && runStop.isValid());
        // A run started 2500 ms after the measurement, for example, must have its first mark at
        // sample 2500.
        QCOMPARE(marks.first().toMap().value("sampleNumber").toLongLong(), start.msecsTo(runStart));
        QCOMPARE(marks.last().toMap().value("sampleNumber").toLongLong(), start.msecsTo(runStop));
        quint32 previous = 0;
        for (const QVariant& mark : marks) {
            const quint32 sample = mark.toMap().value("sampleNumber").toUInt();
            // Equal neighbours are accepted; only a mark that lies before its predecessor fails.
            QVERIFY(sample >= previous);
            previous = sample;
        }
        // The stopwatch's run time is the end mark's time.
        const qint64 runMs = runStart.msecsTo(runStop);
        // Rebuilds the text as minutes, seconds and hundredths, cutting off the last millisecond
        // digit instead of rounding: 83456 ms gives 1, 23 and 45, so "01:23.45".
        QCOMPARE(marks.last().toMap().value("time").toString(), QStringLiteral("%1:%2.%3")
                                                                    .arg(runMs / 60000, 2, 10, QLatin1Char('0'))
                                                                    .arg((runMs / 1000) % 60, 2, 10, QLatin1Char('0'))
                                                                    .arg((runMs % 1000) / 10, 2, 10, QLatin1Char('0')));
        // End Run has been checked to end the stopwatch's run only; the recording itself is ended
        // here. Should the sensor still record afterwards, cleanup sends the stop again.
        rig->application()->getSetupController()->stopRecording(m);
    }

    // A sensor that refuses to record kept the start's dialog open for ever:
    // the wait now ends with "Kit did not start recording." and "Close".
    void sensorRefusingToRecordDoesNotKeepTheStartWaitingForever()
    {
        addAthlete("Gina", kSerial, 0);
        // Every "<SetFeature>" of this set-up is the recording switch.
        device()->refuse("<SetFeature>", -1);
        QVERIFY(openNewRun());
        QQuickItem* first = runItem("tileInitialize");
        QTRY_COMPARE_WITH_TIMEOUT(first->property("hoverText").toString(), QString("Initialize"), 15000);
        QTRY_VERIFY(first->property("active").toBool());
        // Shortened from 20000 ms through the screen's own setting.
        runScreen()->setProperty("startTimeout", 1500);
        // The log spans the whole test program, and an earlier successful start has written the
        // same lines. Only the change from these two counts says something about this start.
        const int runningBefore = rig->logLines().filter("Kit is running!! disconnecting...").size();
        const int settingUpBefore = rig->logLines().filter("Kit is still setting up...").size();
        QVERIFY(rig->click(first));
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Kit did not start recording."), 10000);
        // The poll timer must stop with the dialog's message, or the screen would go on asking
        // after it has given up.
        QVERIFY(!runScreen()->findChild<QObject*>("startPoll")->property("running").toBool());
        // More of these lines than before prove that the screen did wait and poll, and the
        // unchanged count after it that it never took the kit for running.
        QVERIFY(rig->logLines().filter("Kit is still setting up...").size() > settingUpBefore);
        QCOMPARE(rig->logLines().filter("Kit is running!! disconnecting...").size(), runningBefore);
        // The request did reach the sensor, so the start failed through the refusal and not for
        // want of a link.
        QVERIFY(device()->count("<SetFeature>") >= 1);
        rig->screenshot("kit_did_not_start");
        QVERIFY(rig->click(rig->findItemByText("Close")));
        QTRY_VERIFY(rig->findItemByText("Kit did not start recording.") == nullptr);
    }

    // The report of a processed run: its facts and four tables from the
    // split-based averages; "Export" writes its image into the working
    // folder under the cleaned athlete's name.
    void reportShowsItsTablesAndExportsItsImage()
    {
        const quint64 id = 0xe7;
        const quint64 kitKey = 0x4b17ULL;
        Measurement* m = controller()->addMeasurementOnHost(id);
        // Path characters in the athlete's name: written unchanged into the file name, they would
        // lead the export out of the working folder.
        m->setLabel("../x/y");
        m->setSamplingRate(1000);
        const QDateTime start(QDate(2024, 5, 6), QTime(7, 8, 9));
        m->setStartTime(start);
        m->setStopTime(start.addSecs(60));
        Track* averages = m->AddTrackFromID(kitKey, Track::DSP_SPLIT_BASED_AVERAGES, 0);
        QVERIFY(averages);
        // clang-format off
        // both, left, right, steps, rate
        averages->AddVectorSample(1000,  QList<double>{0.251, 0.25, 0.252, 40, 3.1});
        // At 1000 samples per second these positions give the report's times: 13500 - 1000 is 12.5
        // s, shown as "+00:12.50", and 40000 - 1000 is 39 s, shown as "00:39.00". Four entries
        // make a start, two splits and a finish.
        averages->AddVectorSample(13500, QList<double>{0.2,   0.19, 0.21,  20, 3.2});
        averages->AddVectorSample(25010, QList<double>{0.3,   0.31, 0.29,  10, 2.9});
        averages->AddVectorSample(40000, QList<double>{0.24,  0.23, 0.25,  10, 3.0});
        // clang-format on
        QVERIFY(m->saveAllTrackLists());
        m->saveToDisk();

        // The dialog is created in the context of an object of the main window, so that the names
        // visible there also resolve inside the dialog.
        QQmlContext* context = qmlContext(rig->window()->findChild<QObject*>("commonScripts"));
        QQmlComponent component(rig->engine(), QUrl("qrc:/qml/Screens/KOLM/DialogReport.qml"));
        // An object made by create() belongs to the caller; the unique_ptr frees the dialog also
        // when a check returns early.
        std::unique_ptr<QObject> report(component.create(context));
        QVERIFY2(report, qPrintable(component.errorString()));
        // A dialog created from C++ sits in no item of the window, so it has to be given its
        // visual parent before it is shown.
        report->setProperty("parent", QVariant::fromValue(rig->window()->contentItem()));
        report->setProperty("measurement", QVariant::fromValue(m));
        // The track was added under the numeric key, while the dialog takes the same key as hex
        // text.
        report->setProperty("kitId", QString::number(kitKey, 16));
        QVariantList splits;
        // The same sample numbers as in the averages track, which ties each split to its entry
        // there.
        for (quint32 sample : {1000u, 13500u, 25010u, 40000u})
            splits << QVariantMap{{"text", ""}, {"time", ""}, {"sample", sample}};
        report->setProperty("splits", splits);
        // Comes after all properties are set and before show, since the dialog collects its data
        // from them.
        QMetaObject::invokeMethod(report.get(), "fetch");
        QMetaObject::invokeMethod(report.get(), "show");
        QTRY_VERIFY(rig->findItemByText("KOLM Stride Analysis - Report"));
        QTRY_VERIFY(report->property("opened").toBool());
        const QStringList shown = rig->shownTexts();
        // Each text must match a whole shown text, not a part of one, so "Result" is not satisfied
        // by "Results".
        for (const char* text : {"Results",
                                 "Average Ground Contact Time",
                                 "Frequency",
                                 "Step Length",
                                 "Lauf ID",
                                 "e7",
                                 "Athlete",
                                 "../x/y",
                                 "Sampling Rate",
                                 "1000Hz",
                                 "Result",
                                 "Split 1",
                                 "Split 2",
                                 "Finish",
                                 "00:39.00",
                                 "+00:12.50",
                                 "Start - Finish",
                                 "Start - Split 1",
                                 "Split 1 - Split 2",
                                 "Split 2 - Finish",
                                 "0.25",
                                 "0.19",
                                 "0.21",
                                 "# Steps",
                                 "40",
                                 "3.10",
                                 "m",
                                 "speed",
                                 "06.05.24",
                                 "07:08:09"})
            QVERIFY2(shown.contains(text), text);
        rig->screenshot("report");

        // The name "../x/y" shrinks to "xy", and the start time 07:08:09 is written with dashes.
        const QString expected = QDir::current().filePath("Report_KOLM_xy_07-08-09.png");
        // A file left by an earlier run would make the check for the export pass without one.
        QFile::remove(expected);
        // Listed before the export and compared after it, to show that the "../" in the name put
        // no file into the parent folder.
        const QStringList parentBefore = QDir(QDir::current().filePath("..")).entryList(QDir::Files);
        QVERIFY(rig->click(rig->findItem("reportExport")));
        QTRY_COMPARE_WITH_TIMEOUT(report->property("lastExport").toString(), expected, 10000);
        QVERIFY(QFile::exists(expected));
        QImage written(expected);
        // QImage stays null when the file cannot be read as an image, so this checks more than
        // that the file exists. The colour check after it rules out a blank picture.
        QVERIFY(!written.isNull());
        QVERIFY(ScreenRig::hasSeveralColours(written));
        QCOMPARE(QDir(QDir::current().filePath("..")).entryList(QDir::Files), parentBefore);
        QVERIFY(QFile::remove(expected));
        QVERIFY(rig->click(rig->findItem("reportClose")));
        QTRY_VERIFY(!report->property("visible").toBool());
        // Removes the stored run only after the report that shows it has closed, and keeps it out
        // of the runs list of other tests.
        controller()->getMeasurementsOnHostModel()->deleteMeasurement("e7");
    }
};

// Q_OBJECT in a .cpp file needs the generated .moc file included below; without it the class has
// no meta-object code and does not link.
QUELTO_TEST_CLASS(KolmScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmScreens.moc"
