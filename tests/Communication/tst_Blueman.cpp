// The adapter wrapper over a scripted adapter: power and agent at start,
// one scan at a time, the sensor-name filter, pairing states and the end of
// a scan by the agent's finish, cancel or error.
#include "platforms/linux/Blueman.h"
#include "QueltoHelper.h"
#include "support/LogCapture.h"
#include "support/ScriptedBluetooth.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

// The tests drive a Blueman from above with startScan, isPaired or startPairing and from below
// through the scripted adapter with finish, cancel, fail or discover. Signals, captured log lines
// and the adapter's counters show what passed between the two. init builds a new pair before each
// test, so the counters start from what the constructor did: one power-on and one agent.
class BluemanTest : public QObject
{
    Q_OBJECT
    ScriptedBluetoothAdapter* adapter = nullptr;
    // The adapter goes in as a raw pointer and nothing here deletes it. The tests use it only
    // between init and cleanup, while blueman is alive.
    std::unique_ptr<Blueman> blueman;

private slots:
    void init()
    {
        adapter = new ScriptedBluetoothAdapter();
        blueman.reset(new Blueman(nullptr, adapter));
    }
    void cleanup() { blueman.reset(); }

    void constructionPowersOnAndPreparesTheAgent()
    {
        // The capture must exist before Blueman is made, because the version line is expected from
        // the constructor itself.
        LogCapture capture;
        auto* fresh = new ScriptedBluetoothAdapter();
        Blueman made(nullptr, fresh);
        QCOMPARE(capture.count("default: Linux version of blueman"), 1);
        QCOMPARE(fresh->powerOns.load(), 1);
        QCOMPARE(fresh->agentsMade, 1);
        QVERIFY(fresh->hasDiscovery());
        QVERIFY(!made.scanRunning());
        QCOMPARE(made.getNumberOfDevices(), 0);

        // However often Init runs, an adapter error is reported once.
        made.Init();
        made.Init();
        // One power-on came from construction and one from each of the two Init calls, hence 3.
        // The agent is still in place, so the repeated calls make no second one.
        QCOMPARE(fresh->powerOns.load(), 3);
        QCOMPARE(fresh->agentsMade, 1);
        fresh->adapterError(QBluetoothLocalDevice::PairingError);
        // If each of the three setups connected the error signal anew, this one error would be
        // logged three times.
        QCOMPARE(capture.count(" Error has happened. "), 1);
        QVERIFY(capture.contains("default:  Error has happened. QBluetoothLocalDevice::PairingError"));
    }

    void oneScanAtATimeAndItsEnd_data()
    {
        // Both ways out must leave the same state, so the column only picks the adapter call and
        // the rows share all checks.
        QTest::addColumn<QString>("end");
        QTest::newRow("finished") << "finish";
        QTest::newRow("cancelled") << "cancel";
    }
    void oneScanAtATimeAndItsEnd()
    {
        QFETCH(QString, end);
        LogCapture capture;
        QSignalSpy status(blueman.get(), &Blueman::btScanStatusChanged);
        QSignalSpy finished(blueman.get(), &Blueman::btScanFinished);
        blueman->startScan();
        QVERIFY(blueman->scanRunning());
        QCOMPARE(adapter->starts, 1);
        // The status signal marks changes, not calls: 1 after the start, still 1 after the ignored
        // second start, 2 once the scan has ended.
        QCOMPARE(status.count(), 1);
        QCOMPARE(capture.count("default:  discovery agent started. "), 1);
        QCOMPARE(QueltoHelper::getInstance()->boolToScanStatusString(blueman->scanRunning()),
                 QStringLiteral("Scanning"));

        blueman->startScan(); // while it runs: no second discovery
        QCOMPARE(adapter->starts, 1);
        QCOMPARE(status.count(), 1);

        if (end == "finish")
            adapter->finish();
        else
            adapter->cancel();
        QVERIFY(!blueman->scanRunning());
        QCOMPARE(status.count(), 2);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(capture.count("default: Bluetooth device discovery finished"), 1);
        QVERIFY(!adapter->hasDiscovery()); // shut down
        QCOMPARE(QueltoHelper::getInstance()->boolToScanStatusString(blueman->scanRunning()), QStringLiteral("Scan"));

        blueman->startScan(); // a fresh agent for the next scan
        // The constructor's agent served the first scan and was removed at its end, so this start
        // has to make agent 2 before it can run.
        QCOMPARE(adapter->agentsMade, 2);
        QCOMPARE(adapter->starts, 2);
        QVERIFY(blueman->scanRunning());
    }

    void agentErrorEndsTheScanInsteadOfScanningForever()
    {
        LogCapture capture;
        QSignalSpy status(blueman.get(), &Blueman::btScanStatusChanged);
        blueman->startScan();
        QVERIFY(blueman->scanRunning());
        adapter->fail(QStringLiteral("Input output error (1)"));
        // An error must clear the running state just as a finish does. If it stayed set, the next
        // startScan would be ignored like a second start during a scan.
        QVERIFY(!blueman->scanRunning());
        QCOMPARE(status.count(), 2);
        QVERIFY(!adapter->hasDiscovery());
        QCOMPARE(capture.count(" Bluetooth device discovery failed: Input output error (1)", QtWarningMsg), 1);
        blueman->startScan(); // and a new scan can start
        QCOMPARE(adapter->starts, 2);
        QVERIFY(blueman->scanRunning());
    }

    void nameFilter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reported");
        // The filter accepts a maker name anywhere in the device name and minds the case:
        // "MyQueltote 12" passes, "queltote 12" does not.
        QTest::newRow("maker name") << "Queltote" << true;
        QTest::newRow("maker name inside a longer one") << "MyQueltote 12" << true;
        QTest::newRow("older maker name inside") << "xNIMBOtex-3" << true;
        QTest::newRow("lower case") << "queltote 12" << false;
        QTest::newRow("older maker name lower case") << "nimbotex" << false;
        QTest::newRow("other device") << "Headset" << false;
        QTest::newRow("empty") << "" << false;
    }
    void nameFilter()
    {
        QFETCH(QString, name);
        QFETCH(bool, reported);
        LogCapture capture;
        QSignalSpy found(blueman.get(), &Blueman::btInterfaceFound);
        blueman->startScan();
        adapter->discover(name, 0x0a1b2c3d4e5f);
        // The log line is expected for rejected names too, so this check stands outside the
        // reported condition. The address is printed as six upper-case byte pairs and keeps its
        // leading zero.
        QVERIFY(capture.contains(" found new device with name: " + name + " and adress: 0A:1B:2C:3D:4E:5F"));
        QCOMPARE(found.count(), reported ? 1 : 0);
        // A rejected name leaves the spy empty, and first() may not be called on an empty list.
        if (reported) {
            QCOMPARE(found.first().at(0).toString(), name);
            QCOMPARE(found.first().at(1).toULongLong(), quint64(0x0a1b2c3d4e5f));
        }
    }

    void pairing_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("paired");
        QTest::newRow("unpaired") << int(QBluetoothLocalDevice::Unpaired) << false;
        QTest::newRow("paired") << int(QBluetoothLocalDevice::Paired) << true;
        QTest::newRow("authorized paired") << int(QBluetoothLocalDevice::AuthorizedPaired) << true;
    }
    void pairing()
    {
        QFETCH(int, state);
        QFETCH(bool, paired);
        adapter->setPairing(0xa1b2c3d4e5f6, QBluetoothLocalDevice::Pairing(state));
        // isPaired folds three states into two: Paired and AuthorizedPaired both count as paired.
        QCOMPARE(blueman->isPaired(0xa1b2c3d4e5f6), paired);
        QVERIFY(!blueman->isPaired(0x1)); // another address: unpaired
    }

    void startPairingAsksTheAdapterAndPowerOnDoesNothing()
    {
        // Construction has already powered the adapter on, so the check needs this baseline
        // instead of 0.
        const int before = adapter->powerOns.load();
        Blueman::powerOn();
        QCOMPARE(adapter->powerOns.load(), before);
        blueman->startPairing(0xa1b2c3d4e5f6);
        QCOMPARE(adapter->pairingRequests(), (QList<QPair<quint64, QBluetoothLocalDevice::Pairing>>{
                                                 qMakePair(quint64(0xa1b2c3d4e5f6), QBluetoothLocalDevice::Paired)}));
    }
};

QUELTO_TEST_CLASS(BluemanTest)

} // namespace QUELTO_TEST_FILE

#include "tst_Blueman.moc"
