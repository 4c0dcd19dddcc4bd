/*
 * Writes up to four kinds of file for a MERLA kit: raw, 2 s, 60 s and daily report, plus a
 * separate statistics table over the measurement's kits. ExportAllTracks sets the member "type"
 * and the lookup tolerance before each kind, and exportKind then selects the tracks and drives the
 * base class's row engine. The overridden names, folders, first sample number and extra columns
 * depend on "type", so it must be right before a file is opened. setKit has to come before
 * ExportAllTracks, and setExportDateTime before anything that builds a folder name.
 */
#include "Datalayer/Exporters/MerlaExporter.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

// The fallback replaces only a setting that is not stored; a stored false or 0 is kept.
QVariant setting(const QString& key, const QVariant& fallback)
{
    const QVariant value = QueltoHelper::getInstance()->getSetting(key);
    return value.isValid() ? value : fallback;
}

// The text stream's default notation: shortest form, six significant digits.
QString shortNumber(double value)
{
    return QString::number(value, 'g', 6);
}

// The lists ending in WithSamples are applied through RemoveTrackFromBlackListIfExists, those
// ending in Present after a plain findTrack check. Moving an id from one kind to the other changes
// the condition under which its column appears.
const QList<Track::TrackIDs> kRawWithSamples{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
                                             Track::MPU9250_ACC_Z_RAW};
const QList<Track::TrackIDs> kRawHipWithSamples{Track::BLE_HEARTRATE, Track::BLE_RR_INTERVAL,
                                                Track::DSP_MERLA_HR_VARIABILITY};
const QList<Track::TrackIDs> k2sWithSamples{Track::MS5637_PRESS,
                                            Track::MS5637_TEMP,
                                            Track::MS5637_PRESS_FILT,
                                            Track::BLE_RR_INTERVAL,
                                            Track::DSP_MERLA_COUNTS_X,
                                            Track::DSP_MERLA_COUNTS_Y,
                                            Track::DSP_MERLA_COUNTS_Z,
                                            Track::DSP_MERLA_STEPS,
                                            Track::DSP_MERLA_HR_ZONES,
                                            Track::DSP_MERLA_COUNTS_X_TARGET,
                                            Track::DSP_MERLA_COUNTS_Y_TARGET,
                                            Track::DSP_MERLA_COUNTS_Z_TARGET,
                                            Track::DSP_MERLA_STEPS_TARGET,
                                            Track::DSP_MERLA_HR_VARIABILITY,
                                            Track::DSP_ABOVE_SEA_LEVEL,
                                            Track::DSP_MERLA_HEIGHTDIFF,
                                            Track::DSP_MERLA_WALKED_INCLINATION,
                                            Track::DSP_MERLA_WALKED_DECLINATION};
const QList<Track::TrackIDs> k2sPresent{
    Track::DSP_MERLA_HEARTRATE_AVG_2s, Track::DSP_MERLA_HEARTRATE_RELATIVE_HR, Track::DSP_MERLA_SPEED,
    Track::DSP_MERLA_COUNTS_BACKPACK,  Track::DSP_MERLA_DISTANCE_PER_2S,       Track::DSP_MERLA_STEPS_AVG};
const QList<Track::TrackIDs> k60sPresent{Track::DSP_MERLA_CLASS_60s, Track::DSP_MERLA_PAEE_AC_DEP,
                                         Track::DSP_MERLA_60S_STAT, Track::DSP_MERLA_TOTAL_EE};

} // namespace

// The base constructor has already run, so the width and decimals set here replace its values. The
// four file switches are read once; a setting changed later reaches only exporters created after
// it.
MerlaExporter::MerlaExporter(QObject* parent, Measurement* measurementToExport)
    : Exporter(parent, measurementToExport)
{
    exportFieldWidth = 50;
    decimalPlaces = 3;
    export64HzRawData = setting(QStringLiteral("MERLA/export64HzRawData"), false).toBool();
    export2sRawData = setting(QStringLiteral("MERLA/export2sRawData"), true).toBool();
    export60sData = setting(QStringLiteral("MERLA/export60sData"), true).toBool();
    exportDailyReport = setting(QStringLiteral("MERLA/exportDailyReport"), true).toBool();
}

// A kit of another class is stored as null, which makes ExportAllTracks refuse to write.
void MerlaExporter::setKit(Kit* kitToExport)
{
    kit = qobject_cast<MerlaKit*>(kitToExport);
    kitFileName = kit ? kit->getName() : QString();
    if (!kit || !measurementToExport)
        return;
    // Kits of one measurement can share a name, and their files would then replace each other in
    // the same folder. Such a kit gets its id in hexadecimal appended: the name "A" with id 31
    // becomes "A_1f".
    for (Kit* other : measurementToExport->getKitList()) {
        auto* merla = qobject_cast<MerlaKit*>(other);
        if (merla && merla != kit && merla->getID() != kit->getID() && merla->getName() == kit->getName()) {
            kitFileName += QStringLiteral("_") + QString::number(kit->getID(), 16);
            // One namesake is enough; going on would append the id again for each further one.
            break;
        }
    }
}

// The time becomes part of the folder name, so exporters of the same measurement that are given
// the same time write below one folder.
void MerlaExporter::setExportDateTime(QDateTime dateTime)
{
    exportDateTime = dateTime;
}

// Runs the enabled kinds in turn and emits exportDone once at the end, after failures too. A
// failed kind does not stop the next, since each call stands before "&& success".
bool MerlaExporter::ExportAllTracks(quint64 hipSerial)
{
    bool success = true;
    if (!kit) {
        // Without a MERLA kit there is nothing this exporter can write.
        qCWarning(quData).noquote() << " MERLA export of device " + QString::number(hipSerial, 16)
                                           + " has no MERLA kit: no file written";
        // Emitted here as well, so that a listener waiting for this device is answered although
        // nothing was written.
        emit exportDone(measurementToExport, hipSerial);
        return false;
    }
    if (export64HzRawData) {
        type = RawData;
        // The tolerances match the row spacing at 64 samples per second: 2 s * 64 = 128 and 60 s *
        // 64 = 3840.
        enforcedSampleTolerance = 128;
        success = ExportRawDataFile(hipSerial);
        // The backpack sensor has a raw file of its own; the other kinds are written for the hip
        // serial alone. A serial of 0 means there is no backpack sensor.
        if (kit->getBpSerial() != 0)
            success = ExportRawDataFile(kit->getBpSerial()) && success;
    }
    if (export2sRawData) {
        type = TwoSecondsFile;
        enforcedSampleTolerance = 128;
        success = Export2sFile(hipSerial) && success;
    }
    if (export60sData) {
        type = MinutesFile;
        enforcedSampleTolerance = 3840;
        success = Export60sFile(hipSerial) && success;
    }
    if (exportDailyReport) {
        type = DailyReportFile;
        enforcedSampleTolerance = 3840;
        success = ExportDailyReportFile(hipSerial) && success;
    }
    if (!export64HzRawData && !export2sRawData && !export60sData && !exportDailyReport) {
        // Nothing was written: that is no successful export.
        qCWarning(quData).noquote() << " MERLA export of device " + QString::number(hipSerial, 16)
                                           + " wrote no file: every file kind is off";
        success = false;
    }
    emit exportDone(measurementToExport, hipSerial);
    return success;
}

// Shared course of the four kinds. "type" must already be set, because it chooses the tracks here
// and the file name and folder while the file is opened.
bool MerlaExporter::exportKind(quint64 DeviceSerial, EXPORT_MODE rowMode, const QString& metaLabel, int step)
{
    mode = rowMode;
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(DeviceSerial) : nullptr;
    if (!list) {
        qCDebug(quData).noquote() << "Measurement to export contains no data";
        return false;
    }
    // Starts from "nothing is exported" and then takes the wanted tracks off the list again. This
    // also clears away the selection left by the kind written before.
    addAllTracksToBlackList(DeviceSerial);
    switch (type) {
    case RawData:
        for (Track::TrackIDs id : kRawWithSamples)
            RemoveTrackFromBlackListIfExists(list, quint16(id));
        // Heart rate tracks go into the hip sensor's raw file only, so the backpack file has just
        // the acceleration columns.
        if (kit && DeviceSerial == kit->getHipSerial()) {
            for (Track::TrackIDs id : kRawHipWithSamples)
                RemoveTrackFromBlackListIfExists(list, quint16(id));
        }
        break;
    case TwoSecondsFile: {
        for (Track::TrackIDs id : k2sWithSamples)
            RemoveTrackFromBlackListIfExists(list, quint16(id));
        QList<Track::TrackIDs> present = k2sPresent;
        // Unlike the file switches, this setting is read for each 2 s file; without a stored value
        // the class column is left out.
        if (setting(QStringLiteral("MERLA/export2sClass"), false).toBool())
            present.append(Track::DSP_MERLA_CLASS_2s);
        for (Track::TrackIDs id : present) {
            // Only tracks the device really has are taken off the blacklist.
            if (list->findTrack(quint16(id)))
                removeOneBlacklistedTrack(quint32(id));
        }
        break;
    }
    case MinutesFile:
        for (Track::TrackIDs id : k60sPresent) {
            if (list->findTrack(quint16(id)))
                removeOneBlacklistedTrack(quint32(id));
        }
        break;
    case DailyReportFile:
        if (list->findTrack(quint16(Track::DSP_MERLA_DAILY_STAT)))
            removeOneBlacklistedTrack(quint32(Track::DSP_MERLA_DAILY_STAT));
        break;
    }
    // Track id 0 stands for a file of the whole device, so getExportFileName adds no track name.
    if (!openTextStream(DeviceSerial, 0))
        return false;
    ExportMetaData(DeviceSerial, metaLabel);
    // A step of 0, as the daily report passes, leaves the row increase as it stands. The largest
    // step used, 3840, fits the 16-bit field.
    if (step > 0)
        sampleNumberIncreasePerRow = quint16(step);
    ExportData(DeviceSerial);
    // The file counts as written only once it is committed, so this result decides the success of
    // the whole kind.
    return closeTextStream();
}

// Sparse mode with step 1, in contrast to the fixed grid of the 2 s and 60 s files.
bool MerlaExporter::ExportRawDataFile(quint64 DeviceSerial)
{
    return exportKind(DeviceSerial, EXPORT_SPARSE, QStringLiteral("Raw Data File"), 1);
}

// One row per 128 sample numbers, which is 2 s at 64 samples per second.
bool MerlaExporter::Export2sFile(quint64 DeviceSerial)
{
    return exportKind(DeviceSerial, EXPORT_NON_SPARSE, QStringLiteral("2s File"), 128);
}

// One row per 3840 sample numbers, which is 60 s at 64 samples per second and spans 30 rows of the
// 2 s file.
bool MerlaExporter::Export60sFile(quint64 DeviceSerial)
{
    return exportKind(DeviceSerial, EXPORT_NON_SPARSE, QStringLiteral("60s File"), 3840);
}

bool MerlaExporter::ExportDailyReportFile(quint64 DeviceSerial)
{
    return exportKind(DeviceSerial, EXPORT_SPARSE, QStringLiteral("Daily Statistics File"), 0);
}

// The base class's maximum is kept and only its minimum replaced. The 2 s and 60 s files start one
// full step in, at 128 and 3840, so their grid lies on whole multiples of the step wherever the
// first sample is; the other kinds start at 0.
void MerlaExporter::findMinMaxSampleNumber(quint32 trackNumber)
{
    Exporter::findMinMaxSampleNumber(trackNumber);
    minSampleNumber = type == TwoSecondsFile ? 128u : type == MinutesFile ? 3840u : 0u;
}

// Must stay in step with outputAdditionalColumnValues: same file kind, same number of cells, same
// order.
void MerlaExporter::outputAdditionalColumnHeaders()
{
    if (type != DailyReportFile)
        return;
    write(QStringLiteral("Measurement Name ") + separator);
    write(QStringLiteral("Subject Name ") + separator);
}

// Repeats the measurement and kit name in each daily row, so that rows of several reports can be
// told apart once they are put together.
void MerlaExporter::outputAdditionalColumnValues()
{
    if (type != DailyReportFile)
        return;
    write(measurementToExport->getLabel() + separator);
    write((kit ? kit->getName() : QString()) + separator);
}

// A raw file of the hip sensor ends in "_raw_hip" and one of the backpack sensor in
// "_raw_backpack"; without that part the two would share one name and folder.
QString MerlaExporter::getExportFileName(quint64 DeviceSerial, quint16 trackID)
{
    QString name = measurementToExport->getLabel() + QStringLiteral("_") + measurementToExport->getStartTimeFileName()
                   + QStringLiteral("_") + kitFileName;
    switch (type) {
    case RawData:
        name += QStringLiteral("_raw");
        if (kit && DeviceSerial == kit->getHipSerial())
            name += QStringLiteral("_hip");
        else if (kit && DeviceSerial == kit->getBpSerial())
            name += QStringLiteral("_backpack");
        break;
    case TwoSecondsFile:
        name += QStringLiteral("_2s");
        break;
    case MinutesFile:
        name += QStringLiteral("_60s");
        break;
    case DailyReportFile:
        name += QStringLiteral("_daily");
        break;
    }
    if (trackID != 0)
        name += QStringLiteral("_") + Track::TrackSettingsFromId(Track::TrackIDs(trackID)).VarName;
    return Helper::SanitizeFileName(name);
}

// Common parent of the kind folders and of statistics.csv. The export path itself is not
// sanitized, only the label, which may hold characters that no folder name allows.
QString MerlaExporter::exportBaseDirectory()
{
    const QString stamp = exportDateTime.toString(QueltoHelper::getInstance()->getDateTimeFilenameFormat());
    return QueltoHelper::getInstance()->getExportPath() + QStringLiteral("Export_")
           + Helper::SanitizeFileName(measurementToExport->getLabel()) + QStringLiteral("_") + stamp;
}

QString MerlaExporter::getExportDirectory()
{
    // Indexed by the value of "type", so the order here has to follow the enumerators, and a new
    // file kind needs an entry of its own.
    static const char* const subFolders[] = {"/Raw_64Hz", "/2seconds", "/60seconds", "/DailyReport"};
    return exportBaseDirectory() + QLatin1String(subFolders[int(type)]);
}

// Values of the kit fall back to 0 or an empty text without one. A heart rate map that lacks
// "value" also gives 0, as an invalid variant converts to that.
void MerlaExporter::ExportMetaData(quint64 DeviceSerial, QString label)
{
    Q_UNUSED(DeviceSerial)
    QueltoHelper* helper = QueltoHelper::getInstance();
    const double processed = kit ? kit->getProcessedVersion(ProcessorController::KMerlaProcessor) : 0.0;
    write(helper->nameHostSoftware() + QStringLiteral(" Export: ") + separator + label + kLineEnd);
    write(QStringLiteral("Program Version:") + separator + helper->buildDateHostSoftware() + QStringLiteral(" ")
          + kLineEnd);
    write(QStringLiteral("Processor Version:") + separator + shortNumber(processed) + QStringLiteral(" ") + kLineEnd);
    write(QStringLiteral("Measurement Name:") + separator + measurementToExport->getLabel() + kLineEnd);
    write(QStringLiteral("Start Time:") + separator + zonedTimeCells(measurementToExport->getStartTime()) + kLineEnd);
    write(QStringLiteral("Stop Time:") + separator + zonedTimeCells(measurementToExport->getStopTime()) + kLineEnd);
    write(QStringLiteral("Kit Name:") + separator + (kit ? kit->getName() : QString()) + QStringLiteral(" ")
          + kLineEnd);
    write(QStringLiteral("Resting Heart Rate: [bpm]") + separator
          + shortNumber(kit ? kit->getRestingHR().value(QStringLiteral("value")).toDouble() : 0.0) + kLineEnd);
    write(QStringLiteral("Maximum Heart Rate [bpm]:") + separator
          + shortNumber(kit ? kit->getMaxHR().value(QStringLiteral("value")).toDouble() : 0.0) + kLineEnd);
    write(QStringLiteral("Resting Energy Expenditure [kJ/min]:") + separator + shortNumber(kit ? kit->getREE() : 0.0)
          + kLineEnd);
    // The empty line separates the meta block from the table that ExportData writes next.
    write(kLineEnd);
}

// Covers the MERLA kits of the whole measurement, whichever kit is set, and is not called by
// ExportAllTracks. It answers nothing: a failure shows only in the log.
void MerlaExporter::exportMeasurementStatistics()
{
    // The file belongs to the whole export, not to one file kind.
    const QString folder = exportBaseDirectory();
    const QString path = folder + QStringLiteral("/statistics.csv");
    if (!QueltoHelper::getInstance()->assureDirectoryExists(folder)) {
        qCDebug(quData).noquote() << " Could not create export directory: " + folder;
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so an export that
    // breaks off leaves an earlier statistics file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(quData).noquote() << " Could not open export file: " + path;
        return;
    }
    QTextStream out(&file);
    // Set before the first output, so that names outside ASCII are written as UTF-8 from the
    // start.
    out.setCodec(QTextCodec::codecForName("UTF-8"));
    out << "Measurement Statistics:" << separator << measurementToExport->getLabel() << kLineEnd;
    out << "Start Time:" << separator << zonedTimeCells(measurementToExport->getStartTime()) << kLineEnd;
    out << "Stop Time:" << separator << zonedTimeCells(measurementToExport->getStopTime()) << kLineEnd;
    out << "Kit Name" << separator << "Active Ratio" << separator << "HR to Active Ratio" << separator
        << "Days OK Ratio" << kLineEnd;
    for (Kit* any : measurementToExport->getKitList()) {
        auto* merla = qobject_cast<MerlaKit*>(any);
        if (!merla)
            continue;
        // The statistics are looked up under the hip sensor's serial; a kit without that track
        // gets no row.
        Track* stats = measurementToExport->getDeviceTrack(merla->getHipSerial(), Track::DSP_MERLA_MEASUREMENT_STATS);
        if (!stats)
            continue;
        bool exact = false;
        bool inexact = false;
        const QList<double> values = stats->getVectorSample(1, &exact, &inexact, 0xFFFFFFFFu, QList<double>());
        // The header names three ratios after the kit name, so any other number of values would
        // not fit the columns, and the kit is skipped.
        if (values.size() != 3)
            continue;
        out << merla->getName() << separator << shortNumber(values.at(0)) << separator << shortNumber(values.at(1))
            << separator << shortNumber(values.at(2)) << kLineEnd;
    }
    // The text stream keeps its own buffer, which must reach the file before the commit or the end
    // of the table would be lost.
    out.flush();
    // After a stream error the commit is not even tried, and the temporary file is discarded when
    // "file" goes out of scope.
    if (out.status() != QTextStream::Ok || !file.commit())
        qCWarning(quData).noquote() << " Could not write export file: " + path;
}
