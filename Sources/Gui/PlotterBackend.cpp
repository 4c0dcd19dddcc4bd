/*
 * Turns stored track samples into the contents of Qt chart and 3D series and emits vector samples
 * for external plotters. A line or bar update looks up measurement, track list and track, reads
 * the samples and then swaps the target's contents under one mutex. The parallel variants read on
 * the global thread pool and post the result to a relay object on the caller's thread. Line series
 * and bar sets carry the number of their newest request, so an overtaken parallel result is
 * dropped. The destructor waits for running reads, while posted results need only the shared fill
 * state.
 */
#include "Gui/PlotterBackend.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaType>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QPieSlice>
#include <QtCharts/QXYSeries>
#include <QtDataVisualization/QScatterDataProxy>

#include <algorithm>
#include <limits>

using namespace QtCharts;
using namespace QtDataVisualization;

namespace {

// The number of the newest request a series was handed, kept on the series
// itself and read and written only on the series' own thread.
const char* const kStampProperty = "queltoPlotRequest";

// The largest quint32, so a range from 0 up to it covers every possible sample number.
constexpr quint32 kWholeTrackEnd = 4294967295u;

// Chunks a line fill may leave loaded for the next redraw of a nearby view.
constexpr quint64 kKeptChunks = 4;

// Lower-case digits without prefix or padding: 255 gives "ff". Device serials are passed to
// hasDeviceTrack in this form.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Where a line fill puts sample numbers on the x axis.
struct XMapping
{
    bool relative = false;
    bool timeFormat = false;
    // Set from the first sample the cursor delivers, not from the requested left edge, so a
    // relative axis has its zero on a real sample.
    qint64 firstRead = 0;
    qint64 startMs = 0;
    // Samples per second and the divisor of the time format, so it must not be 0;
    // computeLinePoints raises it to at least 1.
    qint64 rate = 1;

    double operator()(qint64 sampleNumber) const
    {
        const qint64 r = relative ? sampleNumber - firstRead : sampleNumber;
        // Integer division drops fractions of a millisecond: at rate 512, an offset of 100 samples
        // is 100 * 1000 / 512 = 195 ms after startMs.
        return timeFormat ? double(startMs + r * 1000 / rate) : double(r);
    }
};

// Reads [from, to] of a scalar track window by window, each window pinned
// only while it is read, so a long range never sits in memory at once.
class ScalarCursor
{
public:
    // Expects from <= to, since the length computed below would wrap otherwise; computeLinePoints
    // returns early for an empty range.
    ScalarCursor(Track* track, quint32 from, quint32 to)
        : track(track)
        , next(from)
        , to(to)
    {
        // The lower bound of 4096 spares tracks with tiny chunks a request for every few samples,
        // and it keeps window from being 0, by which refill divides.
        window = std::max<quint32>(track->getMaxNumberOfSamplesPerChunk(), 4096);
        // With the smallest window, more than 4 * 4096 = 16384 samples count as a long range. The
        // sum is done in 64 bits because 0 to 4294967295 holds 2^32 samples, which would wrap to 0
        // in 32 bits.
        releaseBehind = quint64(to) - from + 1 > quint64(window) * kKeptChunks;
    }

    // The next sample; false after the last.
    bool read(quint32* sampleNumber, double* value)
    {
        // A loop, because a window that falls into a gap may yield no samples; refill is repeated
        // until some arrive or the range ends.
        while (index >= numbers.size()) {
            if (done)
                return false;
            refill();
        }
        *sampleNumber = numbers.at(index);
        *value = values.at(index);
        ++index;
        return true;
    }

private:
    void refill()
    {
        index = 0;
        numbers.clear();
        values.clear();
        if (next > to) {
            done = true;
            return;
        }
        // Windows end where chunks end, so no chunk is loaded twice.
        const quint64 end64 = std::min<quint64>((quint64(next) / window + 1) * window - 1, to);
        // The cap at to makes the cast lossless. With window 4096 and next 5000, the window ends
        // at (5000 / 4096 + 1) * 4096 - 1 = 8191, so the following one starts on the boundary
        // 8192.
        const quint32 end = quint32(end64);
        // A long range is read window by window; the chunks a window loads
        // are let go again, so memory follows the view's points, not the
        // track. A short range keeps them for the next redraw.
        const QList<TrackChunk*> loadedBefore = releaseBehind ? track->getLoadedTrackChunks().values()
                                                              : QList<TrackChunk*>();
        track->requestData(next, end);
        auto pairs = track->getScalarSamplePairs(next, end);
        track->releaseData(next, end);
        // Only chunks that were not loaded before this window are released; those found loaded
        // stay as they were.
        if (releaseBehind) {
            for (TrackChunk* chunk : track->getLoadedTrackChunks()) {
                if (!loadedBefore.contains(chunk))
                    track->releaseChunk(chunk);
            }
        }
        // A count from storage is checked, never trusted.
        const int count = std::min(pairs.first.size(), pairs.second.size());
        // Both lists are cut to the shorter length, so one index is valid in both.
        numbers = pairs.first.mid(0, count);
        values = pairs.second.mid(0, count);
        // Comparing before adding keeps next from wrapping to 0 when to is 4294967295, which would
        // restart the read from the beginning.
        if (end >= to)
            done = true;
        else
            next = end + 1;
    }

    Track* track;
    // The first sample number not yet requested.
    quint32 next;
    quint32 to;
    quint32 window = 4096;
    bool releaseBehind = false;
    // Set once the last window is fetched; its samples may still be waiting in the lists, so read
    // looks at index first.
    bool done = false;
    QList<quint32> numbers;
    QList<double> values;
    int index = 0;
};

} // namespace

// ---- request object --------------------------------------------------------

std::atomic<int> PlotterBackendParameters::live{0};

PlotterBackendParameters::PlotterBackendParameters(QObject* parent)
    : QObject(parent)
{
    ++live;
}

PlotterBackendParameters::~PlotterBackendParameters()
{
    --live;
}

// Request objects built but not yet destroyed. As getParams leaves their deletion to the QML
// engine, this shows whether they are being collected.
int PlotterBackendParameters::liveCount()
{
    return live.load();
}

// The id travels as a hexadecimal string because a script number holds integers exactly only up to
// 2^53, while the id has 64 bits.
quint64 PlotterBackendParameters::getMeasurementId() const
{
    return Helper::quint64FromHexString(MeasurementIdStr);
}

quint64 PlotterBackendParameters::getDeviceId() const
{
    return Helper::quint64FromHexString(DeviceIdStr);
}

// Takes a snapshot, so a fill no longer depends on params, which the QML engine may collect while
// a task runs. An entry that holds no QObject becomes a null pointer, which stamping and applying
// skip.
PlotLineRequest PlotLineRequest::from(const PlotterBackendParameters& params)
{
    PlotLineRequest request;
    for (const QVariant& entry : params.series2D)
        request.series.append(QPointer<QObject>(entry.value<QObject*>()));
    request.measurementId = params.getMeasurementId();
    request.deviceSerial = params.getDeviceId();
    request.trackId = params.trackId;
    request.xAxisTimeFormat = params.xAxisTimeFormat;
    request.rangeLeft = params.rangeLeft;
    request.rangeRight = params.rangeRight;
    request.xAxisRelative = params.xAxisRelative;
    request.correctGapsAfterSecs = params.correctGapsAfterSecs;
    request.gapCorrectionValue = params.gapCorrectionValue;
    request.downsamplingFactor = params.getDownsamplingFactor();
    return request;
}

// ---- back end ----------------------------------------------------------------

struct PlotterBackend::FillState
{
    // The state is shared between the back end and the posted results, so a result delivered after
    // the back end is gone still finds this mutex and the counter.
    QMutex seriesMutex;
    // Parallel fills started whose result has not yet been applied or dropped.
    std::atomic<int> pending{0};
    QMutex computeLock;
    QWaitCondition computed;
    // Parallel fills that may still use the back end itself. It is guarded by computeLock and
    // falls before pending does, as soon as the reading is over.
    int computing = 0;
};

// seriesMutex refers into fillState, so fillState must be declared before it in the class: members
// are initialized in declaration order, whatever the order written here.
PlotterBackend::PlotterBackend(MeasurementController* measurementcontroller, QObject* parent)
    : QObject(parent)
    , measurementcontroller(measurementcontroller)
    , fillState(std::make_shared<FillState>())
    , seriesMutex(fillState->seriesMutex)
{
    static const bool registered = [] {
        qRegisterMetaType<QAbstractSeries*>("QAbstractSeries *");
        qRegisterMetaType<QAbstractAxis*>("QAbstractAxis *");
        qRegisterMetaType<PlotterBackendParameters*>("PlotterBackendParameters*");
        return true;
    }();
    Q_UNUSED(registered);
}

// Tasks call member functions through a plain this pointer, so destruction has to wait until the
// last of them has left its reading part.
PlotterBackend::~PlotterBackend()
{
    {
        QMutexLocker locker(&fillState->computeLock);
        // wait gives up the lock while it sleeps. The count is tested again after each wake, since
        // endCompute wakes this thread even when other fills are still running.
        while (fillState->computing > 0)
            fillState->computed.wait(&fillState->computeLock);
    }
    // The timer is created without a parent, so nothing else deletes it; deleting a null pointer
    // does nothing if init never ran.
    delete externalPlotterUpdateTimer;
}

// Zero means that no parallel result is still being read or waiting for delivery.
int PlotterBackend::pendingParallelFills() const
{
    return fillState->pending.load();
}

// Called before the task is queued, so a destructor that starts right afterwards already waits for
// it, even if no pool thread has picked it up yet. Each call must be matched by one endCompute and
// one decrement of pending.
void PlotterBackend::beginCompute()
{
    QMutexLocker locker(&fillState->computeLock);
    ++fillState->computing;
    ++fillState->pending;
}

// Has to be a task's last use of the back end: once computing is 0, the destructor may finish. The
// task's own copy of the shared state keeps the mutex alive while the locker here releases it.
void PlotterBackend::endCompute()
{
    QMutexLocker locker(&fillState->computeLock);
    --fillState->computing;
    fillState->computed.wakeAll();
}

// Call this from the thread the back end lives in and before the new thread starts, otherwise
// started is missed and init does not run through it. Qt refuses to move an object that has a
// parent.
void PlotterBackend::registerWorkerThread(QThread* thread, const QString& name)
{
    workerThread = thread;
    thread->setObjectName(name);
    // The way of delivery is chosen when started is emitted. By then the back end belongs to the
    // new thread, so init runs there.
    connect(thread, &QThread::started, this, &PlotterBackend::init);
    moveToThread(thread);
}

void PlotterBackend::init()
{
    if (externalPlotterUpdateTimer)
        return;
    // Created here and not in the constructor, because a QTimer belongs to the thread that creates
    // it and can only be started and stopped there.
    externalPlotterUpdateTimer = new QTimer();
    connect(externalPlotterUpdateTimer, &QTimer::timeout, this, &PlotterBackend::updateExternalPlotters);
}

PlotterBackendParameters* PlotterBackend::getParams()
{
    // The engine owns what it is handed and collects it once no script
    // holds it: one request per redraw must not pile up.
    auto* params = new PlotterBackendParameters();
    QQmlEngine::setObjectOwnership(params, QQmlEngine::JavaScriptOwnership);
    return params;
}

// A null controller is treated like an unknown measurement. A caller that gets a measurement back
// may therefore use measurementcontroller without testing it again.
Measurement* PlotterBackend::hostMeasurement(quint64 measurementId, const QString& shownId) const
{
    Measurement* measurement = measurementcontroller ? measurementcontroller->getMeasurementOnHostById(measurementId)
                                                     : nullptr;
    if (!measurement)
        qDebug().noquote() << "Measurement " + shownId + " not found in plotter backend, abort.";
    return measurement;
}

// Common gate of the scatter and pie updates. One nonzero track id out of four and one target out
// of three are enough to pass, so each caller still tests the target it fills.
bool PlotterBackend::checkParams(const PlotterBackendParameters* params) const
{
    if (!params)
        return false;
    if (params->trackId == 0 && params->trackXId == 0 && params->trackYId == 0 && params->trackZId == 0) {
        qDebug() << "invalid track id, abort";
        return false;
    }
    if (params->getDeviceId() == 0) {
        qDebug() << "invalid device id, abort";
        return false;
    }
    if (params->series2D.isEmpty() && !params->series3D && !params->seriesPie) {
        qDebug() << "invalid series passed to plotterbackend update, abort";
        return false;
    }
    return true;
}

// ---- line series ---------------------------------------------------------------

PlotLineOutcome PlotterBackend::computeLinePoints(const PlotLineRequest& request, QList<QPointF>* points) const
{
    // Runs on a pool thread during parallel fills, so it must not touch the series, only the
    // request and the measurement data. The list is cleared first and filled only for the outcome
    // Points.
    points->clear();
    if (request.trackId == 0) {
        qDebug() << "invalid track id, abort";
        return PlotLineOutcome::Refused;
    }
    if (request.deviceSerial == 0) {
        qDebug() << "invalid device id, abort";
        return PlotLineOutcome::Refused;
    }
    if (request.series.isEmpty()) {
        qDebug() << "invalid series passed to plotterbackend update, abort";
        return PlotLineOutcome::Refused;
    }
    Measurement* measurement = hostMeasurement(request.measurementId, hex(request.measurementId));
    if (!measurement)
        return PlotLineOutcome::Refused;
    // The two outcomes differ in effect: NoDeviceTrack leaves the series as it is, while
    // TrackMissing below, which also covers a missing track list, makes applyLinePoints clear it.
    if (!measurement->hasDeviceTrack(hex(request.deviceSerial), int(request.trackId)))
        return PlotLineOutcome::NoDeviceTrack;
    TrackList* list = measurementcontroller->getTrackList(request.measurementId, request.deviceSerial);
    Track* track = list ? list->getTrackById(quint16(request.trackId)) : nullptr;
    if (!track) {
        qDebug().noquote() << " Track " + hex(request.trackId) + " not found in tracklist in PlotterBackend update.";
        return PlotLineOutcome::TrackMissing;
    }

    const qint64 first = track->getMinSampleNumber();
    const qint64 last = track->getMaxSampleNumber();
    qint64 left = request.rangeLeft;
    qint64 right = request.rangeRight;
    // Only both limits at 0 ask for the whole track; a single 0 is taken as sample 0.
    if (left == 0 && right == 0) {
        left = first;
        right = last;
    }
    const qint64 start = std::max<qint64>(left, 0);
    // Reading outside the track's own extent finds nothing: skip it.
    const qint64 readFrom = std::max(start, first);
    const qint64 readTo = std::min(right, last);
    // For a track from 1000 to 9000 and a view from 9500 to 9900, readFrom is 9500 and readTo
    // 9000, so nothing is read and the series keeps its present points.
    if (readTo < readFrom || readTo < 0)
        return PlotLineOutcome::EmptyRange;

    const qint64 rate = std::max<qint64>(measurement->getSamplingRate(), 1);
    XMapping X;
    X.relative = request.xAxisRelative;
    X.timeFormat = request.xAxisTimeFormat;
    X.startMs = measurement->getStartTime().toMSecsSinceEpoch();
    X.rate = rate;

    const bool gaps = request.correctGapsAfterSecs != 0;
    // The limit in samples: 2 seconds at rate 512 give 1024, and only a larger distance counts as
    // a gap.
    const quint32 thr = quint32(quint64(request.correctGapsAfterSecs) * quint64(rate));
    const double g = request.gapCorrectionValue;
    // A factor of 0 is taken as 1, since the loop below computes i % step.
    const quint32 step = std::max<quint32>(request.downsamplingFactor, 1);
    // The comparison is signed and 64 bits wide, so a negative difference is no gap instead of
    // wrapping to a huge distance.
    auto exceeds = [thr](qint64 difference) { return difference > qint64(thr); };

    // Spare points continue the line to the first sample outside the view.
    // Whether one exists is a flag of its own: a genuine spare point may lie
    // at (0, 0).
    bool hasLeftSpare = false;
    bool hasRightSpare = false;
    // Sample numbers of the spare points. Without one they stay 0, and the gap tests rely on that:
    // on the left the distance is then measured from sample 0, on the right R == 0 itself counts
    // as a gap.
    qint64 L = 0;
    qint64 R = 0;
    double leftSpareValue = 0;
    double rightSpareValue = 0;
    if (left > first) {
        bool exact = false;
        bool inexact = false;
        quint32 found = 0;
        const quint32 at = quint32(std::min<qint64>(left - 1, kWholeTrackEnd));
        track->requestData(at, at);
        // exact says that the sample at the requested number was found, inexact that found holds
        // the number of the one used instead. If neither is set there is no spare point, and the
        // value is ignored.
        const double value = track->getScalarSample(at, &exact, &inexact, kWholeTrackEnd, Track::Left, &found);
        track->releaseData(at, at);
        if (exact || inexact) {
            L = exact ? at : found;
            leftSpareValue = value;
            hasLeftSpare = true;
        }
    }
    // Mirror of the left side: the search begins one sample past the view's right edge.
    if (right < last) {
        bool exact = false;
        bool inexact = false;
        quint32 found = 0;
        const quint32 at = quint32(std::clamp<qint64>(right + 1, 0, kWholeTrackEnd));
        track->requestData(at, at);
        const double value = track->getScalarSample(at, &exact, &inexact, kWholeTrackEnd, Track::Right, &found);
        track->releaseData(at, at);
        if (exact || inexact) {
            R = exact ? at : found;
            rightSpareValue = value;
            hasRightSpare = true;
        }
    }

    // One pass over the samples with the full-resolution neighbours at hand:
    // sample i is looked at once sample i + 1 is known.
    ScalarCursor cursor(track, quint32(readFrom), quint32(readTo));
    QList<QPointF> body;
    QPointF leftSpare;
    QPointF rightSpare;
    quint32 curS = 0;
    double curY = 0;
    // Overlapping extents do not promise a sample, as the whole view may lie inside a gap. The
    // spare points are given up then too.
    if (!cursor.read(&curS, &curY))
        return PlotLineOutcome::EmptyRange;
    // The spare points can be mapped only after this, as a relative axis counts from this sample:
    // with firstRead 1000, a left spare at 990 gets x = -10.
    X.firstRead = curS;
    if (hasLeftSpare)
        leftSpare = QPointF(X(L), leftSpareValue);
    if (hasRightSpare)
        rightSpare = QPointF(X(R), rightSpareValue);

    // Counts samples read, not sample numbers, so downsampling keeps its ratio across gaps.
    qint64 i = 0;
    bool havePrev = false;
    quint32 prevS = 0;
    for (;;) {
        quint32 nextS = 0;
        double nextY = 0;
        // Reading one sample ahead shows the distance to the next sample, and whether there is
        // one, before the current sample is finished.
        const bool haveNext = cursor.read(&nextS, &nextY);
        // With step 4, the samples 0, 4, 8 and so on are kept. prevS and nextS are still the
        // direct neighbours at full resolution, so the thinning itself is not mistaken for a gap.
        if (i % step == 0) {
            const double x = X(curS);
            if (gaps) {
                if (havePrev) {
                    // Together with the check after the sample, this draws a gap as a flat piece
                    // at g. On an axis of sample numbers, a gap from 100 to 900 puts (101, g) and
                    // (899, g) between the two samples.
                    if (exceeds(qint64(curS) - qint64(prevS)))
                        body.append(QPointF(x - 1, g));
                } else if (exceeds(qint64(curS) - L)) {
                    // The view begins inside a gap, so the real neighbour is replaced by a point
                    // on the left edge, and the line runs at g up to just before the first sample.
                    leftSpare = QPointF(X(left), g);
                    hasLeftSpare = true;
                    body.append(QPointF(x - 1, g));
                }
            }
            body.append(QPointF(x, curY));
            if (gaps) {
                if (!haveNext) {
                    // Nothing follows within the view. With no spare point, or one beyond the
                    // limit, the line falls to g after this sample and stays there up to the
                    // view's right edge.
                    if (R == 0 || exceeds(R - qint64(curS))) {
                        rightSpare = QPointF(X(right), g);
                        hasRightSpare = true;
                        body.append(QPointF(x + 1, g));
                    }
                } else if (exceeds(qint64(nextS) - qint64(curS))) {
                    body.append(QPointF(x + 1, g));
                }
            }
        }
        if (!haveNext)
            break;
        prevS = curS;
        havePrev = true;
        curS = nextS;
        curY = nextY;
        ++i;
    }

    // The line is drawn in list order, so the left spare point must come first and the right one
    // last.
    points->reserve(body.size() + 2);
    if (hasLeftSpare)
        points->append(leftSpare);
    points->append(body);
    if (hasRightSpare)
        points->append(rightSpare);
    return PlotLineOutcome::Points;
}

// All series of one request get the same number, and a larger number means a newer request.
// Objects already deleted are skipped. Call it on the series' own thread, before the reading
// starts.
quint64 PlotterBackend::stampSeries(const QList<QPointer<QObject>>& series)
{
    const quint64 stamp = ++nextStamp;
    for (const QPointer<QObject>& object : series) {
        if (object)
            object->setProperty(kStampProperty, stamp);
    }
    return stamp;
}

// Refused, NoDeviceTrack and EmptyRange leave the old points standing. The mutex is passed in, so
// a posted result can bring the one from the shared state and needs no back end.
void PlotterBackend::applyLinePoints(QMutex& lock, const QList<QPointer<QObject>>& series, quint64 stamp,
                                     PlotLineOutcome outcome, const QList<QPointF>& points)
{
    if (outcome != PlotLineOutcome::Points && outcome != PlotLineOutcome::TrackMissing)
        return;
    QMutexLocker locker(&lock);
    // If requests 7 and 8 were made for one series, the points of 7 are dropped even when they
    // arrive last, because 8 > 7. The test is made for each series, so one that only request 7
    // covered is still filled.
    for (const QPointer<QObject>& object : series) {
        if (!object)
            continue;
        // A newer request for this series was made: its points, not these,
        // belong on it.
        if (object->property(kStampProperty).toULongLong() > stamp)
            continue;
        auto* xy = qobject_cast<QXYSeries*>(object.data());
        if (!xy) {
            qDebug() << " invalid line series to upate...";
            continue;
        }
        // replace announces all the points with a single signal, where appending them one by one
        // would emit one for each.
        if (outcome == PlotLineOutcome::TrackMissing)
            xy->clear();
        else
            xy->replace(points);
    }
}

// Reads and fills on the calling thread, which must be the series' own, and returns when the
// points are in place. Its stamp also makes parallel fills begun earlier lose.
void PlotterBackend::updateXY(PlotterBackendParameters* params)
{
    if (!params)
        return;
    const PlotLineRequest request = PlotLineRequest::from(*params);
    const quint64 stamp = stampSeries(request.series);
    QList<QPointF> points;
    const PlotLineOutcome outcome = computeLinePoints(request, &points);
    applyLinePoints(seriesMutex, request.series, stamp, outcome, points);
}

void PlotterBackend::updateXYParallel(PlotterBackendParameters* params)
{
    if (!params)
        return;
    // Everything the task needs is copied here, on the caller's thread; the
    // series are changed only on their own thread, in one replace each.
    PlotLineRequest request = PlotLineRequest::from(*params);
    // Stamped when the call is made, not when the task runs, so the order of calls decides,
    // whatever order the pool finishes in.
    const quint64 stamp = stampSeries(request.series);
    // Belongs to the calling thread, whose event loop therefore runs the posted result. That must
    // be the series' thread, and without a running event loop the result is not delivered.
    auto* relay = new QObject();
    beginCompute();
    std::shared_ptr<FillState> state = fillState;
    // this is captured without ownership; the count taken by beginCompute is what keeps the back
    // end alive during computeLinePoints.
    QThreadPool::globalInstance()->start([this, request, stamp, relay, state]() {
        auto points = std::make_shared<QList<QPointF>>();
        const PlotLineOutcome outcome = computeLinePoints(request, points.get());
        const QList<QPointer<QObject>> series = request.series;
        QMetaObject::invokeMethod(
            relay,
            [state, series, stamp, outcome, points, relay]() {
                applyLinePoints(state->seriesMutex, series, stamp, outcome, *points);
                // Counted down whether the points were applied or dropped, as pendingParallelFills
                // would otherwise not return to 0.
                --state->pending;
                delete relay;
            },
            Qt::QueuedConnection);
        endCompute();
    });
}

// ---- 3D scatter ------------------------------------------------------------------

void PlotterBackend::updateXYZ(PlotterBackendParameters* params)
{
    if (!checkParams(params))
        return;
    if (!params->series3D) {
        qDebug() << "invalid series passed to plotterbackend update, abort";
        return;
    }
    const quint64 measurementId = params->getMeasurementId();
    const quint64 serial = params->getDeviceId();
    Measurement* measurement = hostMeasurement(measurementId, hex(measurementId));
    if (!measurement)
        return;
    auto* proxy = new QScatterDataProxy();
    // The empty proxy goes in before the tracks are checked, so a missing track leaves an empty
    // plot instead of the old points. The series takes ownership of the proxy and deletes the one
    // it had.
    params->series3D->setDataProxy(proxy);
    TrackList* list = measurementcontroller->getTrackList(measurementId, serial);
    if (!list || !list->containsTrack(int(params->trackXId)) || !list->containsTrack(int(params->trackYId))
        || !list->containsTrack(int(params->trackZId))) {
        qDebug().noquote() << "Measurement " + hex(measurementId) + " has not all required tracks for updateXYZ.";
        return;
    }
    QPair<QList<quint32>, QList<double>> columns[3];
    const quint32 ids[3] = {params->trackXId, params->trackYId, params->trackZId};
    for (int c = 0; c < 3; ++c) {
        Track* track = list->getTrackById(quint16(ids[c]));
        if (!track)
            return;
        // The whole track is read here; the request's range limits play no part in the scatter
        // plot.
        track->requestData(0, kWholeTrackEnd);
        columns[c] = track->getScalarSamplePairs(0, kWholeTrackEnd);
        track->releaseData(0, kWholeTrackEnd);
        const int count = std::min(columns[c].first.size(), columns[c].second.size());
        columns[c].first = columns[c].first.mid(0, count);
        columns[c].second = columns[c].second.mid(0, count);
    }
    // Paired by sample number: tracks that start at different samples still
    // put the values of one instant into one point.
    auto* items = new QScatterDataArray();
    // A point needs a sample from all three tracks, so the shortest column limits their number.
    items->reserve(std::min({columns[0].first.size(), columns[1].first.size(), columns[2].first.size()}));
    int iy = 0;
    int iz = 0;
    // A merge that needs ascending sample numbers in each column, since iy and iz only move
    // forward. With x samples at 1, 2, 3, y at 2, 3 and z at 3, 4, only sample 3 becomes a point.
    for (int ix = 0; ix < columns[0].first.size(); ++ix) {
        const quint32 s = columns[0].first.at(ix);
        while (iy < columns[1].first.size() && columns[1].first.at(iy) < s)
            ++iy;
        while (iz < columns[2].first.size() && columns[2].first.at(iz) < s)
            ++iz;
        // Once y or z is used up, no later x sample can find a partner.
        if (iy >= columns[1].first.size() || iz >= columns[2].first.size())
            break;
        if (columns[1].first.at(iy) != s || columns[2].first.at(iz) != s)
            continue;
        items->append(QScatterDataItem(QVector3D(float(columns[0].second.at(ix)), float(columns[1].second.at(iy)),
                                                 float(columns[2].second.at(iz)))));
    }
    // Hands the array over to the proxy, which owns it from here on.
    proxy->resetArray(items);
}

// ---- pie -------------------------------------------------------------------------

void PlotterBackend::updatePieSeries(PlotterBackendParameters* params)
{
    if (!checkParams(params))
        return;
    if (!params->seriesPie) {
        qDebug() << "invalid series passed to plotterbackend update, abort";
        return;
    }
    const quint64 measurementId = params->getMeasurementId();
    const quint64 serial = params->getDeviceId();
    Measurement* measurement = hostMeasurement(measurementId, hex(measurementId));
    if (!measurement)
        return;
    if (!measurement->hasDeviceTrack(hex(serial), int(params->trackId))) {
        qDebug().noquote() << "Track " + hex(params->trackId) + " not found from Device " + hex(serial)
                                  + " in plotter backend, abort.";
        return;
    }
    TrackList* list = measurementcontroller->getTrackList(measurementId, serial);
    if (!list)
        return;
    // Locked by hand, so each way out from here on must unlock; a new early return would need its
    // own unlock.
    list->lock();
    Track* track = list->getTrackById(quint16(params->trackId));
    if (!track) {
        qDebug().noquote() << " Track " + hex(params->trackId) + " not found in tracklist in PlotterBackend update.";
        {
            QMutexLocker locker(&seriesMutex);
            params->seriesPie->clear();
        }
        list->unlock();
        return;
    }
    qint64 left = params->rangeLeft;
    qint64 right = params->rangeRight;
    if (left == 0 && right == 0) {
        left = track->getMinSampleNumber();
        right = track->getMaxSampleNumber();
    }
    QPair<QList<quint32>, QList<QVariantMap>> samples;
    // A view that ends before sample 0 reads nothing, as a negative right edge would turn into a
    // huge number in the cast. The pie is then simply emptied below.
    if (right >= 0) {
        const quint32 from = quint32(std::max<qint64>(left, 0));
        const quint32 to = quint32(std::min<qint64>(right, kWholeTrackEnd));
        track->requestData(from, to);
        samples = track->getVariantMapSamplePairs(from, to);
        track->releaseData(from, to);
    }
    // The samples are held in local lists by now, so the track list is free again before the
    // series is locked.
    list->unlock();
    {
        QMutexLocker locker(&seriesMutex);
        params->seriesPie->clear();
        // Each slice goes in at the front, which reverses the order: keys a, b, c end up as c, b,
        // a, and the slices of a later sample stand before those of an earlier one.
        for (const QVariantMap& map : samples.second) {
            // A map keeps its keys in ascending order.
            for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                params->seriesPie->insert(0, new QPieSlice(it.key(), it.value().toDouble()));
        }
    }
    // Emitted after the mutex is released, so a directly connected slot may take it. The early
    // returns, a missing track included, do not emit it.
    emit pieSeriesUpdateComplete();
}

// ---- bar sets --------------------------------------------------------------------

PlotterBackend::TrackLookup PlotterBackend::useTrack(const QString& measurementIdStr, const QString& deviceIdStr,
                                                     uint trackId, const std::function<void(Track*)>& use)
{
    // Runs use while the list is locked and the whole track requested, so use has to copy out what
    // it wants to keep. Invalid means the ids led to no track list, Missing that the list lacks
    // the track; use is called in neither case.
    const quint64 serial = Helper::quint64FromHexString(deviceIdStr);
    if (serial == 0) {
        qDebug() << "invalid device id, abort";
        return TrackLookup::Invalid;
    }
    const quint64 measurementId = Helper::quint64FromHexString(measurementIdStr);
    if (!hostMeasurement(measurementId, measurementIdStr))
        return TrackLookup::Invalid;
    TrackList* list = measurementcontroller->getTrackList(measurementId, serial);
    if (!list)
        return TrackLookup::Invalid;
    list->lock();
    Track* track = list->getTrackById(quint16(trackId));
    if (!track) {
        qDebug().noquote() << " Track " + hex(trackId) + " not found in tracklist in PlotterBackend update.";
        list->unlock();
        return TrackLookup::Missing;
    }
    track->requestData(0, kWholeTrackEnd);
    use(track);
    track->releaseData(0, kWholeTrackEnd);
    list->unlock();
    return TrackLookup::Used;
}

// Returns false only if the ids led to no track list. A missing track gives true with trackMissing
// set, so that the caller empties the bar set instead of leaving it alone.
bool PlotterBackend::readBarValues(const QString& measurementIdStr, const QString& deviceIdStr, uint trackId,
                                   QList<double>* values, bool* trackMissing)
{
    const TrackLookup found = useTrack(measurementIdStr, deviceIdStr, trackId, [values](Track* track) {
        *values = track->getScalarSamplePairs(0, kWholeTrackEnd).second;
    });
    *trackMissing = found == TrackLookup::Missing;
    return found != TrackLookup::Invalid;
}

void PlotterBackend::applyBarValues(QMutex& lock, QBarSet* barSet, bool trackMissing, const QList<double>& values)
{
    QMutexLocker locker(&lock);
    if (trackMissing) {
        barSet->remove(0, barSet->count());
        return;
    }
    // Signals are held back during the swap, so one valuesAdded for the whole set replaces one
    // signal for each value.
    const bool blocked = barSet->blockSignals(true);
    barSet->remove(0, barSet->count());
    // Sample numbers rise by at least one per sample: each value lands at
    // the end, in sample order.
    for (double value : values)
        barSet->append(value);
    // Puts back the earlier state and not plain false, so blocking set up by a caller stays in
    // force, for the signal below as well.
    barSet->blockSignals(blocked);
    emit barSet->valuesAdded(0, values.size());
}

void PlotterBackend::updateBarSet(QBarSet* barSet, QString measurementIdStr, QString deviceIdStr, uint trackId)
{
    qDebug().noquote() << " update bar set " + QString::number(quintptr(barSet), 16) + " Measurement: "
                              + measurementIdStr + " Device: " + deviceIdStr + " track: " + QString::number(trackId);
    if (Helper::quint64FromHexString(deviceIdStr) == 0) {
        qDebug() << "invalid device id, abort";
        return;
    }
    if (!barSet) {
        qDebug() << "invalid series passed to plotterbackend updateBarSet, abort";
        return;
    }
    QList<double> values;
    bool trackMissing = false;
    if (!readBarValues(measurementIdStr, deviceIdStr, trackId, &values, &trackMissing))
        return;
    const QList<QPointer<QObject>> series{QPointer<QObject>(barSet)};
    // The returned number is not needed: a parallel fill started earlier finds the higher stamp
    // and drops its values.
    stampSeries(series);
    applyBarValues(seriesMutex, barSet, trackMissing, values);
}

void PlotterBackend::updateBarSetParallel(QBarSet* barSet, QString measurementIdStr, QString deviceIdStr, uint trackId)
{
    qDebug().noquote() << " update bar set " + QString::number(quintptr(barSet), 16) + " Measurement: "
                              + measurementIdStr + " Device: " + deviceIdStr + " track: " + QString::number(trackId);
    if (Helper::quint64FromHexString(deviceIdStr) == 0) {
        qDebug() << "invalid device id, abort";
        return;
    }
    if (!barSet) {
        qDebug() << "invalid series passed to plotterbackend updateBarSet, abort";
        return;
    }
    // Becomes null when the bar set is deleted, which the posted result checks before it uses the
    // pointer.
    const QPointer<QObject> target(barSet);
    const quint64 stamp = stampSeries({target});
    auto* relay = new QObject();
    beginCompute();
    std::shared_ptr<FillState> state = fillState;
    // The id strings are captured by value, as the task may outlive the call that passed them in.
    QThreadPool::globalInstance()->start([this, target, stamp, relay, state, measurementIdStr, deviceIdStr, trackId]() {
        auto values = std::make_shared<QList<double>>();
        bool trackMissing = false;
        const bool ok = readBarValues(measurementIdStr, deviceIdStr, trackId, values.get(), &trackMissing);
        QMetaObject::invokeMethod(
            relay,
            [state, target, stamp, relay, values, trackMissing, ok]() {
                // Values are applied only if the ids led to a track list, the bar set still exists
                // and no newer request has stamped it. The cast is valid because target was made
                // from a QBarSet pointer.
                if (ok && target && target->property(kStampProperty).toULongLong() <= stamp)
                    applyBarValues(state->seriesMutex, static_cast<QBarSet*>(target.data()), trackMissing, *values);
                --state->pending;
                delete relay;
            },
            Qt::QueuedConnection);
        endCompute();
    });
}

// Reads on the calling thread and returns the sample numbers in the track's order. The list is
// empty when the lookup fails or the track is missing.
QVariantList PlotterBackend::getBarSeriesXAxis(QString measurementIdStr, QString deviceIdStr, uint trackId)
{
    qDebug().noquote() << " update bar series x-axis for measurement: " + measurementIdStr + " Device: " + deviceIdStr
                              + " track: " + QString::number(trackId);
    QVariantList result;
    useTrack(measurementIdStr, deviceIdStr, trackId, [&result](Track* track) {
        for (quint32 number : track->getSampleNumbers())
            result.append(QVariant::fromValue<uint>(number));
    });
    return result;
}

// ---- external-plotter feed ---------------------------------------------------------

void PlotterBackend::startUpdateExternalPlottersQml(QString measurementIdStr, uint interval)
{
    // The timer and the id it serves belong to the back end's thread.
    QMetaObject::invokeMethod(
        this,
        [this, measurementIdStr, interval]() {
            // A second start while the timer runs switches to the new measurement and begins the
            // interval again.
            measurementIdString = measurementIdStr;
            // The timer is still missing here when no worker thread was registered, since then no
            // started signal has called init.
            if (!externalPlotterUpdateTimer)
                init();
            externalPlotterUpdateTimer->setInterval(int(interval));
            externalPlotterUpdateTimer->start();
        },
        Qt::QueuedConnection);
}

// Queued like the start, so a stop called after a start from the same thread also takes effect
// after it. Without a timer it does nothing.
void PlotterBackend::stopUpdateExternalPlotters()
{
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (externalPlotterUpdateTimer)
                externalPlotterUpdateTimer->stop();
        },
        Qt::QueuedConnection);
}

void PlotterBackend::updateExternalPlotters()
{
    // The sample number 0 asks for the newest sample, so each tick sends the latest values.
    updateExternalPlottersQml(measurementIdString, 0);
}

void PlotterBackend::updateExternalPlottersQml(QString measurementIdStr, uint sampleNumber)
{
    const quint64 measurementId = Helper::quint64FromHexString(measurementIdStr);
    // Looked up directly and not through hostMeasurement, which would log a line on every timer
    // tick while the measurement is absent.
    Measurement* measurement = measurementcontroller ? measurementcontroller->getMeasurementOnHostById(measurementId)
                                                     : nullptr;
    if (!measurement)
        return;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        TrackList* list = measurement->getTrackList(serial);
        if (!list)
            continue;
        for (Track* track : list->getAllTracks()) {
            if (!track || track->getType() != Vector)
                continue;
            // The first vector track met fixes the number for all others.
            if (sampleNumber == 0)
                sampleNumber = track->getMaxSampleNumber();
            bool exact = false;
            bool inexact = false;
            track->requestData(sampleNumber, sampleNumber);
            // Neither flag is evaluated afterwards, so a signal goes out for each vector track,
            // whether or not it has a sample at exactly this number.
            const QList<double> values =
                track->getVectorSample(sampleNumber, &exact, &inexact, kWholeTrackEnd, QList<double>());
            track->releaseData(sampleNumber, sampleNumber);
            emit vectorSample(serial, uint(track->getTrackId()), sampleNumber, values);
        }
    }
}
