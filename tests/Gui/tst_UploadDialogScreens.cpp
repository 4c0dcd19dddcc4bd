// The main window's upload dialog, driven from the ORVEL measurement screen
// by clicks, with the simulated device on a pseudo-terminal made to fail:
// a failed upload ends the dialog on its failure and offers to try again,
// the measurement list marks the measurement until an upload brings it all,
// the measurement keeps the tracks of its set-up, and a device that has gone
// quiet is shown as waited for.
#include "support/TryTimeouts.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Gui/DialogDriver.h"
#include "Quelto.h"
#include "support/OrvelScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kSerial = 0x0a1dface;

enum class Fault { RefusedPages, DamagedHeader, LostLink };

} // namespace

} // namespace QUELTO_TEST_FILE
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Fault)
namespace QUELTO_TEST_FILE {

class UploadDialogScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    std::unique_ptr<DeviceRecorder> recorder;
    // The header page a damaged-header case overwrote, to put back.
    FlashAddress damagedPage;
    QByteArray damagedPageBytes;

    SimulatedDevice* device() const { return rig->device(); }
    UploadController* uploads() const { return rig->application()->getUploadController(); }
    QObject* stack() const { return rig->window()->property("pageStack").value<QObject*>(); }
    QQuickItem* screen() const { return rig->findItem("orvelMeasurementDetails"); }
    QQuickItem* screenItem(const QString& name) const { return childNamed(screen(), name); }
    QObject* dialog() const { return findObject(*rig, "dialogIO"); }
    QQuickItem* dialogItem(const QString& name) const { return popupItem(dialog(), name); }
    QString dialogText(const QString& name) const
    {
        QQuickItem* item = dialogItem(name);
        return item != nullptr ? item->property("text").toString() : QString();
    }
    bool dialogShown() const { return dialog() != nullptr && dialog()->property("visible").toBool(); }
    Measurement* shownMeasurement() const
    {
        return screen() ? screen()->property("activeMeasurement").value<Measurement*>() : nullptr;
    }

    // The names of the icons a row of icons shows.
    static QStringList iconsShown(QQuickItem* row)
    {
        QStringList names;
        if (row == nullptr)
            return names;
        const QList<QQuickItem*> children = row->childItems();
        for (QQuickItem* child : children)
            if (child->isVisible() && child->property("name").isValid())
                names << child->property("name").toString();
        return names;
    }

    // The track icons a list row shows (one per sensor group).
    static int trackIconsIn(QQuickItem* root)
    {
        if (root == nullptr || !root->isVisible())
            return 0;
        int count = root->property("name").toString().startsWith("sensor/") ? 1 : 0;
        const QList<QQuickItem*> children = root->childItems();
        for (QQuickItem* child : children)
            count += trackIconsIn(child);
        return count;
    }

    bool waitForScreen(const std::function<bool()>& shown)
    {
        return QTest::qWaitFor([&] { return shown() && !stack()->property("busy").toBool(); }, 30000);
    }

    // A new measurement, started on the screen, recorded for `ms` of the
    // device's clock and stopped through its tile.
    Measurement* recordThroughTheScreen(const QString& name, qint64 ms)
    {
        if (!rig->clickOrShortcut(rig->findItem("newMeasurementButton"), QKeySequence(Qt::CTRL | Qt::Key_N))
            || !waitForScreen([this] { return screen() != nullptr; })) {
            qWarning("no screen for a new measurement");
            return nullptr;
        }
        if (!rig->type(screenItem("measurementLabelField"), name) || !rig->click(screenItem("startButton"))) {
            qWarning("the measurement could not be started");
            return nullptr;
        }
        if (!QTest::qWaitFor([this] { return shownMeasurement() != nullptr && recorder->isRecording(); }, 60000)) {
            qWarning("the device does not record");
            return nullptr;
        }
        Measurement* m = shownMeasurement();
        recorder->advance(ms);
        QQuickItem* stopTile = screenItem("stateStop");
        if (!QTest::qWaitFor([stopTile] { return stopTile->property("active").toBool(); }, 60000)
            || !rig->click(stopTile)
            || !QTest::qWaitFor(
                [this, stopTile] {
                    return !recorder->isRecording()
                           && stopTile->property("stateStatus").toInt() == int(Measurement::STATUS_COMPLETELY);
                },
                60000)) {
            qWarning("the recording did not stop");
            return nullptr;
        }
        return m;
    }

    bool openFromTheList(Measurement* m)
    {
        QPointer<QQuickItem> row;
        const bool clicked = QTest::qWaitFor(
            [&] {
                row = rig->findItem("measurementRow_" + m->getMeasurementIDString());
                return !row.isNull() && rig->click(row);
            },
            30000);
        return clicked && waitForScreen([this, m] { return shownMeasurement() == m; });
    }

    bool deviceOnline() const { return rig->application()->getDeviceManager()->getDeviceOnline(kSerial); }

    void armFault(Fault fault)
    {
        removeFault();
        device()->clearCounters();
        switch (fault) {
        case Fault::RefusedPages:
            device()->refuse("<GetFlashPages>", ERROR_GET_FLASH_PAGE);
            break;
        case Fault::DamagedHeader:
            damagedPage = recorder->recordingStart(recorder->recordingCount() - 1);
            damagedPageBytes = device()->flash().page(damagedPage);
            device()->flash().setPage(damagedPage, QByteArray(2048, char(0x5A)));
            break;
        case Fault::LostLink:
            // The first range stops after a few pages; the cable is pulled
            // while the upload waits for the rest.
            device()->stallRange(3);
            break;
        }
    }

    // After the upload was started: what the fault needs while it runs.
    void whileUploading(Fault fault)
    {
        if (fault != Fault::LostLink)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(uploads()->getActiveUploads().value(kSerial).progress > 0, 30000);
        QVERIFY(rig->unplugDevice(0));
    }

    // The device answers everything again, its flash as recorded, on line.
    void removeFault()
    {
        device()->clearFaults();
        if (!damagedPageBytes.isEmpty())
            device()->flash().setPage(damagedPage, damagedPageBytes);
        damagedPageBytes.clear();
        if (!rig->isDevicePluggedIn(0))
            QVERIFY(rig->plugInDevice(0));
        QTRY_VERIFY_WITH_TIMEOUT(deviceOnline(), 30000);
    }

    // The dialog shows the upload's end as a failure and stays.
    void checkFailureShown(const QString& when)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(rig->findItemByText("Upload failed") != nullptr,
                                  qPrintable(when + ": " + rig->shownTexts().join(" | ")), 60000);
        QVERIFY(dialogShown());
        QVERIFY2(dialogText("taskProgressLabel").startsWith("Upload incomplete: ")
                     && dialogText("taskProgressLabel").contains(QString::number(kSerial, 16)),
                 qPrintable(dialogText("taskProgressLabel")));
        QVERIFY2(dialogText("taskProgressContent").contains("The device keeps its data"),
                 qPrintable(dialogText("taskProgressContent")));
        QVERIFY(rig->findItemByText("Upload in Progress") == nullptr);
        QQuickItem* retry = dialogItem("dialogRetryButton");
        QVERIFY(retry != nullptr && retry->isVisible() && retry->isEnabled());
        QCOMPARE(retry->property("text").toString(), QString("Try again"));
        QQuickItem* close = dialogItem("dialogNegativeButton");
        QVERIFY(close != nullptr && close->isVisible() && close->isEnabled());
        QCOMPARE(close->property("text").toString(), QString("Close"));
        // Nothing closes it by itself.
        QVERIFY(!findObject(*rig, "dialogIOCloseTimer")->property("running").toBool());
    }

    // The set-up's tracks are still the measurement's: its "Tracks:" row.
    void checkSetUpTracksShown(const QStringList& setUp) { QTRY_COMPARE(iconsShown(screenItem("trackIcons")), setUp); }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        // A stopped recording shows on the tiles through the state refresh.
        rig = startOrvelWithOneDevice(kSerial, {{"Interfaces/DeviceStateRefreshInterval", 1000}}, &why);
        QVERIFY2(rig, qPrintable(why));
        recorder = std::make_unique<DeviceRecorder>(*device());
    }

    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        removeFault();
        const QList<QObject*> open = openPopups(rig->window()->contentItem());
        for (QObject* popup : open)
            QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
        QVERIFY(rig->popToFirstPage());
        QTRY_VERIFY_WITH_TIMEOUT(!uploads()->isReportingProgress(), 60000);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        recorder.reset();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    void failedUploadSpunForEverAndLostTheSetUpTracks_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("page answered NOK") << Fault::RefusedPages;
        QTest::newRow("damaged header page") << Fault::DamagedHeader;
        QTest::newRow("lost link") << Fault::LostLink;
    }

    // Without the mend the dialog stayed at "Please wait..." or a frozen
    // percentage for ever, titled "Upload in Progress", the measurement lost
    // the tracks of its set-up and nothing in the list said so.
    void failedUploadSpunForEverAndLostTheSetUpTracks()
    {
        QFETCH(Fault, fault);
        Measurement* m = recordThroughTheScreen(QStringLiteral("Fault %1").arg(QTest::currentDataTag()), 2000);
        QVERIFY(m);
        const QStringList setUp = iconsShown(screenItem("trackIcons"));
        QCOMPARE(setUp, (QStringList{"sensor/accelerometer", "sensor/gyro", "sensor/compass"}));

        // The upload fails: the dialog ends on it and stays.
        armFault(fault);
        QVERIFY(!QTest::currentTestFailed());
        QQuickItem* uploadTile = screenItem("stateUpload");
        QVERIFY(rig->click(uploadTile));
        QTRY_VERIFY(dialogShown());
        whileUploading(fault);
        checkFailureShown("first upload");
        rig->screenshot("failed");
        checkSetUpTracksShown(setUp);
        QVERIFY(!m->isDeviceUploaded(kSerial));

        // Closed, the list says the upload did not finish; the row keeps
        // the set-up's icons.
        QVERIFY(rig->click(dialogItem("dialogNegativeButton")));
        QTRY_VERIFY(!dialogShown());
        QVERIFY(rig->popToFirstPage());
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = rig->findItem("measurementRow_" + m->getMeasurementIDString())) != nullptr
                    && childNamed(row, "uploadIncompleteMark") != nullptr
                    && childNamed(row, "uploadIncompleteMark")->isVisible());
        QCOMPARE(childNamed(row, "uploadIncompleteMark")->property("text").toString(), QString("Upload incomplete"));
        QCOMPARE(trackIconsIn(row), setUp.size());
        rig->screenshot("list_marked");

        // Opened again it fails again; "Try again" without the fault brings
        // everything, and the dialog says so.
        QVERIFY(openFromTheList(m));
        armFault(fault);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(rig->click(screenItem("stateUpload")));
        QTRY_VERIFY(dialogShown());
        whileUploading(fault);
        checkFailureShown("second upload");
        removeFault();
        QVERIFY(rig->click(dialogItem("dialogRetryButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Upload done") != nullptr, 60000);
        QCOMPARE(dialogText("taskProgressLabel"), QString("Finished"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), 20000);
        QVERIFY(m->isDeviceUploaded(kSerial));
        QVERIFY(m->getNumberOfSamples(kSerial, Track::MPU9250_ACC_X_RAW) >= 150);
        QTRY_COMPARE_WITH_TIMEOUT(screenItem("stateUpload")->property("stateStatus").toInt(),
                                  int(Measurement::STATUS_COMPLETELY), 30000);
        checkSetUpTracksShown(setUp);

        QVERIFY(rig->popToFirstPage());
        QTRY_VERIFY((row = rig->findItem("measurementRow_" + m->getMeasurementIDString())) != nullptr
                    && !childNamed(row, "uploadIncompleteMark")->isVisible());
    }

    // "Try again" with the device still unplugged asked nothing of any
    // device and the dialog said "Upload done".
    void retryWithTheDeviceUnpluggedSaidDone()
    {
        Measurement* m = recordThroughTheScreen(QStringLiteral("Unplugged retry"), 2000);
        QVERIFY(m);
        armFault(Fault::LostLink);
        QVERIFY(rig->click(screenItem("stateUpload")));
        QTRY_VERIFY(dialogShown());
        whileUploading(Fault::LostLink);
        checkFailureShown("lost link");
        QTRY_VERIFY_WITH_TIMEOUT(!deviceOnline(), 30000);

        QVERIFY(rig->click(dialogItem("dialogRetryButton")));
        QTRY_VERIFY2_WITH_TIMEOUT(
            dialogText("taskProgressLabel").contains("Not connected: " + QString::number(kSerial, 16)),
            qPrintable(dialogText("taskProgressLabel")), 30000);
        checkFailureShown("retry unplugged");
        QVERIFY(rig->findItemByText("Upload done") == nullptr);
        QVERIFY(!m->isDeviceUploaded(kSerial));
    }

    // Without the mend a lost page answer froze the dialog at its
    // percentage and speed for the whole retry time.
    void quietDeviceFrozeTheDialog()
    {
        // Long enough for several ranges of pages.
        Measurement* m = recordThroughTheScreen(QStringLiteral("Quiet"), 6000);
        QVERIFY(m);
        const int last = recorder->recordingCount() - 1;
        const quint32 pages = recorder->recordingStart(last).pagesTo(recorder->recordingStop(last));
        QVERIFY2(pages > UploadDataPages::pagesAtOnce + 5, qPrintable(QString::number(pages)));
        device()->clearCounters();
        // The second range's answers stop after a few pages.
        device()->stallRange(5, 2);
        QVERIFY(rig->click(screenItem("stateUpload")));
        QTRY_VERIFY(dialogShown());
        QTRY_VERIFY_WITH_TIMEOUT(dialogText("taskProgressLabel") == "Waiting for the device", 60000);
        QVERIFY2(dialogText("taskProgressContent").contains("It will be asked again."),
                 qPrintable(dialogText("taskProgressContent")));
        QVERIFY(!dialogText("taskProgressContent").contains("Speed"));
        const QString percentage = dialogText("taskProgressValue");
        QVERIFY2(percentage != "0%" && percentage.endsWith('%'), qPrintable(percentage));
        rig->screenshot("waiting");

        // The retry asks again (shortened here through the transfer's own
        // setter): the pages come, the waiting text goes, the upload ends.
        UploadDataPages* transfer = nullptr;
        for (Message* message : uploads()->activeMessages(kSerial))
            if ((transfer = qobject_cast<UploadDataPages*>(message)) != nullptr)
                break;
        QVERIFY(transfer);
        transfer->setRetryTime(300);
        QTRY_VERIFY_WITH_TIMEOUT(dialogText("taskProgressLabel") != "Waiting for the device", 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Upload done") != nullptr, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialogShown(), 20000);
        QVERIFY(m->isDeviceUploaded(kSerial));
        QCOMPARE(int(m->getNumberOfSamples(kSerial, Track::MPU9250_ACC_X_RAW)),
                 recorder->samplesRecorded(recorder->recordingCount() - 1));
    }
};

QUELTO_TEST_CLASS(UploadDialogScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_UploadDialogScreens.moc"
