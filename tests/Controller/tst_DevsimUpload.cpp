// The device simulator tool against the real bridge receiver and the real
// controllers: a device behind the tool's bridge holds a stored recording,
// the upload controller fetches it, and every sample the host stored equals
// the tool's CSV files, which are what a host must decode.
#include "Communication/InterfaceManager.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/ControllerRig.h"
#include "support/DevsimProcess.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A CSV file of the tool: "sample,value0,..." and one line per sample.
StoredSamples readCsv(const QString& path)
{
    // A file that can't be opened gives an empty result, not an error, so the caller has to check
    // for samples before comparing.
    StoredSamples samples;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return samples;
    // The first line holds the column names and is dropped.
    file.readLine();
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().trimmed().split(',');
        // A blank line splits into one empty field and is skipped, as is a line with a number but
        // no values. A line "7,0.5,1.25" passes and gives sample number 7 with the values 0.5 and
        // 1.25.
        if (fields.size() < 2)
            continue;
        samples.numbers << fields.first().toUInt();
        QList<double> values;
        for (int i = 1; i < fields.size(); ++i)
            values << fields.at(i).toDouble();
        samples.values << values;
    }
    return samples;
}

} // namespace

class DevsimUploadTest : public QObject
{
    Q_OBJECT
    ControllerRig* rig = nullptr;
    // Owned by this class: created in initTestCase and deleted in cleanupTestCase. The rig is a
    // shared instance and is only reset.
    UploadController* upload = nullptr;

private slots:
    void initTestCase()
    {
        startStorageThreads();
        freshSession();
        writeRawSetting("selectedApp", 0);
        rig = &ControllerRig::instance();
        QueltoHelper::getInstance()->setDevicesModel(rig->devices()->getDevicesModel());
        upload = new UploadController(rig->devices(), rig->measurements(), rig->record());
    }
    void cleanupTestCase()
    {
        rig->reset();
        delete upload;
        upload = nullptr;
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        settleStorageThreads();
    }
    // Runs after every test function, including one that a failed check ended early. The
    // auto-connect setting is therefore cleared here again, and pool jobs are waited for before
    // the rig is reset.
    void cleanup()
    {
        writeRawSetting("Interfaces/AutoConnectWifi", false);
        QThreadPool::globalInstance()->waitForDone();
        rig->reset();
        drainStorageThreads();
    }

    void uploadOfAStoredRecordingEqualsTheToolsCsvFiles()
    {
        WifiReceiver* receiver = rig->interfaces()->getWifiReceiver();
        QVERIFY(receiver && receiver->dataPort() != 0 && receiver->heartBeatPort() != 0);
        // The same serial appears as the text D5A7 in the tool's arguments, its output and its
        // file names, so they must change together.
        const quint64 serial = 0xD5A7;
        QTemporaryDir out;
        QVERIFY(out.isValid());

        QSignalSpy online(rig->devices(), &DeviceManager::deviceConnected);
        // The receiver connects the links it accepts while this is set.
        writeRawSetting("Interfaces/AutoConnectWifi", true);
        DevsimProcess tool(QStringLiteral(QUELTO_DEVSIM_PATH));
        QVERIFY(tool.start({"--data-port", QString::number(receiver->dataPort()), "--heartbeat-port",
                            QString::number(receiver->heartBeatPort()), "--device", "D5A7:stored=12", "--for", "120",
                            "--once", "--out", out.path()}));
        QVERIFY2(tool.waitForOutput("device D5A7 identified"), qPrintable(tool.all()));
        // The tool's output shows only its own side of the link, so the host must also report the
        // device online before anything is requested from it.
        QVERIFY(tool.waitUntil([&] { return rig->devices()->getDeviceOnline(serial); }));
        writeRawSetting("Interfaces/AutoConnectWifi", false);
        // The id is printed in hexadecimal and the count in decimal: "recording 1A of 1200
        // samples" would give id 26 and 1200 samples.
        const QRegularExpressionMatch held =
            QRegularExpression("holds stored recording ([0-9A-F]+) of (\\d+) samples").match(tool.output());
        QVERIFY(held.hasMatch());
        const quint64 id = held.captured(1).toULongLong(nullptr, 16);
        QVERIFY(held.captured(2).toInt() > 100);

        // The packets' CRC follows the firmware: the host needs it first.
        rig->first()->requestDeviceFirmware(serial);
        // The revision reads 0 until the device's answer has arrived, so the upload waits for
        // another value.
        QVERIFY(tool.waitUntil([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(serial) != 0; }));

        // Both spies exist before the upload starts, so an early signal is not missed. Waiting for
        // either one lets an abort fail at the next check instead of running into the timeout.
        QSignalSpy done(upload, &UploadController::uploadDone);
        QSignalSpy aborted(upload, &UploadController::uploadAborted);
        upload->uploadMatFromDevice(serial);
        upload->scheduleUpload(serial, id);
        QVERIFY2(tool.waitUntil([&] { return !done.isEmpty() || !aborted.isEmpty(); }), qPrintable(tool.all()));
        QCOMPARE(aborted.count(), 0);
        // The wait ended without an abort, so the spy holds at least one entry and first() is
        // valid.
        QCOMPARE(done.first().at(1).toULongLong(), id);
        QVERIFY(tool.waitForOutput("device D5A7 served"));

        // SIGTERM makes the tool write its files and end cleanly.
        tool.terminate();
        // The CSV files are complete only once the tool has exited, so they are read after this.
        QVERIFY(tool.waitForExit());
        QCOMPARE(tool.exitCode(), 0);
        Measurement* m = rig->measurements()->getMeasurementOnHostById(id);
        QVERIFY(m);
        const QStringList csvs =
            QDir(out.path()).entryList({QStringLiteral("D5A7-recording1-track*.csv")}, QDir::Files, QDir::Name);
        // The fixed count also stops the loop below from passing without comparing any file.
        QCOMPARE(csvs.size(), 3);
        for (const QString& name : csvs) {
            // The track id is the hexadecimal text between "track" and the dot:
            // "D5A7-recording1-track0A.csv" gives "0A", which is 10.
            const auto trackId = Track::TrackIDs(name.section("track", 1).section('.', 0, 0).toInt(nullptr, 16));
            Track* track = m->getDeviceTrack(serial, trackId);
            QVERIFY2(track, qPrintable(name));
            const StoredSamples expected = readCsv(QDir(out.path()).filePath(name));
            const StoredSamples got = storedSamples(track);
            // Without this check an unreadable CSV and an empty stored track would count as equal.
            QVERIFY2(!expected.numbers.isEmpty(), qPrintable(name));
            // Numbers come first, so a lost or shifted sample is reported as such and not as a
            // difference in values.
            QCOMPARE(got.numbers, expected.numbers);
            QCOMPARE(got.values, expected.values);
        }
    }
};

QUELTO_TEST_CLASS(DevsimUploadTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DevsimUpload.moc"
