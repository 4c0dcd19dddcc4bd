// Football chains: ball-contact index per shin sensor, the merge of every
// player's contacts onto the UWB sequence numbers, and the pass step.
#include "DSP/FootballProcessor.h"

#include "Controller/ProcessorController.h"
#include "DSP/Kernels/Football/BallDetection/ballDetect.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"
#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QDebug>
#include <QHash>
#include <QMap>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

// Also the starting value of the minimum search in unifyBallContacts, so the first index found
// replaces it whatever its range.
constexpr quint32 kLastSampleNumber = 4294967295u;
constexpr double kOnlyMagUnused = 100.0;
constexpr double kFullUnused = 15.0;
constexpr double kSumWidth = 3.0;
// Upper limit on the contact rows one chunk hands to the pass kernel: a chunk with 25 contacts
// contributes its first ten, one with four contributes four.
constexpr int kPassContactRows = 10;
// Stored column by column, so the first row reads 6, 8 and the second 7, 0.
constexpr double kTeamIds[4] = {6.0, 7.0, 8.0, 0.0}; // column-major 2 x 2

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// A kernel value as a sample number: truncated towards zero, none for values
// that are no sample number (the conversion would be undefined).
bool toSampleNumber(double value, quint32* sample)
{
    // The test runs on the untruncated value: -0.5 is refused although it would truncate to 0,
    // while 4294967295.9 passes and becomes 4294967295. On refusal the target is left untouched,
    // so callers must check the result before using it.
    if (!std::isfinite(value) || value < 0.0 || value >= 4294967296.0)
        return false;
    *sample = quint32(value);
    return true;
}

// The player labels and their codes: player number times 100, plus 1 for
// the right leg and 2 for the left.
QHash<QString, double> playerCodeTable()
{
    // Sixteen entries, two per player: "P3R" maps to 301 and "P3L" to 302. The smallest code is
    // 101, which leaves 0 free to mean an unknown label.
    QHash<QString, double> table;
    for (int player = 1; player <= 8; ++player) {
        table.insert(QStringLiteral("P%1R").arg(player), player * 100 + 1);
        table.insert(QStringLiteral("P%1L").arg(player), player * 100 + 2);
    }
    // The remaining four labels of the table are "<name> Right Leg" /
    // "<name> Left Leg" for two named players; no names are known here.
    return table;
}

// The pass kernel's arrays come zero-filled.
emxArray_real_T* zeroPassArray(int rows, int columns)
{
    // The caller has to release the array with DestroyArray_real_TDetectPasses, as detectPasses
    // does for its three tables.
    return Create_real_TDetectPasses(rows, columns);
}

// One element of a column-major pass table, NaN outside it.
double passElement(const emxArray_real_T* table, qint64 position)
{
    // The position is the flat zero-based offset, row plus column times row count: in a table of 4
    // rows, row 1 of column 2 is at 9. It is 64 bits wide so that a large row count times a column
    // cannot overflow before this check.
    if (position < 0 || position >= KernelProcessor::extentOf(table))
        return std::nan("");
    return table->data[position];
}

void logPass(double sent, double arrived, double from, double to)
{
    qDebug().noquote().nospace() << " pass sent: " << sent << " arrived: " << arrived << " from: " << from
                                 << " to : " << to;
}

} // namespace

FootballProcessor::FootballProcessor()
    : KernelProcessor()
{
}

FootballProcessor::~FootballProcessor()
{
    qDebug().noquote().nospace() << " Destroy football Processor";
}

QString FootballProcessor::SetupIdentifier()
{
    return QStringLiteral("Passes ");
}

QString FootballProcessor::AppIdentifier()
{
    return QStringLiteral("Football");
}

void FootballProcessor::initProcessing()
{
    qCDebug(quProcessing).noquote().nospace() << "Init Deca processor";
}

QList<DecaKit*> FootballProcessor::playerKits() const
{
    QList<DecaKit*> kits;
    // Without a measurement the list is empty, so getDevicesToProcess then yields only a serial
    // set by attribute, or nothing.
    if (!currentMeasurement)
        return kits;
    for (quint64 kitId : currentMeasurement->getKitIDsInMeasurement()) {
        // An id without a loaded kit copy is logged by getKit.
        if (auto* kit = qobject_cast<DecaKit*>(currentMeasurement->getKit(kitId)))
            kits << kit;
    }
    return kits;
}

QList<quint64> FootballProcessor::getDevicesToProcess()
{
    // The text is parsed as decimal, although the log messages print serials in hexadecimal. A
    // missing or unparsable value converts to 0, which selects every tag of every player instead
    // of a single device.
    const quint64 serial = getAttribute(QStringLiteral("deviceSerial")).toULongLong();
    if (serial != 0)
        return {serial};
    QList<quint64> devices;
    for (DecaKit* kit : playerKits()) {
        for (QueltoteDevice* tag : kit->getTags())
            devices << tag->getSerial();
    }
    return devices;
}

// Holds processingMutex from choosing the devices to the completion signal, so two runs on the
// same processor cannot interleave their track writes. The device steps run first, one device
// after another, and the merge follows once for all of them.
void FootballProcessor::startProcessing()
{
    qCDebug(quProcessing).noquote().nospace() << "Try to lock Football processor";
    QMutexLocker runLock(&processingMutex);
    const QList<quint64> devices = getDevicesToProcess();
    // Only offline runs read the stored samples back; this has to precede the steps, which look up
    // their tracks in the measurement.
    if (!liveMode && currentMeasurement)
        currentMeasurement->loadMeasurementDataFromDisk();
    const quint64 id = getAttribute(QStringLiteral("ProcessorId")).toULongLong();
    for (quint64 device : devices) {
        switch (id) {
        case ProcessorController::KSpeedEst:
            calcRunningSpeedEstimation(device, nullptr);
            break;
        case ProcessorController::KFootballPasses:
            detectPasses(device);
            break;
        // The order matters: the contact step takes its input from the compensated magnetometer
        // magnitude, so compensation and magnitude are computed before it.
        case ProcessorController::KFootball:
            magnetoMeterCompensationDynamic(device);
            calcVecMagMagnetometer(device, nullptr);
            calcBallContactOnlyMag(device);
            break;
        default:
            break;
        }
    }
    // Placed after the loop because it spans the contact indexes of all processed devices. It runs
    // whatever the processor id, and also when the device list is empty.
    unifyBallContacts();
    if (currentMeasurement)
        currentMeasurement->emitSignalProcessingComplete();
    // Unlocked by hand so that the message below is logged once the mutex is free; the locker's
    // destructor then does nothing more.
    runLock.unlock();
    qCDebug(quProcessing).noquote().nospace() << "Unlocked Football processor";
}

// ---- ball-contact index ----------------------------------------------------------------

bool FootballProcessor::calcBallContactOnlyMag(quint64 DeviceSerial)
{
    return ballContactIndex(DeviceSerial, false);
}

bool FootballProcessor::calcBallContact(quint64 DeviceSerial)
{
    return ballContactIndex(DeviceSerial, true);
}

// Works through the magnitude track chunk by chunk: load the inputs, copy them into kernel arrays,
// run one kernel and append its pairs to the index track. Each kernel call is given the samples of
// its own chunk only. With full set, the earth angle and running speed join the magnitude and
// ballDetect replaces ballDetectOnlyMag.
bool FootballProcessor::ballContactIndex(quint64 DeviceSerial, bool full)
{
    const QString caller = full ? QStringLiteral("bool FootballProcessor::calcBallContact(quint64)")
                                : QStringLiteral("bool FootballProcessor::calcBallContactOnlyMag(quint64)");
    qCDebug(quDsp).noquote().nospace() << " start calcBallContact processing for device " << hex(DeviceSerial);
    const QList<unsigned long long> outputIds = {Track::FOOTBALL_BALL_CONTACT_INDEX};
    // This list drives the opening, loading and releasing of the inputs alike, so a track added
    // here is covered by all three.
    QList<unsigned long long> inputIds = {Track::DSP_VEC_MAG_COMP_MAGNETOMETER};
    if (full)
        inputIds << Track::MAG_EARTH_ANGLE << Track::RUNNING_SPEED_ESTIMATION_RAW;
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(DeviceSerial, outputIds, inputIds, caller, &outputs, &inputs)) {
        qCDebug(quDsp).noquote().nospace() << " aborted Football processing for device " << hex(DeviceSerial);
        return false;
    }
    // Cleared only after the tracks have opened, so an aborted step does not reach this point and
    // wipe an earlier index.
    clearResultData(outputs);
    Track* index = outputs.value(Track::FOOTBALL_BALL_CONTACT_INDEX);
    Track* magnitude = inputs.value(Track::DSP_VEC_MAG_COMP_MAGNETOMETER);
    for (TrackChunk* chunk : magnitude->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        requestSourceData(DeviceSerial, inputIds, min, max);
        const auto pairs = magnitude->getScalarSamplePairs(min, max);
        QList<double> earthAngle;
        QList<double> runningSpeed;
        if (full) {
            earthAngle = inputs.value(Track::MAG_EARTH_ANGLE)->getScalarSamplePairs(min, max).second;
            runningSpeed = inputs.value(Track::RUNNING_SPEED_ESTIMATION_RAW)->getScalarSamplePairs(min, max).second;
        }
        // The samples are held in local lists by now, so the track data can leave memory before
        // the kernel runs.
        releaseSourceData(DeviceSerial, inputIds, min, max);

        emxArray_real_T* samplesIn = fillKernelArrayWithSamplesNew(pairs.first);
        emxArray_real_T* mag = fillKernelArrayWithSamplesNew(pairs.second);
        emxArray_real_T* samplesOut = nullptr;
        emxArray_real_T* possession = nullptr;
        // Both outputs start as empty one-dimensional arrays that the kernel sizes itself, which
        // is why their extents are read back afterwards rather than assumed from the input length.
        InitArray_real_TballDetectOnlyMag(&samplesOut, 1);
        InitArray_real_TballDetectOnlyMag(&possession, 1);
        if (full) {
            emxArray_real_T* angle = fillKernelArrayWithSamplesNew(earthAngle);
            emxArray_real_T* speed = fillKernelArrayWithSamplesNew(runningSpeed);
            ballDetect(samplesIn, angle, mag, speed, kFullUnused, kSumWidth, samplesOut, possession);
            DestroyArray_real_TballDetect(angle);
            DestroyArray_real_TballDetect(speed);
        } else {
            ballDetectOnlyMag(samplesIn, mag, kOnlyMagUnused, kSumWidth, samplesOut, possession);
        }
        // Only complete (sample number, index) pairs are written: an empty
        // magnitude gives an index of [0] beside no sample numbers.
        const int numbers = extentOf(samplesOut);
        const int values = extentOf(possession);
        if (numbers != values)
            qCDebug(quDsp).noquote().nospace()
                << " ball contact of device " << hex(DeviceSerial) << ": " << numbers << " sample numbers beside "
                << values << " index values for chunk " << min << " .. " << max << ", complete pairs kept";
        // With 0 sample numbers beside 1 index value this gives 0, and the chunk writes nothing.
        const int n = qMin(numbers, values);
        int skipped = 0;
        for (int k = 0; k < n && index; ++k) {
            quint32 s = 0;
            // The index value is dropped together with its unusable number, so later pairs stay
            // aligned.
            if (!toSampleNumber(samplesOut->data[k], &s)) {
                ++skipped;
                continue;
            }
            index->addScalarSample(s, possession->data[k]);
        }
        if (skipped > 0)
            qCDebug(quDsp).noquote().nospace() << " ball contact of device " << hex(DeviceSerial) << ": " << skipped
                                               << " results without a sample number skipped";
        // These four arrays exist in both modes and are freed here for each chunk; the two extra
        // inputs of the full mode were freed in their own branch.
        for (emxArray_real_T* a : {samplesIn, mag, samplesOut, possession})
            DestroyArray_real_TballDetectOnlyMag(a);
    }
    saveAndReleaseResultData(outputs);
    qCDebug(quDsp).noquote().nospace() << " done calcBallContact processing for device " << hex(DeviceSerial);
    return true;
}

// ---- merge -------------------------------------------------------------------------------

double FootballProcessor::legCode(quint8 bodyPosition)
{
    // A tag worn anywhere else is not excluded from the merge; its contacts carry the third code.
    switch (bodyPosition) {
    case QueltoteDevice::HUMAN_POS_LEFT_SHIN:
        return kLegCodeLeft;
    case QueltoteDevice::HUMAN_POS_RIGHT_SHIN:
        return kLegCodeRight;
    default:
        return kLegCodeOther;
    }
}

bool FootballProcessor::sequenceFromToa(const QList<double>& toaSample, quint32* sequence)
{
    // A sample without exactly three columns has no usable sequence column, and an empty list, as
    // handed over for a failed lookup, ends here too.
    if (toaSample.size() != 3)
        return false;
    // Outside bytes: a NaN, infinite, negative or too large number has no
    // defined conversion.
    return toSampleNumber(toaSample.at(Track::ToaSeqColumn), sequence);
}

// Null stands for no measurement, serial 0, no track list or no such track; callers treat these
// alike and skip the device or its arrival times.
Track* FootballProcessor::existingTrack(quint64 deviceSerial, Track::TrackIDs trackId) const
{
    if (!currentMeasurement || deviceSerial == 0)
        return nullptr;
    TrackList* list = currentMeasurement->getTrackListConst(deviceSerial);
    return list ? list->getTrackById(quint16(trackId), false) : nullptr;
}

// Runs in three passes: empty every player's output track, gather the contacts by sensor sample
// number, then write them under UWB sequence numbers. The sample range comes from the processed
// devices but the contacts from every tag of every kit, so with a single device selected other
// players' contacts count only inside that device's range. An absent measurement also returns
// true.
bool FootballProcessor::unifyBallContacts()
{
    if (!currentMeasurement) {
        qCDebug(quDsp).noquote().nospace() << " unifyBallContacts: no input measurement";
        return true;
    }
    const QList<quint64> devices = getDevicesToProcess();
    const QList<DecaKit*> kits = playerKits();

    QList<Track*> kitTracks;
    for (DecaKit* kit : kits) {
        TrackList* list = currentMeasurement->getTrackList(kit->getID());
        Track* track = list ? list->getTrackById(quint16(Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER), true) : nullptr;
        if (track)
            track->clearSamples();
        // Null tracks are appended too, which keeps this list parallel to kits; the write pass
        // indexes both with the same number.
        kitTracks << track;
    }

    // The range spanned by the processed devices' indexes, ends included.
    bool anyIndex = false;
    // The range starts inverted so that the first index sets both ends: indexes covering 100 to
    // 900 and 50 to 700 give 50 to 900. If none has samples it stays inverted, and anyIndex keeps
    // the gathering loop from using it.
    quint32 first = kLastSampleNumber;
    quint32 last = 0;
    for (quint64 device : devices) {
        Track* index = existingTrack(device, Track::FOOTBALL_BALL_CONTACT_INDEX);
        if (!index || index->getNumberOfSamples() == 0)
            continue;
        anyIndex = true;
        first = qMin(first, index->getMinSampleNumber());
        last = qMax(last, index->getMaxSampleNumber());
    }

    // Only sample numbers holding a contact can write anything, so the
    // merge visits those in ascending order rather than every number of the
    // range; per number, kits and their sensors go in order as before.
    struct Contact
    {
        // Position in kits and kitTracks, not the kit's ID.
        int kit;
        double code;
        bool hasSequence;
        quint32 sequence;
    };
    // The map yields sample numbers in ascending order, and each vector keeps insertion order. As
    // kits form the outer loop, contacts of one kit are adjacent within a vector, which the reset
    // on a kit change below relies on.
    QMap<quint32, QVector<Contact>> contacts;
    for (int k = 0; anyIndex && k < kits.size(); ++k) {
        for (QueltoteDevice* tag : kits.at(k)->getTags()) {
            const quint64 serial = tag->getSerial();
            Track* index = existingTrack(serial, Track::FOOTBALL_BALL_CONTACT_INDEX);
            if (!index)
                continue;
            index->requestData(first, last);
            const auto pairs = index->getScalarSamplePairs(first, last);
            index->releaseData(first, last);
            const double code = legCode(tag->getDevicePosition());
            Track* toa = existingTrack(serial, Track::DW1000_TOA);
            quint32 toaFirst = 0;
            quint32 toaLast = 0;
            if (toa && toa->getNumberOfSamples() > 0) {
                toaFirst = toa->getMinSampleNumber();
                toaLast = toa->getMaxSampleNumber();
                toa->requestData(toaFirst, toaLast);
            } else {
                // Dropping the pointer makes the release after the loop match a request actually
                // made, and leaves this sensor's contacts without a sequence number of their own.
                toa = nullptr;
            }
            for (int i = 0; i < pairs.first.size() && i < pairs.second.size(); ++i) {
                // Written as a negated comparison so that a NaN index value is rejected as well.
                if (!(pairs.second.at(i) > kContactThreshold))
                    continue;
                const quint32 at = pairs.first.at(i);
                Contact contact{k, code, false, 0};
                if (toa) {
                    bool exact = false;
                    bool inexact = false;
                    const QList<double> sample = toa->getVectorSample(at, &exact, &inexact, kLastSampleNumber, {});
                    // An inexact hit is accepted too, so a contact need not share its sample
                    // number with an arrival sample.
                    if (exact || inexact)
                        contact.hasSequence = sequenceFromToa(sample, &contact.sequence);
                }
                // Stored even without a sequence number, because another sensor of the same player
                // may supply one at the same moment.
                contacts[at].append(contact);
            }
            if (toa)
                toa->releaseData(toaFirst, toaLast);
        }
    }

    int unplaced = 0;
    for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
        const QVector<Contact>& atNumber = it.value();
        int kit = -1;
        quint32 t = 0;
        bool placed = false;
        for (const Contact& contact : atNumber) {
            // A player's contact carries the largest sequence number of its
            // own sensors at this moment, never another player's.
            if (contact.kit != kit) {
                kit = contact.kit;
                t = 0;
                placed = false;
            }
            // The maximum is a running one. Sequences 42 then 40 write both contacts under 42; 40
            // then 42 write the first under 40 and the second under 42. A separate flag is needed
            // because 0 is a valid sequence number and cannot signal a missing one.
            if (contact.hasSequence) {
                t = qMax(t, contact.sequence);
                placed = true;
            }
            if (!placed) {
                ++unplaced;
                qCDebug(quDsp).noquote().nospace()
                    << " unifyBallContacts: contact at sample " << it.key() << " of kit " << hex(kits.at(kit)->getID())
                    << " has no UWB sequence number, not written";
                continue;
            }
            if (Track* track = kitTracks.at(kit))
                track->addScalarSample(t, contact.code);
        }
    }
    if (unplaced > 0)
        qCDebug(quDsp).noquote().nospace()
            << " unifyBallContacts: " << unplaced << " contacts without a UWB sequence number left out";

    // The const view stops the loop from detaching the list and copying it.
    for (Track* track : qAsConst(kitTracks)) {
        if (track)
            track->saveAndReleaseData();
    }
    currentMeasurement->saveAllTrackLists();
    currentMeasurement->saveToDisk();
    return true;
}

// ---- pass step -----------------------------------------------------------------------------

bool FootballProcessor::detectPasses(quint64 DeviceSerial)
{
    const QString caller = QStringLiteral("bool FootballProcessor::detectPasses(quint64)");
    qCDebug(quDsp).noquote().nospace() << " start detectPasses processing for device " << hex(DeviceSerial);
    const QList<unsigned long long> outputIds = {Track::FOOTBALL_PASSES};
    const QList<unsigned long long> inputIds = {Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER};
    QMap<unsigned long long, Track*> outputs;
    QMap<unsigned long long, Track*> inputs;
    if (!openStepTracks(DeviceSerial, outputIds, inputIds, caller, &outputs, &inputs)) {
        qCDebug(quDsp).noquote().nospace() << " aborted Football processing for device " << hex(DeviceSerial);
        return false;
    }
    clearResultData(outputs);
    emxArray_real_T* teams = zeroPassArray(2, 2);
    std::copy(std::begin(kTeamIds), std::end(kTeamIds), teams->data);
    // Starts with no rows and is reused for every chunk; its row count is read again after each
    // kernel call. Like the team table, it is freed only after the last chunk.
    emxArray_real_T* passes = zeroPassArray(0, 12);

    Track* contactsTrack = inputs.value(Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER);
    for (TrackChunk* chunk : contactsTrack->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        requestSourceData(DeviceSerial, inputIds, min, max);
        const auto pairs = contactsTrack->getScalarSamplePairs(min, max);
        releaseSourceData(DeviceSerial, inputIds, min, max);
        // The table is sized to the rows really available, so the kernel gets no padding rows; a
        // chunk without samples gives a table of 0 rows.
        const int rows = qMin(kPassContactRows, qMin(pairs.first.size(), pairs.second.size()));
        emxArray_real_T* contacts = zeroPassArray(rows, 4);
        for (int r = 0; r < rows; ++r) {
            // Column-major layout: column c of row r is at r + c * rows. With 10 rows, the contact
            // code of row 2 is therefore at 12, beside its sequence number at 2.
            contacts->data[r] = double(pairs.first.at(r));
            contacts->data[r + rows] = pairs.second.at(r);
            contacts->data[r + 2 * rows] = 5.0 + 3.0 * r;
            contacts->data[r + 3 * rows] = 3.0 * r - 5.0;
        }
        DetectPasses(contacts, teams, 0.0, passes);
        // The dimension count is checked before the size is read, so a result without dimensions
        // counts as no passes.
        const int passRows = passes->numDimensions >= 1 ? qMax(0, passes->size[0]) : 0;
        for (int r = 0; r < passRows; ++r) {
            // Once as a table of ten rows, once with the table's own rows;
            // positions outside the table read as NaN.
            logPass(passElement(passes, r), passElement(passes, r + 10), passElement(passes, r + 20),
                    passElement(passes, r + 30));
            // With 3 pass rows, row 1 is read from positions 1, 4, 7 and 10. The row count is
            // widened before multiplying so that the product is formed in 64 bits.
            logPass(passElement(passes, r), passElement(passes, r + qint64(passRows)),
                    passElement(passes, r + 2 * qint64(passRows)), passElement(passes, r + 3 * qint64(passRows)));
        }
        DestroyArray_real_TDetectPasses(contacts);
    }
    DestroyArray_real_TDetectPasses(passes);
    DestroyArray_real_TDetectPasses(teams);
    qCDebug(quDsp).noquote().nospace() << " done detectPasses processing for device " << hex(DeviceSerial);
    return true;
}

// ---- player codes and array initialisers -------------------------------------------------

double FootballProcessor::playerCodeFromSerial(quint64 DeviceSerial)
{
    // Built on the first call and shared by later ones; the lookup leaves it unchanged.
    static const QHash<QString, double> table = playerCodeTable();
    return table.value(QueltoHelper::getInstance()->getDeviceLabel(DeviceSerial), 0.0);
}

// The open dimension gets two rows here. The array is new on each call and the caller must free
// it.
emxArray_real_T* FootballProcessor::argInit_Unboundedx2_real_T()
{
    return zeroPassArray(2, 2);
}

emxArray_real_T* FootballProcessor::argInit_Unboundedx4_real_T()
{
    return zeroPassArray(2, 4);
}
