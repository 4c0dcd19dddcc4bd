#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

// Flash upkeep: the last written address, block erases and the test-page read.

class GetLastAddress : public Message
{
    Q_OBJECT
public:
    explicit GetLastAddress(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    quint32 getLastAdress() const { return lastAdress; }

signals:
    void gotLastAdress(qulonglong deviceSerial, uint lastAdress);

private:
    quint32 lastAdress = 0; // packed
};

// Erases the blocks from start to stop, both inclusive, one "<DeleteBlock>"
// per block; the page of an address is carried along but not erased alone.
class DeleteFlashBlock : public Message
{
    Q_OBJECT
public:
    DeleteFlashBlock(quint64 deviceSerial, FlashAddress start, FlashAddress stop);
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    // Erase requests: blocks from start to stop inclusive, and those of them
    // not yet acknowledged. The controllers add these up as outstanding work.
    int iterationsNeeded() override;
    int iterationsLeft() override;

    FlashAddress getCurrentAddress() const { return currentAddress; }

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    int blocksAcknowledged = 0;
};

// Reads its start page once; the device fills a test page with byte i = i mod 256.
class GetFlashPageTest : public Message
{
    Q_OBJECT
public:
    GetFlashPageTest(quint64 deviceSerial, FlashAddress start, FlashAddress stop);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
};
