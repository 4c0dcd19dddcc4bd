#include "Communication/Messages/UploadDataPages.h"

#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "SignalTeardown.h"

#include <QDateTime>
#include <QThread>
#include <cstring>

namespace {
constexpr int kPageSize = 2048;
const QByteArray kPageAnswer = QByteArrayLiteral("<SndFlashPage>");
const QByteArray kPageRefusal = QByteArrayLiteral("<NOK");

// The last page of the flash, also the open end of a recording without a
// stored stop.
const FlashAddress kLastPage(1, 4095, 63);

// Progress of a run after its pages before `current`: 0 at the first page,
// 1 when the stop page does not lie after the start page.
float progressOf(const FlashAddress& start, const FlashAddress& current, const FlashAddress& stop)
{
    QueltoHelper* helper = QueltoHelper::getInstance();
    const qint64 first = helper->getAbsolutePagesNumberFromAddress(start);
    const qint64 last = helper->getAbsolutePagesNumberFromAddress(stop);
    if (last <= first)
        return 1.0f;
    return float(double(qint64(helper->getAbsolutePagesNumberFromAddress(current)) - first) / double(last - first));
}

QString addressText(const FlashAddress& address)
{
    return QStringLiteral("Lun:%1 Block: %2 Page: %3")
        .arg(address.getLun())
        .arg(address.getBlock())
        .arg(address.getPage());
}

QDebug addressTo(QDebug debug, const FlashAddress& address)
{
    debug.nospace() << "Lun:" << address.getLun() << " Block: " << address.getBlock() << " Page: " << address.getPage();
    return debug;
}

void stopTimer(QTimer& timer)
{
    if (QThread::currentThread() == timer.thread())
        timer.stop();
    else
        QMetaObject::invokeMethod(&timer, "stop", Qt::QueuedConnection);
}

// The page answer ends at End: packets never run into the end tag.
QByteArray pageOf(const QByteArray& data, int End)
{
    return End >= data.size() ? data : data.left(qMax(0, End));
}
} // namespace

// ---- range walker ----------------------------------------------------------------

UploadDataPages::UploadDataPages(quint64 deviceSerial, quint64 measurementId, FlashAddress start, FlashAddress stop)
    : ParseDataStream(deviceSerial, measurementId)
    , startAddress(start)
    , stopAddress(stop)
    , currentStartAddress(start)
    , currentStopAddress(0, 0, 0)
{
    keepRetryTimerHere();
    UploadDataPages::Init();
}

// The walker is deleted on its own thread while the controller's receivers
// may be going on theirs.
UploadDataPages::~UploadDataPages()
{
    dropOwnSignalConnections(this);
}

UploadDataPages::UploadDataPages(quint64 deviceSerial, quint64 measurementId)
    : ParseDataStream(deviceSerial, measurementId)
    , startAddress(0, 0, 0)
    , stopAddress(0, 0, 0)
    , currentStartAddress(0, 0, 0)
    , currentStopAddress(0, 0, 0)
{
    keepRetryTimerHere();
    UploadDataPages::Init();
}

void UploadDataPages::keepRetryTimerHere()
{
    // The walker moves to a thread of its own; its timer must stay with the
    // controller that starts it (a timer started from another thread never
    // fires), and its time-outs are handled there, where the answers are
    // parsed, so the walker's state is touched by one thread.
    retryTimer.setParent(nullptr);
    disconnect(&retryTimer, &QTimer::timeout, this, &Message::timedOut);
    connect(&retryTimer, &QTimer::timeout, this, &Message::timedOut, Qt::DirectConnection);
}

void UploadDataPages::Init()
{
    // Only the retry time: serial and the base's settings stay as they are.
    setRetryTime(kRetryTimeMs);
}

void UploadDataPages::setMeasurementId(quint64 measurementId)
{
    measurementID = measurementId;
}

void UploadDataPages::setStartAddress(FlashAddress address)
{
    startAddress = address;
    currentStartAddress = address;
    lastPageWasValid = true;
    endOfFlashReached = false;
}

void UploadDataPages::setStartAddress(quint32 packed)
{
    setStartAddress(FlashAddress(packed));
}

void UploadDataPages::setStopAddress(FlashAddress address)
{
    stopAddress = address;
}

void UploadDataPages::setStopAddress(quint32 packed)
{
    setStopAddress(FlashAddress(packed));
}

bool UploadDataPages::expectsMoreResponses()
{
    return pagesReceived < pagesRequested;
}

void UploadDataPages::BeforeComposeHook()
{
    if (isARetry) {
        // A time-out: which page of the range was lost is unknown, so the
        // whole range is asked again. Under a number of its own, so that late
        // pages of the earlier ask are not taken for pages of this one.
        if (deviceSerial != 0)
            messageNumber = takeMessageNumber(deviceSerial);
        currentStartAddress = rangeStartAddress;
        endOfFlashReached = false;
        // What the broken pass saw is read again.
        reaskWanted = false;
    } else {
        rangeStartAddress = currentStartAddress;
    }
    pagesReceived = 0;
    previousPage.clear();
    previousPageStored = false;
    repeatIgnored = false;
    emptyRepeatCounted = false;
    damagedThisPass.clear();
    commandToken = QByteArrayLiteral("<GetFlashPages>");
    responseToken = kPageAnswer;
    responseTokenNOK = kPageRefusal;
    expectedDataLength = kPageSize;

    currentStopAddress = currentStartAddress;
    for (quint32 i = 1; i < pagesAtOnce; ++i) {
        // Never past the last page of the flash, where a step would wrap.
        if (currentStopAddress.toQuint32() >= kLastPage.toQuint32())
            break;
        currentStopAddress.incrementAddressByOnePage();
    }
    if (currentStopAddress.toQuint32() > stopAddress.toQuint32())
        currentStopAddress = stopAddress;
    // Read page by page, every answer is known to be the page asked for.
    if (singlePages)
        currentStopAddress = currentStartAddress;
    pagesRequested = qMin(currentStartAddress.pagesTo(currentStopAddress) + 1, pagesAtOnce);

    addressTo(qDebug() << " UploadDataPages currentStartAddress: ", currentStartAddress);
    addressTo(qDebug() << " UploadDataPages currentStopAddress: ", currentStopAddress);
    AddressRangeToPayLoad(currentStartAddress, currentStopAddress);
}

bool UploadDataPages::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    const int length = End - Start;
    const char* bytes = data.constData() + Start;
    const bool sameAsPrevious = pagesReceived > 0 && previousPage.size() == length
                                && memcmp(previousPage.constData(), bytes, size_t(length)) == 0;
    if (sameAsPrevious && previousPageStored) {
        // Pages that hold samples differ in their sample numbers: this is the
        // previous page again. Counted, it would take the place of the
        // range's last page.
        repeatIgnored = true;
        qCDebug(quUpload).noquote() << " UploadDataPages repeated page answer not counted, before "
                                    << addressText(currentStartAddress);
        return true;
    }
    if (sameAsPrevious)
        emptyRepeatCounted = true;
    if (previousPage.size() != length)
        previousPage.resize(length);
    memcpy(previousPage.data(), bytes, size_t(length));

    lastPageWasValid = ParsePacket(pageOf(data, End), quint64(qMax(0, Start)), End - Start);
    previousPageStored = lastPageWasValid;
    for (quint32 offset : lastCrcDropOffsets())
        damagedThisPass.insert(damageKey(pagesReceived, offset));
    if (!reaskPass && !lastCrcDropOffsets().isEmpty())
        reaskWanted = true;

    ++pagesReceived;
    ++pagesReceivedTotal;
    // The device numbered this page; its next request is numbered after it.
    if (deviceSerial != 0)
        advanceMessageNumber(deviceSerial);
    // Pages that hold no packet are stored as nothing, never refused.
    return true;
}

void UploadDataPages::successfullyParsedHook()
{
    if (repeatIgnored) {
        repeatIgnored = false;
        isDone = false;
        return;
    }
    const float progress = progressOf(startAddress, currentStartAddress, stopAddress);
    qCDebug(quUpload) << " Data Pages Progress: " << progress;
    emit uploadPageDone(deviceSerial, measurementID, currentStartAddress.toQuint32(), progress);

    if (currentStartAddress.toQuint32() >= kLastPage.toQuint32())
        endOfFlashReached = true;
    else
        currentStartAddress.incrementAddressByOnePage();
    startTimeStamp = quint64(QDateTime::currentMSecsSinceEpoch());

    if (pagesReceived < pagesRequested) {
        isDone = false;
        return;
    }

    // The range is complete.
    if (emptyRepeatCounted) {
        // Two equal pages without samples: the second may be a repeat that
        // took the place of a lost page, perhaps one with samples. Only page
        // by page is every answer known to be its page.
        qCDebug(quUpload).noquote() << " UploadDataPages reads the range page by page from "
                                    << addressText(rangeStartAddress);
        singlePages = true;
        singlePagesStop = currentStopAddress;
        reaskWanted = false;
        reaskPass = false;
        damagedFirstPass.clear();
        currentStartAddress = rangeStartAddress;
        endOfFlashReached = false;
        isDone = false;
        doReschedule = true;
        return;
    }
    if (reaskWanted && !reaskPass) {
        // A packet failed its CRC (or the count may have run ahead): read the
        // range once more; what a passing bit error broke is read whole then.
        qCDebug(quUpload).noquote() << " UploadDataPages asks the range again from " << addressText(rangeStartAddress);
        reaskWanted = false;
        reaskPass = true;
        damagedFirstPass = damagedThisPass;
        currentStartAddress = rangeStartAddress;
        endOfFlashReached = false;
        isDone = false;
        doReschedule = true;
        return;
    }
    if (reaskPass) {
        // Packets that failed in both reads are lost; one that failed only
        // once was stored by the other read.
        for (quint64 key : qAsConst(damagedThisPass))
            droppedPacketCount += damagedFirstPass.contains(key) ? 1 : 0;
    }
    reaskWanted = false;
    reaskPass = false;
    damagedFirstPass.clear();
    rangeTimeouts = 0;

    if (singlePages) {
        if (!endOfFlashReached && currentStartAddress.toQuint32() <= singlePagesStop.toQuint32()) {
            isDone = false;
            doReschedule = true;
            return;
        }
        singlePages = false;
    }
    if (continueUpload()) {
        isDone = false;
        doReschedule = true;
        return;
    }
    isDone = true;
    doReschedule = false;
    emit messageDone(deviceSerial);
    if (droppedPacketCount > 0) {
        qCWarning(quUpload).noquote().nospace()
            << "Upload of device " << QString::number(deviceSerial, 16) << " measurement " << measurementID
            << " dropped " << droppedPacketCount << " damaged packets";
        emit uploadDamaged(deviceSerial, measurementID, droppedPacketCount);
    }
    emit uploadDone(deviceSerial, measurementID);
}

bool UploadDataPages::continueUpload()
{
    if (endOfFlashReached)
        return false;
    // The stop page itself is read.
    const bool notPast = currentStartAddress.toQuint32() <= stopAddress.toQuint32();
    if (stopAddress.toQuint32() == kLastPage.toQuint32())
        return notPast && lastPageWasValid;
    return notPast;
}

void UploadDataPages::messageTimeoutHook()
{
    // Pages that arrive reset the base's count; a range whose every ask
    // loses a page would be asked for ever.
    ++rangeTimeouts;
    if (rangeTimeouts >= maxRetries) {
        isFailed = true;
        doRetry = false;
        stopTimer(retryTimer);
        qCDebug(quUpload).noquote().nospace() << " Message " << commandToken << " failed, no more retries.  ";
        messageFailedHook();
        return;
    }
    Message::messageTimeoutHook();
}

void UploadDataPages::failedToParseHook()
{
    // A page of the wrong length: pages are missing, so the upload must not
    // be reported complete. It fails (no further requests) and reports the
    // abort at its disposal; the pages stored so far stay.
    qCDebug(quUpload) << " Upload datapage failed to parse, stop it. ";
    Message::failedToParseHook();
}

void UploadDataPages::disposalHook()
{
    cutIncomingCalls();
    stopTimer(retryTimer);
    if (!isDone) {
        qCDebug(quUpload) << " Upload datapages was aborted: " << this;
        emit messageAborted(deviceSerial);
        emit uploadAborted(deviceSerial, measurementID);
    }
    deleteLater();
}

// ---- single-page walker ------------------------------------------------------------

UploadDataPage::UploadDataPage(quint64 deviceSerial, quint64 measurementId, FlashAddress start, FlashAddress stop)
    : ParseDataStream(deviceSerial, measurementId)
    , currentAddress(start)
    , startAddress(start)
    , stopAddress(stop)
{
}

UploadDataPage::UploadDataPage(quint64 deviceSerial, quint64 measurementId)
    : ParseDataStream(deviceSerial, measurementId)
    , currentAddress(0, 0, 0)
    , startAddress(0, 0, 0)
    , stopAddress(0, 0, 0)
{
}

UploadDataPage::~UploadDataPage()
{
    qDebug() << "Delete UploadDataPage: " << this;
}

void UploadDataPage::setMeasurementId(quint64 measurementId)
{
    measurementID = measurementId;
}

void UploadDataPage::setStartAddress(FlashAddress address)
{
    currentAddress = address;
    startAddress = address;
    lastPageWasValid = true;
}

void UploadDataPage::setStartAddress(quint32 packed)
{
    qDebug() << " UploadDataPage start and current Address: " << packed;
    setStartAddress(FlashAddress(packed));
}

void UploadDataPage::setStopAddress(FlashAddress address)
{
    stopAddress = address;
}

void UploadDataPage::setStopAddress(quint32 packed)
{
    setStopAddress(FlashAddress(packed));
}

void UploadDataPage::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetFlashPage>");
    responseToken = kPageAnswer;
    responseTokenNOK = kPageRefusal;
    expectedDataLength = kPageSize;
    AddressToPayLoad(currentAddress);
    qDebug().noquote() << " Sending uploadDataPage for device : " << QString::number(deviceSerial, 16);
}

bool UploadDataPage::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    lastPageWasValid = ParsePacket(pageOf(data, End), quint64(qMax(0, Start)), End - Start);
    // A page without samples ends the walk; it is taken, so that the owner
    // disposes of the walker like a completed one.
    return true;
}

void UploadDataPage::finish()
{
    isDone = true;
    doReschedule = false;
    emit messageDone(deviceSerial);
    emit uploadDone(deviceSerial, measurementID);
}

void UploadDataPage::successfullyParsedHook()
{
    if (!lastPageWasValid) {
        qDebug() << " Upload datapage failed to parse, stop it. ";
        finish();
        return;
    }
    const float progress = progressOf(startAddress, currentAddress, stopAddress);
    emit uploadPageDone(deviceSerial, measurementID, currentAddress.toQuint32(), progress);
    const bool next = currentAddress.toQuint32() < stopAddress.toQuint32() && lastPageWasValid;
    qDebug().noquote() << " Upload a next Page? " << (next ? "true" : "false");
    if (next) {
        currentAddress.incrementAddressByOnePage();
        isDone = false;
        doReschedule = true;
        return;
    }
    finish();
}

void UploadDataPage::disposalHook()
{
    cutIncomingCalls();
    stopTimer(retryTimer);
    if (!isDone) {
        qDebug() << " Upload datapage was aborted: " << this;
        emit messageAborted(deviceSerial);
        emit uploadAborted(deviceSerial, measurementID);
    }
    deleteLater();
}
