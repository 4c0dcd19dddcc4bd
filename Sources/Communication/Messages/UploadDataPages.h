#pragma once

#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/FlashAddress.h"

// Walkers over the flash pages of a stored recording: each page answer is
// parsed as sample packets into the tracks of the host measurement.

// Range by range, up to 40 pages per "<GetFlashPages>", until the stop page,
// or for a recording without a stored stop until a range ends on a page
// without samples. Every page answer carries the number of the range request.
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

    void setMeasurementId(quint64 measurementId);
    void setStartAddress(FlashAddress address);
    void setStartAddress(quint32 packed);
    void setStopAddress(FlashAddress address);
    void setStopAddress(quint32 packed);
    quint32 getPagesReceived() const { return pagesReceived; }
    quint32 getPagesReceivedTotal() const { return pagesReceivedTotal; }
    FlashAddress getCurrentStartAddress() const { return currentStartAddress; }
    FlashAddress getCurrentStopAddress() const { return currentStopAddress; }

    // Whether another range is to be asked for after the current one.
    bool continueUpload();

    void Init() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void failedToParseHook() override;
    void disposalHook() override;
    bool expectsMoreResponses() override;

signals:
    void uploadPageDone(qulonglong deviceSerial, qulonglong measurementID, uint Address, float progress);
    void uploadDone(qulonglong deviceSerial, qulonglong measurementID);
    void uploadAborted(qulonglong deviceSerial, qulonglong measurementID);

private:
    void keepRetryTimerHere();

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
