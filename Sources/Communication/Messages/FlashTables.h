#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

#include <QMap>
#include <QMutex>
#include <QPair>

// Readers of the two tables at fixed places of a device's flash, one page per
// request: the measurement allocation table (block 1 of unit 0) and the event
// log (block 2 of unit 0). Each walks page by page and stops at the first
// page without a sound entry or at the end of its block.

// Measurement id -> packed start and stop address.
using MeasurementAllocationTable = QMap<quint64, QPair<quint32, quint32>>;

class UploadMAT : public Message
{
    Q_OBJECT
public:
    // Entries of one table page: 102 of 20 bytes; the last 8 bytes hold none.
    static constexpr int kEntrySize = 20;
    static constexpr int kEntriesPerPage = 102;
    static constexpr quint32 kRetryTimeMs = 10000;

    explicit UploadMAT(quint64 deviceSerial);

    // Always true: unsound entries are skipped, never fatal.
    bool ParseMAT(const QByteArray& data, int start, int end);

    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void reset() override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void disposalHook() override;

    FlashAddress getCurrentAddress() const { return currentAddress; }
    FlashAddress getStartAddress() const { return startAddress; }
    FlashAddress getStopAddress() const { return stopAddress; }
    bool getLastPageWasValid() const { return lastPageWasValid; }
    MeasurementAllocationTable getMeasurementsOnDevice() const;

signals:
    void deviceMATcomplete(qulonglong deviceSerial, QMap<quint64, QPair<quint32, quint32>> table);

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    bool lastPageWasValid = false;
    MeasurementAllocationTable measurementsOnDevice;
    mutable QMutex ParseMutex;
};

class UploadEventLog : public Message
{
    Q_OBJECT
public:
    // Entries of one event-log page: 204 of 10 bytes; the last 8 bytes hold none.
    static constexpr int kEntrySize = 10;
    static constexpr int kEntriesPerPage = 204;

    explicit UploadEventLog(quint64 deviceSerial);

    // Always true: unsound entries are skipped.
    bool ParseEventLog(const QByteArray& data, int start, int end);
    // One log line per sound entry.
    void OutputLog(quint32 time, quint16 eventId, quint16 argument);

    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void reset() override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void disposalHook() override;

    FlashAddress getCurrentAddress() const { return currentAddress; }
    bool getLastPageWasValid() const { return lastPageWasValid; }

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    bool lastPageWasValid = false;
};
