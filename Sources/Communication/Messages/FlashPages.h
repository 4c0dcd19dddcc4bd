#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/FlashAddress.h"

// Plain page readers for tests of the link: the answer is checked for its
// length only, nothing is decoded.

// One "<GetFlashPage>" of its current page (the start given).
class GetFlashPage : public Message
{
    Q_OBJECT
public:
    GetFlashPage(quint64 deviceSerial, FlashAddress start, FlashAddress stop);
    void BeforeComposeHook() override;

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
};

// The single-answer form of the range request: "<GetFlashPages>" without a
// payload, answered by one "<SndFlashPages>" of a page.
class GetFlashPages : public Message
{
    Q_OBJECT
public:
    GetFlashPages(quint64 deviceSerial, FlashAddress start, FlashAddress stop);
    void BeforeComposeHook() override;
    quint8 getPagesAtOnce() const { return pagesAtOnce; }

private:
    FlashAddress currentStartAddress;
    FlashAddress currentStopAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    quint8 pagesAtOnce = 10;
};
