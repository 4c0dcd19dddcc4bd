// The composed application as each edition runs it: one composition per
// process, with "selectedApp", the edition's own keys and every default in
// the process's settings, and a simulated device plugged in on a
// pseudo-terminal. The edition with bridge listeners and the host announcer
// runs only with the whole process inside a network namespace of its own.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "SettingsDefaults.h"
#include "support/DeviceDataBuilder.h"
#include "support/FakePrograms.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

struct EditionParts
{
    int selectedApp;
    const char* setupController;
    const char* kitModel;
    // Bridge listeners, the announcer and the beacon receiver on every address.
    bool networkServices;
};

// clang-format off
const QMap<QString, EditionParts> kEditions{
    {"ORVEL",   {0, "SetupControllerOrvel", "OrvelKitModel", false}},
    {"MERLA",   {1, "SetupController",      "MerlaKitModel", false}},
    {"FALDRIN", {2, "SetupController",      "DecaKitModel",  true}},
    {"KOLM",    {3, "SetupControllerKolm",  "KolmKitModel",  false}},
};
// clang-format on

quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : 0;
}

bool setting(const char* key)
{
    return QueltoHelper::getInstance()->getSetting(QLatin1String(key)).toBool();
}

} // namespace

class QueltoEditionTest : public QObject
{
    Q_OBJECT
    QString edition;
    EditionParts parts{};
    std::unique_ptr<FakePrograms> programs;
    std::shared_ptr<ListedSerialPorts> ports;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<PseudoTerminalPort> port;
    std::unique_ptr<Quelto> quelto;

private slots:
    void initTestCase()
    {
        edition = testEdition();
        QVERIFY2(kEditions.contains(edition), qPrintable("no parts known for the edition " + edition));
        parts = kEditions.value(edition);
        if (parts.networkServices) {
            // The test main started this process inside a namespace of its
            // own: loopback is its only interface.
            QStringList interfaces;
            for (const QByteArray& line : readFile("/proc/self/net/dev").split('\n').mid(2))
                if (!line.trimmed().isEmpty())
                    interfaces << QString::fromLatin1(line.split(':').first().trimmed());
            QCOMPARE(interfaces, QStringList{"lo"});
        }

        resetSettings();
        // What every start of the program writes before the composition.
        forceDefaultAppSettings(edition);
        setupDefaultSettings();
        QCOMPARE(readRawSetting("selectedApp").toInt(), parts.selectedApp);

        // Child programs are stand-ins; the adapter and the cloud stay out.
        programs.reset(new FakePrograms());
        programs->setOutput("ip", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n");
        programs->setOutput("iwconfig", "");
        programs->setOutput("ping", "");
        writeRawSetting("Interfaces/AutoConnectBluetooth", false);
        writeRawSetting("CloudSync/Enabled", false);
        if (!parts.networkServices) {
            // Outside a namespace nothing listens on every address.
            writeRawSetting("Proximity/BeaconReceiverEnabled", false);
            writeRawSetting("Network/BeaconScannerUdpPort", QString::number(freeUdpPort()));
        }

        ports = std::make_shared<ListedSerialPorts>();
        Quelto::setSerialPortEnumerator(ports);
        folder.reset(new QTemporaryDir());
        device.reset(new SimulatedDevice(0x0bad5e41a3ULL));
        port.reset(new PseudoTerminalPort(*device, ports, folder->path()));
        quelto.reset(new Quelto());
    }
    void cleanupTestCase()
    {
        quelto.reset();
        QThreadPool::globalInstance()->waitForDone();
        port.reset();
        device.reset();
        Quelto::setSerialPortEnumerator(nullptr);
        programs.reset();
    }

    // The edition's controller and kit models, its threads and its network
    // services as its settings decide.
    void composesTheEditionsParts()
    {
        SetupController* setup = quelto->getSetupController();
        QVERIFY(setup);
        QCOMPARE(QString::fromLatin1(setup->metaObject()->className()), QString::fromLatin1(parts.setupController));
        QCOMPARE(setup->getUploadController(), quelto->getUploadController());
        QCOMPARE(setup->getProcessorController(), quelto->getProcessorController());
        QCOMPARE(quelto->getUploadController()->getSetupController(), setup);
        QCOMPARE(QString::fromLatin1(quelto->getKitInMeasurementModel()->metaObject()->className()),
                 QString::fromLatin1(parts.kitModel));

        for (QThread* thread : quelto->threads()) {
            const QString name = thread->objectName();
            const bool runs = name == "UpdaterThread"                ? setting("Updater/UpdaterActive")
                              : name == "beaconReceiverWorkerThread" ? setting("Proximity/BeaconReceiverEnabled")
                                                                     : true;
            QVERIFY2(thread->isRunning() == runs, qPrintable(name));
        }
        QCOMPARE(quelto->threads().size(), 7);
        QCOMPARE(quelto->threads().at(3)->isRunning(), parts.networkServices);
        QCOMPARE(quelto->getInterfaceManager()->getWifiReceiver() != nullptr, parts.networkServices);
        QCOMPARE(quelto->getHostAnnouncer() != nullptr, parts.networkServices);
    }

    // The device plugged in is asked for its state and firmware once online
    // (the device registry's "connected" reaches the set-up controller).
    void pluggedDeviceGetsTheStateQueries()
    {
        QSignalSpy online(quelto->getDeviceManager(), &DeviceManager::deviceConnected);
        QVERIFY(port->plugIn());
        QTRY_VERIFY_WITH_TIMEOUT(online.count() >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(device->count("<GetFirmware>") >= 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(device->count("<GetState>") >= 1, 20000);
    }

    // A belt the device reports during a scan the screens start becomes a
    // row of the belt model (the set-up controller's finds reach it).
    void beltFoundInAScanBecomesARowOfTheBeltModel()
    {
        QTRY_VERIFY_WITH_TIMEOUT(device->count("<GetState>") >= 1, 20000);
        HrBeltModel* belts = quelto->getHrBeltModel();
        const int before = belts->rowCount();
        quelto->getSetupController()->startBtleScanning();
        QTRY_VERIFY_WITH_TIMEOUT(device->count("<StartBtleScan>") == 1, 20000);
        device->push(btleScanFrame(9, btleScanLine("A0B1C2D3E4F5", "t3", -67, "Belt 7")));
        QTRY_COMPARE_WITH_TIMEOUT(belts->rowCount(), before + 1, 20000);
        HrBeltDevice* belt = belts->getDeviceBySerial(0xA0B1C2D3E4F5ULL);
        QVERIFY(belt);
        QCOMPARE(belt->getName(), QStringLiteral("Belt 7"));
    }
};

QUELTO_EDITION_TEST_CLASS(QueltoEditionTest, "ORVEL MERLA KOLM", "FALDRIN")

} // namespace QUELTO_TEST_FILE

#include "tst_QueltoEditions.moc"
