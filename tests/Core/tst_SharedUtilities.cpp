// Shared utilities of the edition helper: vectors, display texts, gear
// ratios, the recursive copy, the logging filter, the busy wait, the screen
// brightness, the memory log and the object counters.
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QBluetoothAddress>
#include <QDir>
#include <QLoggingCategory>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <cmath>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

QueltoHelper* helper()
{
    return QueltoHelper::getInstance();
}

// A clock for the tests: a fixed start that moves on by a step on every read.
std::atomic<qint64> g_nowMs{0};
// Milliseconds added on every read; 0 freezes the clock.
std::atomic<qint64> g_stepMs{0};
// Reads since the last setClock(), which lets a test bound how often the code under test asked for
// the time.
std::atomic<int> g_reads{0};

// A plain function without captures, so its state lives in the globals above. fetch_add() returns
// the value from before the addition: the first read gives exactly the start, and afterwards
// g_nowMs stands one step ahead of the time last handed out.
QDateTime testClock()
{
    ++g_reads;
    return QDateTime::fromMSecsSinceEpoch(g_nowMs.fetch_add(g_stepMs.load()));
}

// Sets the start, step and read count before installing testClock, so that the first read already
// sees the new values. The source stays installed until cleanup() takes it out again.
void setClock(const QDateTime& start, qint64 stepMs = 0)
{
    g_nowMs = start.toMSecsSinceEpoch();
    g_stepMs = stepMs;
    g_reads = 0;
    QueltoHelper::setDateTimeSource(testClock);
}

// Compares by the length of the difference, an absolute tolerance that suits the small vectors
// used here. A NaN component makes the comparison false, so an invalid result never passes as
// equal.
bool fuzzyEqual(const QVector3D& a, const QVector3D& b)
{
    return (a - b).length() < 1e-5f;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for data-driven tests
// around each row. Settings, clock and logging rules therefore do not leak from one row into the
// next, while fields of the helper do not get reset here and are put back by the tests that change
// them.
class SharedUtilitiesTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { resetSettings(); }
    // The global hooks are put back here rather than at the end of the tests, because a failed
    // QVERIFY or QCOMPARE returns from the test function at once.
    void cleanup()
    {
        QueltoHelper::setDateTimeSource(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    void quaternionAxis_data()
    {
        QTest::addColumn<QQuaternion>("quat");
        QTest::addColumn<int>("index");
        QTest::addColumn<float>("length");
        QTest::addColumn<QVector3D>("axis");
        const QQuaternion id;
        // A quarter turn about z takes x to +y and y to -x. With length 2 the turned x axis is (0,
        // 2, 0), and with length 1 the turned y axis is (-1, 0, 0).
        const QQuaternion z90 = QQuaternion::fromAxisAndAngle(0, 0, 1, 90);
        QTest::newRow("identity x") << id << 0 << 1.0f << QVector3D(1, 0, 0);
        QTest::newRow("identity y") << id << 1 << 1.0f << QVector3D(0, 1, 0);
        QTest::newRow("identity z, length 5") << id << 2 << 5.0f << QVector3D(0, 0, 5);
        // Only 0, 1 and 2 name an axis. Any other index tried here must give the zero vector,
        // whatever length is asked for; 255 is the largest value a quint8 can hold.
        QTest::newRow("index 3 is zero") << id << 3 << 5.0f << QVector3D(0, 0, 0);
        QTest::newRow("index 255 is zero") << z90 << 255 << 1.0f << QVector3D(0, 0, 0);
        QTest::newRow("z90 x axis") << z90 << 0 << 2.0f << QVector3D(0, 2, 0);
        QTest::newRow("z90 y axis") << z90 << 1 << 1.0f << QVector3D(-1, 0, 0);
    }
    void quaternionAxis()
    {
        QFETCH(QQuaternion, quat);
        QFETCH(int, index);
        QFETCH(float, length);
        QFETCH(QVector3D, axis);
        QVERIFY(fuzzyEqual(helper()->getQuaternionAxis(quat, quint8(index), length), axis));
    }

    void quaternionAxisLengthDefaultsToOne()
    {
        QVERIFY(fuzzyEqual(helper()->getQuaternionAxis(QQuaternion(), 2), QVector3D(0, 0, 1)));
    }

    void normVectorLength()
    {
        // (3, 4, 0) has length 5, so reaching length 10 doubles each component.
        QVERIFY(fuzzyEqual(helper()->normVectorLength(QVector3D(3, 4, 0), 10), QVector3D(6, 8, 0)));
        // A zero vector has no direction to scale, and the result is NaN in all three components.
        // Callers have to rule out zero input themselves. NaN differs even from itself, hence
        // isnan() instead of a comparison.
        const QVector3D zero = helper()->normVectorLength(QVector3D(0, 0, 0), 1);
        QVERIFY(std::isnan(zero.x()) && std::isnan(zero.y()) && std::isnan(zero.z()));
    }

    void anglesAndRotations()
    {
        // The lengths 1 and 2 differ on purpose: only the direction may influence the angle.
        QCOMPARE(helper()->angleBetweenVectors(QVector3D(1, 0, 0), QVector3D(0, 2, 0)), float(M_PI / 2));
        // Negated when a points upwards (y > 0); the components are logged.
        QTest::ignoreMessage(QtDebugMsg, "X/Y:0/-1");
        QCOMPARE(helper()->angleBetweenVectorsBeta(QVector3D(0, -1, 0), QVector3D(1, 0, 0)), float(M_PI / 2));
        // The message has to be announced before the call that logs it. Qt Test fails the test if
        // an announced message does not arrive, so this also pins the logged text.
        QTest::ignoreMessage(QtDebugMsg, "X/Y:0/1");
        QCOMPARE(helper()->angleBetweenVectorsBeta(QVector3D(0, 1, 0), QVector3D(1, 0, 0)), float(-M_PI / 2));

        QCOMPARE(helper()->rad2Deg(M_PI), 180.0);
        // The axis has length 7, so this holds only if normalQuat() does not let the axis length
        // into the rotation. A quarter turn about z then moves x onto y.
        QVERIFY(fuzzyEqual(
            helper()->rotateVectorByQuaternion(QVector3D(1, 0, 0), helper()->normalQuat(90, QVector3D(0, 0, 7))),
            QVector3D(0, 1, 0)));
        QVERIFY(qFuzzyCompare(helper()->normalQuat(90, QVector3D(0, 0, 7)).length(), 1.0f));
        QVERIFY(fuzzyEqual(helper()->addVectors(QVector3D(1, 2, 3), QVector3D(-1, 1, 0.5f)), QVector3D(0, 3, 3.5f)));
        // These are degrees that went through a float quaternion and back, so the tolerance is
        // wider than in fuzzyEqual().
        const QVector3D euler = helper()->getEulerFromQuaternion(QQuaternion::fromEulerAngles(10, 20, 30));
        QVERIFY((euler - QVector3D(10, 20, 30)).length() < 1e-3f);
    }

    // Quaternion products do not commute. In x90 * z30 the right-hand factor acts on a vector
    // first, so the roll happens about the object's own z axis before the tilt about x.
    void quaternionNoRollMultipliesOnTheRight()
    {
        const QQuaternion x90 = QQuaternion::fromAxisAndAngle(1, 0, 0, 90);
        const QQuaternion z30 = QQuaternion::fromAxisAndAngle(0, 0, 1, 30);
        const QQuaternion result = helper()->quaternionNoRoll(x90, 30.0);
        QVERIFY(qFuzzyCompare(result, x90 * z30));
        // Makes sure the two orders really differ for these angles; otherwise the check above
        // could not tell them apart.
        QVERIFY(!qFuzzyCompare(result, z30 * x90));
    }

    void msToTimeString_data()
    {
        QTest::addColumn<quint32>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0u << "00:00:00:000";
        // 1 * 3600000 + 2 * 60000 + 3 * 1000 + 4 = 3723004.
        QTest::newRow("1h 2m 3s 4ms") << 3723004u << "01:02:03:004";
        // Hours do not wrap into days, and two digits are only their minimum width: 360000000 /
        // 3600000 = 100.
        QTest::newRow("100 hours") << 360000000u << "100:00:00:000";
        QTest::newRow("just under a minute") << 59999u << "00:00:59:999";
        // The top of the quint32 range: 1193 hours take 4294800000 ms, and the remaining 167295 ms
        // are 2 min, 47 s and 295 ms.
        QTest::newRow("largest") << 4294967295u << "1193:02:47:295";
    }
    void msToTimeString()
    {
        QFETCH(quint32, ms);
        QFETCH(QString, text);
        QCOMPARE(helper()->msToTimeString(ms), text);
    }

    // One table serves several functions: "kind" selects the function in displayTexts() and
    // "value" is its argument, with 0 and 1 standing for false and true where a bool is needed.
    void displayTexts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // Qt Test converts a streamed C string to QString, so these arrays can feed the QString
        // column directly. Position in the array is the zone number.
        const char* zones[] = {"Resting", "Very Light", "Light", "Moderate", "Hard", "Maximum"};
        for (int i = 0; i < 6; ++i)
            QTest::addRow("zone %d", i) << "zone" << i << zones[i];
        QTest::newRow("zone 6") << "zone" << 6 << "Unknown";
        QTest::newRow("zone 255") << "zone" << 255 << "Unknown";
        const char* classes[] = {"Inactivity",        "Low Activity",      "Walking", "March With Backpack",
                                 "Material Handling", "Moderate Activity", "Running", "Sport",
                                 "Intense Activity"};
        for (int i = 0; i < 9; ++i)
            QTest::addRow("class %d", i) << "class" << i << classes[i];
        // Outside 0 to 8 a class has an empty name, unlike the zones, which fall back to
        // "Unknown".
        QTest::newRow("class 9") << "class" << 9 << "";
        QTest::newRow("class -1") << "class" << -1 << "";
        QTest::newRow("connected") << "connected" << 1 << "connected";
        QTest::newRow("disconnected") << "connected" << 0 << "disconnected";
        QTest::newRow("track 0x0110") << "track" << 0x0110 << "Acc. X";
        QTest::newRow("track 0x0113") << "track" << 0x0113 << "Acceleration";
        QTest::newRow("scanning") << "scan" << 1 << "Scanning";
        QTest::newRow("scan") << "scan" << 0 << "Scan";
    }
    void displayTexts()
    {
        QFETCH(QString, kind);
        QFETCH(int, value);
        QFETCH(QString, text);
        QString actual;
        // The last branch takes every kind not matched before it. A new kind needs its own branch,
        // or its rows would be checked against the scan text.
        if (kind == "zone")
            actual = helper()->hrZoneString(quint8(value));
        else if (kind == "class")
            actual = helper()->getActivityClassName(value);
        else if (kind == "connected")
            actual = helper()->boolToConnectedString(value != 0);
        else if (kind == "track")
            actual = helper()->trackLabelFromID(value);
        else
            actual = helper()->boolToScanStatusString(value != 0);
        QCOMPARE(actual, text);
    }

    // The expected text is the address as one lower-case hexadecimal number without padding, so it
    // can be shorter than twelve digits: 00:1A:7D:DA:71:13 gives ten.
    void bluetoothAddressText_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("leading zeros dropped") << "00:1A:7D:DA:71:13" << "1a7dda7113";
        QTest::newRow("full width") << "F0:E1:D2:C3:B4:A5" << "f0e1d2c3b4a5";
        // Dropping the leading zeros still leaves one digit, so the text is not empty even here.
        QTest::newRow("null address") << "00:00:00:00:00:00" << "0";
        // clang-format on
    }
    void bluetoothAddressText()
    {
        QFETCH(QString, address);
        QFETCH(QString, text);
        QCOMPARE(helper()->StringFromBTaddress(QBluetoothAddress(address)), text);
    }

    void parseGearRatio_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("ratio");
        // The debug message expected for the row. An empty text means that none is announced.
        QTest::addColumn<QString>("logged");
        // Expected when the text does not consist of exactly two parts around a colon. Both
        // prefixes are matched character by character, spaces included, so a changed log text has
        // to be changed here too.
        const QString format = "GearRatio to parse had incorrect format: ";
        const QString zero = " Gearratio cotainted zero ";
        QTest::newRow("2:0") << "2:0" << 1.0 << zero + "2:0";
        QTest::newRow("0:5") << "0:5" << 1.0 << zero + "0:5";
        QTest::newRow("3") << "3" << 1.0 << format + "3";
        QTest::newRow("1:2:3") << "1:2:3" << 1.0 << format + "1:2:3";
        QTest::newRow("empty") << "" << 1.0 << format;
        // One colon gives two parts, so the format is accepted. The parts hold no usable number
        // and are treated as zero, which leads to the other message; "abc:def" goes the same way.
        QTest::newRow("only colon") << ":" << 1.0 << zero + ":";
        QTest::newRow("junk") << "abc:def" << 1.0 << zero + "abc:def";
        // The ratio is the first number divided by the second. Rejected texts yield 1.0 instead, a
        // neutral factor.
        QTest::newRow("52:34") << "52:34" << 52.0 / 34.0 << "";
        QTest::newRow("39:11") << "39:11" << 39.0 / 11.0 << "";
        QTest::newRow("decimals") << "2.5:0.5" << 5.0 << "";
    }
    void parseGearRatio()
    {
        QFETCH(QString, text);
        QFETCH(double, ratio);
        QFETCH(QString, logged);
        // Announcing a message that never comes would fail the valid rows, so this is done only
        // where one is expected.
        if (!logged.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(logged));
        QCOMPARE(helper()->parseGearRatio(text), ratio);
    }

    void copyRecursivelyCopiesTheTree()
    {
        const QString src = rootPath() + "/copy-src";
        const QString dst = rootPath() + "/copy-dst";
        QVERIFY(writeFile(src + "/a.txt", "a"));
        QVERIFY(writeFile(src + "/.hidden", "h"));
        QVERIFY(writeFile(src + "/sub/b.txt", "b"));
        QVERIFY(writeFile(src + "/sub/deeper/c.txt", "c"));
        QVERIFY(writeFile(src + "/.hiddendir/d.txt", "d"));
        QVERIFY(helper()->copyRecursively(src, dst));
        QCOMPARE(readFile(dst + "/a.txt"), QByteArray("a"));
        QCOMPARE(readFile(dst + "/sub/b.txt"), QByteArray("b"));
        QCOMPARE(readFile(dst + "/sub/deeper/c.txt"), QByteArray("c"));
        // Entries with a leading dot are left behind, and a hidden directory is skipped together
        // with its contents, although the copy as a whole still reports success.
        QVERIFY(!QFileInfo::exists(dst + "/.hidden"));
        QVERIFY(!QFileInfo::exists(dst + "/.hiddendir"));
        QDir(src).removeRecursively();
        QDir(dst).removeRecursively();
    }

    void copyRecursivelyStopsAtTheFirstFailedCopy()
    {
        const QString src = rootPath() + "/stop-src";
        const QString dst = rootPath() + "/stop-dst";
        // The names matter: files are expected to be copied in name order and before the
        // subdirectories, so that a.txt comes before the collision at b.txt and both c.txt and sub
        // come after it.
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            QVERIFY(writeFile(src + "/" + name, name));
        QVERIFY(writeFile(src + "/sub/d.txt", "d"));
        // This file blocks the copy of b.txt, since an existing destination file is not
        // overwritten.
        QVERIFY(writeFile(dst + "/b.txt", "destination's own"));
        QVERIFY(!helper()->copyRecursively(src, dst));
        // What was copied before the failure stays; there is no rollback.
        QCOMPARE(readFile(dst + "/a.txt"), QByteArray("a.txt"));
        QCOMPARE(readFile(dst + "/b.txt"), QByteArray("destination's own"));
        QVERIFY(!QFileInfo::exists(dst + "/c.txt"));
        QVERIFY(!QFileInfo::exists(dst + "/sub"));
        QDir(src).removeRecursively();
        QDir(dst).removeRecursively();
    }

    void copyRecursivelyFailures()
    {
        // A missing source must be noticed before the destination is created, as the next check
        // shows.
        QVERIFY(!helper()->copyRecursively(rootPath() + "/no-such-source", rootPath() + "/x"));
        QVERIFY(!QFileInfo::exists(rootPath() + "/x"));
        // The destination is created one level deep only.
        QVERIFY(writeFile(rootPath() + "/one-src/a.txt", "a"));
        QVERIFY(!helper()->copyRecursively(rootPath() + "/one-src", rootPath() + "/missing-parent/dst"));
        QVERIFY(!QFileInfo::exists(rootPath() + "/missing-parent"));
        QDir(rootPath() + "/one-src").removeRecursively();
    }

    void setLoggingFilter()
    {
        // Start from no rules and confirm that debug output is on, so that its absence below can
        // only come from the helper.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(quData().isDebugEnabled());
        // Rules are separated by line breaks. Storing the text does not apply it; that takes the
        // call of setLoggingFilter().
        writeRawSetting("Logging/LoggingFilter", "*.debug=false\n*.info=false");
        helper()->setLoggingFilter();
        QVERIFY(!quData().isDebugEnabled());
        QVERIFY(!quData().isInfoEnabled());
        // The rules name only the debug and info levels, so warnings still get through, while the
        // wildcard also reaches Qt's default category.
        QVERIFY(quData().isWarningEnabled());
        QVERIFY(!QLoggingCategory::defaultCategory()->isDebugEnabled());
        // An empty rule text leaves the rules in force.
        writeRawSetting("Logging/LoggingFilter", "");
        helper()->setLoggingFilter();
        QVERIFY(!quData().isDebugEnabled());
        // A new text replaces the previous rules.
        writeRawSetting("Logging/LoggingFilter", "qu.Chunk.debug=false");
        helper()->setLoggingFilter();
        QVERIFY(quData().isDebugEnabled());
        QVERIFY(!quChunk().isDebugEnabled());
    }

    void delayProcessEventsWaitsAcrossMidnight()
    {
        // Every read of the clock moves it on by 250 ms, starting one second
        // before midnight.
        const QDateTime start(QDate(2026, 12, 31), QTime(23, 59, 59));
        // The wait has to end at 00:00:01 of the next day. As a mere time of day that is smaller
        // than 23:59:59, so a wait that ignored the date would misjudge whether the end had been
        // reached.
        setClock(start, 250);
        bool delivered = false;
        // A zero timer fires only when events are processed, so the flag shows that the wait did
        // so.
        QTimer::singleShot(0, this, [&delivered] { delivered = true; });
        QueltoHelper::delayProcessEvents(2);
        QVERIFY(delivered); // events keep being processed while waiting
        // The wait ended only once two seconds had passed on the clock.
        const qint64 lastRead = g_nowMs - 250;
        // g_nowMs is already one step past the last read, hence the 250 taken off above. With
        // steps of 250 ms, these two bounds together admit only the read at exactly start + 2000
        // ms, eight steps after the first.
        QVERIFY(lastRead >= start.addSecs(2).toMSecsSinceEpoch());
        QVERIFY(lastRead < start.addSecs(2).toMSecsSinceEpoch() + 250);
    }

    void delayProcessEventsOfZeroReturnsAtOnce()
    {
        // The clock stands still here, so a wait that needed time to pass would never return.
        setClock(QDateTime(QDate(2026, 1, 1), QTime(12, 0)), 0);
        QueltoHelper::delayProcessEvents(0);
        // Leaves room for one read to fix the end and one to compare with it.
        QVERIFY(g_reads.load() <= 2); // no round of waiting
    }

    void screenBrightness_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("mode");
        QTest::addColumn<quint32>("brightness");
        // Night includes its first hour but not its last: 22:00 is already night, 07:00 is already
        // day.
        QTest::newRow("22:00 dark is night") << QTime(22, 0) << 0 << 10u;
        QTest::newRow("22:00 bright is night") << QTime(22, 0) << 1 << 20u;
        QTest::newRow("07:00 dark is day") << QTime(7, 0) << 0 << 30u;
        QTest::newRow("07:00 bright is day") << QTime(7, 0) << 1 << 40u;
        QTest::newRow("06:59 is night") << QTime(6, 59) << 0 << 10u;
        QTest::newRow("21:59 is day") << QTime(21, 59) << 1 << 40u;
        // The night spans midnight, so it is the hours from 22 on or those before 7, not a single
        // range between two ascending limits.
        QTest::newRow("00:00 is night") << QTime(0, 0) << 1 << 20u;
        QTest::newRow("12:00 is day") << QTime(12, 0) << 0 << 30u;
        // A mode other than 0 or 1 gives the largest quint32, which is -1 converted to unsigned.
        // It is well outside the brightness values used here, and the next row expects the same at
        // night.
        QTest::newRow("other mode") << QTime(12, 0) << 2 << 4294967295u;
        QTest::newRow("negative mode") << QTime(23, 0) << -1 << 4294967295u;
    }
    void screenBrightness()
    {
        QFETCH(QTime, time);
        QFETCH(int, mode);
        QFETCH(quint32, brightness);
        // The default hours; distinct brightness values show which one is read.
        writeRawSetting("Screen/NightTimeBegins", 22);
        writeRawSetting("Screen/NightTimeEnds", 7);
        writeRawSetting("Screen/DARK_NIGHTTIME", 10);
        writeRawSetting("Screen/BRIGHT_NIGHTTIME", 20);
        writeRawSetting("Screen/DARK_DAYTIME", 30);
        writeRawSetting("Screen/BRIGHT_DAYTIME", 40);
        setClock(QDateTime(QDate(2026, 6, 1), time));
        QCOMPARE(helper()->getScreenBrightness(static_cast<QueltoHelper::ScreenBrightnessModes>(mode)), brightness);
    }

    void screenBrightnessWithDefaultValues()
    {
        writeRawSetting("Screen/NightTimeBegins", 22);
        writeRawSetting("Screen/NightTimeEnds", 7);
        writeRawSetting("Screen/DARK_NIGHTTIME", 200);
        writeRawSetting("Screen/BRIGHT_NIGHTTIME", 255);
        writeRawSetting("Screen/DARK_DAYTIME", 200);
        writeRawSetting("Screen/BRIGHT_DAYTIME", 255);
        setClock(QDateTime(QDate(2026, 6, 1), QTime(22, 0)));
        // Day and night share their values in this test, so it tells only DARK from BRIGHT; the
        // table above covers the hours.
        QCOMPARE(helper()->getScreenBrightness(QueltoHelper::DARK), 200u);
        QCOMPARE(helper()->getScreenBrightness(QueltoHelper::BRIGHT), 255u);
    }

    void ramUsageFromStatusText_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<quint32>("megabytes");
        // 20480 kB / 1024 = 20 MB. The neighbouring lines carry other numbers, which must not be
        // picked up.
        QTest::newRow("typical") << QByteArray("Name:\tx\nVmPeak:\t  999999 kB\nVmRSS:\t   20480 kB\nRssAnon:\t 1 kB\n")
                                 << 20u;
        // 2047 / 1024 is cut down to 1, not rounded to 2.
        QTest::newRow("rounded down") << QByteArray("VmRSS:\t    2047 kB\n") << 1u;
        QTest::newRow("under one MB") << QByteArray("VmRSS:\t    1023 kB\n") << 0u;
        QTest::newRow("no digits") << QByteArray("VmRSS:\t kB\n") << 0u;
        QTest::newRow("no VmRSS line") << QByteArray("Name:\tx\nVmSize:\t 4096 kB\n") << 0u;
        QTest::newRow("empty") << QByteArray() << 0u;
        // The 300 characters ahead check that a long line does not keep the later VmRSS line from
        // being found.
        QTest::newRow("after a long line") << (QByteArray(300, 'x') + "\nVmRSS:\t 3072 kB\n") << 3u;
        // The label counts only at the start of a line.
        QTest::newRow("not at line start") << QByteArray("Foo VmRSS:\t 3072 kB\n") << 0u;
    }
    void ramUsageFromStatusText()
    {
        QFETCH(QByteArray, status);
        QFETCH(quint32, megabytes);
        const QString path = rootPath() + "/status-fixture";
        QVERIFY(writeFile(path, status));
        QCOMPARE(helper()->getRamUsageMB(path), megabytes);
    }

    void ramUsageOfThisProcess()
    {
        QVERIFY(helper()->getRamUsageMB() > 0);
        // An unreadable status gives 0, the same as one without a VmRSS line, so callers cannot
        // tell the two apart.
        QCOMPARE(helper()->getRamUsageMB(rootPath() + "/no-such-status"), 0u);
    }

    void ramLogKeepsTheHighestValue()
    {
        QueltoHelper* h = helper();
        const quint32 now = h->getRamUsageMB();
        // From zero, the first reading must become the new maximum.
        h->maxRamUseage = 0;
        // A pattern is needed because the readings vary from run to run. The double spaces belong
        // to the logged text.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Ram usage:  \\d+ MB \\(Max:  \\d+ MB\\)$"));
        h->updateRamLog();
        QVERIFY(h->maxRamUseage >= now);

        // Far above a real reading in MB, so the update must keep this value and print it as the
        // maximum.
        h->maxRamUseage = 1000000;
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Ram usage:  \\d+ MB \\(Max:  1000000 MB\\)$"));
        h->updateRamLog();
        QCOMPARE(h->maxRamUseage, 1000000u);
        h->maxRamUseage = 0;
    }

    void startRamLogRunsEveryFiveSeconds()
    {
        QueltoHelper* h = helper();
        h->startRamLog();
        QVERIFY(h->ramLogTimer.isActive());
        QCOMPARE(h->ramLogTimer.interval(), 5000);
        // Stopped at once, so that the timer does not log into the tests that follow.
        h->ramLogTimer.stop();
    }

    void objectCountersCountFromManyThreads()
    {
        QueltoHelper* h = helper();
        // The counters live in the helper and may hold earlier counts, so they are cleared before
        // the threads start.
        h->initObjectCounters();
        constexpr int kThreads = 4;
        constexpr int kRounds = 2000;
        QList<QThread*> threads;
        for (int t = 0; t < kThreads; ++t) {
            // QThread::create() returns a thread that is not yet running and belongs to the
            // caller, hence the start() below and the delete after the wait.
            threads << QThread::create([h] {
                for (int i = 0; i < kRounds; ++i) {
                    h->countTrackCreation();
                    h->countTrackDestruction();
                    h->countTrackListCreation();
                    h->countTrackListDestruction();
                    h->countMeasurementCreation();
                    h->countMeasurementDestruction();
                }
            });
            threads.last()->start();
        }
        for (QThread* th : threads) {
            // All threads must have finished before the counters are read. A thread that exceeds
            // the minute fails the test before the delete, because destroying a running QThread
            // aborts the program.
            QVERIFY(th->wait(60000));
            delete th;
        }
        // 4 * 2000 = 8000 for each counter. An increment lost between threads would leave one of
        // them below that.
        const quint64 total = quint64(kThreads) * kRounds;
        QCOMPARE(h->TracksCreated.load(), total);
        QCOMPARE(h->TracksDestroyed.load(), total);
        QCOMPARE(h->TrackListsCreated.load(), total);
        QCOMPARE(h->TracksListsDestroyed.load(), total);
        QCOMPARE(h->MeasurementsCreated.load(), total);
        QCOMPARE(h->MeasurementsDestroyed.load(), total);
        h->initObjectCounters();
        // The counters are unsigned and cannot cancel each other out as negative values would, so
        // one sum checks that all of them are back at zero.
        QCOMPARE(h->TracksCreated.load() + h->TracksDestroyed.load() + h->TrackListsCreated.load()
                     + h->TracksListsDestroyed.load() + h->MeasurementsCreated.load() + h->MeasurementsDestroyed.load(),
                 quint64(0));
    }
};

QUELTO_TEST_CLASS(SharedUtilitiesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_SharedUtilities.moc"
