// The football processor on FALDRIN measurements with player kits: the
// ball-contact index of the shin sensors, the merge of each player's
// contacts onto UWB sequence numbers, the pass step, the player codes, and
// a whole measurement of turning sensors with scripted disturbances.
#include "Controller/ProcessorController.h"
#include "DSP/FootballProcessor.h"
#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "QueltoHelper.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace QUELTO_TEST_FILE {

using quelto::test::ProcessingFixture;

using Samples = QMap<quint32, double>;
using PerDevice = QMap<quint64, Samples>;
using ToaSamples = QMap<quint32, QList<double>>;
using ToaPerDevice = QMap<quint64, ToaSamples>;
using Serials = QList<quint64>;
} // namespace QUELTO_TEST_FILE
// The macro specialises a template in the global namespace, so the test namespace is closed before
// it and opened again after it. The aliases also keep the commas of the nested QMap types out of
// the macro argument, where they would split it.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::PerDevice)
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::ToaPerDevice)
namespace QUELTO_TEST_FILE {

namespace {

// Used twice by the rig: as the second argument of the fixture and as the raw selectedApp setting.
constexpr int kFaldrin = 2;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Two players with a left and a right shin sensor, one with a sensor on the
// right foot. Each sensor carries its player's UWB tag.
constexpr quint64 kKitA = 0xa1;
constexpr quint64 kKitB = 0xb1;
constexpr quint64 kKitC = 0xc1;
// The log prints ids in hexadecimal without a prefix, so a check for kit 0xc1 looks for "c1".
constexpr quint64 kALeft = 0xa11;
constexpr quint64 kARight = 0xa12;
constexpr quint64 kBLeft = 0xb11;
constexpr quint64 kBRight = 0xb12;
constexpr quint64 kCFoot = 0xc11;

// The position goes into the kit with the tag, and FootballProcessor::legCode turns it into the
// value stored for a contact.
struct SensorSpec
{
    quint64 serial;
    quint8 position;
};
struct PlayerSpec
{
    quint64 kit;
    quint32 sequenceBase; // UWB sequence of sensor sample 0
    QList<SensorSpec> sensors;
};
// The sequence bases lie 10000 apart, so a merged sequence number shows whose sensor it came from:
// 20150 can only be sample 150 of a sensor of kit B while sample numbers stay below 10000.
const QList<PlayerSpec> kPlayers = {
    {kKitA, 10000, {{kALeft, QueltoteDevice::HUMAN_POS_LEFT_SHIN}, {kARight, QueltoteDevice::HUMAN_POS_RIGHT_SHIN}}},
    {kKitB, 20000, {{kBLeft, QueltoteDevice::HUMAN_POS_LEFT_SHIN}, {kBRight, QueltoteDevice::HUMAN_POS_RIGHT_SHIN}}},
    {kKitC, 30000, {{kCFoot, QueltoteDevice::HUMAN_POS_RIGHT_FOOT}}},
};
// The same five serials as in kPlayers, in the same order. Tests loop over this list and take its
// size as the number of devices, so a new sensor has to be added in both places.
const Serials kSensors = {kALeft, kARight, kBLeft, kBRight, kCFoot};

// Looks up the player through the sensor serial, not the kit id. The reference points into the
// constant table and stays valid.
const PlayerSpec& playerOf(quint64 serial)
{
    for (const PlayerSpec& player : kPlayers)
        for (const SensorSpec& sensor : player.sensors)
            if (sensor.serial == serial)
                return player;
    // An unknown serial falls back to kit A and would silently get sequence base 10000, so pass
    // only serials from the table.
    return kPlayers.first();
}

// Raw magnetometer of a sensor turning slowly (one turn a minute about the
// vertical, a slower nod) on a sphere about a fixed centre near the origin;
// the field strength rises by `extra` where a disturbance is scripted.
QList<double> turningField(quint32 n, double rate, double radius, double phase)
{
    // Seconds since sample 0. At 20 Hz, sample 1200 is 60 s, one full turn.
    const double t = n / rate;
    const double a = 2.0 * M_PI * t / 60.0 + phase;
    // The nod stays within 0.9 rad either way, and its period of 170 s does not divide evenly into
    // turns, so successive turns take different paths over the sphere.
    const double b = 0.9 * std::sin(2.0 * M_PI * t / 170.0 + phase);
    // The point returned is always exactly `radius` away from this centre, since the squares of
    // the three direction terms add up to 1. With n = 0, phase 0 and radius 50 it is (53, -2,
    // 1.5).
    const double centre[3] = {3.0, -2.0, 1.5};
    return {centre[0] + radius * std::cos(a) * std::cos(b), centre[1] + radius * std::sin(a) * std::cos(b),
            centre[2] + radius * std::sin(b)};
}

// A FALDRIN measurement with the three player kits copied into it (as the
// set-up does) and a football processor over it.
class FootballRig
{
public:
    explicit FootballRig(quint64 measurementId = 0x9a0c39)
        : f(measurementId, kFaldrin)
    {
        // Matches the rate of 20.0 that writeRawField hands to turningField.
        f.measurement()->setSamplingRate(20);
        quelto::test::writeRawSetting(QStringLiteral("selectedApp"), kFaldrin);
        for (const PlayerSpec& player : kPlayers) {
            // The kit is a local that is filled first and copied into the measurement only after
            // all its tags are in. The tag order here is the order in which the processor is
            // expected to list a kit's sensors.
            DecaKit kit(player.kit);
            for (const SensorSpec& sensor : player.sensors) {
                QueltoteDevice device(sensor.serial, QString());
                kit.addTag(&device, sensor.position);
                f.addDevice(sensor.serial);
            }
            copies << qobject_cast<DecaKit*>(f.measurement()->copyKitToMeasurement(&kit));
        }
        // Comes last, when the measurement already has its sampling rate, devices and kits.
        p.setInputMeasurement(f.measurement());
    }
    ~FootballRig()
    {
        // Kit copies belong to a kit model, which these tests do without.
        for (Kit* kit : f.measurement()->getKitList())
            delete kit;
        // After the loop the list still holds the deleted pointers. It is emptied here, while the
        // measurement exists, because f is destroyed only after this body has run.
        f.measurement()->getKitListPointer()->clear();
    }
    // A copied rig would delete the same kit copies a second time.
    FootballRig(const FootballRig&) = delete;
    FootballRig& operator=(const FootballRig&) = delete;

    // TOA samples at sensor samples [first, first + count): time stamp, tag
    // number, the player's sequence base plus the sample number.
    void writeToa(quint64 serial, quint32 first, quint32 count)
    {
        // The base is captured by value. Sample 40 of a kit B sensor becomes {40000, 1, 20040},
        // and the third component is the sequence number the merge reads.
        const quint32 base = playerOf(serial).sequenceBase;
        f.addVectorTrack(serial, Track::DW1000_TOA, first, count, 1, [base](quint32 n) {
            return QList<double>{n * 1000.0, 1.0, double(base + n)};
        });
    }
    // Writes exactly the samples given, in ascending sample order as QMap iterates. The lists may
    // have any length, which is how rows supply samples with two or four components.
    void writeToa(quint64 serial, const ToaSamples& samples)
    {
        Track* track = f.addEmptyTrack(serial, Track::DW1000_TOA);
        for (auto it = samples.cbegin(); it != samples.cend(); ++it)
            track->AddVectorSample(it.key(), it.value());
        track->saveAndReleaseData();
    }
    void writeRawField(quint64 serial, quint32 first, quint32 count, const std::function<double(quint32)>& extra,
                       double phase)
    {
        // The order must match the components of turningField, because the axis number indexes
        // both.
        const Track::TrackIDs axes[3] = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
        // The generator runs once per axis and calls `extra` anew each time, so `extra` must give
        // the same answer for the same n. Otherwise the three tracks would not describe one
        // vector.
        for (int axis = 0; axis < 3; ++axis)
            f.addScalarTrack(serial, axes[axis], first, count, 1,
                             [=](quint32 n) { return turningField(n, 20.0, 50.0 + extra(n), phase).at(axis); });
    }

    // One run; the number of processing-complete signals it gave.
    int run(int id, quint64 deviceSerial = 0)
    {
        // Both attributes are set on every run, so a serial chosen in an earlier run does not
        // carry over. A serial of 0 means no choice, and all player tags are processed.
        p.setAttribute(QStringLiteral("ProcessorId"), id);
        p.setAttribute(QStringLiteral("deviceSerial"), deviceSerial);
        // The spy has to exist before the start. Its count is read as soon as startProcessing
        // returns, so only a signal given by then is counted.
        QSignalSpy complete(f.measurement(), &Measurement::signalProcessingComplete);
        p.startProcessing();
        return complete.count();
    }

    // Keys are UWB sequence numbers and values are leg codes. The track is stored under the kit
    // id, not under a sensor serial.
    Samples contacts(quint64 kit) const { return f.scalars(kit, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER); }

    // Declared before the processor so that the measurement is built first and outlives p, which
    // is destroyed before it.
    ProcessingFixture f;
    FootballProcessor p;
    QList<DecaKit*> copies;
};

// Counts matching lines, not matches: a line holding the text twice counts once. The text may be
// any part of a line, so a shorter text also counts the lines of the longer ones.
int countLines(ProcessingFixture& f, const QString& text)
{
    int n = 0;
    for (const QString& line : f.log().lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

// Gives the index of the first matching line at or after `from`, or -1. Two such indexes can be
// compared to check the order of events.
int lineOf(ProcessingFixture& f, const QString& text, int from = 0)
{
    const QStringList lines = f.log().lines();
    for (int i = from; i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

// Makes the inherited mutex public so that a test can hold it from another thread while a run
// tries to start.
class LockableFootballProcessor : public FootballProcessor
{
public:
    using FootballProcessor::processingMutex;
};

} // namespace

// Qt Test runs the private slots as tests and feeds each one the rows of its _data twin. As this
// Q_OBJECT class lives in a source file, the moc output has to be included at the end of the file.
class FootballProcessorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quelto::test::startStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }
    // Runs after each test function and each data row, when the local rig has already been
    // destroyed.
    void cleanup() { quelto::test::drainStorageThreads(); }

    void identifiersAndLifeCycleLines()
    {
        // Stands outside the inner scope so that it is still capturing when the processor's
        // destructor writes its line.
        quelto::test::LogCapture log;
        {
            FootballProcessor p;
            QCOMPARE(p.SetupIdentifier(), QStringLiteral("Passes "));
            QCOMPARE(p.AppIdentifier(), QStringLiteral("Football"));
            p.initProcessing();
        }
        const QStringList lines = log.lines();
        // These two checks compare whole lines, so the category prefix and the blanks after it
        // must match exactly.
        QVERIFY(lines.contains(QStringLiteral("qu.Processing: Init Deca processor")));
        QVERIFY(lines.contains(QStringLiteral("default:  Destroy football Processor")));
    }

    void devicesAreTheChosenSerialOrEveryPlayerTagInKitOrder()
    {
        FootballRig rig;
        // Kits are expected in the order of the measurement's own id list, which need not be that
        // of kPlayers. Within a kit the sensors keep the order in which they were added.
        Serials expected;
        for (quint64 kitId : rig.f.measurement()->getKitIDsInMeasurement())
            for (const PlayerSpec& player : kPlayers)
                if (player.kit == kitId)
                    for (const SensorSpec& sensor : player.sensors)
                        expected << sensor.serial;
        // Guards the comparison below: if a kit were missing from the id list, both lists could be
        // short in the same way and still agree.
        QCOMPARE(expected.size(), 5);
        QCOMPARE(rig.p.getDevicesToProcess(), expected);
        rig.p.setAttribute(QStringLiteral("deviceSerial"), kBRight);
        QCOMPARE(rig.p.getDevicesToProcess(), Serials{kBRight});
        // A serial that is no tag of any kit is still the one device.
        rig.p.setAttribute(QStringLiteral("deviceSerial"), 0x5eed);
        QCOMPARE(rig.p.getDevicesToProcess(), Serials{0x5eed});
    }

    // Sample numbers are sensor samples; the default TOA track maps sample n
    // of a sensor of player A, B, C to sequence 10000 + n, 20000 + n,
    // 30000 + n. Each row writes index tracks, replaces TOA tracks where it
    // says (an empty map: no TOA track) and runs one id.
    void workedExamples_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<quint64>("deviceSerial");
        QTest::addColumn<bool>("rawField");
        // Contact index tracks written by hand, per sensor serial: sample number to index value.
        QTest::addColumn<PerDevice>("indexes");
        QTest::addColumn<ToaPerDevice>("toa");
        QTest::addColumn<PerDevice>("expected");
        // The sensors expected to go through the per-device work, recognised by their MAG_X_COMP
        // track.
        QTest::addColumn<Serials>("compensated");
        // An empty text means that the log is not checked for this row.
        QTest::addColumn<QString>("logged");

        const QString unplaced = QStringLiteral("has no UWB sequence number, not written");
        // clang-format off
        QTest::newRow("deviceSerial: only that sensor, merge over its range")
            << 2561 << kALeft << true
            << PerDevice{{kBLeft, {{50, 40}, {150, 40}, {699, 40}, {700, 40}}}}
            << ToaPerDevice{}
            << PerDevice{{kKitB, {{20150, 1}, {20699, 1}}}} << Serials{kALeft} << QString();
        // The raw field is present, yet nothing is compensated, and the index written by hand is
        // merged as it stands: sample 150 becomes 10150.
        QTest::newRow("id 2563: no per-device work, the merge only")
            << 2563 << quint64(0) << true
            << PerDevice{{kALeft, {{150, 40}}}}
            << ToaPerDevice{}
            << PerDevice{{kKitA, {{10150, 1}}}} << Serials{} << QString();
        // The threshold is strict. Sample 10 at exactly 20.0 is dropped, and sample 11 gives
        // 10011.
        QTest::newRow("index 20.0 is no contact, 20.000001 is")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{10, 20.0}, {11, 20.000001}}}}
            << ToaPerDevice{}
            << PerDevice{{kKitA, {{10011, 1}}}} << Serials{} << QString();
        // Kit A's index covers samples 10 to 13 without a contact, while kit B has a value only at
        // 11. An exact lookup finds that one contact, at 20011. Taking the nearest value instead
        // would repeat it at 12 and 13.
        QTest::newRow("index sample near i but not at i is ignored")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{10, 0}, {11, 0}, {12, 0}, {13, 0}}}, {kBRight, {{11, 50}}}}
            << ToaPerDevice{}
            << PerDevice{{kKitB, {{20011, 2}}}} << Serials{} << QString();
        // First and last sample of the merge range are the same here, so a range of length one
        // must still be walked.
        QTest::newRow("one index sample in all was never merged (mended)")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{7, 30}}}}
            << ToaPerDevice{}
            << PerDevice{{kKitA, {{10007, 1}}}} << Serials{} << QString();
        // The range runs to the last sample of any sensor, that one included. Kit A ends at 6, but
        // the contact of kit B at 9 still becomes 20009.
        QTest::newRow("contact at the last index sample was lost (mended)")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{5, 0}, {6, 0}}}, {kBLeft, {{9, 30}}}}
            << ToaPerDevice{}
            << PerDevice{{kKitB, {{20009, 1}}}} << Serials{} << QString();
        // Kit order follows the measurement's id list; one of the two rows
        // sees the larger number first whatever that order is.
        QTest::newRow("contacts together took the other player's sequence (mended) A500 B300")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{20, 40}}}, {kBRight, {{20, 40}}}}
            << ToaPerDevice{{kALeft, {{20, {1, 1, 500}}}}, {kBRight, {{20, {1, 2, 300}}}}}
            << PerDevice{{kKitA, {{500, 1}}}, {kKitB, {{300, 2}}}} << Serials{} << QString();
        // The row above with the numbers swapped. Both contacts fall on sample 20, and each kit
        // must keep its own sensor's number.
        QTest::newRow("contacts together took the other player's sequence (mended) A300 B500")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{20, 40}}}, {kBRight, {{20, 40}}}}
            << ToaPerDevice{{kALeft, {{20, {1, 1, 300}}}}, {kBRight, {{20, {1, 2, 500}}}}}
            << PerDevice{{kKitA, {{300, 1}}}, {kKitB, {{500, 2}}}} << Serials{} << QString();
        // The left sensor sets 700. The right one has only 600, so it is placed at 700 too, and
        // its code 2 replaces the left one's code 1 in the single entry.
        QTest::newRow("within a kit the largest sequence of its sensors so far")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{30, 40}}}, {kARight, {{30, 40}}}}
            << ToaPerDevice{{kALeft, {{30, {1, 1, 700}}}}, {kARight, {{30, {1, 1, 600}}}}}
            << PerDevice{{kKitA, {{700, 2}}}} << Serials{} << QString();
        // The right sensor's TOA sample has two components and so no number of its own. It uses
        // the 800 already found for the kit, and code 2 ends up there.
        QTest::newRow("second sensor without sequence takes the first one's")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{31, 40}}}, {kARight, {{31, 40}}}}
            << ToaPerDevice{{kALeft, {{31, {1, 1, 800}}}}, {kARight, {{31, {1, 1}}}}}
            << PerDevice{{kKitA, {{800, 2}}}} << Serials{} << QString();
        // A sequence number is the third of exactly three components. With {1, 1} there is none,
        // and the contact is logged and left out.
        QTest::newRow("contact without 3-component TOA was written at sequence 0 (mended)")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}}}}
            << ToaPerDevice{{kALeft, {{15, {1, 1}}}}}
            << PerDevice{} << Serials{} << unplaced;
        // Four components are refused just like two, so the 5 is not taken. The left contact comes
        // before the kit has any number and is logged as unplaced, then the right one is written
        // at 650.
        QTest::newRow("first sensor without sequence is not written, second is")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{32, 40}}}, {kARight, {{32, 40}}}}
            << ToaPerDevice{{kALeft, {{32, {1, 1, 5, 9}}}}, {kARight, {{32, {1, 1, 650}}}}}
            << PerDevice{{kKitA, {{650, 2}}}} << Serials{} << unplaced;
        // The empty map tells the test to write no TOA track for this sensor.
        QTest::newRow("contact of a sensor without TOA track is not written")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}}}}
            << ToaPerDevice{{kALeft, {}}}
            << PerDevice{} << Serials{} << unplaced;
        // In C++ converting a double to an integer type that cannot hold it is undefined, so NaN,
        // infinity, -1 and 4294967296 must be refused before the conversion. This and the next
        // three rows take one each.
        QTest::newRow("NaN sequence component converted undefined (mended)")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}}}}
            << ToaPerDevice{{kALeft, {{15, {1, 1, kNaN}}}}}
            << PerDevice{} << Serials{} << unplaced;
        QTest::newRow("infinite sequence component converted undefined (mended)")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}}}}
            << ToaPerDevice{{kALeft, {{15, {1, 1, kInf}}}}}
            << PerDevice{} << Serials{} << unplaced;
        QTest::newRow("negative sequence component converted undefined (mended)")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}}}}
            << ToaPerDevice{{kALeft, {{15, {1, 1, -1}}}}}
            << PerDevice{} << Serials{} << unplaced;
        // This is 2 to the power of 32, the first whole number that no longer fits. The next row
        // shows that the one below it is still accepted.
        QTest::newRow("sequence component beyond 32 bits converted undefined (mended)")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}}}}
            << ToaPerDevice{{kALeft, {{15, {1, 1, 4294967296.0}}}}}
            << PerDevice{} << Serials{} << unplaced;
        // The fraction is cut off, not rounded: 12.9 becomes 12.
        QTest::newRow("sequence component truncated, largest one kept")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}, {16, 40}}}}
            << ToaPerDevice{{kALeft, {{15, {1, 1, 12.9}}, {16, {1, 1, 4294967295.0}}}}}
            << PerDevice{{kKitA, {{12, 1}, {4294967295u, 1}}}} << Serials{} << QString();
        // The contact at 15 has no TOA sample of its own and uses the one at 3, giving 44. The
        // later sample at 90 is not used.
        QTest::newRow("TOA taken from the nearest earlier sample")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{15, 40}}}}
            << ToaPerDevice{{kALeft, {{3, {1, 1, 44}}, {90, {1, 1, 55}}}}}
            << PerDevice{{kKitA, {{44, 1}}}} << Serials{} << QString();
        // Only the shin positions have a code of 1 or 2. A contact with code 0 is still written,
        // so a stored 0 does not mean that there was no contact.
        QTest::newRow("foot sensor contacts carry code 0")
            << 2563 << quint64(0) << false
            << PerDevice{{kCFoot, {{40, 40}}}}
            << ToaPerDevice{}
            << PerDevice{{kKitC, {{30040, 0}}}} << Serials{} << QString();
        // The range spans all 32-bit sample numbers. A 32-bit counter compared with "<=" against
        // the last one would wrap to 0 and never end, and stepping through every number would take
        // very long.
        QTest::newRow("sample numbers 0 and 4294967295")
            << 2563 << quint64(0) << false
            << PerDevice{{kALeft, {{4294967295u, 40}}}, {kBLeft, {{0, 40}}}}
            << ToaPerDevice{{kALeft, {{4294967295u, {1, 1, 77}}}}}
            << PerDevice{{kKitA, {{77, 1}}}, {kKitB, {{20000, 1}}}} << Serials{} << QString();
        // clang-format on
    }

    void workedExamples()
    {
        QFETCH(int, id);
        QFETCH(quint64, deviceSerial);
        QFETCH(bool, rawField);
        QFETCH(PerDevice, indexes);
        QFETCH(ToaPerDevice, toa);
        QFETCH(PerDevice, expected);
        QFETCH(Serials, compensated);
        QFETCH(QString, logged);

        FootballRig rig;
        // A sensor named in `toa` gets exactly the samples given there, or no track if they are
        // empty. The others get the default track over samples 0 to 999.
        for (quint64 serial : kSensors) {
            if (toa.contains(serial)) {
                if (!toa.value(serial).isEmpty())
                    rig.writeToa(serial, toa.value(serial));
            } else {
                rig.writeToa(serial, 0, 1000);
            }
        }
        // Covers samples 100 to 699. In the row that chooses this sensor, that is also the merge
        // range: kit B's contacts at 50 and 700 fall outside it, while 150 and 699 become 20150
        // and 20699. The field is undisturbed, so the sensor gives no contact of its own.
        if (rawField)
            rig.writeRawField(
                kALeft, 100, 600, [](quint32) { return 0.0; }, 0.0);
        for (auto it = indexes.cbegin(); it != indexes.cend(); ++it)
            rig.f.addScalarTrack(it.key(), Track::FOOTBALL_BALL_CONTACT_INDEX, it.value().keys(), it.value().values());
        // Taken once all input is written, so that the comparison at the end shows only what the
        // run itself left changed.
        const auto probe = rig.f.pinProbe();

        QCOMPARE(rig.run(id, deviceSerial), 1);

        // All kits are compared, and one without an entry in `expected` must have no contacts.
        for (const PlayerSpec& player : kPlayers)
            QCOMPARE(rig.contacts(player.kit), expected.value(player.kit));
        for (quint64 serial : kSensors) {
            QCOMPARE(rig.f.track(serial, Track::MAG_X_COMP) != nullptr, compensated.contains(serial));
            // A sensor that was not processed must keep its handwritten index unchanged.
            if (!compensated.contains(serial) && indexes.contains(serial))
                QCOMPARE(rig.f.scalars(serial, Track::FOOTBALL_BALL_CONTACT_INDEX), indexes.value(serial));
        }
        // The 600 raw samples give one index value each.
        for (quint64 serial : compensated)
            QCOMPARE(rig.f.scalars(serial, Track::FOOTBALL_BALL_CONTACT_INDEX).size(), 600);
        if (!logged.isEmpty())
            QVERIFY2(rig.f.log().contains(logged), qPrintable(logged));
        QCOMPARE(probe.differences(), QStringList());
    }

    void kitsWithoutTagsOrWithoutCopyAddNoDevices()
    {
        FootballRig rig;
        // A kit without tags. It adds no device, but it does get a contact track, which stays
        // empty.
        DecaKit empty(0xd1);
        QVERIFY(rig.f.measurement()->copyKitToMeasurement(&empty));
        // Kit C is listed in the measurement but its copy is gone.
        Kit* copyC = rig.f.measurement()->getKit(kKitC);
        QVERIFY(copyC);
        // Taken out of the list before it is deleted, otherwise the rig's destructor would delete
        // it again.
        rig.f.measurement()->getKitListPointer()->removeOne(copyC);
        delete copyC;

        Serials devices = rig.p.getDevicesToProcess();
        // The kit order depends on the measurement, so the list is sorted before the comparison.
        std::sort(devices.begin(), devices.end());
        QCOMPARE(devices, (Serials{kALeft, kARight, kBLeft, kBRight}));
        QVERIFY(rig.f.log().contains(QStringLiteral("Kit with id c1 not found in measurement")));

        rig.writeToa(kALeft, 0, 100);
        rig.f.addScalarTrack(kALeft, Track::FOOTBALL_BALL_CONTACT_INDEX, {5}, {40});
        // Sensor C has a contact above the threshold, but without the kit copy nothing links it to
        // a player and it must not appear.
        rig.f.addScalarTrack(kCFoot, Track::FOOTBALL_BALL_CONTACT_INDEX, {6}, {40});
        QCOMPARE(rig.run(ProcessorController::KFootballUnify), 1);
        QCOMPARE(rig.contacts(kKitA), (Samples{{10005, 1}}));
        QVERIFY(rig.f.track(0xd1, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER));
        QVERIFY(rig.contacts(0xd1).isEmpty());
        // Unlike the kit without tags, a kit that cannot be found gets no track at all.
        QVERIFY(!rig.f.track(kKitC, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER));
    }

    // A chunk emptied by a removal still reaches the kernel, which answers an
    // empty magnitude with an index of [0] beside no sample numbers.
    void emptiedChunkWritesOnlyCompletePairs()
    {
        FootballRig rig;
        Track* magnitude =
            rig.f.addScalarTrack(kALeft, Track::DSP_VEC_MAG_COMP_MAGNETOMETER, 0, 10, 1, [](quint32) { return 50.0; });
        // Both ends are included, so all ten samples go.
        magnitude->removeSamples(0, 9);
        magnitude->saveAndReleaseData();
        // Secures the premise of the test: without a remaining chunk the kernel would not be given
        // an empty magnitude, and the empty result below would prove nothing.
        QCOMPARE(magnitude->getTrackChunks().size(), 1);
        QVERIFY(rig.p.calcBallContactOnlyMag(kALeft));
        QVERIFY(rig.f.log().contains(QStringLiteral("0 sample numbers beside 1 index values")));
        QVERIFY(rig.f.scalars(kALeft, Track::FOOTBALL_BALL_CONTACT_INDEX).isEmpty());
    }

    void serialOfNoTagIsTriedAloneAndMergesNothing()
    {
        FootballRig rig;
        rig.writeToa(kALeft, 0, 100);
        // Would be merged as 10005 if the range covered sample 5.
        rig.f.addScalarTrack(kALeft, Track::FOOTBALL_BALL_CONTACT_INDEX, {5}, {40});
        QCOMPARE(rig.run(ProcessorController::KFootball, 0x5eed), 1);
        // The two counts belong together: one line for this serial and one line in all show that
        // no other device was tried.
        QCOMPARE(countLines(rig.f, QStringLiteral(" aborted Football processing for device 5eed")), 1);
        QCOMPARE(countLines(rig.f, QStringLiteral(" aborted Football processing for device")), 1);
        // Its range is empty, so no contact of any player is merged.
        for (const PlayerSpec& player : kPlayers)
            QVERIFY(rig.contacts(player.kit).isEmpty());
        QCOMPARE(rig.f.scalars(kALeft, Track::FOOTBALL_BALL_CONTACT_INDEX), (Samples{{5, 40}}));
    }

    void runHoldsTheLockFromStartToEnd()
    {
        ProcessingFixture f(0x9a0c3a, kFaldrin);
        LockableFootballProcessor p;
        p.setInputMeasurement(f.measurement());
        p.setAttribute(QStringLiteral("ProcessorId"), 2563);
        std::atomic<int> completes{0};
        // With a direct connection the lambda runs in the emitting thread at the moment of the
        // signal, without an event loop. The counter is atomic because the other thread reads it.
        connect(
            f.measurement(), &Measurement::signalProcessingComplete, this, [&] { ++completes; }, Qt::DirectConnection);
        // Taken on the test's own thread, which is the one that will block in startProcessing.
        const int runner = quelto::test::currentThreadId();
        // Makes sure the other thread owns the mutex before the run starts. Otherwise the run
        // might take it first and never wait.
        QSemaphore held;
        bool sawWaiting = false;
        int completesWhileHeld = -1;
        // Locks and unlocks in the same thread, as a mutex requires, and lets go only after it has
        // seen the run wait.
        std::thread first([&] {
            p.processingMutex.lock();
            held.release();
            // An upper limit of two minutes: if the run never waits, the mutex is still released
            // and the test fails instead of hanging.
            QDeadlineTimer deadline(120000);
            // The log line alone only shows that the run is about to lock. The thread must also be
            // asleep before it counts as waiting.
            while (!deadline.hasExpired()
                   && !(f.log().count(QStringLiteral("Try to lock Football processor")) == 1
                        && quelto::test::threadSleeps(runner)))
                QThread::yieldCurrentThread();
            sawWaiting = !deadline.hasExpired();
            // Read before the unlock. Afterwards the run may finish at any moment.
            completesWhileHeld = completes.load();
            p.processingMutex.unlock();
        });
        held.acquire();
        p.startProcessing();
        // Joined before the first check, because a failing check returns at once and destroying a
        // thread that is still joinable ends the program. The join also makes the plain variables
        // it wrote safe to read.
        first.join();
        QVERIFY(sawWaiting);
        QCOMPARE(completesWhileHeld, 0);
        QCOMPARE(completes.load(), 1);
        const int tried = lineOf(f, QStringLiteral("qu.Processing: Try to lock Football processor"));
        const int unlocked = lineOf(f, QStringLiteral("qu.Processing: Unlocked Football processor"));
        QVERIFY(tried >= 0);
        QVERIFY(unlocked > tried);
    }

    void missingInputEndsOnlyThatDevice_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("aborted");
        QTest::newRow("2561 without magnetometer")
            << 2561 << QStringLiteral(" aborted Football processing for device ");
        QTest::newRow("2564 on tags without contact track")
            << 2564 << QStringLiteral(" aborted Football processing for device ");
    }

    void missingInputEndsOnlyThatDevice()
    {
        QFETCH(int, id);
        QFETCH(QString, aborted);
        FootballRig rig;
        rig.writeToa(kALeft, 0, 100);
        // The run still signals completion once, even though none of its devices could be
        // processed.
        QCOMPARE(rig.run(id), 1);
        // Every device was tried and logged its end; the merge still ran.
        QCOMPARE(countLines(rig.f, aborted), kSensors.size());
        QVERIFY(rig.f.log().contains(QStringLiteral("qu.Processing: Unlocked Football processor")));
        for (const PlayerSpec& player : kPlayers)
            QVERIFY(rig.contacts(player.kit).isEmpty());
    }

    void fullContactNeedsAllThreeInputs_data()
    {
        QTest::addColumn<bool>("angle");
        QTest::addColumn<bool>("speed");
        QTest::newRow("all three") << true << true;
        QTest::newRow("no earth angle") << false << true;
        QTest::newRow("no speed estimate") << true << false;
    }

    void fullContactNeedsAllThreeInputs()
    {
        QFETCH(bool, angle);
        QFETCH(bool, speed);
        FootballRig rig;
        // The field is 90 at every seventh sample and 50 elsewhere, so each peak makes one jump up
        // by 40 and one down by 40.
        const auto magnitude = [](quint32 n) { return n % 7 == 0 ? 90.0 : 50.0; };
        rig.f.addScalarTrack(kALeft, Track::DSP_VEC_MAG_COMP_MAGNETOMETER, 0, 200, 1, magnitude);
        if (angle)
            rig.f.addScalarTrack(kALeft, Track::MAG_EARTH_ANGLE, 0, 200, 1, [](quint32 n) { return n * 0.5; });
        // Shorter than the other two inputs, 150 samples against 200. The full calculation is
        // still expected to give all 200 index values.
        if (speed)
            rig.f.addScalarTrack(kALeft, Track::RUNNING_SPEED_ESTIMATION_RAW, 0, 150, 1,
                                 [](quint32 n) { return n * 2.0; });
        // Provides the reference that the full calculation is compared with below.
        QVERIFY(rig.p.calcBallContactOnlyMag(kALeft));
        const Samples onlyMag = rig.f.scalars(kALeft, Track::FOOTBALL_BALL_CONTACT_INDEX);
        QCOMPARE(onlyMag.size(), 200);
        // The expected values fit a sum of the last four absolute changes. At 7 only the rise of
        // 40 counts, from 8 to 10 rise and fall make 80, and at 11 the rise has dropped out and 40
        // remains.
        QCOMPARE(onlyMag.value(7), 40.0);
        QCOMPARE(onlyMag.value(8), 80.0);
        QCOMPARE(onlyMag.value(10), 80.0);
        QCOMPARE(onlyMag.value(11), 40.0);

        const auto probe = rig.f.pinProbe();
        QCOMPARE(rig.p.calcBallContact(kALeft), angle && speed);
        // When an input is missing, the index written by the earlier call must be gone too, so
        // that no old contacts are left to merge.
        QCOMPARE(rig.f.scalars(kALeft, Track::FOOTBALL_BALL_CONTACT_INDEX), angle && speed ? onlyMag : Samples());
        QCOMPARE(probe.differences(), QStringList());
    }

    void passStepLogsTheKernelTableAndWritesNothing_data()
    {
        QTest::addColumn<int>("contacts");
        // Each table row is logged on two lines that contain this text, so ten rows make 20.
        QTest::addColumn<int>("passLines");
        QTest::addColumn<QString>("firstLine");
        // clang-format off
        QTest::newRow("twelve contacts: ten rows")   << 12 << 20 << QStringLiteral(" pass sent: 0 arrived: 1 from: 2 to : 3");
        QTest::newRow("three contacts: four rows")   << 3  << 8  << QString();
        QTest::newRow("no contact code: no row")     << 0  << 0  << QString();
        // clang-format on
    }

    void passStepLogsTheKernelTableAndWritesNothing()
    {
        QFETCH(int, contacts);
        QFETCH(int, passLines);
        QFETCH(QString, firstLine);
        FootballRig rig;
        Track* track = rig.f.addEmptyTrack(kKitA, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER);
        // Twelve samples at 100, 110 and so on up to 210. The first `contacts` of them alternate
        // between codes 1 and 2, and the rest hold 0. With three contacts the codes are 1, 2, 1,
        // then nine zeros.
        for (int k = 0; k < 12; ++k)
            track->addScalarSample(quint32(100 + 10 * k), k < contacts ? 1 + k % 2 : 0);
        track->saveAndReleaseData();
        const auto probe = rig.f.pinProbe();
        QVERIFY(rig.p.detectPasses(kKitA));
        QCOMPARE(countLines(rig.f, QStringLiteral("default:  pass sent: ")), passLines);
        if (!firstLine.isEmpty())
            QCOMPARE(rig.f.log().lines().at(lineOf(rig.f, QStringLiteral(" pass sent: "))),
                     QStringLiteral("default: ") + firstLine);
        // The track is created even though the step puts no samples into it.
        Track* passes = rig.f.track(kKitA, Track::FOOTBALL_PASSES);
        QVERIFY(passes);
        QCOMPARE(passes->getNumberOfSamples(), quint64(0));
        QVERIFY(rig.f.log().contains(QStringLiteral("qu.Dsp:  done detectPasses processing for device a1")));
        QCOMPARE(probe.differences(), QStringList());
    }

    void playerCodeFromLabel_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("code");
        // clang-format off
        QTest::newRow("P8L")            << QStringLiteral("P8L")  << 802.0;
        // The code is the player digit times 100 plus the side, here 1 for R and 2 for L. That is
        // the reverse of the leg codes in the merge, where left is 1 and right is 2.
        QTest::newRow("P1R")            << QStringLiteral("P1R")  << 101.0;
        QTest::newRow("P5L")            << QStringLiteral("P5L")  << 502.0;
        // Labels must match exactly. Another case, an unlisted number or a trailing blank gives 0.
        QTest::newRow("case differs")   << QStringLiteral("p8l")  << 0.0;
        QTest::newRow("outside table")  << QStringLiteral("P9R")  << 0.0;
        QTest::newRow("trailing blank") << QStringLiteral("P2R ") << 0.0;
        // clang-format on
    }

    void playerCodeFromLabel()
    {
        QFETCH(QString, label);
        QFETCH(double, code);
        DevicesModel model;
        QueltoteDevice device(0x77, QString());
        device.setDeviceLabel(label);
        model.prependItem(&device);
        // The helper is shared by the whole process and now points at a local model, so the
        // pointer must be reset before this function is left.
        QueltoHelper::getInstance()->setDevicesModel(&model);
        FootballProcessor p;
        // The results are stored first and compared only after the clean-up. A failing QCOMPARE
        // returns at once and would leave the helper pointing at a destroyed model.
        const double got = p.playerCodeFromSerial(0x77);
        // A serial no model knows reads as its hexadecimal text.
        const double unknown = p.playerCodeFromSerial(0x78);
        QueltoHelper::getInstance()->setDevicesModel(nullptr);
        // The device is declared after the model and so is destroyed first. Clearing the model
        // takes it out before that.
        model.clear();
        QCOMPARE(got, code);
        QCOMPARE(unknown, 0.0);
    }

    void passKernelArraysAreZeroTables()
    {
        FootballProcessor p;
        struct Shape
        {
            emxArray_real_T* a;
            int columns;
        };
        for (Shape s : {Shape{p.argInit_Unboundedx2_real_T(), 2}, Shape{p.argInit_Unboundedx4_real_T(), 4}}) {
            QVERIFY(s.a);
            QCOMPARE(s.a->numDimensions, 2);
            // The unbounded dimension starts with two rows, so the loop below covers all 2 x
            // columns elements.
            QCOMPARE(s.a->size[0], 2);
            QCOMPARE(s.a->size[1], s.columns);
            for (int k = 0; k < 2 * s.columns; ++k)
                QCOMPARE(s.a->data[k], 0.0);
            // The caller owns the array and has to free it with the kernel's own function.
            DestroyArray_real_TDetectPasses(s.a);
        }
    }

    // Two minutes of a match at 20 Hz: every sensor turns through many
    // orientations and meets the ball a few times, each a short rise of the
    // field strength by 30.
    void wholeMeasurementOfTurningSensors()
    {
        // 2400 samples at 20 Hz are 120 seconds, two full turns of the field.
        constexpr quint32 kSamples = 2400;
        // The tracks do not start at 0, so a mix-up of sample numbers with positions in an array
        // would shift the contacts by 40 and show up.
        constexpr quint32 kFirst = 40;
        constexpr quint32 kDisturbance = 6;
        // Per sensor its own moments of contact.
        QMap<quint64, QList<quint32>> starts;
        // The first sensor gets 300, 1100 and 1900, the last one 688, 1624 and 2112. The two
        // sensors of a kit never meet the ball at overlapping samples, so no leg code replaces
        // another in the merge.
        for (int s = 0; s < kSensors.size(); ++s)
            starts.insert(kSensors.at(s), {quint32(300 + 97 * s), quint32(1100 + 131 * s), quint32(1900 + 53 * s)});

        FootballRig rig;
        for (int s = 0; s < kSensors.size(); ++s) {
            const quint64 serial = kSensors.at(s);
            const QList<quint32> own = starts.value(serial);
            rig.writeRawField(
                serial, kFirst, kSamples,
                [own](quint32 n) {
                    for (quint32 start : own)
                        if (n >= start && n < start + kDisturbance)
                            return 30.0;
                    return 0.0;
                },
                0.7 * s);
            rig.f.addVectorTrack(serial, Track::MPU9250_FUS_Q_DMP, kFirst, kSamples, 1, [s](quint32 n) {
                // Half the turning angle, as a quaternion needs. Cosine and sine of the same angle
                // keep its length at 1, and 1200 samples make one full turn.
                const double half = 0.5 * (2.0 * M_PI * n / 1200.0 + s);
                return QList<double>{std::cos(half), 0.0, std::sin(half), 0.0};
            });
            rig.writeToa(serial, kFirst, kSamples);
        }
        const auto probe = rig.f.pinProbe();
        // Without any noted chunk the final comparison would pass without having checked anything.
        QVERIFY(probe.notedChunks() > 0);

        QCOMPARE(rig.run(ProcessorController::KFootball), 1);
        for (quint64 serial : kSensors) {
            // Each derived track must have one value for every raw sample.
            for (Track::TrackIDs id :
                 {Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP, Track::DSP_VEC_MAG_MAGNETOMETER,
                  Track::DSP_VEC_MAG_COMP_MAGNETOMETER, Track::FOOTBALL_BALL_CONTACT_INDEX})
                QCOMPARE(rig.f.scalars(serial, id).size(), int(kSamples));
            // Contacts lie only where the field rose or fell back, and every
            // disturbance gives one.
            const Samples index = rig.f.scalars(serial, Track::FOOTBALL_BALL_CONTACT_INDEX);
            QSet<quint32> touched;
            for (auto it = index.cbegin(); it != index.cend(); ++it) {
                // The same strict threshold as in the merge.
                if (!(it.value() > 20.0))
                    continue;
                bool inside = false;
                for (quint32 start : starts.value(serial)) {
                    // A disturbance from 300 fills samples 300 to 305, and the field falls back at
                    // 306. The index still carries that change for three more samples, so contacts
                    // may lie from 300 to 309.
                    if (it.key() >= start && it.key() <= start + kDisturbance + 3) {
                        inside = true;
                        touched.insert(start);
                    }
                }
                QVERIFY2(inside,
                         qPrintable(QStringLiteral("%1 at %2: %3").arg(serial, 0, 16).arg(it.key()).arg(it.value())));
            }
            // The set holds each start once, so equal sizes mean that no disturbance was missed.
            QCOMPARE(touched.size(), starts.value(serial).size());
        }
        // Each kit's contacts sit at its own sensors' sequence numbers, with
        // their leg codes.
        for (const PlayerSpec& player : kPlayers) {
            // Built from the index tracks just checked: a contact of kit A at sample 1100 is
            // expected at sequence 11100, with the code of the leg that carries the sensor.
            Samples expected;
            for (const SensorSpec& sensor : player.sensors) {
                const Samples index = rig.f.scalars(sensor.serial, Track::FOOTBALL_BALL_CONTACT_INDEX);
                for (auto it = index.cbegin(); it != index.cend(); ++it)
                    if (it.value() > 20.0)
                        expected.insert(player.sequenceBase + it.key(), FootballProcessor::legCode(sensor.position));
            }
            QVERIFY(!expected.isEmpty());
            QCOMPARE(rig.contacts(player.kit), expected);
        }
        // Kept to show that the speed estimate and a repeated merge leave these contacts as they
        // are.
        const Samples mergedA = rig.contacts(kKitA);

        QCOMPARE(rig.run(ProcessorController::KSpeedEst), 1);
        for (quint64 serial : kSensors) {
            QCOMPARE(rig.f.scalars(serial, Track::RUNNING_SPEED_ESTIMATION_RAW).size(), int(kSamples));
            QVERIFY(!rig.f.scalars(serial, Track::RUNNING_SPEED_ESTIMATION).isEmpty());
        }
        QCOMPARE(rig.contacts(kKitA), mergedA);

        // Emptied so that the counts below concern only the next run.
        rig.f.log().clear();
        QCOMPARE(rig.run(ProcessorController::KFootballUnify), 1);
        // Neither the compensation nor the index calculation may start when only the merge is
        // asked for.
        QCOMPARE(countLines(rig.f, QStringLiteral(" start calcBallContact processing")), 0);
        QCOMPARE(countLines(rig.f, QStringLiteral(" Start magnetoMeterCompensationDynamic")), 0);
        // Merging the same index tracks again replaces the contacts with equal ones and does not
        // add to them.
        QCOMPARE(rig.contacts(kKitA), mergedA);

        // The pass step reads a kit's contacts: run it for kit A.
        rig.f.log().clear();
        // The kit id takes the place of a sensor serial here, because the merged contacts are
        // stored under the kit.
        QCOMPARE(rig.run(ProcessorController::KFootballPasses, kKitA), 1);
        QVERIFY(countLines(rig.f, QStringLiteral("default:  pass sent: ")) > 0);
        QCOMPARE(rig.f.track(kKitA, Track::FOOTBALL_PASSES)->getNumberOfSamples(), quint64(0));
        QCOMPARE(probe.differences(), QStringList());
    }
};

QUELTO_TEST_CLASS(FootballProcessorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FootballProcessor.moc"
