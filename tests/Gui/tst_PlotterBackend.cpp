// The plotting back end over a small measurement written through the
// storage model: line points with their spare points, down-sampling, gap
// marks and x mapping; 3D, pie and bar fills; the external-plotter feed;
// and the fills' ownership and ordering rules.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Gui/PlotterBackend.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtCharts/QBarSet>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace QtCharts;
using namespace QtDataVisualization;
using quelto::test::ProcessingFixture;
using Points = QList<QPointF>;

} // namespace QUELTO_TEST_FILE
// The macro specialises a template in Qt's global namespace, so the test namespace is closed
// before it and reopened after it. The data tables carry Points columns as meta-type values
// between addColumn() and QFETCH().
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Points)
namespace QUELTO_TEST_FILE {

namespace {

constexpr quint64 kMeasurement = 0x9a0c77;
constexpr quint64 kDevice = 0xd1;
// Hex text of the two ids above, without a prefix. The fixture takes the numbers and the requests
// take the text, so a number and its text have to be changed together.
const QString kMeasurementHex = QStringLiteral("9a0c77");
const QString kDeviceHex = QStringLiteral("d1");
constexpr Track::TrackIDs kTrack = Track::MS5637_PRESS;

// The added half keeps a value from equalling its sample number: sample 7 holds 7.5. A point with
// x and y exchanged, or one carrying a neighbour's value, therefore fails the comparison.
double valueOf(quint32 n)
{
    return n + 0.5;
}

// Both ends are included, so numbers(0, 99) has 100 entries, and from > to gives an empty list.
// `to` must stay below the largest quint32, because n <= to would then hold for every n and the
// loop would not end.
QList<quint32> numbers(quint32 from, quint32 to)
{
    QList<quint32> list;
    for (quint32 n = from; n <= to; ++n)
        list << n;
    return list;
}

// A measurement on the host list of a controller of its own, and the back
// end reading from it.
struct Rig
{
    // The order of these members matters. The back end holds a pointer to the controller, so it is
    // built after it and destroyed before it, and the fixture with the measurement outlives both.
    ProcessingFixture fixture{kMeasurement};
    MeasurementController controller;
    PlotterBackend backend{&controller};

    Rig()
    {
        fixture.addDevice(kDevice);
        controller.addMeasurementOnHost(fixture.measurement());
    }
    // The destructor body runs before any member is destroyed, so the measurement leaves the
    // controller's host list while both still exist.
    ~Rig() { controller.removeMeasurementOnHost(fixture.measurement()); }

    Measurement* measurement() const { return fixture.measurement(); }

    // Samples need not be contiguous: a list with a hole gives a track with a gap. `value` is a
    // plain function pointer, so a lambda passed here must not capture anything.
    void scalarTrack(Track::TrackIDs id, const QList<quint32>& samples, double (*value)(quint32) = valueOf)
    {
        QList<double> values;
        for (quint32 n : samples)
            values << value(n);
        fixture.addScalarTrack(kDevice, id, samples, values);
    }

    // A request for the test track into `series`.
    std::unique_ptr<PlotterBackendParameters> request(QObject* series, qint32 left = 0, qint32 right = 0) const
    {
        // The caller owns the request. Some tests pass a temporary to updateXYParallel(), and it
        // dies at the end of that statement, so a fill has to take what it needs from the request
        // before the call returns.
        auto params = std::make_unique<PlotterBackendParameters>();
        // The parameter type makes the variant hold a QObject*, whatever the concrete series class
        // is. Code that appends a further series to the list has to store the same type.
        params->series2D = {QVariant::fromValue(series)};
        params->MeasurementIdStr = kMeasurementHex;
        params->DeviceIdStr = kDeviceHex;
        params->trackId = kTrack;
        params->rangeLeft = left;
        params->rangeRight = right;
        return params;
    }
};

Points pointsOf(const QXYSeries& series)
{
    return series.pointsVector().toList();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot named with the
// suffix _data fills the table for the test of that name. Tests that fill a series build a Rig on
// their own stack, so no measurement or track carries over from one test or row to the next.
class PlotterBackendTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSignalSpy needs the types of the signal arguments it records to be registered. The
        // external feed test reads the fourth argument of vectorSample as a QList<double>.
        qRegisterMetaType<QList<double>>();
        quelto::test::startStorageThreads();
    }
    // Qt Test calls this after each test function and, for a data-driven one, after each row. The
    // Rig of that run is a local variable and already destroyed by then.
    void cleanup() { quelto::test::drainStorageThreads(); }
    void cleanupTestCase() { quelto::test::settleStorageThreads(); }

    void requestDefaultsAndFactor()
    {
        // The values are set by property name, the way a script does it. A misspelt name would
        // merely create a dynamic property and leave the getter as it was, which the check for 7
        // would show. A factor of 0 reads back as 1, since a step of 0 would not advance through
        // the samples.
        PlotterBackendParameters params;
        QCOMPARE(params.getDownsamplingFactor(), 1u);
        params.setProperty("downsamplingFactor", 0);
        QCOMPARE(params.getDownsamplingFactor(), 1u);
        params.setProperty("downsamplingFactor", 7);
        QCOMPARE(params.getDownsamplingFactor(), 7u);
        params.setProperty("MeasurementIdStr", "9A0C77");
        params.setProperty("DeviceIdStr", "no hex");
        // Upper-case digits parse to the same number as lower-case ones. Text that is not hex
        // gives 0, the value that updateXY() treats as an invalid device id.
        QCOMPARE(params.getMeasurementId(), kMeasurement);
        QCOMPARE(params.getDeviceId(), 0ull);
    }

    // Head and tail of the point list of one line request over a track of
    // values n + 0.5 at 64 Hz.
    void linePoints_data()
    {
        // left and right are inclusive sample numbers: 100 to 200 holds 101 samples, and one spare
        // point on each side makes 103. head is compared from the front and tail from the back,
        // while count covers what lies between them.
        QTest::addColumn<QList<quint32>>("samples");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("gapSecs");
        QTest::addColumn<double>("gapValue");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<int>("count");
        QTest::addColumn<Points>("head");
        QTest::addColumn<Points>("tail");
        // Samples 100 to 299 are absent. From 99 to 300 it is 201 sample numbers, about 3.1 s at
        // 64 Hz, which is above the 2 s limit of the row that uses this list.
        const QList<quint32> gapped = numbers(0, 99) + numbers(300, 399);
        // clang-format off
        QTest::newRow("view with both spare points") << numbers(0, 1000) << 100 << 200 << 1 << 0 << 0.0 << false
            << 103 << Points{{99, 99.5}, {100, 100.5}} << Points{{200, 200.5}, {201, 201.5}};
        // 21 samples from 0 to 20 and the right spare point 21 make 22.
        QTest::newRow("negative left edge: from 0, no left spare") << numbers(0, 1000) << -50 << 20 << 1 << 0 << 0.0 << false
            << 22 << Points{{0, 0.5}, {1, 1.5}} << Points{{20, 20.5}, {21, 21.5}};
        QTest::newRow("0/0 is the whole track") << numbers(0, 1000) << 0 << 0 << 1 << 0 << 0.0 << false
            << 1001 << Points{{0, 0.5}} << Points{{1000, 1000.5}};
        // The four points of head are the whole result. An empty tail compares equal to the empty
        // remainder behind the last point.
        QTest::newRow("every third sample") << numbers(0, 9) << 0 << 0 << 3 << 0 << 0.0 << false
            << 4 << Points{{0, 0.5}, {3, 3.5}, {6, 6.5}, {9, 9.5}} << Points{};
        QTest::newRow("factor 0 is every sample") << numbers(0, 9) << 0 << 0 << 0 << 0 << 0.0 << false
            << 10 << Points{{0, 0.5}, {1, 1.5}} << Points{{9, 9.5}};
        // The 204 points are 200 samples, two marks inside the gap at 100 and 299, and two marks
        // closing the track: one a unit past the last sample, then one back at the x of that
        // sample.
        QTest::newRow("gap marks around a 200-sample gap, whole track") << gapped << 0 << 0 << 1 << 2 << -7.0 << false
            << 204 << Points{{0, 0.5}} << Points{{399, 399.5}, {400, -7}, {399, -7}};
        // The origin is sample 100, the first one inside the view, and not the spare point before
        // it, so the spare lands at x -1. The y values are not shifted.
        QTest::newRow("relative x from the first sample read") << numbers(0, 1000) << 100 << 200 << 1 << 0 << 0.0 << true
            << 103 << Points{{-1, 99.5}, {0, 100.5}} << Points{{100, 200.5}, {101, 201.5}};
        // clang-format on
    }

    void linePoints()
    {
        QFETCH(QList<quint32>, samples);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(int, step);
        QFETCH(int, gapSecs);
        QFETCH(double, gapValue);
        QFETCH(bool, relative);
        QFETCH(int, count);
        QFETCH(Points, head);
        QFETCH(Points, tail);
        Rig rig;
        rig.scalarTrack(kTrack, samples);
        QLineSeries series;
        auto params = rig.request(&series, left, right);
        params->setDownsamplingFactor(quint32(step));
        // 0 turns gap marking off: the rows with 0 expect no closing marks after the last sample
        // either.
        params->correctGapsAfterSecs = quint32(gapSecs);
        params->gapCorrectionValue = gapValue;
        params->xAxisRelative = relative;
        rig.backend.updateXY(params.get());
        const Points points = pointsOf(series);
        // The size is checked first because QCOMPARE leaves the function on failure. The start
        // index for the tail is then known not to be negative.
        QCOMPARE(points.size(), count);
        QCOMPARE(points.mid(0, head.size()), head);
        QCOMPARE(points.mid(points.size() - tail.size()), tail);
    }

    // A range of many chunks is read chunk by chunk: the points are those
    // of one whole reading, and the chunks the fill loaded are let go.
    void longRangeReadChunkByChunk()
    {
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 449999));
        Track* track = rig.fixture.track(kDevice, kTrack);
        // A precondition of the test: with fewer chunks the fill would cross too few chunk edges
        // to show anything.
        QVERIFY(track->getTrackChunks().size() >= 5);
        // Writing the track may leave chunks loaded. Releasing them first means that a chunk found
        // loaded at the end was left there by the fill.
        for (TrackChunk* chunk : track->getLoadedTrackChunks())
            track->releaseChunk(chunk);
        QLineSeries series;
        auto params = rig.request(&series);
        params->setDownsamplingFactor(1000);
        rig.backend.updateXY(params.get());
        const Points points = pointsOf(series);
        // 450000 samples at a step of 1000 give 0, 1000 and so on up to 449000. The loop below
        // also proves that the step runs on across chunk edges, because a count restarted in each
        // chunk would shift the later x values.
        QCOMPARE(points.size(), 450);
        for (int i = 0; i < points.size(); ++i)
            QCOMPARE(points.at(i), QPointF(i * 1000, valueOf(quint32(i) * 1000)));
        QCOMPARE(track->getLoadedTrackChunks().size(), 0);

        // Across chunk edges, with both spare points.
        params = rig.request(&series, 99990, 300009);
        params->setDownsamplingFactor(10);
        rig.backend.updateXY(params.get());
        const Points view = pointsOf(series);
        // At a step of 10 the view gives 99990, 100000 and so on up to 300000, which is (300000 -
        // 99990) / 10 + 1 = 20002 points. The spare points come on top. The left one is the direct
        // neighbour 99989 and not the sample one step away.
        QCOMPARE(view.size(), 2 + 20002);
        QCOMPARE(view.first(), QPointF(99989, valueOf(99989)));
        QCOMPARE(view.at(1), QPointF(99990, valueOf(99990)));
        QCOMPARE(view.at(2), QPointF(100000, valueOf(100000)));
        QCOMPARE(view.at(view.size() - 2), QPointF(300000, valueOf(300000)));
        QCOMPARE(view.last(), QPointF(300010, valueOf(300010)));
    }

    // Both marks of the gap sit inside the list, one unit beside the samples.
    void gapMarksInsideTheList()
    {
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 99) + numbers(300, 399));
        QLineSeries series;
        auto params = rig.request(&series);
        params->correctGapsAfterSecs = 2;
        params->gapCorrectionValue = -7;
        rig.backend.updateXY(params.get());
        const Points points = pointsOf(series);
        // Index 99 is sample 99, as nothing is inserted before it. The line drops to the gap value
        // right after that sample and rises again right before sample 300.
        QCOMPARE(points.mid(99, 4), (Points{{99, 99.5}, {100, -7}, {299, -7}, {300, 300.5}}));
    }

    void timeFormatCountsMillisecondsFromTheStart()
    {
        Rig rig;
        // At 20 Hz one sample lasts 50 ms, so sample 40 lies 2000 ms after the start time.
        rig.measurement()->setSamplingRate(20);
        rig.scalarTrack(kTrack, {0, 40});
        QLineSeries series;
        auto params = rig.request(&series);
        params->xAxisTimeFormat = true;
        rig.backend.updateXY(params.get());
        const double t0 = double(rig.measurement()->getStartTime().toMSecsSinceEpoch());
        QCOMPARE(pointsOf(series), (Points{{t0, 0.5}, {t0 + 2000, 40.5}}));
    }

    // A spare point may lie at (0, 0); it is a point like any other.
    void spareAtOriginWasDroppedAsNoSparePoint_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::addColumn<Points>("expected");
        // clang-format off
        // Sample numbers: value 0 at sample 0, the view [1, 3].
        QTest::newRow("left spare sample 0 of value 0") << false
            << Points{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
        // A gap mark of value 0 at the left edge, which is the first sample
        // read: x 0 in relative format.
        QTest::newRow("gap-marked left spare at relative x 0") << true
            << Points{{0, 0}, {-1, 0}, {0, 15}, {1, 16}, {2, 17}, {3, 18}, {4, 0}, {3, 0}};
        // clang-format on
    }

    void spareAtOriginWasDroppedAsNoSparePoint()
    {
        QFETCH(bool, relative);
        QFETCH(Points, expected);
        Rig rig;
        // At 1 Hz the step from sample 5 to sample 15 is 10 s and exceeds the 2 s limit set below.
        rig.measurement()->setSamplingRate(1);
        QLineSeries series;
        std::unique_ptr<PlotterBackendParameters> params;
        if (!relative) {
            // The value equals the sample number here, because valueOf() would put sample 0 at 0.5
            // and no point could fall on the origin.
            rig.scalarTrack(kTrack, numbers(0, 10), [](quint32 n) { return double(n); });
            params = rig.request(&series, 1, 3);
        } else {
            rig.scalarTrack(kTrack, numbers(0, 5) + numbers(15, 18), [](quint32 n) { return double(n); });
            // The view starts right behind the gap, so x counts from sample 15. The left edge
            // becomes a mark at x 0 and one at -1, followed by the samples at 0 to 3 and the
            // closing marks at 4 and 3.
            params = rig.request(&series, 15, 18);
            params->xAxisRelative = true;
            params->correctGapsAfterSecs = 2;
            params->gapCorrectionValue = 0;
        }
        rig.backend.updateXY(params.get());
        QCOMPARE(pointsOf(series), expected);
    }

    void requestsThatChangeNothing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("logged"); // empty: nothing at all
        // clang-format off
        QTest::newRow("track the device lacks") << "track" << "";
        QTest::newRow("track id 0")             << "id0"   << "default: invalid track id, abort";
        QTest::newRow("device not hex")         << "dev"   << "default: invalid device id, abort";
        QTest::newRow("no series")              << "none"  << "default: invalid series passed to plotterbackend update, abort";
        QTest::newRow("unknown measurement")    << "meas"  << "default: Measurement 77 not found in plotter backend, abort.";
        QTest::newRow("range beyond the track") << "range" << "";
        // clang-format on
    }

    void requestsThatChangeNothing()
    {
        QFETCH(QString, what);
        QFETCH(QString, logged);
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 10));
        QLineSeries series;
        // A marker point that no fill can produce, since sample 5 has the value 5.5. If it is
        // still the sole point afterwards, the series was neither cleared nor replaced.
        series.append(5, 5);
        auto params = rig.request(&series);
        if (what == "track")
            params->trackId = Track::MS5637_TEMP;
        else if (what == "id0")
            params->trackId = 0;
        else if (what == "dev")
            params->DeviceIdStr = "serial";
        else if (what == "none")
            params->series2D.clear();
        else if (what == "meas")
            params->MeasurementIdStr = "77";
        else if (what == "range")
            params->rangeLeft = 20, params->rangeRight = 30;
        // Building the rig and the track may log as well, so the log is emptied right before the
        // call under test.
        rig.fixture.log().clear();
        rig.backend.updateXY(params.get());
        QCOMPARE(pointsOf(series), (Points{{5, 5}}));
        // The storage threads log on their own; the back end logs on the default category.
        const QStringList own = rig.fixture.log().lines().filter(QRegularExpression("^default: "));
        if (logged.isEmpty())
            QVERIFY2(own.isEmpty(), qPrintable(own.join('\n')));
        else
            QVERIFY2(rig.fixture.log().lines().contains(logged), qPrintable(rig.fixture.log().lines().join('\n')));
    }

    void scatterPairsBySampleNumber_data()
    {
        QTest::addColumn<QList<quint32>>("x");
        QTest::addColumn<QList<quint32>>("y");
        QTest::addColumn<QList<quint32>>("z");
        QTest::addColumn<int>("count");
        // clang-format off
        QTest::newRow("10, 12 and 11 samples")            << numbers(0, 9) << numbers(0, 11) << numbers(0, 10) << 10;
        // The tracks share samples 5 to 9, hence 5 points. Pairing by position in the lists would
        // give 10 points whose y is 5 above x.
        QTest::newRow("tracks offset by 5 were mispaired") << numbers(0, 9) << numbers(5, 14) << numbers(5, 14) << 5;
        QTest::newRow("one track missing")                << numbers(0, 9) << numbers(0, 9)  << QList<quint32>{} << 0;
        // clang-format on
    }

    void scatterPairsBySampleNumber()
    {
        QFETCH(QList<quint32>, x);
        QFETCH(QList<quint32>, y);
        QFETCH(QList<quint32>, z);
        QFETCH(int, count);
        Rig rig;
        rig.scalarTrack(Track::MPU9250_MAG_X_RAW, x);
        rig.scalarTrack(Track::MPU9250_MAG_Y_RAW, y);
        if (!z.isEmpty())
            rig.scalarTrack(Track::MPU9250_MAG_Z_RAW, z);
        QScatter3DSeries series;
        // This item must be gone in all rows. With a track missing the expected count is 0, so
        // updateXYZ() empties the series, whereas updateXY() leaves its series untouched when it
        // cannot fill it.
        series.dataProxy()->addItem(QScatterDataItem(QVector3D(1, 2, 3)));
        PlotterBackendParameters params;
        params.series3D = &series;
        params.MeasurementIdStr = kMeasurementHex;
        params.DeviceIdStr = kDeviceHex;
        params.trackXId = Track::MPU9250_MAG_X_RAW;
        params.trackYId = Track::MPU9250_MAG_Y_RAW;
        params.trackZId = Track::MPU9250_MAG_Z_RAW;
        rig.backend.updateXYZ(&params);
        const QScatterDataArray* items = series.dataProxy()->array();
        QCOMPARE(items->size(), count);
        for (const QScatterDataItem& item : *items) {
            // Each point holds the three values of one sample.
            QCOMPARE(item.y(), item.x());
            QCOMPARE(item.z(), item.x());
        }
        if (count == 0)
            QVERIFY(rig.fixture.log().contains("has not all required tracks for updateXYZ."));
    }

    void pieSlicesNewestFirst()
    {
        Rig rig;
        rig.fixture.addMapTrack(kDevice, Track::USER_TAG_ONE,
                                {{3, QVariantMap{{"a", 1}, {"b", 2}}}, {9, QVariantMap{{"c", 3}}}});
        QPieSeries pie;
        pie.append("old", 1);
        PlotterBackendParameters params;
        params.seriesPie = &pie;
        params.MeasurementIdStr = kMeasurementHex;
        params.DeviceIdStr = kDeviceHex;
        params.trackId = Track::USER_TAG_ONE;
        QSignalSpy done(&rig.backend, &PlotterBackend::pieSeriesUpdateComplete);
        rig.backend.updatePieSeries(&params);
        // The check follows without running the event loop, so the signal has to be emitted during
        // the call itself.
        QCOMPARE(done.count(), 1);
        QStringList labels;
        QList<double> values;
        for (QPieSlice* slice : pie.slices())
            labels << slice->label(), values << slice->value();
        // The order is reversed twice over: sample 9 comes before sample 3, and within sample 3
        // the map's sorted keys a, b appear as b, a. The earlier slice "old" has been removed.
        QCOMPARE(labels, (QStringList{"c", "b", "a"}));
        QCOMPARE(values, (QList<double>{3, 2, 1}));
    }

    void barSetRefilledAndAnnouncedOnce()
    {
        Rig rig;
        rig.scalarTrack(kTrack, {2, 5, 6});
        QBarSet bars("bars");
        // Four old bars against three new ones, so that leftovers of a longer earlier fill would
        // show in the count.
        bars << 9 << 9 << 9 << 9;
        QSignalSpy added(&bars, &QBarSet::valuesAdded);
        rig.backend.updateBarSet(&bars, kMeasurementHex, kDeviceHex, kTrack);
        QCOMPARE(bars.count(), 3);
        QCOMPARE((QList<double>{bars.at(0), bars.at(1), bars.at(2)}), (QList<double>{2.5, 5.5, 6.5}));
        QCOMPARE(added.count(), 1);
        // The arguments are the first index and the number of values. One announcement for all
        // three spares the chart an update per bar.
        QCOMPARE(added.at(0), (QVariantList{0, 3}));
        QCOMPARE(rig.backend.getBarSeriesXAxis(kMeasurementHex, kDeviceHex, kTrack), (QVariantList{2u, 5u, 6u}));
        QVERIFY(rig.backend.getBarSeriesXAxis(kMeasurementHex, "0", kTrack).isEmpty());
        QVERIFY(rig.fixture.log().contains("default: invalid device id, abort"));
    }

    // Sample number 0: the first vector track met fixes the number for every
    // vector track of every device.
    void externalFeedAtTheFirstVectorTracksEnd()
    {
        Rig rig;
        constexpr quint64 kOther = 0xd2;
        rig.fixture.addDevice(kOther);
        auto triple = [](quint32 n) { return QList<double>{double(n), 1, 2}; };
        rig.fixture.addVectorTrack(kDevice, Track::MPU9250_ACC_XYZ_RAW, 0, 501, 1, triple);
        rig.fixture.addVectorTrack(kDevice, Track::MPU9250_GYR_XYZ_RAW, 0, 800, 1, triple);
        rig.fixture.addVectorTrack(kOther, Track::MPU9250_ACC_XYZ_RAW, 0, 700, 1, triple);
        // A scalar track longer than the vector tracks. It must neither produce a sample of its
        // own nor set the common sample number.
        rig.scalarTrack(kTrack, numbers(0, 900));
        const QMap<QPair<quint64, uint>, quint32> lastOf = {{{kDevice, Track::MPU9250_ACC_XYZ_RAW}, 500},
                                                            {{kDevice, Track::MPU9250_GYR_XYZ_RAW}, 799},
                                                            {{kOther, Track::MPU9250_ACC_XYZ_RAW}, 699}};
        QSignalSpy samples(&rig.backend, &PlotterBackend::vectorSample);
        rig.backend.updateExternalPlottersQml(kMeasurementHex, 0);
        QCOMPARE(samples.count(), 3);
        // Either device may be met first, so the expected number is looked up from the first
        // signal. It is 500 if that is kDevice and 699 if it is kOther.
        const quint32 end = lastOf.value({samples.at(0).at(0).toULongLong(), samples.at(0).at(1).toUInt()});
        QCOMPARE(samples.at(0).at(1).toUInt(), uint(Track::MPU9250_ACC_XYZ_RAW));
        for (const QList<QVariant>& emitted : samples) {
            const quint32 last = lastOf.value({emitted.at(0).toULongLong(), emitted.at(1).toUInt()});
            // The signal carries the common number even where the track ends earlier. With 699,
            // the 501-sample track still reports 699 but delivers the values of its sample 500.
            QCOMPARE(emitted.at(2).toUInt(), end);
            // Nearest at any distance: a shorter track gives its last sample.
            QCOMPARE(emitted.at(3).value<QList<double>>(), triple(std::min(end, last)));
        }
        // Unknown measurement: nothing.
        rig.backend.updateExternalPlottersQml("77", 0);
        QCOMPARE(samples.count(), 3);
    }

    // Each request has a number; a result older than the newest request of
    // its series is dropped however late it comes.
    void olderParallelResultOverwroteNewerView()
    {
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 20000));
        QLineSeries series;
        auto wide = rig.request(&series, 0, 20000);
        auto narrow = rig.request(&series, 10, 12);
        rig.backend.updateXYParallel(wide.get());
        // The synchronous fill comes second and is shown at once; the pool
        // task's result reaches the series only afterwards.
        rig.backend.updateXY(narrow.get());
        const Points shown = pointsOf(series);
        // Samples 10 to 12 and the spare points 9 and 13.
        QCOMPARE(shown.size(), 5);
        // The retry runs the event loop, which lets the late result arrive. Once the count is 0
        // the wide fill has been dealt with, so the comparison after it really tests that it was
        // dropped.
        QTRY_COMPARE(rig.backend.pendingParallelFills(), 0);
        QCOMPARE(pointsOf(series), shown);

        // Two pool tasks: the second request's points stay whichever ends last.
        rig.backend.updateXYParallel(rig.request(&series, 0, 20000).get());
        rig.backend.updateXYParallel(rig.request(&series, 100, 101).get());
        QTRY_COMPARE(rig.backend.pendingParallelFills(), 0);
        QCOMPARE(pointsOf(series).size(), 4);
    }

    // Pool tasks compute, the series change on their own thread: many fills
    // while the view moves leave each series with its last view's points.
    void parallelFillsChangedSeriesFromPoolThreads()
    {
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 5000));
        QLineSeries a;
        QLineSeries b;
        QThread* own = QThread::currentThread();
        bool otherThread = false;
        // A direct connection runs the lambda in the thread that emits the signal. An automatic
        // one would be queued to the thread of the series and hide a change made from a pool
        // thread.
        for (QLineSeries* s : {&a, &b})
            connect(
                s, &QXYSeries::pointsReplaced, s, [&] { otherThread |= QThread::currentThread() != own; },
                Qt::DirectConnection);
        int centre = 100;
        for (int i = 0; i < 200; ++i, centre += 17) {
            auto params = rig.request(&a, centre - 50, centre + 50);
            params->series2D.append(QVariant::fromValue<QObject*>(&b));
            rig.backend.updateXYParallel(params.get());
        }
        QTRY_COMPARE(rig.backend.pendingParallelFills(), 0);
        QVERIFY(!otherThread);
        // Undoes the last increment of the loop. The final view is centred on 100 + 199 * 17 =
        // 3483 and runs from 3433 to 3533: 101 samples and two spare points, with index 1 being
        // the left edge.
        centre -= 17;
        QCOMPARE(pointsOf(a).size(), 103);
        QCOMPARE(pointsOf(a).at(1), QPointF(centre - 50, valueOf(quint32(centre - 50))));
        QCOMPARE(pointsOf(b), pointsOf(a));
    }

    // A series gone before its result arrives is simply skipped.
    void seriesDeletedWhileItsFillRuns()
    {
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 20000));
        auto* series = new QLineSeries();
        rig.backend.updateXYParallel(rig.request(series).get());
        // The event loop has not run since the request, so no queued result can have been
        // delivered yet. The pending count must still return to 0 for a skipped result, or the
        // wait below would time out.
        delete series;
        QTRY_COMPARE(rig.backend.pendingParallelFills(), 0);
    }

    // The back end goes (the application ends) while a fill is on its way:
    // its pool task ends first, and the late result reached a back end that
    // was gone.
    void lateResultReachedDeletedBackEnd()
    {
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 20000));
        QLineSeries series;
        // A separate back end on the heap, so that it can be deleted while the controller and the
        // series live on.
        auto* backend = new PlotterBackend(&rig.controller);
        backend->updateXYParallel(rig.request(&series, 100, 200).get());
        delete backend;
        // The result is still applied after the back end is gone: 101 samples from 100 to 200 and
        // two spare points.
        QTRY_COMPARE(series.count(), 103);
    }

    // The engine owns the request objects: one per redraw must not pile up.
    void requestObjectsPiledUpUnowned()
    {
        Rig rig;
        rig.scalarTrack(kTrack, numbers(0, 100));
        QLineSeries series;
        // A script engine without the declarative engine's loader thread.
        QJSEngine engine;
        engine.globalObject().setProperty("backend", engine.newQObject(&rig.backend));
        engine.globalObject().setProperty("series", engine.newQObject(&series));
        // newQObject() hands an object without a parent to the garbage collector. These two belong
        // to the rig and to this function, so ownership is returned to C++ before a collection
        // could delete them.
        QQmlEngine::setObjectOwnership(&rig.backend, QQmlEngine::CppOwnership);
        QQmlEngine::setObjectOwnership(&series, QQmlEngine::CppOwnership);
        const int before = PlotterBackendParameters::liveCount();
        // Of the 10000 requests 10 are filled synchronously and 10 in the pool, while the others
        // are created and dropped. The window moves with i % 50, so the last fill, at i = 9001,
        // starts at 1.
        const QJSValue result = engine.evaluate(
            "(function() { for (var i = 0; i < 10000; ++i) {\n"
            "  var p = backend.getParams();\n"
            "  p.series2D = [series]; p.MeasurementIdStr = '9a0c77'; p.DeviceIdStr = 'd1';\n"
            "  p.trackId = "
            + QString::number(kTrack)
            + "; p.rangeLeft = i % 50; p.rangeRight = i % 50 + 10;\n"
              "  if (i % 1000 === 0) backend.updateXY(p); else if (i % 1000 === 1) backend.updateXYParallel(p);\n"
              "} })();\n");
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QTRY_COMPARE(rig.backend.pendingParallelFills(), 0);
        // Some requests must still be alive here, otherwise the count after the collection would
        // prove nothing.
        QVERIFY(PlotterBackendParameters::liveCount() > before);
        engine.collectGarbage();
        // The collector can leave the deletion of a wrapped object to the event loop, so the count
        // is polled and not compared once.
        QTRY_COMPARE(PlotterBackendParameters::liveCount(), before);
        // The last fill was the parallel one of i = 9001: [1, 11] with both spares.
        QCOMPARE(pointsOf(series).size(), 13);
        QCOMPARE(pointsOf(series).first().x(), 0.0);
        QCOMPARE(pointsOf(series).last().x(), 12.0);
    }
};

QUELTO_TEST_CLASS(PlotterBackendTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PlotterBackend.moc"
