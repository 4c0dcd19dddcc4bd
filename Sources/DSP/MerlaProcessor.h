#pragma once

#include "DSP/KernelProcessor.h"
#include "Datalayer/Track.h"

#include <QList>
#include <QPair>
#include <QString>

class Kit;
class MerlaKit;
class TrackList;

// The processor of the activity-monitoring edition. Per kit it derives, from
// the hip and backpack sensors and the heart-rate belt the hip relays,
// activity counts, steps and heart-rate tracks (and, in later steps, the
// classes, energy, altitude, speed, distance and statistics), writing them
// into the kit's devices' track lists of the input measurement. Kits run on
// the global thread pool, at most four of one processor at a time.
class MerlaProcessor : public KernelProcessor
{
    Q_OBJECT

public:
    // Where the resting-heart-rate estimate that no step uses first saw a
    // candidate value.
    struct RestingHeartRateCandidate
    {
        quint32 sampleNumber = 0;
        quint32 validTime = 0;
    };

    // Activity class of a 2-s epoch or a minute.
    enum MERLAclasses : quint32 {
        MERLA_cl_Inactivity = 0,
        MERLA_cl_LowActivity = 1,
        MERLA_cl_Walking = 2,
        MERLA_cl_MarchWithBackPack = 3,
        MERLA_cl_MaterialHandling = 4,
        MERLA_cl_ModerateActivity = 5,
        MERLA_cl_Running = 6,
        MERLA_cl_Sport = 7,
        MERLA_cl_IntenseActivity = 8,
    };

    MerlaProcessor();
    ~MerlaProcessor() override;

public slots:
    void startProcessing() override;

public:
    QString SetupIdentifier() override;
    QString AppIdentifier() override;
    void startProcessingAllKits(bool forceProcess) override;
    void startProcessKit(bool forceProcess, QString kitIDString) override;
    bool calcVecMagAcc(unsigned long long deviceSerial, Kit* kit) override;

    // `started` (when given) is false for a kit that the run's abort reached
    // before its steps began: nothing of it was touched.
    // The caller sets the kit's state and then counts it down.
    bool processSingleKit(MerlaKit* kit, bool* started = nullptr);
    // The (from, to) sample numbers of the user annotations naming the kit.
    QList<QPair<quint32, quint32>> getKitAnnotations(MerlaKit* kit);
    // The measurement ratios of a hip track list, from its daily statistics.
    void calcKitStats(TrackList* tracks);

    // ---- counts and steps ----------------------------------------------------------
    bool calcCounts(unsigned long long DeviceSerial, Track::TrackIDs source, Track::TrackIDs dest, Kit* kit);
    bool calcSteps(unsigned long long DeviceSerial, Kit* kit);
    void calcCountsBackpack(MerlaKit* kit, bool useTargetValues);
    void calcHipCounts(MerlaKit* kit, bool useTargetValues);
    void calcHipSteps(MerlaKit* kit, bool useTargetValues);
    void fixTargetCounts(unsigned long long deviceSerial, Track::TrackIDs trackID);

    // ---- heart rate ------------------------------------------------------------------
    bool calcHrAverage2s(unsigned long long deviceSerial);
    bool calcInterpolatedHeartrate2s(unsigned long long deviceSerial);
    bool calcRelativeHr(MerlaKit* kit);
    bool calcRestingHeartRateNew(MerlaKit* kit);
    bool calcRestingHeartRate(MerlaKit* kit);
    bool calcHeartRateZones(unsigned long long DeviceSerial, MerlaKit* kit);
    bool calcHeartRateVariability(MerlaKit* kit);

    // ---- altitude, speed and distance -----------------------------------------------
    bool calcFilteredPressure(MerlaKit* kit);
    bool calcAboveSeaLevel(MerlaKit* kit);
    bool calcHeightDifferences(MerlaKit* kit);
    bool calcSpeedAndDistance(MerlaKit* kit);

    // ---- activity classes and energy ------------------------------------------------
    bool calcRestingEnergyExpenditure(MerlaKit* kit);
    bool calcClass2s(MerlaKit* kit);
    bool calcClass60sAndEnergyExpenditure(MerlaKit* kit, unsigned short countsTrackId);
    bool calcMinutesPerActivityClass(MerlaKit* kit);

    // The formulas behind the steps, on plain values.
    struct MinuteResult
    {
        quint32 cls = MERLA_cl_Inactivity;
        double paee = 0.0;
        double total = 0.0;
    };
    static double altitudeFromPressure(double pressure);
    static double speedFromSteps(double stepsPer2s, bool marching, double height);
    static double restingEnergy(double weight, double height, double age, bool male);
    static quint32 class2s(double countsHip, double countsBp, double hrRelative, double stepsPer2s);
    static MinuteResult classifyMinute(const double fractions[9], double averageHrRelative, double countsPerMinute,
                                       quint32 lastClass, quint32 lastLastClass, bool sport, double ree);

    // ---- one-minute, hourly and daily statistics ----------------------------------
    bool calcOneMinuteAverages(MerlaKit* kit, bool useTargetValues);
    bool calcDayChange(unsigned long long DeviceSerial);
    bool calcValidSamplesPerDay(Kit* kit, unsigned long long DeviceSerial, QList<unsigned int>* sampleNumbersDest,
                                Track::TrackIDs destTrackID, Track::TrackIDs sourceTrackID,
                                unsigned char destVectorIndex);
    bool calcDailyStats(MerlaKit* kit);

private:
    enum class KernelKind { Counts, Steps };
    // The chunked kernel run behind calcCounts and calcSteps.
    bool runEpochKernel(KernelKind kind, unsigned long long deviceSerial, Track::TrackIDs source, Track::TrackIDs dest,
                        Kit* kit);
    // Lowers the run's kit count; the kit that brings it to 0 ends the run.
    void countDownKit();
    void progressLog(MerlaKit* kit, const char* text);
    TrackList* hipTrackList(MerlaKit* kit);
    // The last sample number of the measurement's time span; 0 (logged) when
    // the times are invalid or reversed.
    quint64 measurementEnd();
};
