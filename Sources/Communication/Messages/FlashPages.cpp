/*
 * Sets up two page requests for checking the link: one carries the address of its page, the other
 * only a command token. Message::Compose calls BeforeComposeHook just before it builds the frame,
 * so the tokens, payload and expected length set there apply to that send and its answer.
 */
#include "Communication/Messages/FlashPages.h"

namespace {
constexpr int kPageSize = 2048;
}

GetFlashPage::GetFlashPage(quint64 deviceSerial, FlashAddress start, FlashAddress stop)
    : Message(deviceSerial)
    , currentAddress(start)
    , startAddress(start)
    , stopAddress(stop)
{
}

void GetFlashPage::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetFlashPage>");
    responseToken = QByteArrayLiteral("<SndFlashPage>");
    expectedDataLength = kPageSize;
    AddressToPayLoad(currentAddress);
}

GetFlashPages::GetFlashPages(quint64 deviceSerial, FlashAddress start, FlashAddress stop)
    : Message(deviceSerial)
    , currentStartAddress(start)
    , currentStopAddress(start)
    , startAddress(start)
    , stopAddress(stop)
{
}

void GetFlashPages::BeforeComposeHook()
{
    commandToken = QByteArrayLiteral("<GetFlashPages>");
    // This request has no arguments, so nothing left in payLoad may follow the token.
    payLoad.clear();
    responseToken = QByteArrayLiteral("<SndFlashPages>");
    expectedDataLength = kPageSize;
}
