// An upload is done only once its samples are on disk. A simulated device
// behind a real pseudo-terminal holds a recording; the real controllers
// upload it into a data folder that cannot take it: a small tmpfs filled
// before or during the upload, or the folder bound read-only. Each case runs
// in a child process inside a mount namespace of its own, so nothing of its
// mounts reaches the machine.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/UploadController.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/FlashImage.h"
#include "support/MountNamespace.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/SyntheticRecording.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/UploadReports.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const char kChildClass[] = "UploadStorageOutcomeChild";
const char kChildFunction[] = "uploadOntoAFolderThatCannotTakeIt";

// What keeps the folder from taking the upload, and from when on.
enum class Cause { Full, Short, ReadOnly };
enum class When { Before, During };

void addRows()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<int>("when");
    QTest::newRow("full before the upload") << int(Cause::Full) << int(When::Before);
    QTest::newRow("less free than the upload needs") << int(Cause::Short) << int(When::Before);
    QTest::newRow("read-only before the upload") << int(Cause::ReadOnly) << int(When::Before);
    QTest::newRow("filled during the upload") << int(Cause::Full) << int(When::During);
    QTest::newRow("read-only during the upload") << int(Cause::ReadOnly) << int(When::During);
}

} // namespace

// Runs each case in a child process inside a mount namespace of its own.
class UploadStorageOutcomeTest : public QObject
{
    Q_OBJECT
private slots:
    void uploadOntoAFullOrReadOnlyDataFolderEndedDoneWithNothingStored_data() { addRows(); }
    // The upload ended "all uploads done" while the data folder held none of
    // its samples, and the measurement counted the pages as uploaded.
    void uploadOntoAFullOrReadOnlyDataFolderEndedDoneWithNothingStored()
    {
        QUELTO_REQUIRE_MOUNT_NAMESPACE();
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        QByteArray output;
        const int code = MountNamespace::runChild(
            {QString::fromLatin1(kChildClass), QString::fromLatin1(kChildFunction) + QLatin1Char(':') + row}, &output,
            600000);
        if (output.contains("SKIP   : "))
            QSKIP(output.mid(output.indexOf("SKIP   : ")).split('\n').first().constData());
        if (code != 0)
            qWarning().noquote() << output;
        QCOMPARE(code, 0);
        QVERIFY(output.contains("PASS   : " + quelto::test::printedTestClassName(this, kChildClass)
                                + QStringLiteral("::%1(%2)").arg(QLatin1String(kChildFunction), row).toUtf8()));
    }
};

QUELTO_TEST_CLASS(UploadStorageOutcomeTest)

// The cases themselves, run only as the child of the class above; elsewhere
// they skip.
class UploadStorageOutcomeChild : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    UploadController* upload = nullptr;

    static constexpr quint64 kSerial = 0x7E00;
    static constexpr int kPages = 24;

    SimulatedDevice* addDevice()
    {
        SimulatedDevice* device = rig->addUsbDevice(kSerial);
        if (device == nullptr || !QTest::qWaitFor([&] { return rig->devices()->getDeviceOnline(kSerial); }, 20000))
            return nullptr;
        QCoreApplication::processEvents();
        // Whether its packets end with a CRC follows the firmware it reports.
        rig->first()->requestDeviceFirmware(kSerial);
        if (!QTest::qWaitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(kSerial) != 0; }, 20000))
            return nullptr;
        return device;
    }

private slots:
    void initTestCase()
    {
        if (!MountNamespace::inside())
            QSKIP("Runs only inside the mount namespace of UploadStorageOutcomeTest");
        startStorageThreads();
        writeRawSetting("selectedApp", 0);
        rig = &ControllerRig::instance();
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());
    }
    void cleanupTestCase()
    {
        if (rig == nullptr)
            return;
        rig->reset();
        delete upload;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }

    void uploadOntoAFolderThatCannotTakeIt_data() { addRows(); }
    void uploadOntoAFolderThatCannotTakeIt()
    {
        QFETCH(int, cause);
        QFETCH(int, when);
        const QString folder = QueltoHelper::getInstance()->getDataPath();
        const QString shown = QDir::cleanPath(folder);
        QVERIFY(QDir().mkpath(folder));
        QString error;
        if (Cause(cause) == Cause::ReadOnly)
            QVERIFY2(MountNamespace::bindOntoItself(folder, &error), qPrintable(error));
        else
            QVERIFY2(MountNamespace::mountTmpfs(folder, 1024 * 1024, &error), qPrintable(error));

        SimulatedDevice* device = addDevice();
        QVERIFY(device);
        const quint64 id = 0x5A0E0001;
        SyntheticRecording recording(id, kSerial, 100);
        recording.addTrack(Track::MPU9250_ACC_XYZ_RAW, 1, 0, 7);
        recording.addTrack(Track::MPU9250_FUS_Q_FUS, 2, 0, 7);
        recording.addTrack(Track::MS5637_PRESS, 4, 4);
        recording.addTrack(Track::GPIO_BATT_VOLT, 10, 2);
        recording.generatePages(kPages);
        const FlashAddress start(0, 3, 0);
        const FlashAddress stop = recording.writeTo(device->flash(), start);
        writeAllocationTable(device->flash(), {matEntry(id, start.toQuint32(), stop.toQuint32())});
        // The header page and the data pages, each stored with room to spare.
        const qint64 needed = qint64(start.pagesTo(stop) + 1) * 2048 * 2;

        Measurement* m = rig->measurements()->addMeasurementOnHost(id);
        QVERIFY(m);
        m->addDeviceToMeasurement(kSerial);
        const QString record = m->getAbsoluteFileName();
        QVERIFY(QFile::exists(record));

        const QString filler = folder + "filler";
        auto makeUnfit = [&]() -> bool {
            if (Cause(cause) == Cause::ReadOnly)
                return MountNamespace::setReadOnly(folder, true, &error);
            if (!MountNamespace::fillUp(filler, &error))
                return false;
            if (Cause(cause) == Cause::Full)
                return true;
            // Half of what the upload needs is free again.
            return QFile::resize(filler, QFileInfo(filler).size() - needed / 2);
        };
        bool tried = false;
        bool madeUnfit = false;
        if (When(when) == When::Before) {
            madeUnfit = makeUnfit();
            QVERIFY2(madeUnfit, qPrintable(error));
        } else {
            // Once the first range of data pages is asked for: the checks
            // before the upload found room, the pages are on their way.
            connect(device, &SimulatedDevice::output, this, [&] {
                if (!tried && device->count("<GetFlashPages>") > 0) {
                    tried = true;
                    madeUnfit = makeUnfit();
                }
            });
        }

        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressUpload);
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        device->clearCounters();
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(uploadEnded(progress), 60000);
        disconnect(device, &SimulatedDevice::output, this, nullptr);
        QVERIFY2(madeUnfit, qPrintable(error));

        // Not done, and the report says why and what was kept.
        QVERIFY(!uploadReports(progress, 1).contains(QStringLiteral("all uploads done")));
        QCOMPARE(done.count(), 0);
        QCOMPARE(aborted.count(), 1);
        QString why;
        if (When(when) == When::Before) {
            why = Cause(cause) == Cause::ReadOnly
                      ? QRegularExpression::escape("Read-only data folder " + shown)
                      : QRegularExpression::escape("Not enough space on " + shown + " (") + ".+"
                            + QRegularExpression::escape(" free, " + QLocale().formattedDataSize(needed) + " needed)");
            why += QRegularExpression::escape("; upload not started, the device's data is kept");
        } else {
            why = QRegularExpression::escape(
                (Cause(cause) == Cause::ReadOnly ? "Read-only data folder " : "No space left on ") + shown
                + ": 0 of 4 tracks stored; the device's data is kept");
        }
        const QStringList failures = uploadReports(progress, -1);
        QCOMPARE(failures.size(), 1);
        const QString serial = QString::number(kSerial, 16);
        const QRegularExpression expected("^" + QRegularExpression::escape("Upload incomplete: " + serial + "\n")
                                          + serial + ": " + why + "$");
        QVERIFY2(expected.match(failures.first()).hasMatch(), qPrintable(failures.first()));

        // Nothing counts as uploaded, in memory or in the stored record.
        QVERIFY(!m->isDeviceUploaded(kSerial));
        QVERIFY(!m->uploadFromDeviceComplete(kSerial));
        {
            Measurement stored(nullptr, id);
            stored.setLoadMode(Storable::MetaDataOnly);
            QVERIFY(stored.loadFileFromDisk(record, true));
            QVERIFY(!stored.isDeviceUploaded(kSerial));
            QVERIFY(!stored.uploadFromDeviceComplete(kSerial));
        }
        // The device was asked to erase nothing; a folder found unfit before
        // the upload asked it for no data either.
        QCOMPARE(device->count("<DelMeas>"), 0);
        QCOMPARE(device->count("<DeleteBlock>"), 0);
        if (When(when) == When::Before) {
            QCOMPARE(device->count("<SetFeature>"), 0);
            QCOMPARE(device->count("<GetFlashPages>"), 0);
        }

        // Room again: the next upload stores every sample and says so.
        if (Cause(cause) == Cause::ReadOnly)
            QVERIFY2(MountNamespace::setReadOnly(folder, false, &error), qPrintable(error));
        else
            QVERIFY(QFile::remove(filler));
        progress.clear();
        aborted.clear();
        upload->uploadMeasurement(m);
        QTRY_VERIFY_WITH_TIMEOUT(uploadEnded(progress), 60000);
        QCOMPARE(uploadReports(progress, -1), QStringList());
        QCOMPARE(uploadReports(progress, 1), QStringList{"all uploads done"});
        QCOMPARE(done.count(), 1);
        QCOMPARE(aborted.count(), 0);
        QCOMPARE(compareWithRecording(m, recording), QString());
        QVERIFY(m->isDeviceUploaded(kSerial));
        QVERIFY(m->uploadFromDeviceComplete(kSerial));
        QCOMPARE(device->count("<DelMeas>"), 0);
        QCOMPARE(device->count("<DeleteBlock>"), 0);
    }
};

// Not at the start of a line on purpose: no ctest entry (see TestRegistry.h).
static const bool uploadStorageChildRegistered =
    ::quelto::test::registerTestClass(kChildClass, [] { return static_cast<QObject*>(new UploadStorageOutcomeChild); });

} // namespace QUELTO_TEST_FILE

#include "tst_UploadStorageOutcome.moc"
