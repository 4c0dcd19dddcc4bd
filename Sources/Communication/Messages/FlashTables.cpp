/*
 * Walks two flash tables page by page and decodes their fixed-size, checksummed entries. For each
 * page, BeforeComposeHook puts currentAddress into the request, Message hands the answer to the
 * parse method, and successfullyParsedHook then either moves to the next page or finishes.
 * lastPageWasValid links the last two steps: parsing sets it when a page held a usable entry, and
 * the hook continues only then. Allocation entries collect in a map guarded by ParseMutex and are
 * signalled at the end, while event log entries go straight to the debug log.
 */
#include "Communication/Messages/FlashTables.h"

#include "FirmwareCommon/FirmwareEnums.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"

#include <QMutexLocker>

namespace {
const QByteArray kPageRequest = QByteArrayLiteral("<GetFlashPage>");
const QByteArray kPageAnswer = QByteArrayLiteral("<SndFlashPage>");
// The walkers read the error byte right after this tag.
const QByteArray kPageRefusal = QByteArrayLiteral("<NOK");
constexpr int kPageSize = 2048;

// The open end of a recording whose stop was never written: the last page.
const quint32 kOpenEnd = FlashAddress(1, 4095, 63).toQuint32();

// The answer data ends at End: entries never reach the end tag or beyond.
QByteArray upTo(const QByteArray& data, int End)
{
    // A view without a copy, valid only while data lives. qBound turns a negative End into an
    // empty view and one past the buffer into the whole buffer.
    return QByteArray::fromRawData(data.constData(), qBound(0, End, data.size()));
}

QString hex(quint64 value)
{
    return QString::number(value, 16);
}
} // namespace

// ---- allocation table ------------------------------------------------------------

UploadMAT::UploadMAT(quint64 deviceSerial)
    : Message(deviceSerial)
    , currentAddress(0, 1, 0)
    , startAddress(0, 1, 0)
    // The table fills block 1 and nothing else: its walk must end with the
    // block's last page, or the event log of block 2 would be read as entries.
    , stopAddress(0, 1, 63)
{
    // A queued connection can carry the table only if its type is registered under the name used
    // in the signal's signature.
    qRegisterMetaType<MeasurementAllocationTable>("QMap<quint64,QPair<quint32,quint32> >");
    setRetryTime(kRetryTimeMs);
}

MeasurementAllocationTable UploadMAT::getMeasurementsOnDevice() const
{
    // The map is copied under the lock, so a caller in another thread cannot see it half filled by
    // ParseMAT.
    QMutexLocker locker(&ParseMutex);
    return measurementsOnDevice;
}

void UploadMAT::reset()
{
    currentAddress = startAddress;
    lastPageWasValid = false;
    Message::Init();
    // Message::Init has just put back the default of 3000 ms, so this reader's longer time must be
    // set again after it.
    setRetryTime(kRetryTimeMs);
    QMutexLocker locker(&ParseMutex);
    measurementsOnDevice.clear();
}

void UploadMAT::BeforeComposeHook()
{
    qDebug() << " UploadMAT::BeforeComposeHook() ";
    commandToken = kPageRequest;
    responseToken = kPageAnswer;
    responseTokenNOK = kPageRefusal;
    expectedDataLength = kPageSize;
    AddressToPayLoad(currentAddress);
}

bool UploadMAT::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    return ParseMAT(data, Start, End);
}

// An entry is 20 bytes: id (8), start address (4), checksum of those 12 (2), stop address (4),
// checksum of the stop (2). Entry 1 therefore begins 20 bytes after start, with its first checksum
// at 32, its stop at 34 and its second checksum at 38. The separate checksums let a recording be
// recognised before its stop is written.
bool UploadMAT::ParseMAT(const QByteArray& data, int start, int end)
{
    qCDebug(quUpload) << " Trying to lock Parser Lock.";
    QMutexLocker locker(&ParseMutex);
    qCDebug(quUpload) << "start parsing mat";

    const QByteArray page = upTo(data, end);
    const int first = qMax(0, start);
    lastPageWasValid = false;
    for (int i = 0; i < kEntriesPerPage; ++i) {
        const quint64 entry = quint64(first) + quint64(i) * kEntrySize;
        // A short page ends the loop here. The parse calls below pass no ok flag, so they rely on
        // the whole entry being present.
        if (entry + kEntrySize > quint64(page.size()))
            break;
        quint64 offset = entry;
        const quint64 id = parseUInt64(page, offset);
        const quint32 begin = parseUInt32(page, offset);
        const bool headSound = checkCRC(page, entry, 12);
        // Steps over the head's checksum, which checkCRC has read without moving offset.
        offset += 2;
        const quint32 stop = parseUInt32(page, offset);
        const bool stopSound = checkCRC(page, entry + 14, 4);

        if (begin == 0 || !headSound || id == 0)
            continue;
        const quint64 index = entry + kEntrySize - quint64(first);
        // A sound stop of 0 drops the entry and does not mark the page as valid; a stop with a
        // wrong checksum counts as not written yet.
        if (stopSound) {
            if (stop == 0)
                continue;
            // The map is not cleared between pages, so a later entry with the same id replaces the
            // earlier one.
            measurementsOnDevice.insert(id, qMakePair(begin, stop));
            qCDebug(quUpload).noquote().nospace() << "Found complete Measurement for device " << hex(deviceSerial)
                                                  << " : " << hex(id) << " from : " << hex(begin) << " to " << hex(stop)
                                                  << " index " << index << " on page " << currentAddress.getPage();
        } else {
            // No stop written yet: the recording runs to the open end.
            measurementsOnDevice.insert(id, qMakePair(begin, kOpenEnd));
            qCDebug(quUpload).noquote().nospace()
                << "Found started Measurement for device " << hex(deviceSerial) << " : " << hex(id) << " at: " << begin
                << " index " << index << " on page " << currentAddress.getPage();
        }
        lastPageWasValid = true;
    }

    qCDebug(quUpload).noquote().nospace() << "Mat for device " << hex(deviceSerial)
                                          << " number of entries: " << measurementsOnDevice.size() << " Mat Address: "
                                          << "Lun:" << startAddress.getLun() << " Block: " << startAddress.getBlock()
                                          << " Page: " << startAddress.getPage();
    if (measurementsOnDevice.isEmpty())
        qDebug() << " empty mat?";
    locker.unlock();
    qCDebug(quUpload) << " unnlocked Parser Lock.";
    return true;
}

void UploadMAT::successfullyParsedHook()
{
    // Page 63 is the last one requested, so a full table takes 64 answers and holds up to 64 * 102
    // = 6528 entries.
    if (currentAddress.toQuint32() < stopAddress.toQuint32() && lastPageWasValid) {
        currentAddress.incrementAddressByOnePage();
        // Message::tryToParseBody set isDone before calling this hook; it must be taken back while
        // pages remain.
        isDone = false;
        doReschedule = true;
        return;
    }
    isDone = true;
    doReschedule = false;
    // The table is reported instead of messageDone; a copy, so the reader may
    // be reset or deleted right after.
    emit deviceMATcomplete(deviceSerial, getMeasurementsOnDevice());
}

void UploadMAT::disposalHook()
{
    qDebug() << " UPLOAD MAT DISPISAL. DONE? " << (isDone ? "true" : "false");
    // Reports nothing beyond the log line, finished or not.
    retryTimer.stop();
    deleteLater();
}

// ---- event log -----------------------------------------------------------------

UploadEventLog::UploadEventLog(quint64 deviceSerial)
    : Message(deviceSerial)
    , currentAddress(0, 2, 0)
    , startAddress(0, 2, 0)
    , stopAddress(0, 3, 0)
{
}

void UploadEventLog::reset()
{
    currentAddress = startAddress;
    lastPageWasValid = false;
    Message::Init();
}

void UploadEventLog::BeforeComposeHook()
{
    commandToken = kPageRequest;
    responseToken = kPageAnswer;
    responseTokenNOK = kPageRefusal;
    expectedDataLength = kPageSize;
    AddressToPayLoad(currentAddress);
}

bool UploadEventLog::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    return ParseEventLog(data, Start, End);
}

// An entry is 10 bytes: time (4), event id (2), argument (2) and a checksum of those 8 (2). Entry
// 3 begins 30 bytes after start and has its checksum at 38.
bool UploadEventLog::ParseEventLog(const QByteArray& data, int start, int end)
{
    qDebug() << "start parsing Event Log";
    const QByteArray page = upTo(data, end);
    const int first = qMax(0, start);
    lastPageWasValid = false;
    for (int i = 0; i < kEntriesPerPage; ++i) {
        const quint64 entry = quint64(first) + quint64(i) * kEntrySize;
        if (entry + kEntrySize > quint64(page.size()))
            break;
        // Checked before decoding, so an unsound entry is neither logged nor counted towards
        // lastPageWasValid.
        if (!checkCRC(page, entry, 8))
            continue;
        quint64 offset = entry;
        const quint32 time = parseUInt32(page, offset);
        const quint16 id = parseUInt16(page, offset);
        const quint16 argument = parseUInt16(page, offset);
        OutputLog(time, id, argument);
        lastPageWasValid = true;
    }
    return true;
}

// The argument is shown as a state or mode name for the two event ids whose argument is an enum
// value here, and as a plain number for the others.
void UploadEventLog::OutputLog(quint32 time, quint16 eventId, quint16 argument)
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    QString argumentText;
    if (eventId == EVENT_POWERMAN_STATE)
        argumentText = helper->stringFromActivityState(ActivityStates(argument));
    else if (eventId == EVENT_MPU_MODE)
        argumentText = helper->stringFromMpuMode(MPU_MODES(argument));
    else
        argumentText = QString::number(argument);
    qDebug().noquote().nospace() << " EventLog Entry found. Time: " << time << " EventId: " << eventId
                                 << "Event Name: " << helper->StringFromEvent(EventIDs(eventId))
                                 << " EventArgument: " << argumentText;
}

void UploadEventLog::successfullyParsedHook()
{
    const bool next = currentAddress.toQuint32() < stopAddress.toQuint32() && lastPageWasValid;
    qDebug().noquote() << " Upload a next Event Log Page? " << (next ? "true" : "false");
    if (next) {
        currentAddress.incrementAddressByOnePage();
        // Reopens the message that tryToParseBody has just marked as done, so that the next page
        // can be requested and its answer accepted.
        isDone = false;
        doReschedule = true;
        return;
    }
    // The log lines are the result; no messageDone.
    isDone = true;
    doReschedule = false;
}

// Unlike Message::disposalHook, this does not emit messageAborted when the walk is unfinished.
void UploadEventLog::disposalHook()
{
    retryTimer.stop();
    deleteLater();
}
