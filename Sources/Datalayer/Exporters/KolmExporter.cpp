/*
 * Exports one kit run by handing a list of serials, one after another, to the base class's export,
 * and overrides the names, meta block and cells so that they refer to the run.
 * prepareExportedDevices has to come first: it fills the serial list and the run values that the
 * folder name, file names, meta block and time cells read later. Times count from runStart and
 * sample numbers from the first mark, two separate origins. The mark is looked up once and kept in
 * firstMark until the next prepare call.
 */
#include "Datalayer/Exporters/KolmExporter.h"

#include "Datalayer/KolmKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "Helper.h"
#include "QueltoHelper.h"

#include <QDebug>

namespace {

const QString kDashes = QStringLiteral("--------------------------");
const QString kLineEnd = QStringLiteral("\r\n");

// Attributes are keyed by the enumerator's number as text, so renumbering the enum would make
// stored runs read the wrong attribute.
QString attributeKey(Measurement::KOLM_MeasurementAttributes attribute)
{
    return QString::number(int(attribute));
}

// A null measurement and an absent track both count as having no samples.
bool hasSamples(Measurement* measurement, quint64 serial, Track::TrackIDs id)
{
    Track* track = measurement ? measurement->getDeviceTrack(serial, id) : nullptr;
    return track && track->getNumberOfSamples() > 0;
}

// The date-time type's default date at midnight: the origin of elapsed times.
QDateTime elapsedOrigin()
{
    return QDateTime::fromString(QStringLiteral("00:00:00:000"), QStringLiteral("hh:mm:ss:zzz"));
}

} // namespace

KolmExporter::KolmExporter(QObject* parent, Measurement* measurementToExport)
    : Exporter(parent, measurementToExport)
{
}

// Sensors are listed only with a non-zero serial and raw acceleration X samples. The kit's own id
// is appended unconditionally, so with a kit the answer lies between 1 and 3.
int KolmExporter::prepareExportedDevices(KolmKit* kitToExport)
{
    devicesToExport.clear();
    if (!kitToExport) {
        qDebug() << "KolmExporter: No valid KolmKit to export, aborting...";
        return 0;
    }
    kit = kitToExport;
    // Forgets the mark of a kit exported before; otherwise its number would shift this run's rows.
    firstMark = -2;
    const quint64 left = kit->getLeftSerial();
    const quint64 right = kit->getRightSerial();
    if (left != 0 && hasSamples(measurementToExport, left, Track::MPU9250_ACC_X_RAW))
        devicesToExport.append(left);
    if (right != 0 && hasSamples(measurementToExport, right, Track::MPU9250_ACC_X_RAW))
        devicesToExport.append(right);
    devicesToExport.append(kit->getID());

    runNumber = measurementToExport->getAttribute(attributeKey(Measurement::ATTR_KOLM_RUN_NUMBER), 0).toString();
    runStart = measurementToExport->getAttribute(attributeKey(Measurement::ATTR_KOLM_RUN_START_TIME), 0).toDateTime();
    // An attribute that is not set comes back as the number 0, which converts to no valid
    // date-time; the measurement's start then serves as the run start.
    if (!runStart.isValid())
        runStart = measurementToExport->getStartTime();
    runStartTime = runStart.toString(dateTimeFormat);
    runDescription =
        measurementToExport->getAttribute(attributeKey(Measurement::ATTR_KOLM_RUN_DESCRIPTION), QString()).toString();
    if (runDescription.isEmpty())
        runDescription = QStringLiteral("(no description)");
    return devicesToExport.size();
}

// Takes the kit's id, not a sensor serial, and exports what prepareExportedDevices listed.
bool KolmExporter::ExportAllTracks(quint64 DeviceSerial)
{
    if (kit && DeviceSerial != kit->getID()) {
        qDebug() << "KolmExporter: Please call prepareExportedDevices before! aborting...";
        return false;
    }
    bool success = true;
    // The call stands before "&& success" so that one failed device does not keep the remaining
    // ones from being written.
    for (const quint64 serial : qAsConst(devicesToExport))
        success = Exporter::ExportAllTracks(serial) && success;
    return success;
}

// Only the folder's own name is sanitized, as sanitizing the whole path would touch its separators
// too. Nothing is put between it and the export path.
QString KolmExporter::getExportDirectory()
{
    const QString name = kit ? kit->getName() : QString();
    return QueltoHelper::getInstance()->getExportPath()
           + Helper::SanitizeFileName(QStringLiteral("Export_") + name + QStringLiteral("_Run") + runNumber
                                      + QStringLiteral("_") + runStartTime);
}

QString KolmExporter::getExportFileName(quint64 DeviceSerial, quint16 trackID)
{
    if (!kit)
        return QStringLiteral("NoKit");
    QString name = kit->getName() + QStringLiteral("_Run") + runNumber + QStringLiteral("_") + runStartTime;
    // The comparison with the kit's id keeps the kit's own file free of a side suffix even if a
    // sensor serial equals that id.
    if (DeviceSerial == kit->getLeftSerial() && DeviceSerial != kit->getID())
        name += QStringLiteral("_Left");
    else if (DeviceSerial == kit->getRightSerial() && DeviceSerial != kit->getID())
        name += QStringLiteral("_Right");
    // A file of a single track carries the track's name, as the generic
    // files do: otherwise every track file of a device replaced the last.
    if (trackID != 0)
        name += QStringLiteral("_") + Track::TrackSettingsFromId(Track::TrackIDs(trackID)).VarName;
    return Helper::SanitizeFileName(name);
}

// The block describes the run, so each of its files gets the same one, with both sensor serials in
// hexadecimal and 0 for a side without a sensor.
void KolmExporter::ExportMetaData(quint64 DeviceSerial, QString label)
{
    Q_UNUSED(DeviceSerial)
    Q_UNUSED(label)
    QueltoHelper* helper = QueltoHelper::getInstance();
    const quint64 left = kit ? kit->getLeftSerial() : 0;
    const quint64 right = kit ? kit->getRightSerial() : 0;
    write(kDashes + kLineEnd);
    write(QStringLiteral("Export") + separator + helper->nameHostSoftware() + separator + QStringLiteral("SW Rev. ")
          + helper->revisionHostSoftware().left(7) + kLineEnd);
    write(kDashes + kLineEnd);
    write(QStringLiteral("Athlete:") + separator + measurementToExport->getLabel() + kLineEnd);
    write(QStringLiteral("Date:") + separator + zonedTimeCells(measurementToExport->getStartTime()) + kLineEnd);
    write(QStringLiteral("Sensors (L/R):") + separator + QStringLiteral("(") + QString::number(left, 16)
          + QStringLiteral("/") + QString::number(right, 16) + QStringLiteral(")") + kLineEnd);
    write(QStringLiteral("Sampling rate:") + separator + QString::number(measurementToExport->getSamplingRate())
          + QStringLiteral("Hz") + kLineEnd);
    write(QStringLiteral("Run Description:") + separator + runDescription + kLineEnd);
    write(kDashes + kLineEnd);
}

// A text that is a whole number becomes a split label: "3" is written as "Split 3" in quotes,
// while "Start" stays as it is. Empty text is no number and gives an empty pair of quotes.
void KolmExporter::outputVariantMapSample(quint32 trackID, QVariantMap map)
{
    Q_UNUSED(trackID)
    QString text = map.value(QStringLiteral("text")).toString();
    bool number = false;
    text.toLongLong(&number);
    if (number)
        text.prepend(QStringLiteral("Split "));
    outputStringSample(QLatin1Char('"') + text + QLatin1Char('"'));
}

// With a run start of 10:00:00.000, both 10:00:02.500 and 09:59:57.500 give 00:00:02.500.
QDateTime KolmExporter::offsetSampleTime(QDateTime time)
{
    if (!runStart.isValid())
        return time;
    // Before the run start the elapsed time is shown as its amount; the
    // sign is written by outputSampleTime.
    return elapsedOrigin().addMSecs(qAbs(runStart.msecsTo(time)));
}

// Rows ask for this number one by one, so the track is searched once only. The 64-bit type leaves
// room for the two negative states beside the full quint32 range.
qint64 KolmExporter::firstMarkSampleNumber()
{
    if (firstMark != -2)
        return firstMark;
    // Set before the search so that "no marks" is remembered as well.
    firstMark = -1;
    Track* marks = kit ? measurementToExport->getDeviceTrack(kit->getID(), Track::USER_TAG_ONE) : nullptr;
    if (marks && marks->getNumberOfSamples() > 0) {
        const QList<quint32> numbers = marks->getVariantMapSamplePairs().first;
        if (!numbers.isEmpty())
            firstMark = numbers.first();
    }
    return firstMark;
}

// The unsigned result cannot hold a number before the mark: sample 990 with the mark at 1000 wraps
// round. outputSampleNumber therefore does its own signed subtraction.
quint32 KolmExporter::offsetSampleNumber(quint32 sampleNumber)
{
    const qint64 first = firstMarkSampleNumber();
    return first < 0 ? sampleNumber : quint32(qint64(sampleNumber) - first);
}

void KolmExporter::outputSampleNumber(quint32 sampleNumber)
{
    if (!offsetSampleNumbersOn()) {
        Exporter::outputSampleNumber(sampleNumber);
        return;
    }
    // Rows before the "Start" mark keep their sign: they lie before the run.
    const qint64 first = firstMarkSampleNumber();
    // Signed 64-bit arithmetic: with the mark at 1000, sample 990 gives -10 and sample 1010 gives
    // 10.
    const qint64 n = first < 0 ? qint64(sampleNumber) : qint64(sampleNumber) - first;
    write(QString::number(n) + separator);
}

// Elapsed time is written whether or not the sample number offset is switched on. A sample 2.5 s
// before the run start reads "-00:00:02.500" with the time format "hh:mm:ss".
void KolmExporter::outputSampleTime(quint32 sampleNumber)
{
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(qint64(measurementToExport->getTimeStampFromSampleNumber(sampleNumber)));
    const bool before = runStart.isValid() && time < runStart;
    write((before ? QStringLiteral("-") : QString())
          + offsetSampleTime(time).toString(timeFormat + QStringLiteral(".zzz")) + separator);
}

// Left empty on purpose together with outputAdditionalColumnValues: a header added in one needs a
// cell in the other, or the columns shift.
void KolmExporter::outputAdditionalColumnHeaders()
{
}

void KolmExporter::outputAdditionalColumnValues()
{
}
