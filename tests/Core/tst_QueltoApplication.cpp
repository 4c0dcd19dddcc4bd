// The composed application: its worker threads as the settings decide, the
// order of its start and end lines, the connections it makes between the
// components, the bounded end of a worker that does not return, the quit on
// SIGTERM and SIGINT, and the built program ended by SIGTERM.
#include "support/TryTimeouts.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/CloudSyncWorker.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/LiveController.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "DSP/Processor.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/KitModel.h"
#include "Quelto.h"
#include "QuitSignals.h"
#include "support/FakePrograms.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramRunner.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QMetaMethod>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The table's threads in the order of creation.
const QStringList kThreadNames = {
    "TrackThread",    "UpdaterThread",    "plotterBackendThread", "beaconReceiverWorkerThread",
    "wifiRssiThread", "cloudSyncThread ", "TrackChunkRegistry"};

quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : 0;
}

// Index of the first line containing text, from `from` on; -1 when absent.
int lineOf(const QStringList& lines, const QString& text, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

// Whether a signal has a receiver (the check is open to subclasses only).
struct ConnectionPeek : QObject
{
    static bool connected(QObject* sender, const QMetaMethod& signal)
    {
        return (sender->*(&ConnectionPeek::isSignalConnected))(signal);
    }
};

bool connected(QObject* sender, const QMetaMethod& signal)
{
    return ConnectionPeek::connected(sender, signal);
}

// Everything the composition may run or send stays on this machine:
// stand-in programs, free loopback ports, no automatic links.
std::unique_ptr<FakePrograms> isolatedComposition()
{
    resetSettings();
    auto programs = std::make_unique<FakePrograms>();
    programs->setOutput("ip", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n");
    programs->setOutput("iwconfig", "");
    programs->setOutput("ping", "");
    writeRawSetting("Network/BeaconScannerUdpPort", QString::number(freeUdpPort()));
    writeRawSetting("Network/WifiBridgeTcpPortData", 0);
    writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
    writeRawSetting("Interfaces/AutoConnectUsb", false);
    writeRawSetting("Interfaces/AutoConnectBluetooth", false);
    writeRawSetting("CloudSync/Enabled", false);
    Quelto::setThreadWaitLimit(10000);
    return programs;
}

// The settings cases of the worker threads: those where the beacon receiver
// runs (beaconRows) or those where it does not.
void addThreadRows(bool beaconRows)
{
    QTest::addColumn<QVariant>("updater");
    QTest::addColumn<QVariant>("beacons");
    QTest::addColumn<bool>("updaterRuns");
    QTest::addColumn<bool>("beaconsRun");
    const struct
    {
        const char* name;
        QVariant updater;
        QVariant beacons;
        bool updaterRuns;
        bool beaconsRun;
    } rows[] = {
        // clang-format off
        {"both absent",            QVariant(),        QVariant(),      false, false},
        {"updater on",             QVariant(true),    QVariant(false), true,  false},
        {"beacons on",             QVariant(false),   QVariant(true),  false, true},
        {"both on",                QVariant(true),    QVariant(true),  true,  true},
        // Values of another type read as the settings store gives them.
        {"texts false and 1",      QVariant("false"), QVariant(1),     false, true},
        {"text garbage, number 0", QVariant("yes"),   QVariant(0),     true,  false},
        // clang-format on
    };
    for (const auto& row : rows) {
        if (row.beaconsRun == beaconRows)
            QTest::newRow(row.name) << row.updater << row.beacons << row.updaterRuns << row.beaconsRun;
    }
}

void checkThreadsFollowTheSettings()
{
    QFETCH(QVariant, updater);
    QFETCH(QVariant, beacons);
    QFETCH(bool, updaterRuns);
    QFETCH(bool, beaconsRun);
    if (updater.isValid())
        writeRawSetting("Updater/UpdaterActive", updater);
    if (beacons.isValid())
        writeRawSetting("Proximity/BeaconReceiverEnabled", beacons);
    LogCapture log;
    QThread* updaterThread = nullptr;
    {
        Quelto quelto;
        const QList<QThread*> threads = quelto.threads();
        QStringList names;
        for (QThread* thread : threads)
            names << thread->objectName();
        QCOMPARE(names, kThreadNames);
        for (QThread* thread : threads) {
            const QString name = thread->objectName();
            const bool runs = name == "UpdaterThread"                ? updaterRuns
                              : name == "beaconReceiverWorkerThread" ? beaconsRun
                                                                     : true;
            QVERIFY2(thread->isRunning() == runs, qPrintable(name));
            QCOMPARE(thread->parent(), name == "beaconReceiverWorkerThread" ? &quelto : nullptr);
        }
        updaterThread = threads.at(1);
        // A thread not started is not started later by the event loop.
        QCoreApplication::processEvents();
        QCOMPARE(threads.at(1)->isRunning(), updaterRuns);
        QCOMPARE(threads.at(3)->isRunning(), beaconsRun);

        // The controllers' parse threads.
        QCOMPARE(quelto.getLiveController()->parseThread()->objectName(),
                 QStringLiteral("liveParseThread_AppController"));
        QVERIFY(quelto.getLiveController()->parseThread()->isRunning());
    }
    Q_UNUSED(updaterThread)
    const QStringList lines = log.lines();
    const int shutting = lineOf(lines, "Shutting down Threads.");
    const int ok = lineOf(lines, "Threads shut down ok.");
    QVERIFY(shutting >= 0 && ok > shutting);
    QCOMPARE(log.count("Thread did not end in time", QtCriticalMsg), 0);
}

} // namespace

class QueltoApplicationTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;

private slots:
    void init() { programs = isolatedComposition(); }
    void cleanup()
    {
        Quelto::setSerialPortEnumerator(nullptr);
        programs.reset();
    }

    // The rows with the beacon receiver on run in QueltoBeaconThreadsTest,
    // inside a network namespace: it listens on every address.
    void threadsFollowTheSettings_data() { addThreadRows(false); }
    void threadsFollowTheSettings() { checkThreadsFollowTheSettings(); }

    // The start's lines in the order of the steps, then the end's.
    void startAndEndLinesComeInOrder()
    {
        LogCapture log;
        {
            Quelto quelto;
        }
        const QStringList lines = log.lines();
        int at = 0;
        for (const QString& text :
             {QStringLiteral(" ideal thread count for system: "), QStringLiteral(" TCR WORKER IS: "),
              QStringLiteral(" GUI THREAD IS: "), QStringLiteral("qu.Threading: main Thread is: "),
              QStringLiteral(" Created directory: "), QStringLiteral("qu.Timing:  Time to init Gui:"),
              QStringLiteral("qu.Timing:  Time after init Gui:"), QStringLiteral("In Quelto destructor."),
              QStringLiteral("Shutting down Threads."), QStringLiteral("Threads shut down ok."),
              QStringLiteral(" Interface manager destructor."), QStringLiteral("Quelto destructor done.")}) {
            const int found = lineOf(lines, text, at);
            QVERIFY2(found >= 0, qPrintable(text));
            at = found + 1;
        }
        // The two timing lines: milliseconds since the start, the second not smaller.
        const QRegularExpression number(QStringLiteral("Gui:\\s*(\\d+)$"));
        const auto before = number.match(lines.at(lineOf(lines, " Time to init Gui:")));
        const auto after = number.match(lines.at(lineOf(lines, " Time after init Gui:")));
        QVERIFY(before.hasMatch() && after.hasMatch());
        QVERIFY(after.captured(1).toInt() >= before.captured(1).toInt());
        QVERIFY(QMetaType::type("MeasurementPointer") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QSerialPort::SerialPortError") != QMetaType::UnknownType);
    }

    // The cloud worker was deleted after its thread had ended, its
    // connectivity timer still running on that thread: stopping it from the
    // deleting thread failed with two warnings at every end.
    void endingStoppedTheCloudTimerFromAnotherThread()
    {
        LogCapture log;
        {
            Quelto quelto;
            // Once this call has run there, the worker's thread has started
            // and armed the timer.
            QVERIFY(QMetaObject::invokeMethod(
                quelto.getCloudSync()->getWorker(), [] {}, Qt::BlockingQueuedConnection));
        }
        QVERIFY(log.contains("Quelto destructor done."));
        QCOMPARE(log.count("Timers cannot be stopped from another thread", QtWarningMsg), 0);
    }

    void setupControllerFollowsTheEdition_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("className");
        QTest::newRow("ORVEL") << 0 << "SetupControllerOrvel";
        QTest::newRow("MERLA") << 1 << "SetupController";
        QTest::newRow("KOLM") << 3 << "SetupControllerKolm";
    }
    void setupControllerFollowsTheEdition()
    {
        QFETCH(int, edition);
        QFETCH(QString, className);
        writeRawSetting("selectedApp", edition);
        Quelto quelto;
        SetupController* setup = quelto.getSetupController();
        QVERIFY(setup);
        QCOMPARE(QString::fromLatin1(setup->metaObject()->className()), className);
        QCOMPARE(setup->getUploadController(), quelto.getUploadController());
        QCOMPARE(setup->getProcessorController(), quelto.getProcessorController());
        QCOMPARE(quelto.getUploadController()->getSetupController(), setup);
    }

    // A belt the set-up controller finds becomes a row of the belt model.
    void foundBeltBecomesARowOfTheBeltModel()
    {
        Quelto quelto;
        const int before = quelto.getHrBeltModel()->rowCount();
        emit quelto.getSetupController()->HeartBeltFound("00:11:22:33:44:55", "BLE", "-60", "Belt 7");
        QCOMPARE(quelto.getHrBeltModel()->rowCount(), before + 1);
    }

    void merlaAutomaticModeConnectsTheKitSignals_data()
    {
        QTest::addColumn<QVariant>("automatic");
        QTest::addColumn<bool>("wired");
        QTest::newRow("on") << QVariant(true) << true;
        QTest::newRow("off") << QVariant(false) << false;
        QTest::newRow("absent") << QVariant() << false;
    }
    void merlaAutomaticModeConnectsTheKitSignals()
    {
        QFETCH(QVariant, automatic);
        QFETCH(bool, wired);
        writeRawSetting("selectedApp", 1);
        if (automatic.isValid())
            writeRawSetting("MERLA/AutomaticMode", automatic);
        Quelto quelto;
        KitModel* kits = quelto.getKitInMeasurementModel();
        QCOMPARE(connected(kits, QMetaMethod::fromSignal(&KitModel::startUploadKit)), wired);
        QCOMPARE(connected(kits, QMetaMethod::fromSignal(&KitModel::startProcessKit)), wired);
        QCOMPARE(connected(kits, QMetaMethod::fromSignal(&KitModel::stopKit)), wired);

        // A kit due for processing reaches the MERLA processor through the
        // processor controller, only in automatic mode.
        quelto.getMeasurementController()->addMeasurementOnHost(0x3e7a);
        Kit kit(0x51);
        emit kits->startProcessKit(0x3e7a, &kit, ProcessorController::KMerlaProcessor);
        Processor* processor = quelto.getProcessorController()->getCurrentProcessor();
        QCOMPARE(processor != nullptr, wired);
        if (processor)
            QCOMPARE(QString::fromLatin1(processor->metaObject()->className()), QStringLiteral("MerlaProcessor"));
        QThreadPool::globalInstance()->waitForDone();
    }

    // A worker that does not come back to its loop holds the end only for
    // the wait limit; the line names its thread, the rest of the end runs.
    void workerThatDoesNotReturnHoldsTheEndOnlyForTheLimit()
    {
        LogCapture log;
        Quelto::setThreadWaitLimit(300);
        QSemaphore entered;
        QSemaphore release;
        QThread* cloudThread = nullptr;
        {
            Quelto quelto;
            cloudThread = quelto.threads().at(5);
            QCOMPARE(cloudThread->objectName(), QStringLiteral("cloudSyncThread "));
            QMetaObject::invokeMethod(
                quelto.getCloudSync()->getWorker(),
                [&] {
                    entered.release();
                    release.acquire();
                },
                Qt::QueuedConnection);
            entered.acquire();
        }
        QCOMPARE(log.count("Thread did not end in time: cloudSyncThread ", QtCriticalMsg), 1);
        QCOMPARE(log.count("Thread did not end in time", QtCriticalMsg), 1);
        const QStringList lines = log.lines();
        QVERIFY(lineOf(lines, "Threads shut down ok.") > lineOf(lines, "Thread did not end in time"));
        QVERIFY(lineOf(lines, "Quelto destructor done.") > 0);
        // Released, it ends by itself; the test takes the left thread over.
        release.release();
        QVERIFY(cloudThread->wait(20000));
        delete cloudThread;
    }
};

// The message scheduling of the controllers is one per process: the
// composition that routes a device's traffic is made once here.
class QueltoDeviceWiringTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        resetSettings();
        writeRawSetting("Network/BeaconScannerUdpPort", QString::number(freeUdpPort()));
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        writeRawSetting("CloudSync/Enabled", false);
    }
    void cleanup() { Quelto::setSerialPortEnumerator(nullptr); }

    // A device plugged in on a pseudo-terminal is asked for its state and
    // firmware once it is online.
    void pluggedDeviceGetsTheStateQueries()
    {
        writeRawSetting("Interfaces/AutoConnectUsb", true);
        auto ports = std::make_shared<ListedSerialPorts>();
        Quelto::setSerialPortEnumerator(ports);
        QTemporaryDir folder;
        SimulatedDevice device(0x0bad5e41a2ULL);
        PseudoTerminalPort port(device, ports, folder.path());
        Quelto quelto;
        QSignalSpy online(quelto.getDeviceManager(), &DeviceManager::deviceConnected);
        QVERIFY(port.plugIn());
        QTRY_VERIFY_WITH_TIMEOUT(online.count() >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(device.count("<GetFirmware>") >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(device.count("<GetState>") >= 1, 20000);
    }
};

class QuitSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void terminationSignalsRequestAQuit_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationSignalsRequestAQuit()
    {
        QFETCH(int, signalNumber);
        QuitSignals quit;
        QVERIFY(quit.isInstalled());
        QSignalSpy requested(&quit, &QuitSignals::quitRequested);
        QCOMPARE(::raise(signalNumber), 0);
        QTRY_COMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).toInt(), signalNumber);
    }
};

// The built program, offscreen in a tree of its own, with its network
// services inside a namespace of its own.
class QueltoProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void sigtermEndsTheProgramInOrder()
    {
        ProgramRunner run;
        const QString session = run.selectSession();
        run.writeSetting("Logging/LoggingFilter", kProgramDebugLog);
        run.writeSetting("Logging/WriteLogToStdOut", true);
        run.writeSetting("Logging/WriteApplicationLog", true);
        QString reason;
        if (NetworkNamespace::available(&reason)) {
            run.setOwnNetworkNamespace(true);
        } else {
            // Without a namespace: an edition without listeners, beacons off.
            run.writeSetting("selectedApp", 0);
            run.writeSetting("Proximity/BeaconReceiverEnabled", false);
        }
        QVERIFY(run.start());
        QVERIFY2(run.waitForStandardOutput(" Time after init Gui:"), qPrintable(run.standardError()));

        // The kernel keeps the first 15 characters of a thread's name; each
        // thread names itself once it runs.
        QStringList expected;
        for (const QString& name : kThreadNames) {
            if (name == "UpdaterThread")
                continue; // "Updater/UpdaterActive" is off by default
            if (name == "beaconReceiverWorkerThread"
                && !run.readSettings().value("Proximity/BeaconReceiverEnabled").toBool())
                continue;
            expected << name.left(15).trimmed();
        }
        QSet<QString> running;
        const auto allNamed = [&] {
            running.clear();
            const QString tasks = QString("/proc/%1/task").arg(run.processId());
            for (const QFileInfo& task : QDir(tasks).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm(task.filePath() + "/comm");
                if (comm.open(QIODevice::ReadOnly))
                    running << QString::fromUtf8(comm.readAll()).trimmed();
            }
            for (const QString& name : expected)
                if (!running.contains(name))
                    return false;
            return true;
        };
        QVERIFY2(run.waitUntil(allNamed), qPrintable(QStringList(running.values()).join('|')));

        QCOMPARE(::kill(pid_t(run.processId()), SIGTERM), 0);
        QVERIFY(run.waitForExit());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        const QString out = run.standardOutput();
        int at = 0;
        for (const char* text :
             {"In Quelto destructor.", "Shutting down Threads.", "Threads shut down ok.", "Quelto destructor done."}) {
            const int found = out.indexOf(QLatin1String(text), at);
            QVERIFY2(found >= 0, text);
            at = found;
        }
        QVERIFY(!out.contains("Thread did not end in time"));
    }
};

// The worker-thread cases with the beacon receiver on: it listens on every
// address, so this class runs only inside a network namespace of its own.
class QueltoBeaconThreadsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<FakePrograms> programs;

private slots:
    // The test main runs it only in a namespace of its own (it is skipped
    // with a message where none can be made).
    void init() { programs = isolatedComposition(); }
    void cleanup() { programs.reset(); }

    void threadsFollowTheSettings_data() { addThreadRows(true); }
    void threadsFollowTheSettings() { checkThreadsFollowTheSettings(); }
};

QUELTO_TEST_CLASS(QueltoApplicationTest)
QUELTO_TEST_CLASS(QueltoDeviceWiringTest)
QUELTO_TEST_CLASS(QuitSignalsTest)
QUELTO_TEST_CLASS(QueltoProgramTest)
QUELTO_EDITION_TEST_CLASS(QueltoBeaconThreadsTest, "", "ORVEL")

} // namespace QUELTO_TEST_FILE

#include "tst_QueltoApplication.moc"
