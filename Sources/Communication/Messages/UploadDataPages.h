#pragma once

#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/FlashAddress.h"

#include <QSet>

// Walkers over the flash pages of a stored recording: each page answer is
// parsed as sample packets into the tracks of the host measurement.

// Range by range, up to 40 pages per "<GetFlashPages>", until the stop page
// (which is read), or for a recording without a stored stop until a range
// ends on a page without samples. Every page answer carries the number of the
// range request, so the walker cannot tell which page of a range an answer
// is, only how many came:
// - a time-out asks again for the whole range, under a number of its own, so
//   late pages of the earlier ask are not taken; samples are stored by their
//   number, so pages read twice store the same samples once;
// - an answer equal to the previous one of the range that stored samples is a
//   repeat: it is neither parsed nor counted (two pages of a recording that
//   hold samples differ in their sample numbers); erased pages are alike, so
//   a range with two equal pages without samples in a row is read again page
//   by page, where every answer is the page asked for;
// - a range with a packet whose CRC fails is asked again once at its end; a
//   packet that fails again is dropped and counted (droppedPackets()), and a
//   walk that dropped packets ends with a warning and uploadDamaged before
//   uploadDone.
//
// The upload workflow moves the walker to a thread of its own, while its
// answers are parsed and its retry timer is started in the controller's
// thread: the timer therefore stays in the thread that made the walker.
class UploadDataPages : public ParseDataStream
{
    Q_OBJECT
public:
    static constexpr quint32 pagesAtOnce = 40;
    static constexpr quint32 kRetryTimeMs = 120000;

    UploadDataPages(quint64 deviceSerial, quint64 measurementId, FlashAddress start, FlashAddress stop);
    UploadDataPages(quint64 deviceSerial, quint64 measurementId);
    ~UploadDataPages() override;

    void setMeasurementId(quint64 measurementId);
    void setStartAddress(FlashAddress address);
    void setStartAddress(quint32 packed);
    void setStopAddress(FlashAddress address);
    void setStopAddress(quint32 packed);
    quint32 getPagesReceived() const { return pagesReceived; }
    quint32 getPagesReceivedTotal() const { return pagesReceivedTotal; }
    FlashAddress getCurrentStartAddress() const { return currentStartAddress; }
    FlashAddress getCurrentStopAddress() const { return currentStopAddress; }
    // Packets lost to damaged flash: their CRC failed in both full reads of
    // their range. A read broken off by a time-out may have stored one of
    // them, so the count may be high, never low.
    quint32 droppedPackets() const { return droppedPacketCount; }

    // Whether another range is to be asked for after the current one.
    bool continueUpload();

    void Init() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void failedToParseHook() override;
    void disposalHook() override;
    bool expectsMoreResponses() override;
    void messageTimeoutHook() override;

signals:
    void uploadPageDone(qulonglong deviceSerial, qulonglong measurementID, uint Address, float progress);
    // Right before uploadDone when packets were dropped: not a clean upload.
    void uploadDamaged(qulonglong deviceSerial, qulonglong measurementID, uint droppedPackets);
    void uploadDone(qulonglong deviceSerial, qulonglong measurementID);
    void uploadAborted(qulonglong deviceSerial, qulonglong measurementID);

private:
    void keepRetryTimerHere();
    // Where in its range a dropped packet lay: page of the range, byte offset.
    static quint64 damageKey(quint32 page, quint32 offset) { return (quint64(page) << 32) | offset; }

    quint32 pagesRequested = 0;
    quint32 pagesReceived = 0;
    quint32 pagesReceivedTotal = 0;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    FlashAddress currentStartAddress;
    FlashAddress currentStopAddress;
    bool lastPageWasValid = true;
    // The last page of the flash was read: the next page would wrap to the
    // start of unit 0, which belongs to no recording.
    bool endOfFlashReached = false;

    // First page of the current range: a re-ask begins there again.
    FlashAddress rangeStartAddress;
    // Time-outs since the current range was first asked; pages that keep
    // coming do not reset it, so a range that never completes still fails.
    quint16 rangeTimeouts = 0;
    // The previous page answer of this pass over the range, and that its
    // page stored samples.
    QByteArray previousPage;
    bool previousPageStored = false;
    bool repeatIgnored = false;
    // A page without samples equal to the one before it was counted: it may
    // be a repeat standing in for a lost page. The range is then read again
    // page by page, up to its last page.
    bool emptyRepeatCounted = false;
    bool singlePages = false;
    FlashAddress singlePagesStop;
    // The range is asked once more at its end; this pass is that re-ask.
    bool reaskWanted = false;
    bool reaskPass = false;
    QSet<quint64> damagedThisPass;
    QSet<quint64> damagedFirstPass;
    quint32 droppedPacketCount = 0;
};

// Page by page with "<GetFlashPage>" while the pages hold samples, up to the
// stop page; a test reader.
class UploadDataPage : public ParseDataStream
{
    Q_OBJECT
public:
    UploadDataPage(quint64 deviceSerial, quint64 measurementId, FlashAddress start, FlashAddress stop);
    UploadDataPage(quint64 deviceSerial, quint64 measurementId);
    ~UploadDataPage() override;

    void setMeasurementId(quint64 measurementId);
    void setStartAddress(FlashAddress address);
    void setStartAddress(quint32 packed);
    void setStopAddress(FlashAddress address);
    void setStopAddress(quint32 packed);
    FlashAddress getCurrentAddress() const { return currentAddress; }

    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void disposalHook() override;

signals:
    void uploadPageDone(qulonglong deviceSerial, qulonglong measurementID, uint Address, float progress);
    void uploadDone(qulonglong deviceSerial, qulonglong measurementID);
    void uploadAborted(qulonglong deviceSerial, qulonglong measurementID);

private:
    void finish();

    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    bool lastPageWasValid = true;
};
