#pragma once

#include "Communication/Messages/Message.h"

// Messages that exercise a link rather than configure a device.

// Free tags, payload and answer length, set at construction and sent as
// they stand.
class TestMessage : public Message
{
    Q_OBJECT
public:
    TestMessage(quint64 deviceSerial, const QString& startToken, const QString& endToken, const QByteArray& payload,
                quint16 expectedLength);
    void BeforeComposeHook() override;
};

// A tag no device command has; the base rules handle whatever comes back.
class InvalidMessage : public Message
{
    Q_OBJECT
public:
    explicit InvalidMessage(quint64 deviceSerial);
    void BeforeComposeHook() override;
};

// 100 answers of 4096 "{" bytes with consecutive message numbers.
class GetComTest : public Message
{
    Q_OBJECT
public:
    static constexpr quint32 kBlocks = 100;
    static constexpr int kBlockSize = 4096;

    explicit GetComTest(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    bool expectsMoreResponses() override;
    quint32 getBlocksReceived() const { return blocksReceived; }

private:
    quint32 blocksReceived = 0;
};
