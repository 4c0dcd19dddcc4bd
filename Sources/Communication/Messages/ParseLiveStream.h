#pragma once

#include "Communication/Messages/ParseDataStream.h"

// Cuts the live frames out of the raw bytes a device streams and parses the
// sample packet of each into the tracks of the live measurement.
//
// Live frame: AA 55, L (8 bits), L bytes of one sample packet, BB 66.
//
// A listening message: it keeps a window of the newest 2048 bytes received
// and is never done by itself; its owner removes it when the stream stops.
class ParseLiveStream : public ParseDataStream
{
    Q_OBJECT
public:
    ParseLiveStream(quint64 deviceSerial, quint64 measurementID);

    void BeforeComposeHook() override;
    // Cuts and parses every complete frame in the buffer. The caller holds
    // the buffer lock.
    void FindAndParsePackets();

public slots:
    bool tryToParseStream(const QByteArray& data) override;

signals:
    // After every pass over the buffer.
    void PacketComplete();

private:
    // FindAndParsePackets without the signal.
    void cutFrames();
};
