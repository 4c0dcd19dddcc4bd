/*
 * Turns the tracks a measurement holds for one device into CSV files. ExportAllTracks chooses
 * single or separate files by the settings, and each file goes through openTextStream,
 * ExportMetaData, ExportData and closeTextStream. ExportData walks the sample range in chunks: it
 * pins the data, lists the row numbers, writes the rows and releases what is finished. The black
 * list, the tracks to export, the open stream and the row caches are members these steps share, so
 * one object can run one export at a time. Editions override the file name, the meta block or the
 * run itself.
 */
#include "Datalayer/Exporters/Exporter.h"

#include "Datalayer/LockOrder.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QMutex>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>
#include <QThreadPool>
#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

const QString kDashes = QStringLiteral("--------------------------");
// No zone changes its offset twice within this span: equal offsets at both
// ends mean the same offset all through it.
constexpr qint64 kZoneProbeMsecs = 10 * 60 * 1000;
const QString kLineEnd = QStringLiteral("\r\n");
// Sample numbers are 32-bit. The limit is kept in 64 bits so that sums such as start plus chunk
// size are compared with it before they are narrowed.
constexpr quint64 kLastSampleNumber = 0xFFFFFFFFu;

// Guards the factory table. factories() takes no lock itself, so whoever calls it must hold this
// mutex.
QMutex factoryMutex;
QMap<int, Exporter::Factory>& factories()
{
    static QMap<int, Exporter::Factory> table;
    return table;
}

// A stored setting, or the default the start-up writes for it when the
// settings file does not hold the key yet.
QVariant setting(const QString& key, const QVariant& fallback)
{
    const QVariant value = QueltoHelper::getInstance()->getSetting(key);
    return value.isValid() ? value : fallback;
}

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// QString::number(value, 'f', places) by the standard library's exact
// conversion, some ten times faster; false (and the caller asks Qt) where
// the two differ or might: zero (Qt drops the sign of -0), a value exactly
// halfway between two last digits (Qt rounds it away from zero, the library
// to even), very large values and many places.
bool fixedDigits(double value, int places, char* buffer, size_t size, int* length)
{
    if (!std::isfinite(value) || value == 0.0 || std::fabs(value) >= 1e15 || places > 17)
        return false;
    // Halfway at `places` decimals means value * 10^places * 2 is odd; as a
    // binary fraction that can only be an odd multiple of 2^-(places + 1).
    const double scaled = std::ldexp(value, places + 1);
    // Whole and odd means halfway. 0.125 at 2 places scales to 1: Qt writes 0.13, the library
    // 0.12, so Qt is asked. 0.25 at 2 places scales to 2, which is even, and both write 0.25.
    if (scaled == std::trunc(scaled) && scaled * 0.5 != std::trunc(scaled * 0.5))
        return false;
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + size, value, std::chars_format::fixed, places);
    if (result.ec != std::errc())
        return false;
    *length = int(result.ptr - buffer);
    return true;
}

QString fixedText(double value, int places)
{
    // The longest text fixedDigits can produce has 34 characters: sign, 15 digits, point and 17
    // decimals. 64 bytes hold it.
    char buffer[64];
    int length = 0;
    if (fixedDigits(value, places, buffer, sizeof buffer, &length))
        return QString::fromLatin1(buffer, length);
    return QString::number(value, 'f', places);
}

// Zero-padded on the left to the width; a longer number stays whole.
QString zeroPadded(const QString& digits, int width)
{
    // At width 5, "42" becomes "00042" while "123456" is returned as it is.
    return digits.size() >= width ? digits : QString(width - digits.size(), QLatin1Char('0')) + digits;
}

} // namespace

Exporter::Exporter(QObject* parent, Measurement* measurementToExport)
    : QObject(parent)
    , measurementToExport(measurementToExport)
{
    if (measurementToExport)
        samplingRate = measurementToExport->getSamplingRate();
    // These settings are read once per exporter, so a change made later does not reach an existing
    // object. The exception is offsetSampleNr, which takeRowContext reads for each chunk. With no
    // keys stored, the result is one tab-separated file with sample number, second and date
    // columns.
    separator = setting(QStringLiteral("Exporter/exportSeparationChar"), QStringLiteral("\t")).toString();
    exportEmptyLines = setting(QStringLiteral("Exporter/exportEmptyLines"), true).toBool();
    exportSampleNr = setting(QStringLiteral("Exporter/exportSampleNr"), true).toBool();
    exportSampleTime = setting(QStringLiteral("Exporter/exportSampleTime"), false).toBool();
    exportSecond = setting(QStringLiteral("Exporter/exportSecond"), true).toBool();
    exportDate = setting(QStringLiteral("Exporter/exportDate"), true).toBool();
    exportFixedWidth = setting(QStringLiteral("Exporter/exportFixedWidth"), false).toBool();
    exportStringValues = setting(QStringLiteral("Exporter/exportStringValues"), true).toBool();
    exportSingleCSVFile = setting(QStringLiteral("Exporter/exportSingleCSVFile"), true).toBool();
    exportSeparateCSVFiles = setting(QStringLiteral("Exporter/exportSeparateCSVFiles"), false).toBool();
    // Formats too are read once: a settings read per cell would cost more
    // than the rest of the row.
    dateTimeFormat = QueltoHelper::getInstance()->getDateTimeFormat();
    timeFormat = QueltoHelper::getInstance()->getTimeFormat();
}

Exporter::~Exporter()
{
    // The stream goes first: its destructor may still flush into the file, which has to exist at
    // that moment.
    delete textExportStream;
    delete exportFile; // an uncommitted file is discarded
}

// A second factory for the same type replaces the first, and a null factory takes the entry away,
// so that createForType falls back to the plain exporter.
void Exporter::setEditionFactory(int measurementType, Factory factory)
{
    QMutexLocker locker(&factoryMutex);
    if (factory)
        factories().insert(measurementType, factory);
    else
        factories().remove(measurementType);
}

Exporter* Exporter::createForType(int measurementType, QObject* parent, Measurement* measurement)
{
    Factory factory = nullptr;
    {
        // The lock covers the lookup and not the factory call. The mutex is not recursive, so a
        // factory that used the table itself would otherwise deadlock.
        QMutexLocker locker(&factoryMutex);
        factory = factories().value(measurementType, nullptr);
    }
    // The plain exporter belongs to the given parent; with a null parent the caller has to delete
    // it.
    return factory ? factory(parent, measurement) : new Exporter(parent, measurement);
}

// Null means that no factory is registered for the type.
Exporter::Factory Exporter::editionFactory(int measurementType)
{
    QMutexLocker locker(&factoryMutex);
    return factories().value(measurementType, nullptr);
}

// ---- configuration ---------------------------------------------------------------------

void Exporter::setExportMode(const EXPORT_MODE& exportMode)
{
    mode = exportMode;
}

// Zero or more replaces the lookup tolerance of every track in writeRow; a negative value leaves
// each track its own.
void Exporter::setEnforcedSampleTolerance(const qint64& tolerance)
{
    enforcedSampleTolerance = tolerance;
}

// Replaces the black list rather than adding to it, so blocks set earlier are lost. For a device
// without a track list it ends up empty, which blocks nothing.
void Exporter::addAllTracksToBlackList(quint64 DeviceSerial)
{
    BlackListedTracks.clear();
    TrackList* list = measurementToExport ? measurementToExport->getTrackList(DeviceSerial) : nullptr;
    if (!list)
        return;
    for (Track* track : list->getAllTracks())
        BlackListedTracks.append(quint32(track->getTrackId()));
}

void Exporter::removeOneBlacklistedTrack(quint32 trackID)
{
    BlackListedTracks.removeOne(trackID);
}

// A track without samples stays blocked, so it gets no empty column in the file.
void Exporter::RemoveTrackFromBlackListIfExists(TrackList* trackList, quint16 trackID)
{
    if (!trackList)
        return;
    Track* track = trackList->findTrack(trackID);
    if (track && track->getNumberOfSamples() > 0)
        removeOneBlacklistedTrack(trackID);
}

// ---- running ----------------------------------------------------------------------------

bool Exporter::parallelExport(quint64 DeviceSerial)
{
    // Returns as soon as the work is queued, so the true says nothing about the files. The task
    // holds a bare pointer to this exporter: the object must stay alive, and start no other
    // export, until the task has ended. exportDone is then emitted on the pool thread.
    QThreadPool::globalInstance()->start([this, DeviceSerial]() { ExportAllTracks(DeviceSerial); });
    return true;
}

bool Exporter::ExportAllTracks(quint64 DeviceSerial)
{
    bool success = true;
    // The separate files leave the black list at "all but one track"; the
    // single file is to hold what the caller chose.
    const QList<quint32> callersBlackList = BlackListedTracks;
    if (exportSeparateCSVFiles)
        success = ExportAllTracksToSeparateCSV(DeviceSerial);
    if (exportSingleCSVFile) {
        BlackListedTracks = callersBlackList;
        // The call stands to the left of && so that the single file is written even when a
        // separate one has failed.
        success = ExportAllTracksToSingleCSV(DeviceSerial) && success;
    }
    if (!exportSeparateCSVFiles && !exportSingleCSVFile) {
        // Nothing was written: that is no successful export.
        qCWarning(quData).noquote() << " Export of device " + hex(DeviceSerial)
                                           + " wrote no file: single and separate files are both off";
        success = false;
    }
    // Emitted after a failure too, so a receiver waiting for the end of the run hears of it;
    // whether it worked is told by the return value alone.
    emit exportDone(measurementToExport, DeviceSerial);
    return success;
}

bool Exporter::ExportAllTracksToSingleCSV(quint64 DeviceSerial)
{
    // Track id 0 stands for the whole device and adds no track part to the file name. The name and
    // the meta block read measurementToExport unchecked, so a measurement must be set here.
    if (!openTextStream(DeviceSerial, 0))
        return false;
    ExportMetaData(DeviceSerial, QString());
    // Has no result of its own. When no track is left to export, the file ends after the meta
    // block and the return value speaks for the writing alone.
    ExportData(DeviceSerial);
    return closeTextStream();
}

bool Exporter::ExportAllTracksToSingleMAT(quint64 DeviceSerial)
{
    return ExportAllTracksToSingleCSV(DeviceSerial);
}

bool Exporter::ExportAllTracksToSeparateCSV(quint64 DeviceSerial)
{
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(DeviceSerial) : nullptr;
    if (!list) {
        qCDebug(quData).noquote() << "Measurement to export contains no data";
        return false;
    }
    bool success = true;
    for (Track* track : list->getAllTracks()) {
        const quint16 id = quint16(track->getTrackId());
        // One file that cannot be opened makes the result false but does not stop the tracks after
        // it.
        if (!openTextStream(DeviceSerial, id)) {
            qCDebug(quData).noquote() << "Failed to open text stream for export";
            success = false;
            continue;
        }
        // Rebuilt for every file, because the previous round left a different track unblocked.
        // After the next line this file's track is the single one that passes the filter.
        addAllTracksToBlackList(DeviceSerial);
        removeOneBlacklistedTrack(id);
        ExportMetaData(DeviceSerial, QString());
        ExportData(DeviceSerial);
        // Closing comes first in the expression: after an earlier failure && would otherwise skip
        // it and leave this file uncommitted.
        success = closeTextStream() && success;
    }
    return success;
}

// ---- file -----------------------------------------------------------------------------------

QString Exporter::getExportDirectory()
{
    return QueltoHelper::getInstance()->getExportPath();
}

QString Exporter::getExportFileName(quint64 DeviceSerial, quint16 trackID)
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    QStringList parts{measurementToExport->getLabel(), measurementToExport->getStartTimeFileName(),
                      helper->getDeviceLabel(DeviceSerial), hex(DeviceSerial)};
    // Without the track's name, all separate files of a device would get the same path and replace
    // each other.
    if (trackID != 0)
        parts << Track::TrackSettingsFromId(Track::TrackIDs(trackID)).VarName;
    return Helper::SanitizeFileName(parts.join(QLatin1Char('_')));
}

bool Exporter::openTextStream(quint64 DeviceSerial, quint16 trackID)
{
    // Commits and frees a file that is still open, so its pointers are not overwritten below.
    closeTextStream();
    const QString name = getExportFileName(DeviceSerial, trackID);
    const QString folder = getExportDirectory();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".csv");
    qCDebug(quData).noquote() << "Open export text stream : " + path;
    // The folder must exist before the file is opened, since the temporary file is created in it.
    if (!QueltoHelper::getInstance()->assureDirectoryExists(folder)) {
        qCDebug(quData).noquote() << " Could not create export directory: " + folder;
        return false;
    }
    // Written to a temporary file beside it and renamed when complete: an
    // interrupted export never leaves a half file under the final name.
    auto* file = new QSaveFile(path);
    // On failure exportFile stays null: write then drops its text and closeTextStream answers
    // false.
    if (!file->open(QIODevice::WriteOnly)) {
        qCDebug(quData).noquote() << " Could not open export file: " + path;
        delete file;
        return false;
    }
    exportFile = file;
    textExportStream = new QTextStream(exportFile);
    // Set before the first text is written, as the stream would otherwise encode by its default
    // codec.
    textExportStream->setCodec(QTextCodec::codecForName("UTF-8"));
    qCDebug(quData).noquote().nospace() << "Exporter:  " << this << " export file: " << name;
    return true;
}

bool Exporter::closeTextStream()
{
    if (!exportFile)
        return false;
    bool written = true;
    if (textExportStream) {
        // Text still buffered in the stream would be missing from the committed file, so it is
        // flushed first. The status is read afterwards because that is when a failed write shows.
        textExportStream->flush();
        written = textExportStream->status() == QTextStream::Ok;
    }
    // commit stands on the left so that it runs whatever the stream's status was; it is the step
    // that puts the file under its final name.
    written = exportFile->commit() && written;
    if (!written)
        qCWarning(quData).noquote() << " Could not write export file: " + exportFile->fileName();
    // Stream before file, as in the destructor. Both pointers become null so that a second close
    // does nothing and answers false.
    delete textExportStream;
    textExportStream = nullptr;
    delete exportFile;
    exportFile = nullptr;
    return written;
}

// Without an open stream the text is dropped silently, so the cell methods need no check of their
// own.
void Exporter::write(const QString& text)
{
    if (textExportStream)
        *textExportStream << text;
}

void Exporter::write(QLatin1String text)
{
    if (textExportStream)
        *textExportStream << text;
}

void Exporter::writeCounter(quint64 value)
{
    // The largest quint64 has 20 digits, so the conversion cannot run out of room. Going straight
    // to Latin-1 avoids building a string for each counter cell.
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    write(QLatin1String(digits, int(end.ptr - digits)));
    write(separator);
}

void Exporter::endLine()
{
    // Every cell writes its own separator, so header and data lines carry one directly before the
    // line end.
    write(kLineEnd);
}

// ---- meta block and header ----------------------------------------------------------------

void Exporter::ExportMetaData(quint64 DeviceSerial, QString label)
{
    Q_UNUSED(label)
    QueltoHelper* helper = QueltoHelper::getInstance();
    write(kDashes + kLineEnd);
    write(QStringLiteral("Export") + separator + helper->nameHostSoftware() + separator + QStringLiteral("SW Rev. ")
          + helper->revisionHostSoftware().left(7) + kLineEnd);
    write(kDashes + kLineEnd);
    write(QStringLiteral("Label:") + separator + measurementToExport->getLabel() + kLineEnd);
    // Fills two cells, the date and the name of the zone; an unset start time leaves one empty
    // cell.
    write(QStringLiteral("Date:") + separator + zonedTimeCells(measurementToExport->getStartTime()) + kLineEnd);
    write(QStringLiteral("Sensor:") + separator + hex(DeviceSerial) + kLineEnd);
    write(QStringLiteral("Sampling rate:") + separator + QString::number(measurementToExport->getSamplingRate())
          + QStringLiteral("Hz") + kLineEnd);
    write(kDashes + kLineEnd);
}

bool Exporter::prepareExport(quint64 DeviceSerial)
{
    NotificationHub::instance()->sendProgressIO(tr("Exporting measurement"), 2);
    TrackListToExport = measurementToExport ? measurementToExport->getTrackListConst(DeviceSerial) : nullptr;
    // Emptied before the check, so a device without tracks leaves nothing of the previous export
    // behind.
    TracksToExport.clear();
    numberOfTracks = 0;
    if (!TrackListToExport) {
        qCDebug(quData).noquote() << "Measurement to export contains no data";
        return false;
    }
    TracksToExport = FilterUnwantedTracks(TrackListToExport->getAllTracks());
    numberOfTracks = TracksToExport.size();
    // Also reached when the device has tracks but the black list holds them all.
    if (numberOfTracks == 0) {
        qCDebug(quData).noquote() << " No tracks to export, aborting.";
        return false;
    }
    return true;
}

// Keeps the order of the incoming tracks. Header and rows both walk the filtered list, which is
// what keeps the values under their headings.
QList<Track*> Exporter::FilterUnwantedTracks(QList<Track*> inTracks)
{
    QList<Track*> kept;
    for (Track* track : inTracks) {
        if (!BlackListedTracks.contains(quint32(track->getTrackId())))
            kept.append(track);
    }
    return kept;
}

// The order of the columns here must match writeRow: additional columns, sample number, sample
// time, second, date, then the tracks. A track type the switch does not name gets no heading, and
// writeRow gives it no cell.
void Exporter::OutputLabels()
{
    outputAdditionalColumnHeaders();
    if (exportSampleNr)
        write(QStringLiteral("SampleNr") + separator);
    if (exportSampleTime)
        write(QStringLiteral("SampleTime") + separator);
    if (exportSecond)
        write(QStringLiteral("Second") + separator);
    if (exportDate)
        write(QStringLiteral("Date") + separator);
    auto cell = [this](const QString& text) {
        write((exportFixedWidth ? Helper::fixedWidthString(text, exportFieldWidth) : text) + separator);
    };
    for (Track* track : qAsConst(TracksToExport)) {
        switch (track->getType()) {
        case Scalar:
        case VariantMap:
            cell(track->getLabel() + QStringLiteral(" [") + track->getUnit() + QStringLiteral("]"));
            break;
        case Vector: {
            // A labelled vector gives headings such as "ACC X [g]"; without a label the heading
            // starts with the component, with no blank before it.
            const QString prefix = track->getLabel().isEmpty() ? QString() : track->getLabel() + QLatin1Char(' ');
            for (int i = 0; i < track->getVectorLength(); ++i)
                cell(prefix + track->getVectorLabel(i) + QStringLiteral(" [") + track->getVectorUnit(quint8(i))
                     + QStringLiteral("]"));
            break;
        }
        default:
            break;
        }
    }
    endLine();
}

// ---- rows -------------------------------------------------------------------------------------

void Exporter::ExportData(quint64 DeviceSerial)
{
    if (!prepareExport(DeviceSerial))
        return;
    OutputLabels();
    // Needs the track list prepareExport has just filled. The argument is not used.
    findMinMaxSampleNumber(0);
    // 64-bit: a last sample near 0xFFFFFFFF must still end the loop.
    for (quint64 start = minSampleNumber; start <= maxSampleNumber; start += exportChunkSize) {
        // The pinned range reaches one sample past the chunk's last row. With a chunk size of 1000
        // and a start of 5000, 5000 to 6000 is pinned and rows from 5000 to 5999 are written. The
        // cap keeps the sum from wrapping when it is narrowed to 32 bits.
        const quint32 end = quint32(qMin<quint64>(start + exportChunkSize, kLastSampleNumber));
        // Pinned while its rows are written; released with the same range.
        for (Track* track : qAsConst(TracksToExport))
            track->requestData(quint32(start), end);
        // Narrowing start loses nothing, because the loop runs while it is at most
        // maxSampleNumber, a 32-bit number.
        if (mode == EXPORT_NON_SPARSE)
            generateSampleNumberVectorNonSparse(quint32(start));
        else
            generateSampleNumberVectorSparse(quint32(start));
        takeRowContext();
        for (const quint32 n : qAsConst(sampleNumberVector))
            writeRow(n);
        // Outside the row loop the cell methods go the long way again and read current settings
        // instead of the values taken for this chunk.
        rowContext = false;
        for (Track* track : qAsConst(TracksToExport))
            track->releaseData(quint32(start), end);
        // Comes after the pins are gone, since a chunk that is still pinned would not be released.
        releaseFinishedChunks(start + exportChunkSize);
    }
    for (Track* track : qAsConst(TracksToExport))
        track->releaseData(0, 0xFFFFFFFFu);
    // One past the last possible sample number, so every loaded chunk now counts as finished,
    // including one that reached beyond the last range.
    releaseFinishedChunks(kLastSampleNumber + 1);
}

void Exporter::takeRowContext()
{
    // Reads once per chunk what the cells would otherwise fetch per row, and decides which of them
    // may use cached text.
    rowContext = true;
    rowOffsetSampleNr = setting(QStringLiteral("Exporter/offsetSampleNr"), false).toBool();
    const QDateTime start = measurementToExport ? measurementToExport->getStartTime() : QDateTime();
    rowStartMsecs = start.toMSecsSinceEpoch();
    rowRate = measurementToExport ? measurementToExport->getSamplingRate() : 0;
    rowSampleTimeFormat = timeFormat + QStringLiteral(".zzz");
    // An unset start has no instant to count from, and its date cells are
    // empty: those rows go the long way.
    rowFastSampleTime = start.isValid() && rowRate != 0 && !timeFormat.contains(QLatin1Char('t'));
    // In a Qt format, t prints the zone's abbreviation. The fast path works with a bare UTC
    // offset, which has no such name, so any t in the format sends the cells the long way.
    rowFastDate = start.isValid() && !dateTimeFormat.contains(QLatin1Char('t'));
    // A z puts milliseconds into the text, which then cannot be shared by the rows of one second.
    // A quote might turn the appended ".zzz" into literal text. Either one makes outputSampleTime
    // format every row in full.
    rowSampleTimeBySecond = !timeFormat.contains(QLatin1Char('z')) && !timeFormat.contains(QLatin1Char('\''));
    // The cached texts were built from the start instant and rate of the last chunk, and both have
    // just been read again.
    dateKnown = false;
    secondKnown = false;
    // The zone (and the process's own, for local times) may differ from the
    // last chunk's.
    zoneKnown = false;
}

bool Exporter::offsetSampleNumbersOn()
{
    return rowContext ? rowOffsetSampleNr : setting(QStringLiteral("Exporter/offsetSampleNr"), false).toBool();
}

// Remembers one offset together with the span it holds for. Rows ask for rising instants, so
// nearly all calls end at the first check, and a zone conversion is needed again only past the end
// of the span.
int Exporter::fileZoneOffset(qint64 msecsSinceEpoch)
{
    if (zoneKnown && msecsSinceEpoch >= zoneFrom && msecsSinceEpoch <= zoneUntil)
        return zoneOffset;
    const auto offsetAt = [this](qint64 msecs) {
        return inFileZone(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)).offsetFromUtc();
    };
    zoneKnown = true;
    zoneOffset = offsetAt(msecsSinceEpoch);
    zoneFrom = msecsSinceEpoch;
    zoneUntil = std::numeric_limits<qint64>::max();
    const Qt::TimeSpec startZone = measurementToExport ? measurementToExport->getStartTime().timeSpec() : Qt::LocalTime;
    // A fixed offset never changes, so the span stays open to the largest instant and no probe is
    // needed.
    if (startZone == Qt::UTC || startZone == Qt::OffsetFromUTC)
        return zoneOffset;
    // A zone with daylight saving: the offset holds up to the probe when it
    // is the same there, else up to the change, found by halving.
    qint64 same = msecsSinceEpoch;
    // Capped at the largest qint64, since adding the probe to an instant close to it would
    // overflow.
    qint64 other = msecsSinceEpoch > std::numeric_limits<qint64>::max() - kZoneProbeMsecs
                       ? std::numeric_limits<qint64>::max()
                       : msecsSinceEpoch + kZoneProbeMsecs;
    if (offsetAt(other) == zoneOffset) {
        zoneUntil = other;
        return zoneOffset;
    }
    // Throughout the loop, same has the offset and other does not. For a change 250000 ms ahead,
    // the first middle, 300000, lowers other and the next, 150000, raises same. After about 20
    // halvings they stand at 249999 and 250000, so same is the last millisecond with the old
    // offset.
    while (other - same > 1) {
        const qint64 middle = same + (other - same) / 2;
        if (offsetAt(middle) == zoneOffset)
            same = middle;
        else
            other = middle;
    }
    zoneUntil = same;
    return zoneOffset;
}

// The result shows the right wall time but carries the bare offset and not the zone, so it suits
// formats that print no zone name.
QDateTime Exporter::atFileZoneOffset(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::OffsetFromUTC, fileZoneOffset(msecsSinceEpoch));
}

// Works in two passes: the first looks up every track, the second writes the cells. Whether the
// row has any value at all must be known before its first cell is written.
void Exporter::writeRow(quint32 sampleNumber)
{
    struct Value
    {
        double scalar = 0;
        QList<double> vector;
        QVariantMap map;
        bool found = false;
    };
    QVector<Value> values(TracksToExport.size());
    bool anyHit = false;
    for (int i = 0; i < TracksToExport.size(); ++i) {
        Track* track = TracksToExport.at(i);
        // An enforced tolerance is cut to the 32-bit range before the cast, so a huge value means
        // "as far as possible" instead of wrapping to a small one.
        const quint32 tolerance = enforcedSampleTolerance >= 0
                                      ? quint32(qMin<qint64>(enforcedSampleTolerance, kLastSampleNumber))
                                      : track->getSampleLookupTolerance();
        bool exact = false;
        bool inexact = false;
        switch (track->getType()) {
        case Scalar: {
            quint32 found = 0;
            values[i].scalar = track->getScalarSample(sampleNumber, &exact, &inexact, tolerance, Track::Left, &found);
            break;
        }
        case Vector: {
            // One zero per component, handed over as the default value for a lookup without a hit.
            QList<double> zeros;
            for (int c = 0; c < track->getVectorLength(); ++c)
                zeros.append(0.0);
            values[i].vector = track->getVectorSample(sampleNumber, &exact, &inexact, tolerance, zeros);
            break;
        }
        case VariantMap:
            values[i].map = track->getVariantMapSample(sampleNumber, &exact, &inexact, tolerance, QVariantMap());
            break;
        default:
            break;
        }
        // A sample found within the tolerance fills the cell just as an exact one does.
        values[i].found = exact || inexact;
        anyHit = anyHit || values[i].found;
    }
    // With empty lines switched off, a row without a hit shrinks to its bare line end; with them
    // on, it gets the leading columns and blank value cells.
    if (!anyHit && !exportEmptyLines) {
        endLine();
        return;
    }
    // Same order as the headings in OutputLabels; a column added or moved here has to change there
    // too.
    outputAdditionalColumnValues();
    if (exportSampleNr)
        outputSampleNumber(sampleNumber);
    if (exportSampleTime)
        outputSampleTime(sampleNumber);
    if (exportSecond)
        outputSecond(sampleNumber);
    if (exportDate)
        outputDate(sampleNumber);
    for (int i = 0; i < TracksToExport.size(); ++i) {
        Track* track = TracksToExport.at(i);
        if (!values.at(i).found) {
            // As many empty cells as the header gave the track.
            int cells = 0;
            switch (track->getType()) {
            case Scalar:
            case VariantMap:
                cells = 1;
                break;
            case Vector:
                cells = track->getVectorLength();
                break;
            default:
                break;
            }
            for (int c = 0; c < cells; ++c)
                outputMissingSample();
            continue;
        }
        switch (track->getType()) {
        case Scalar:
            // The text for the value is put directly behind the digits in the same cell, so it
            // adds no column.
            outputNumberSample(values.at(i).scalar,
                               exportStringValues ? track->getStringRepresentation(values.at(i).scalar) : QString(),
                               track->getPrecisionScalar());
            break;
        case Vector: {
            // A stored sample shorter than the track's components still fills
            // every column: a missing cell would move the later ones under
            // the wrong headers.
            const QList<double>& components = values.at(i).vector;
            for (int c = 0; c < track->getVectorLength(); ++c)
                outputNumberSample(c < components.size() ? components.at(c) : 0.0, QString(), 0);
            break;
        }
        case VariantMap:
            outputVariantMapSample(quint32(track->getTrackId()), values.at(i).map);
            break;
        default:
            break;
        }
    }
    endLine();
}

void Exporter::releaseFinishedChunks(quint64 nextStart)
{
    for (Track* track : qAsConst(TracksToExport)) {
        // Held while the chunks are looked at, as the chunk registry does: no
        // chunk leaves the track meanwhile.
        OrderedLocker locker(track->getChunkListMutex(), LockLevel::ChunkList);
        // A track held against releases (a processor at work) keeps its chunks.
        if (track->getChunkReleaseLockCount() != 0)
            continue;
        // A local copy of the map, so that releasing a chunk inside the loop cannot disturb the
        // iteration.
        const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
        // A chunk whose last sample lies at or beyond nextStart is kept, as the next range still
        // reads from it.
        for (TrackChunk* chunk : loaded) {
            // releaseChunk refuses pinned chunks and samples not yet saved.
            if (quint64(chunk->getMaxSample()) < nextStart)
                track->releaseChunk(chunk);
        }
    }
}

void Exporter::findMinMaxSampleNumber(quint32 trackNumber)
{
    Q_UNUSED(trackNumber)
    minSampleNumber = 0xFFFFFFFFu;
    // Together with the minimum preset to the largest number, this is an empty range: if no track
    // narrowed it, the loop in ExportData would not run at all.
    maxSampleNumber = 0;
    for (Track* track : qAsConst(TracksToExport)) {
        minSampleNumber = qMin(minSampleNumber, track->getMinSampleNumber());
        maxSampleNumber = qMax(maxSampleNumber, track->getMaxSampleNumber());
    }
}

void Exporter::generateSampleNumberVectorNonSparse(quint32 sampleStartNumber)
{
    // resize(0) empties the list but keeps its memory for the next chunk.
    sampleNumberVector.resize(0);
    // A step of 0 counts as 1; it would otherwise divide by zero and never advance the loop.
    const quint64 step = sampleNumberIncreasePerRow == 0 ? 1 : sampleNumberIncreasePerRow;
    const quint64 limit = quint64(sampleStartNumber) + exportChunkSize;
    // The first row is the start rounded up to a multiple of the step: start 1005 with step 10
    // gives (1005 + 9) / 10 * 10 = 1010. Rows thus stay on one grid across chunks, wherever a
    // chunk begins.
    for (quint64 n = (quint64(sampleStartNumber) + step - 1) / step * step; n < limit && n <= maxSampleNumber;
         n += step)
        sampleNumberVector.append(quint32(n));
}

void Exporter::generateSampleNumberVectorSparse(quint32 sampleStartNumber)
{
    sampleNumberVector.resize(0);
    // The last number is included, so the chunk size minus one is added; the next chunk's first
    // sample would otherwise be listed in both.
    const quint32 last = quint32(qMin<quint64>(quint64(sampleStartNumber) + exportChunkSize - 1, kLastSampleNumber));
    for (Track* track : qAsConst(TracksToExport)) {
        // The pins of ExportData's request cover [start, start + chunk size].
        for (const quint32 n : track->getSampleNumbers(sampleStartNumber, last))
            sampleNumberVector.append(n);
    }
    // unique removes equal neighbours only, hence the sort before it. Tracks with samples 10, 20
    // and 10, 15 give 10, 10, 15, 20 and then the rows 10, 15, 20.
    std::sort(sampleNumberVector.begin(), sampleNumberVector.end());
    sampleNumberVector.erase(std::unique(sampleNumberVector.begin(), sampleNumberVector.end()),
                             sampleNumberVector.end());
}

// ---- cells ------------------------------------------------------------------------------------

void Exporter::outputSampleNumber(quint32 sampleNumber)
{
    quint32 n = sampleNumber;
    // The shift affects the printed number alone; the values of the row were looked up by the
    // original one.
    if (offsetSampleNumbersOn())
        n = offsetSampleNumber(n);
    if (!exportFixedWidth) {
        writeCounter(n);
        return;
    }
    const QString digits = QString::number(n);
    write((exportFixedWidth ? zeroPadded(digits, exportFieldWidth) : digits) + separator);
}

void Exporter::outputSampleTime(quint32 sampleNumber)
{
    // The integer division drops parts of a millisecond: sample 100 at a rate of 256 lies 390 ms
    // after the start, not 390.625.
    if (rowContext && rowFastSampleTime) {
        // The measurement's own sum, start instant plus n * 1000 / rate ms,
        // without converting the start again.
        const qint64 msecs = qint64(quint64(rowStartMsecs) + quint64(sampleNumber) * 1000 / quint64(rowRate));
        const QDateTime zoned = atFileZoneOffset(msecs);
        const QDateTime shown = offsetSampleTime(zoned);
        // If offsetSampleTime has moved the time or changed its zone, the text kept for the second
        // would not fit, so the cell is formatted in full.
        if (!rowSampleTimeBySecond || shown.timeSpec() != zoned.timeSpec()
            || shown.offsetFromUtc() != zoned.offsetFromUtc() || shown.toMSecsSinceEpoch() != msecs) {
            write(shown.toString(rowSampleTimeFormat) + separator);
            return;
        }
        // The time as given: its second's text, then the milliseconds.
        const qint64 wall = msecs + qint64(zoned.offsetFromUtc()) * 1000;
        // Rounds down for instants before 1970 as well, where plain division would round toward
        // zero. A wall time of -1500 ms gives second -2, and the milliseconds below come out as
        // -1500 + 2000 = 500.
        const qint64 second = wall >= 0 ? wall / 1000 : -((-wall + 999) / 1000);
        // The costly formatting runs when the second changes; the other rows of that second reuse
        // the text and add their own milliseconds.
        if (!secondKnown || second != secondOfText) {
            secondText = shown.toString(timeFormat);
            secondOfText = second;
            secondKnown = true;
        }
        const int millis = int(wall - second * 1000);
        // Always three digits: 47 ms becomes ".047".
        const char fraction[4] = {'.', char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10)};
        write(secondText);
        write(QLatin1String(fraction, 4));
        write(separator);
        return;
    }
    // The long way asks the measurement for the instant and converts it for every row.
    const QDateTime time = inFileZone(QDateTime::fromMSecsSinceEpoch(
        qint64(measurementToExport->getTimeStampFromSampleNumber(sampleNumber)), Qt::UTC));
    write(offsetSampleTime(time).toString(timeFormat + QStringLiteral(".zzz")) + separator);
}

void Exporter::outputSecond(quint32 sampleNumber)
{
    if (!exportFixedWidth) {
        // Whole seconds counted from sample 0: sample 1023 at a rate of 512 gives 1.
        writeCounter(sampleNumber / samplingRate);
        return;
    }
    const QString digits = QString::number(sampleNumber / samplingRate);
    write((exportFixedWidth ? zeroPadded(digits, exportFieldWidth) : digits) + separator);
}

void Exporter::outputDate(quint32 sampleNumber)
{
    QString text;
    if (rowContext && rowFastDate) {
        // The start plus whole seconds is that instant in the start's zone;
        // the rows of one second share it.
        const qint64 msecs = rowStartMsecs + qint64(sampleNumber / samplingRate) * 1000;
        // Keyed by the instant, so the date is formatted again only when the row's second differs
        // from that of the row before.
        if (!dateKnown || msecs != dateMsecs) {
            dateText = atFileZoneOffset(msecs).toString(dateTimeFormat);
            dateMsecs = msecs;
            dateKnown = true;
        }
        text = dateText;
    } else {
        // addSecs keeps the start's own zone, so the format may name it here.
        text = measurementToExport->getStartTime().addSecs(qint64(sampleNumber / samplingRate)).toString(dateTimeFormat);
    }
    if (exportFixedWidth) {
        write(Helper::fixedWidthString(text, exportFieldWidth) + separator);
        return;
    }
    write(text);
    write(separator);
}

void Exporter::outputNumberSample(double value, QString valueString, qint8 precision)
{
    // Every number gets the exporter's decimals, whatever the track asks for.
    Q_UNUSED(precision)
    if (!exportFixedWidth) {
        char buffer[64];
        int length = 0;
        // The quick way for plain cells. Where fixedDigits declines, for example at zero or at a
        // halfway value, the code below lets Qt format the number, and the text is the one Qt
        // would give.
        if (fixedDigits(value, decimalPlaces, buffer, sizeof buffer, &length)) {
            write(QLatin1String(buffer, length));
            if (!valueString.isEmpty())
                write(valueString);
            write(separator);
            return;
        }
    }
    QString text;
    // Infinite values and NaN are not padded with zeros; they take Qt's text as it is.
    if (exportFixedWidth && std::isfinite(value)) {
        // The sign is split off so that the zeros go between it and the digits: -1.5 with 3
        // decimals at width 8 becomes "-001.500".
        const bool negative = value < 0;
        const QString digits = fixedText(std::fabs(value), decimalPlaces);
        text = (negative ? QStringLiteral("-") : QString())
               + zeroPadded(digits, int(exportFieldWidth) - (negative ? 1 : 0));
    } else {
        text = QString::number(value, 'f', decimalPlaces);
    }
    write(text + valueString + separator);
}

void Exporter::outputStringSample(QString text)
{
    write(text + separator);
}

// Keeps the column in place without a value: blanks of the full width in fixed-width files,
// otherwise nothing but the separator.
void Exporter::outputMissingSample()
{
    write((exportFixedWidth ? QString(exportFieldWidth, QLatin1Char(' ')) : QString()) + separator);
}

// Expresses the same instant in the zone of the measurement's start time, so all times in a file
// share one zone. Without a measurement the default QDateTime counts as local time, and so does
// the result.
QDateTime Exporter::inFileZone(const QDateTime& time) const
{
    const QDateTime start = measurementToExport ? measurementToExport->getStartTime() : QDateTime();
    switch (start.timeSpec()) {
    case Qt::UTC:
        return time.toUTC();
    case Qt::OffsetFromUTC:
        return time.toOffsetFromUtc(start.offsetFromUtc());
    case Qt::TimeZone:
        return time.toTimeZone(start.timeZone());
    case Qt::LocalTime:
        break;
    }
    return time.toLocalTime();
}

QString Exporter::zoneName(const QDateTime& timeInFileZone)
{
    const int seconds = timeInFileZone.offsetFromUtc();
    // An offset of -12600 seconds gives 3 hours and 30 minutes and reads "UTC-03:30".
    const QString offset = QStringLiteral("UTC%1%2:%3")
                               .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                               .arg(qAbs(seconds) / 3600, 2, 10, QLatin1Char('0'))
                               .arg(qAbs(seconds) % 3600 / 60, 2, 10, QLatin1Char('0'));
    QString id;
    switch (timeInFileZone.timeSpec()) {
    case Qt::UTC:
        return QStringLiteral("UTC");
    case Qt::OffsetFromUTC:
        return offset;
    case Qt::TimeZone:
        id = QString::fromUtf8(timeInFileZone.timeZone().id());
        break;
    case Qt::LocalTime:
        // Follows the TZ variable, as the local times themselves do.
        id = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        break;
    }
    // Without a zone id the offset still says how to read the times.
    if (id.isEmpty())
        return offset;
    // Gives the same plain text as a time stored in UTC, instead of "UTC (UTC+00:00)".
    if (id == QLatin1String("UTC") && seconds == 0)
        return id;
    // Reads, for example, "Europe/Berlin (UTC+02:00)". The offset belongs to this very time, so
    // start and stop on either side of a clock change show different ones.
    return id + QStringLiteral(" (") + offset + QLatin1Char(')');
}

QString Exporter::zonedTimeCells(const QDateTime& time) const
{
    // An unset time gives one empty cell and no zone.
    if (!time.isValid())
        return QString();
    const QDateTime inZone = inFileZone(time);
    return inZone.toString(dateTimeFormat) + separator + zoneName(inZone);
}

void Exporter::outputVariantMapSample(quint32 trackID, QVariantMap map)
{
    Q_UNUSED(trackID)
    QStringList entries;
    // The map iterates in key order, so equal maps give equal text whatever order they were filled
    // in.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        entries << it.key() + QStringLiteral(": ") + it.value().toString();
    // Quoted, because the commas between the entries could otherwise be taken for column
    // separators: two entries read "a: 1, b: 2" within one cell.
    outputStringSample(QLatin1Char('"') + entries.join(QStringLiteral(", ")) + QLatin1Char('"'));
}

// Returns the time unchanged, which is what lets outputSampleTime stay with its cached text.
QDateTime Exporter::offsetSampleTime(QDateTime time)
{
    return time;
}

// Asked only when the offsetSampleNr setting is on; here it changes nothing.
quint32 Exporter::offsetSampleNumber(quint32 sampleNumber)
{
    return sampleNumber;
}

// Adds no columns. Code that adds some has to write as many cells here as in
// outputAdditionalColumnValues, each with its separator, or the later values slip under the wrong
// headings.
void Exporter::outputAdditionalColumnHeaders()
{
}

// Called once for each row that gets cells, ahead of the sample number; rows reduced to a bare
// line end do not reach it.
void Exporter::outputAdditionalColumnValues()
{
}
