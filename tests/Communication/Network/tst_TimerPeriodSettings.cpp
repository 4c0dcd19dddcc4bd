// Interval settings read as timer periods: a zero, negative or non-numeric
// value made a 0 ms timer that kept a core busy (the bridge receiver's
// heartbeat: 12.9 s of CPU in 15 s); the default is used instead, with a warning.
#include "Communication/Network/HostAnnouncer.h"
#include "Communication/Network/WifiReceiver.h"
#include "support/FakePrograms.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QHostAddress>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

// Checks, row by row, which timer period a WifiReceiver or a HostAnnouncer ends up with for a raw
// settings value, and whether a warning is logged on the way. The data function supplies the
// settings key, the stored value, the expected period and the warning flag; the test writes the
// value, builds the object the key belongs to and reads the period back from it. The setting has
// to be in place before the object is built.
class TimerPeriodSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        freshSession();
        // Port 0 lets the system choose a free port for each listener, so the receiver does not
        // depend on a fixed one being unused.
        writeRawSetting("Network/WifiBridgeTcpPortData", 0);
        writeRawSetting("Network/WifiBridgeTcpPortHeartBeat", 0);
    }

    void unusableIntervalMadeABusyTimer_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("warned");
        const QString heartBeat = QStringLiteral("Network/WifiHeartBeatInterval");
        const QString announcer = QStringLiteral("Network/HostAnnouncerInterval");
        // clang-format off
        QTest::newRow("heartbeat zero")        << heartBeat << QVariant(0)                      << 2000  << true;
        QTest::newRow("heartbeat negative")    << heartBeat << QVariant(-250)                   << 2000  << true;
        QTest::newRow("heartbeat text")        << heartBeat << QVariant(QStringLiteral("fast")) << 2000  << true;
        QTest::newRow("heartbeat empty")       << heartBeat << QVariant(QString())              << 2000  << true;
        // Text has to be a whole number in full: neither the leading 500 of "500ms" nor a rounded
        // "0.5" is taken, and both give 2000 with a warning.
        QTest::newRow("heartbeat with unit")   << heartBeat << QVariant(QStringLiteral("500ms"))<< 2000  << true;
        QTest::newRow("heartbeat fraction")    << heartBeat << QVariant(QStringLiteral("0.5")) << 2000  << true;
        // An invalid QVariant stands for a setting that is not there: the default of 2000 applies
        // as for bad values, but nothing is logged.
        QTest::newRow("heartbeat absent")      << heartBeat << QVariant()                       << 2000  << false;
        QTest::newRow("heartbeat usable")      << heartBeat << QVariant(1500)                   << 1500  << false;
        QTest::newRow("heartbeat usable text") << heartBeat << QVariant(QStringLiteral("750")) << 750   << false;
        QTest::newRow("announcer zero")        << announcer << QVariant(0)                      << 10000 << true;
        QTest::newRow("announcer text")        << announcer << QVariant(QStringLiteral("x"))   << 10000 << true;
        QTest::newRow("announcer usable")      << announcer << QVariant(3000)                   << 3000  << false;
        // clang-format on
    }

    void unusableIntervalMadeABusyTimer()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(int, period);
        QFETCH(bool, warned);
        writeRawSetting(key, value);
        // Opened after the setting is written and before either object exists, so it catches what
        // is logged while they are built.
        LogCapture capture;
        int used = -1;
        if (key.endsWith(QLatin1String("WifiHeartBeatInterval"))) {
            FakePrograms programs; // its ping reporter only ever runs the stand-in
            WifiReceiver receiver;
            used = receiver.heartBeatInterval();
        } else {
            HostAnnouncer announcer({QHostAddress(QHostAddress::LocalHost)}, nullptr);
            used = announcer.interval();
        }
        QCOMPARE(used, period);
        QCOMPARE(capture.count("Setting " + key + " is no usable timer period", QtWarningMsg), warned ? 1 : 0);
    }
};

QUELTO_TEST_CLASS(TimerPeriodSettingsTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TimerPeriodSettings.moc"
