#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QtCharts/QBarSet>
#include <QtCharts/QPieSeries>
#include <QtDataVisualization/QScatter3DSeries>

#include <atomic>
#include <functional>
#include <memory>

class Measurement;
class MeasurementController;
class Track;
class QThread;
class QTimer;

// One plot request as the screens fill it in: the series to fill, where the
// samples come from, the sample range and the axis and gap options. The
// screens get one from the back end's getParams(); the declarative engine
// owns it and collects it once no script holds it any more.
class PlotterBackendParameters : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList series2D MEMBER series2D)
    Q_PROPERTY(QtCharts::QPieSeries* seriesPie MEMBER seriesPie)
    Q_PROPERTY(QtDataVisualization::QScatter3DSeries* series3D MEMBER series3D)
    Q_PROPERTY(QString MeasurementIdStr MEMBER MeasurementIdStr)
    Q_PROPERTY(QString DeviceIdStr MEMBER DeviceIdStr)
    Q_PROPERTY(quint32 trackId MEMBER trackId)
    Q_PROPERTY(quint32 trackXId MEMBER trackXId)
    Q_PROPERTY(quint32 trackYId MEMBER trackYId)
    Q_PROPERTY(quint32 trackZId MEMBER trackZId)
    Q_PROPERTY(bool xAxisTimeFormat MEMBER xAxisTimeFormat)
    Q_PROPERTY(qint32 rangeLeft MEMBER rangeLeft)
    Q_PROPERTY(qint32 rangeRight MEMBER rangeRight)
    Q_PROPERTY(bool xAxisRelative MEMBER xAxisRelative)
    Q_PROPERTY(quint32 correctGapsAfterSecs MEMBER correctGapsAfterSecs)
    Q_PROPERTY(double gapCorrectionValue MEMBER gapCorrectionValue)
    Q_PROPERTY(quint32 downsamplingFactor READ getDownsamplingFactor WRITE setDownsamplingFactor)
public:
    Q_INVOKABLE explicit PlotterBackendParameters(QObject* parent = nullptr);
    ~PlotterBackendParameters() override;

    quint64 getMeasurementId() const;
    quint64 getDeviceId() const;
    quint32 getDownsamplingFactor() const { return downsamplingFactor; }
    // 0 means "every sample" as 1 does.
    void setDownsamplingFactor(quint32 factor) { downsamplingFactor = factor == 0 ? 1 : factor; }

    // Request objects alive in this process (the engine collects those it owns).
    static int liveCount();

    QVariantList series2D;
    QtCharts::QPieSeries* seriesPie = nullptr;
    QtDataVisualization::QScatter3DSeries* series3D = nullptr;
    QString MeasurementIdStr;
    QString DeviceIdStr;
    quint32 trackId = 0;
    quint32 trackXId = 0;
    quint32 trackYId = 0;
    quint32 trackZId = 0;
    bool xAxisTimeFormat = false;
    qint32 rangeLeft = 0;
    qint32 rangeRight = 0;
    bool xAxisRelative = false;
    quint32 correctGapsAfterSecs = 0;
    double gapCorrectionValue = 0;

private:
    quint32 downsamplingFactor = 1;
    static std::atomic<int> live;
};

// What a line-series fill needs, taken from a request on the caller's
// thread, so that a pool task never reads an object the engine may collect.
struct PlotLineRequest
{
    QList<QPointer<QObject>> series;
    quint64 measurementId = 0;
    quint64 deviceSerial = 0;
    quint32 trackId = 0;
    bool xAxisTimeFormat = false;
    qint32 rangeLeft = 0;
    qint32 rangeRight = 0;
    bool xAxisRelative = false;
    quint32 correctGapsAfterSecs = 0;
    double gapCorrectionValue = 0;
    quint32 downsamplingFactor = 1;

    static PlotLineRequest from(const PlotterBackendParameters& params);
};

// The outcome of computing one line request.
enum class PlotLineOutcome {
    Refused,       // invalid request or measurement absent: series untouched
    NoDeviceTrack, // the device lacks the track: series untouched, silent
    TrackMissing,  // listed but not in the track list: series cleared
    EmptyRange,    // no samples in the range: series untouched
    Points,        // points to show
};

// Fills the chart series of the plot screens from stored tracks and feeds
// the latest vector samples of a measurement to outside listeners.
class PlotterBackend : public QObject
{
    Q_OBJECT
public:
    // How a plot screen is laid out and refreshed.
    enum PlotterTypes {
        KLineSeriesType = 1,
        KVideoPlotterType = 2,
        KScatter3DType = 3,
        K3DScene = 4,
        KPieChart = 5,
        KBarSet = 6,
        KAreaSeries = 7,
    };
    Q_ENUM(PlotterTypes)

    // The plot screens; the catalogue says which file each opens.
    enum AvailablePlotters {
        KDummyPlot = 0,
        KxyzAccLineSeries = 1,
        KxyzGyrLineSeries = 2,
        KxyzMagLineSeries = 3,
        KorientationQueltot6axis = 4,
        KorientationQueltot9axis = 5,
        KxyzMagScatter3D = 6,
        KaccXYZrotationEarthReference = 7,
        KmagXYZrotationEarthReference = 8,
        KmaxAvailablePlotters = 9,
        KBallDetection = 10,
        KVideoPlotter = 11,
        KAirPressureSeries = 12,
        KOrientationProjection = 13,
        KlegPlot6axis = 14,
        KBallContact3D = 15,
        KTemperature = 16,
        KSpeedEstimation = 17,
        KBallDetectionUnified = 18,
        KxyzAccLineSeriesEarthRef = 19,
        KTagPieChart = 20,
        KGctBarPlot = 21,
        KGonioMetry = 22,
        KOrientationDSPMadgwick = 23,
        KGonioLineSeries = 24,
        KAbsoluteAngleLineSeries = 25,
        KorientationQueltot_MPU_MAD = 26,
        KorientationQueltot_MPU_MAH = 27,
        KStrideLength = 28,
        KOrientationDSPMahony = 29,
    };
    Q_ENUM(AvailablePlotters)

    explicit PlotterBackend(MeasurementController* measurementcontroller, QObject* parent = nullptr);
    ~PlotterBackend() override;

    // Names the thread, starts the feed timer with it and moves there.
    void registerWorkerThread(QThread* thread, const QString& name);

    // The points of one line request, read and computed on the calling
    // thread; touches no series. Public for the benchmark and the tests.
    PlotLineOutcome computeLinePoints(const PlotLineRequest& request, QList<QPointF>* points) const;

    // Pool tasks not yet finished (their results may still be on the way).
    int pendingParallelFills() const;

public slots:
    PlotterBackendParameters* getParams();
    void updateXY(PlotterBackendParameters* params);
    void updateXYParallel(PlotterBackendParameters* params);
    void updateXYZ(PlotterBackendParameters* params);
    void updatePieSeries(PlotterBackendParameters* params);
    void updateBarSet(QtCharts::QBarSet* barSet, QString measurementIdStr, QString deviceIdStr, uint trackId);
    void updateBarSetParallel(QtCharts::QBarSet* barSet, QString measurementIdStr, QString deviceIdStr, uint trackId);
    QVariantList getBarSeriesXAxis(QString measurementIdStr, QString deviceIdStr, uint trackId);
    void startUpdateExternalPlottersQml(QString measurementIdStr, uint interval);
    void stopUpdateExternalPlotters();
    void updateExternalPlottersQml(QString measurementIdStr, uint sampleNumber);
    void updateExternalPlotters();
    void init();

signals:
    void pieSeriesUpdateComplete();
    void vectorSample(qulonglong deviceSerial, uint trackId, uint sampleNumber, QList<double> data);

private:
    bool checkParams(const PlotterBackendParameters* params) const;
    // The host measurement of that id; null, with the line the screens'
    // log readers know, when there is none (`shownId` as the caller named it).
    Measurement* hostMeasurement(quint64 measurementId, const QString& shownId) const;
    // Numbers a request for each of its series; the newest number wins.
    quint64 stampSeries(const QList<QPointer<QObject>>& series);
    struct FillState;
    static void applyLinePoints(QMutex& lock, const QList<QPointer<QObject>>& series, quint64 stamp,
                                PlotLineOutcome outcome, const QList<QPointF>& points);
    bool readBarValues(const QString& measurementIdStr, const QString& deviceIdStr, uint trackId, QList<double>* values,
                       bool* trackMissing);
    // The track the screens name by measurement, device and track id, with
    // its list locked and its data requested while `use` reads it.
    enum class TrackLookup { Invalid, Missing, Used };
    TrackLookup useTrack(const QString& measurementIdStr, const QString& deviceIdStr, uint trackId,
                         const std::function<void(Track*)>& use);
    static void applyBarValues(QMutex& lock, QtCharts::QBarSet* barSet, bool trackMissing, const QList<double>& values);
    // Pool tasks end before the back end goes; results still on their way
    // to a series' thread hold the state they need themselves.
    void beginCompute();
    void endCompute();

    MeasurementController* measurementcontroller = nullptr;
    std::shared_ptr<FillState> fillState;
    QMutex& seriesMutex;
    QThread* workerThread = nullptr;
    QTimer* externalPlotterUpdateTimer = nullptr;
    QString measurementIdString;
    std::atomic<quint64> nextStamp{0};
};
