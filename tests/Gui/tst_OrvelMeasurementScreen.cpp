// ORVEL's measurement screen on the real application with a simulated device
// on a pseudo-terminal: the choices as the device receives them, the
// quaternion rule, timed starts, the Return key, the duration text, the four
// step tiles from the start to the export and the device's plot. Driven as
// a user drives it: the form is scrolled with the wheel, the frequency is
// picked from its drop-down, planned times from the date pickers, and the
// stored measurements the duration test shows lie in the session folder
// before the program starts.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Quelto.h"
#include "support/OrvelScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QWheelEvent>
#include <QtEndian>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kSerial = 0x0e1c0de5ULL;

// The track ids a device was told to record, visible or not, in order.
QList<quint16> trackIds(const SimulatedDevice& device)
{
    QList<quint16> ids;
    for (const SimulatedDevice::TrackSetting& t : device.tracks)
        ids << t.trackId;
    return ids;
}

QList<quint16> ids(std::initializer_list<Track::TrackIDs> list)
{
    QList<quint16> out;
    for (Track::TrackIDs id : list)
        out << quint16(id);
    return out;
}

// The stored measurements of the duration test: their stop lies 0 and 65 s
// after the start.
constexpr quint64 kSameStopId = 0xd1;
constexpr quint64 kLaterStopId = 0xd2;
const QDateTime kStoredStart(QDate(2024, 5, 6), QTime(7, 8, 9));

// Writes an ORVEL measurement record into the session folder the settings
// select, as an earlier run of the program would have left it.
QString writeStoredMeasurement(quint64 id, int seconds)
{
    Measurement m(nullptr, id);
    m.setMeasurementType(0);
    m.setLabel(QStringLiteral("Duration %1").arg(seconds));
    m.setSamplingRate(100);
    m.setStartTime(kStoredStart);
    m.setStopTime(kStoredStart.addSecs(seconds));
    return m.saveToDiskImmediate() ? m.getMeasurementIDString() : QString();
}

// Visible items below the root showing the text.
QList<QQuickItem*> itemsShowing(QQuickItem* root, const QString& text)
{
    QList<QQuickItem*> found;
    if (root == nullptr || !root->isVisible())
        return found;
    if (root->property("text").toString() == text)
        found << root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        found += itemsShowing(child, text);
    return found;
}

bool isInside(QQuickItem* item, QQuickItem* ancestor)
{
    for (QQuickItem* p = item; p != nullptr; p = p->parentItem())
        if (p == ancestor)
            return true;
    return false;
}

} // namespace

class OrvelMeasurementScreenTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    std::unique_ptr<DeviceRecorder> recorder;
    // Measurements the screen started, stopped after each test.
    QList<Measurement*> started;
    // The ids of the stored measurements written before the start, by their
    // seconds from start to stop.
    QMap<int, QString> storedIds;

    SimulatedDevice* device() const { return rig->device(); }
    MeasurementController* controller() const { return rig->application()->getMeasurementController(); }
    QObject* stack() const { return rig->window()->property("pageStack").value<QObject*>(); }
    QQuickItem* screen() const { return rig->findItem("orvelMeasurementDetails"); }
    QQuickItem* screenItem(const QString& name) const { return childNamed(screen(), name); }

    // The main window's progress dialog.
    QObject* progressDialog() const { return rig->window()->findChild<QObject*>("dialogIO"); }

    Measurement* shownMeasurement() const
    {
        return screen() ? screen()->property("activeMeasurement").value<Measurement*>() : nullptr;
    }

    // The screen for a new measurement, pushed by the list's floating button.
    bool openNewScreen()
    {
        // A long list leaves the floating button below the window: its
        // shortcut does the same.
        const QPointer<QQuickItem> button = rig->findItem("newMeasurementButton");
        if (!rig->clickOrShortcut(button, QKeySequence(Qt::CTRL | Qt::Key_N))) {
            qWarning("new measurement: neither the button nor the shortcut could be used");
            return false;
        }
        if (QTest::qWaitFor([this] { return screen() != nullptr && !stack()->property("busy").toBool(); }, 30000))
            return true;
        const QRectF rect = !button.isNull() ? button->mapRectToScene(QRectF(0, 0, button->width(), button->height()))
                                             : QRectF();
        qWarning("new measurement: no screen after 30 s (stack depth %d, busy %d, button at %g,%g %gx%g, window %dx%d)",
                 stack()->property("depth").toInt(), stack()->property("busy").toBool(), rect.x(), rect.y(),
                 rect.width(), rect.height(), rig->window()->width(), rig->window()->height());
        return false;
    }

    // The screen for a stored measurement, as the list's row pushes it.
    bool openStoredScreen(const QString& id)
    {
        const QString name = "measurementRow_" + id;
        // The list remakes its rows when its model changes: a row found can
        // be gone once it stands still, so it is looked up again.
        QPointer<QQuickItem> row;
        bool found = false;
        QRectF rect;
        const bool clicked = QTest::qWaitFor(
            [&] {
                row = rig->findItem(name);
                if (row.isNull())
                    return false;
                found = true;
                if (rig->click(row))
                    return true;
                if (!row.isNull())
                    rect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
                return false;
            },
            30000);
        if (!clicked) {
            qWarning("stored measurement: %s %s at %g,%g %gx%g (window %dx%d)", qPrintable(name),
                     found ? "row not clickable" : "no row", rect.x(), rect.y(), rect.width(), rect.height(),
                     rig->window()->width(), rig->window()->height());
            return false;
        }
        if (QTest::qWaitFor(
                [this, id] {
                    return shownMeasurement() != nullptr && shownMeasurement()->getMeasurementIDString() == id
                           && !stack()->property("busy").toBool();
                },
                30000))
            return true;
        qWarning("stored measurement: screen of %s not shown after 30 s", qPrintable(name));
        return false;
    }

    // Turns the mouse wheel over the form until the item is wholly inside
    // its visible part; false when the wheel no longer moves the form.
    bool scrollIntoView(QQuickItem* item)
    {
        QQuickItem* flick = screenItem("orvelDetailsFlick");
        if (item == nullptr || flick == nullptr)
            return false;
        for (int turn = 0; turn < 40; ++turn) {
            const QRectF view = flick->mapRectToScene(QRectF(0, 0, flick->width(), flick->height()));
            const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (at.top() >= view.top() && at.bottom() <= view.bottom())
                return true;
            const qreal before = flick->property("contentY").toReal();
            // Over the form's left margin: no list inside it takes the wheel.
            const QPointF centre(view.left() + 4, view.center().y());
            // A positive turn moves the content down, showing what is above.
            const int delta = at.top() < view.top() ? 120 : -120;
            QWheelEvent wheel(centre, centre, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(rig->window(), &wheel);
            // The wheel flicks the form: it is read once it stands still.
            (void)QTest::qWaitFor([flick] { return !flick->property("moving").toBool(); }, 10000);
            QTest::qWait(0);
            if (qFuzzyCompare(before + 1, flick->property("contentY").toReal() + 1)
                && !flick->property("moving").toBool()) {
                qWarning("scrolling: the wheel did not move the form (contentY %g)", before);
                return false;
            }
        }
        return false;
    }

    // Scrolls the form to the item and clicks it.
    bool clickInForm(QQuickItem* item) { return scrollIntoView(item) && rig->click(item); }

    void setBox(const QString& name, bool checked)
    {
        QQuickItem* box = screenItem(name);
        QVERIFY2(box, qPrintable(name));
        if (box->property("checked").toBool() != checked)
            QVERIFY(clickInForm(box));
        QCOMPARE(box->property("checked").toBool(), checked);
    }

    // Opens the drop-down and clicks the row showing the text.
    void chooseFrequency(const QString& text)
    {
        QQuickItem* field = screenItem("frequencyField");
        QVERIFY(field);
        if (field->property("displayText").toString() == text)
            return;
        QVERIFY(clickInForm(field));
        QQuickItem* row = nullptr;
        QTRY_VERIFY2(
            [&] {
                for (QQuickItem* shown : itemsShowing(rig->window()->contentItem(), text))
                    if (!isInside(shown, field))
                        row = shown;
                return row != nullptr;
            }(),
            qPrintable(text));
        QVERIFY2(rig->click(row), qPrintable(text));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
        QCOMPARE(field->property("displayText").toString(), text);
    }

    // Opens the date picker of the field and clicks the day in it (its
    // month paged to by the arrows), then "Ok".
    void pickDate(const QString& fieldName, const QDate& day)
    {
        QQuickItem* field = screenItem(fieldName);
        QVERIFY(clickInForm(field));
        QQuickItem* picker = nullptr;
        QTRY_VERIFY((picker = rig->findItem("datePicker")) != nullptr && picker->isVisible());
        QVERIFY(rig->waitUntilStill(picker, 30000));
        // The picker opens on the month of the field's date ("dd.MM.yy").
        const QDate fieldDate = QDate::fromString(field->property("text").toString(), "dd.MM.yy").addYears(100);
        QVERIFY2(fieldDate.isValid(), qPrintable(field->property("text").toString()));
        const QString month = QLocale().standaloneMonthName(day.month()) + " " + QString::number(day.year());
        for (int page = 0; page < 24 && itemsShowing(picker, month).isEmpty(); ++page)
            QVERIFY(rig->click(childNamed(picker, day < fieldDate ? "previousMonth" : "nextMonth")));
        QVERIFY2(!itemsShowing(picker, month).isEmpty(), qPrintable(month));
        const QList<QQuickItem*> days = itemsShowing(picker, QString::number(day.day()));
        QCOMPARE(days.size(), 1);
        QVERIFY(rig->click(days.first()));
        QVERIFY(rig->click(rig->findItemByText("Ok")));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
    }

    // Types a name and presses "Start"; the measurement the screen made.
    Measurement* startNamed(const QString& name)
    {
        if (!rig->type(screenItem("measurementLabelField"), name)) {
            qWarning("typing the name failed");
            return nullptr;
        }
        if (!rig->click(screenItem("startButton"))) {
            qWarning("the start button is not on screen");
            return nullptr;
        }
        const bool shown = QTest::qWaitFor([this] { return shownMeasurement() != nullptr; }, 5000);
        if (shown)
            started << shownMeasurement();
        if (!shown) {
            qWarning().noquote() << rig->logLines().mid(rig->logLines().size() - 40).join('\n');
            return nullptr;
        }
        return shownMeasurement();
    }

    // Waits until the set-up has left the device and its start request came.
    bool setupDone()
    {
        const bool done = QTest::qWaitFor([this] { return device()->count("<StoreSettings>") > 0; }, 20000);
        if (!done) {
            QStringList tags;
            for (const SimulatedDevice::Request& r : device()->requests())
                tags << QString::fromLatin1(r.tag);
            qWarning().noquote() << "device got:" << tags.join(' ');
            qWarning().noquote() << rig->logLines().mid(rig->logLines().size() - 60).join('\n');
        }
        return done;
    }

    // Stops whatever the last test left recording.
    void stopDevice()
    {
        const QList<Measurement*> running = started;
        started.clear();
        if (!device()->recordsAt(device()->clockMs()) && device()->recordStart == 0)
            return;
        SetupController* setup = rig->application()->getSetupController();
        for (Measurement* m : running)
            setup->stopRecording(m);
        // The stop switches recording off, not a planned record window: the
        // device forgets that window as a reset would.
        device()->recordStart = 0;
        device()->recordEnd = 0;
        setup->requestAllDeviceState();
        QTRY_VERIFY_WITH_TIMEOUT(!device()->recordsAt(device()->clockMs()), 20000);
    }

private slots:
    // One application for the class: a process routes devices through its
    // first composition only.
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        // The stored measurements lie in the session folder before the
        // program starts, as a previous run left them.
        const QString session = freshSession("orvel-stored");
        for (int seconds : {0, 65}) {
            storedIds[seconds] = writeStoredMeasurement(seconds == 0 ? kSameStopId : kLaterStopId, seconds);
            QVERIFY(!storedIds[seconds].isEmpty());
        }
        QVERIFY(QFileInfo::exists(session + "Data/" + storedIds[65] + ".nxm"));
        QString why;
        rig = startOrvelWithOneDevice(kSerial,
                                      {{"ExpertMode", true},
                                       {"sessions", QStringList{QUrl::fromLocalFile(session).toString()}},
                                       {"selectedSession", 0}},
                                      &why);
        QVERIFY2(rig, qPrintable(why));
        recorder = std::make_unique<DeviceRecorder>(*device());
    }

    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        const QList<QObject*> open = openPopups(rig->window()->contentItem());
        for (QObject* popup : open)
            QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
        // The device is stopped even when the pages stay: the next test needs it idle.
        const bool popped = rig->popToFirstPage();
        stopDevice();
        device()->recordStart = 0;
        device()->recordEnd = 0;
        device()->clearCounters();
        QVERIFY(popped);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        recorder.reset();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // The check boxes, the range and the frequency are what the device is
    // told: its tracks, its base frequency, the range in each track's
    // configuration and the feature word for the LEDs and the sync pattern.
    void choicesReachTheDevice_data()
    {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QStringList>("unticked");
        QTest::addColumn<bool>("highRange");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QList<quint16>>("tracks");
        QTest::addColumn<int>("baseFrequency");
        QTest::addColumn<int>("configIndex");
        QTest::addColumn<quint64>("featureBits");
        QTest::addColumn<int>("wipes");

        const QList<quint16> imu = ids({Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                        Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                        Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW});
        // clang-format off
        QTest::newRow("defaults")
            << QStringList() << QStringList() << false << "1000 Hz"
            << imu << 1000 << 1 << quint64(0x40007800) << 0;
        QTest::newRow("high range 100 Hz, pressure and temperature only")
            << QStringList{"pressureBox", "temperatureBox"} << QStringList{"accBox", "gyrBox", "magBox"} << true << "100 Hz"
            << ids({Track::MS5637_PRESS, Track::MS5637_ASL, Track::MS5637_TEMP}) << 100 << 0 << quint64(0x40007800) << 0;
        QTest::newRow("9-axis quaternions, LEDs off, sync, wipe")
            << QStringList{"quat9Box", "ledsBox", "syncBox", "wipeBox"} << QStringList{"gyrBox"} << false << "200 Hz"
            << (imu + ids({Track::MPU9250_FUS_Q_FUS})) << 200 << 5 << quint64(0x60000000) << 1;
        // clang-format on
    }

    void choicesReachTheDevice()
    {
        QFETCH(QStringList, ticked);
        QFETCH(QStringList, unticked);
        QFETCH(bool, highRange);
        QFETCH(QString, frequency);
        QFETCH(QList<quint16>, tracks);
        QFETCH(int, baseFrequency);
        QFETCH(int, configIndex);
        QFETCH(quint64, featureBits);
        QFETCH(int, wipes);

        QVERIFY(openNewScreen());
        for (const QString& box : ticked)
            setBox(box, true);
        for (const QString& box : unticked)
            setBox(box, false);
        if (highRange)
            QVERIFY(clickInForm(screenItem("highRangeButton")));
        chooseFrequency(frequency);
        Measurement* m = startNamed(QStringLiteral("Choices %1").arg(QTest::currentDataTag()));
        QVERIFY(m);
        // The snackbar shows for 2 s: its text is read, not its display.
        QCOMPARE(rig->window()->findChild<QObject*>("snackbar")->property("text").toString(),
                 QStringLiteral("Measurement Choices %1 started").arg(QTest::currentDataTag()));
        QVERIFY(setupDone());

        QCOMPARE(trackIds(*device()), tracks);
        QCOMPARE(int(device()->baseFrequency), baseFrequency);
        const int imuConfig = configIndex;
        for (const SimulatedDevice::TrackSetting& t : device()->tracks) {
            const bool barometer = (t.trackId >> 8) == 0x02;
            QCOMPARE(int(t.configIndex), barometer ? 0 : imuConfig);
        }
        // An unticked channel a quaternion needs is recorded but not shown.
        for (const SimulatedDevice::TrackSetting& t : device()->tracks)
            if ((t.trackId & 0xFFF0) == (Track::MPU9250_GYR_X_RAW & 0xFFF0))
                QCOMPARE(int(t.visible), unticked.contains("gyrBox") ? 0 : 1);
        const QList<SimulatedDevice::Request> words = device()->requests("<SetFeatures>");
        QCOMPARE(words.size(), 1);
        QCOMPARE(words.first().payload.size(), 8);
        const quint64 word = qFromBigEndian<quint64>(words.first().payload.constData());
        QCOMPARE(word & 0x7FFFFFFFULL, featureBits & 0x7FFFFFFFULL);
        QCOMPARE(device()->count("<DelMeas>"), wipes);
        QCOMPARE(int(m->getSamplingRate()), frequency.section(' ', 0, 0).toInt());
        QCOMPARE(m->getLabel(), QStringLiteral("Choices %1").arg(QTest::currentDataTag()));
        QVERIFY(!screenItem("measurementLabelField")->isEnabled());
    }

    // A quaternion channel offers only 200 Hz and forces high sensitivity;
    // unticking both restores the ten frequencies, the first one chosen, and
    // the range the user had chosen before.
    void quaternionsOfferOnly200HzWithHighSensitivity()
    {
        QVERIFY(openNewScreen());
        QQuickItem* field = screenItem("frequencyField");
        QCOMPARE(field->property("model").toStringList().size(), 10);
        QCOMPARE(field->property("selectedText").toString(), QString("1000 Hz"));
        QVERIFY(clickInForm(screenItem("highRangeButton")));
        chooseFrequency("500 Hz");

        setBox("quat9Box", true);
        QCOMPARE(field->property("model").toStringList(), QStringList{"200 Hz"});
        QCOMPARE(field->property("selectedText").toString(), QString("200 Hz"));
        QVERIFY(screenItem("highSensitivityButton")->property("checked").toBool());
        QVERIFY(!screenItem("highRangeButton")->isEnabled());
        rig->screenshot("quaternions_chosen");

        setBox("quat6Box", true);
        setBox("quat9Box", false);
        QCOMPARE(field->property("model").toStringList(), QStringList{"200 Hz"});
        setBox("quat6Box", false);
        const QStringList all{"1000 Hz", "500 Hz", "250 Hz", "200 Hz", "100 Hz",
                              "50 Hz",   "25 Hz",  "10 Hz",  "5 Hz",   "1 Hz"};
        QCOMPARE(field->property("model").toStringList(), all);
        QCOMPARE(field->property("selectedText").toString(), QString("1000 Hz"));
        QVERIFY(screenItem("highRangeButton")->isEnabled());
        QVERIFY(screenItem("highRangeButton")->property("checked").toBool());
        QVERIFY(!screenItem("highSensitivityButton")->property("checked").toBool());
    }

    // A planned start that has passed becomes now; the planned stop stays and
    // is the device's record window end.
    void timedStartInThePastStartsNow()
    {
        QVERIFY(openNewScreen());
        setBox("timedBox", true);
        QTRY_VERIFY(screenItem("timedFields")->isVisible());
        // Yesterday's start has passed whatever its time of day; tomorrow's
        // stop lies ahead.
        const QDate today = QDate::currentDate();
        pickDate("startDateField", today.addDays(-1));
        pickDate("stopDateField", today.addDays(1));
        const auto shownPlan = [this](const char* date, const char* time) {
            return QDateTime(QDate::fromString(screenItem(date)->property("text").toString(), "dd.MM.yy").addYears(100),
                             QTime::fromString(screenItem(time)->property("text").toString(), "HH:mm:ss"));
        };
        const QDateTime plannedStart = shownPlan("startDateField", "startTimeField");
        const QDateTime plannedStop = shownPlan("stopDateField", "stopTimeField");
        QCOMPARE(plannedStart.date(), today.addDays(-1));
        QCOMPARE(plannedStop.date(), today.addDays(1));
        QVERIFY(plannedStart < QDateTime::currentDateTime());
        rig->screenshot("timed_measurement");
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        Measurement* m = startNamed("Timed");
        QVERIFY(m);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QVERIFY(m->getStartTime().toSecsSinceEpoch() >= before);
        QVERIFY(m->getStartTime().toSecsSinceEpoch() <= after);
        QCOMPARE(m->getStopTime().toSecsSinceEpoch(), plannedStop.toSecsSinceEpoch());
        // The stop goes out before the start.
        QTRY_VERIFY_WITH_TIMEOUT(device()->recordEnd != 0 && device()->recordStart != 0, 20000);
        QCOMPARE(qint64(device()->recordEnd), plannedStop.toSecsSinceEpoch());
        QVERIFY(qint64(device()->recordStart) >= before && qint64(device()->recordStart) <= after);
    }

    // Return starts a named new measurement, asks for a name without one and
    // does nothing on a stored measurement.
    void returnKeyStartsOnlyANamedNewMeasurement()
    {
        QVERIFY(openNewScreen());
        const int before = controller()->getMeasurementsOnHostModel()->rowCount();
        QTest::keyClick(rig->window(), Qt::Key_Return);
        QTRY_VERIFY(rig->findItemByText("Please enter a name for the measurement"));
        QCOMPARE(controller()->getMeasurementsOnHostModel()->rowCount(), before);

        QVERIFY(rig->type(screenItem("measurementLabelField"), "By Return"));
        QTest::keyClick(rig->window(), Qt::Key_Return);
        QTRY_VERIFY(shownMeasurement() != nullptr);
        Measurement* byReturn = shownMeasurement();
        started << byReturn;
        QCOMPARE(byReturn->getLabel(), QString("By Return"));
        QVERIFY(setupDone());
        // Stopped by its tile, as the user ends a recording.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(screenItem("stateStart")->property("stateStatus").toInt(),
                                  int(Measurement::STATUS_COMPLETELY), 20000);
        QVERIFY(clickInForm(screenItem("stateStop")));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 20000);
        QVERIFY(rig->popToFirstPage());

        QVERIFY(openStoredScreen(byReturn->getMeasurementIDString()));
        const int stored = controller()->getMeasurementsOnHostModel()->rowCount();
        // A click on the page's facts, away from any field.
        QVERIFY(clickInForm(screenItem("durationText")));
        // The page holds the keys: Return reaches its own handler.
        QVERIFY(screen()->hasActiveFocus());
        QTest::keyClick(rig->window(), Qt::Key_Return);
        QTest::keyClick(rig->window(), Qt::Key_Enter);
        QCoreApplication::processEvents();
        QCOMPARE(controller()->getMeasurementsOnHostModel()->rowCount(), stored);
        QCOMPARE(shownMeasurement(), byReturn);
    }

    // "Duration:" shows the stop only when it differs from the start.
    void durationShowsStopOnlyWhenItDiffers_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("showsStop");
        QTest::newRow("stop = start") << 0 << false;
        QTest::newRow("65 s") << 65 << true;
    }

    void durationShowsStopOnlyWhenItDiffers()
    {
        QFETCH(int, seconds);
        QFETCH(bool, showsStop);
        const QString id = storedIds.value(seconds);
        QVERIFY(openStoredScreen(id));
        const QString text = screenItem("durationText")->property("text").toString();
        QVERIFY2(text.startsWith("From "), qPrintable(text));
        QVERIFY2(text.contains("07:08:09"), qPrintable(text));
        QCOMPARE(text.contains(" to "), showsStop);
        if (showsStop)
            QVERIFY2(text.contains("07:09:14"), qPrintable(text));
        QCOMPARE(screenItem("samplingRateText")->property("text").toString(), QString("100Hz"));
        // Each fact beside its caption, also without tracks to show.
        QQuickItem* icons = screenItem("trackIcons");
        qreal above = icons->y();
        for (const char* name : {"devicesCountText", "samplingRateText", "samplingModeText", "durationText"}) {
            QQuickItem* fact = screenItem(name);
            QVERIFY2(fact->x() > 0 && qFuzzyCompare(fact->x(), icons->x()), name);
            QVERIFY2(fact->y() > above, name);
            above = fact->y();
        }
        QVERIFY(!screenItem("measurementLabelField")->isEnabled());
        QVERIFY(!screenItem("startButton")->isVisible());
        QVERIFY(rig->logLines().join('\n').contains("selected measurement (name/id): Duration "
                                                    + QString::number(seconds) + "/" + id));
        rig->screenshot("stored_measurement");
    }

    // Start, Stop, Upload and Export in order: the tiles follow the device,
    // the upload fills the measurement from the device's flash, processing
    // is queued through the chooser and the export tile opens the export.
    void tilesLeadFromStartToExport()
    {
        QVERIFY(openNewScreen());
        setBox("magBox", false);
        chooseFrequency("100 Hz");
        rig->screenshot("new_measurement");
        Measurement* m = startNamed("Tiles");
        QVERIFY(m);
        QVERIFY(setupDone());
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 20000);
        QQuickItem* startTile = screenItem("stateStart");
        QQuickItem* stopTile = screenItem("stateStop");
        QQuickItem* uploadTile = screenItem("stateUpload");
        QQuickItem* exportTile = screenItem("stateExport");
        QTRY_COMPARE_WITH_TIMEOUT(startTile->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY),
                                  20000);
        QCOMPARE(stopTile->property("stateStatus").toInt(), int(Measurement::STATUS_NONE));
        QVERIFY(stopTile->property("active").toBool());
        QVERIFY(!uploadTile->property("active").toBool());
        QTRY_COMPARE(screenItem("devicesCountText")->property("text").toString(), QString("1"));
        QCOMPARE(screenItem("samplingModeText")->property("text").toString(),
                 QString("High Sensitivity (2G, 1000dps)"));
        rig->screenshot("recording");
        recorder->advance(2000);

        QVERIFY(rig->click(stopTile));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(stopTile->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY),
                                  20000);
        QVERIFY(m->getStopTime() > m->getStartTime());
        QVERIFY(screenItem("durationText")->property("text").toString().contains(" to "));

        QVERIFY(rig->click(uploadTile));
        QTRY_VERIFY(progressDialog()->property("visible").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(uploadTile->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY),
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(m->getNumberOfSamples(kSerial, Track::MPU9250_ACC_X_RAW) >= 150, 10000);
        QCOMPARE(m->getNumberOfSamples(kSerial, Track::MPU9250_MAG_X_RAW), quint32(0));
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 10000);

        // Processing through the expert action and its chooser.
        QVERIFY(rig->click(rig->findItem("action_Process")));
        QTRY_VERIFY(rig->findItemByText("Available Processors"));
        rig->screenshot("processor_chooser");
        QVERIFY(rig->click(rig->findItemByText("Accelerometer EarthReferenced")));
        QTRY_VERIFY_WITH_TIMEOUT(m->hasDeviceTrack(QString::number(kSerial, 16), Track::ACC_X_EARTH_REF), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 10000);

        QVERIFY(exportTile->property("active").toBool());
        QVERIFY(rig->click(exportTile));
        QTRY_VERIFY(rig->findItemByText("Export Measurement"));
        rig->screenshot("export_dialog");
        QVERIFY(rig->click(rig->findItemByText("Cancel")));
        QTRY_VERIFY(rig->findItemByText("Export Measurement") == nullptr);
        rig->screenshot("uploaded");
    }

    // The eye of a device row pushes the plot page: live while the device
    // records, else the recorded range with the accelerometer preview.
    void eyeOpensLiveOrRecordedPlot()
    {
        QVERIFY(openNewScreen());
        Measurement* m = startNamed("Eye");
        QVERIFY(m);
        QVERIFY(setupDone());
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isRecording(), 20000);
        recorder->advance(1000);
        QQuickItem* eye = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (eye = childNamed(screenItem("orvelDeviceList"), "eyeButton")) != nullptr && eye->isVisible(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(screenItem("orvelDeviceList"), "deviceRow")->property("running").toBool(),
                                 20000);
        QVERIFY(rig->click(eye));
        QQuickItem* plot = nullptr;
        QTRY_VERIFY((plot = rig->findItem("plotterController")) != nullptr);
        QTRY_VERIFY(!stack()->property("busy").toBool());
        QVERIFY(plot->property("liveMode").toBool());
        QCOMPARE(plot->property("deviceSerial").toString(), QString::number(kSerial, 16));
        rig->screenshot("live_plot");
        QVERIFY(rig->popToFirstPage());

        QVERIFY(openStoredScreen(m->getMeasurementIDString()));
        // The expert action stops the recording.
        QVERIFY(rig->click(rig->findItem("action_Stop")));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->isRecording(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!childNamed(screenItem("orvelDeviceList"), "deviceRow")->property("running").toBool(),
                                 20000);
        // The recorded range comes from the device by the upload tile.
        QTRY_COMPARE_WITH_TIMEOUT(screenItem("stateStop")->property("stateStatus").toInt(),
                                  int(Measurement::STATUS_COMPLETELY), 20000);
        QVERIFY(clickInForm(screenItem("stateUpload")));
        QTRY_COMPARE_WITH_TIMEOUT(screenItem("stateUpload")->property("stateStatus").toInt(),
                                  int(Measurement::STATUS_COMPLETELY), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m->getNumberOfSamples(kSerial, Track::MPU9250_ACC_X_RAW) > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 10000);
        QVERIFY(clickInForm(childNamed(screenItem("orvelDeviceList"), "eyeButton")));
        QTRY_VERIFY((plot = rig->findItem("plotterController")) != nullptr);
        QTRY_VERIFY(!stack()->property("busy").toBool());
        QVERIFY(!plot->property("liveMode").toBool());
        QObject* bar = plot->property("plotterBar").value<QObject*>();
        QVERIFY(bar);
        QCOMPARE(bar->property("previewSeriesColors").toStringList(), (QStringList{"#00bcd4", "#7b60ca", "#1b60aa"}));
        const QVariantList previewIds = bar->property("previewTrackIDs").toList();
        QCOMPARE(previewIds.size(), 3);
        QCOMPARE(previewIds.at(0).toInt(), int(Track::MPU9250_ACC_X_RAW));
        QCOMPARE(previewIds.at(1).toInt(), int(Track::MPU9250_ACC_Y_RAW));
        QCOMPARE(previewIds.at(2).toInt(), int(Track::MPU9250_ACC_Z_RAW));
        QCOMPARE(plot->property("maxSampleNumber").toInt(), int(m->getMaxSample()));
        rig->screenshot("recorded_plot");
    }
};

QUELTO_TEST_CLASS(OrvelMeasurementScreenTest)

} // namespace QUELTO_TEST_FILE

#include "tst_OrvelMeasurementScreen.moc"
