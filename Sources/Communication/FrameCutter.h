#pragma once

#include <QByteArray>
#include <QString>

// Cutting of the frames a link receives, from the front of the link's
// receive buffer. A frame is every byte from the buffer's start through the
// first "</msg>\r\n" (bytes before "<msg>" travel with it). Answer data is
// binary: for an answer whose data length is fixed by its tag (and for the
// belt-scan push, which carries its text length) the frame ends at the first
// end token at or after the end of that data, and stays buffered until the
// data has arrived. An end token without a start token ends a frame as well.
namespace FrameCutter {

// The declared bound of a receive buffer.
constexpr int kMaxBufferSize = 83968;

// Takes the first complete frame off the front of `buffer` into `frame`;
// false (buffer unchanged) when none is complete yet.
bool takeFrame(QByteArray& buffer, QByteArray& frame);
// The same from `offset` on, without moving the bytes: `offset` moves past
// the frame, so a caller cutting many frames removes the consumed front once.
bool takeFrameAt(const QByteArray& buffer, int& offset, QByteArray& frame);

// Keeps a buffer within kMaxBufferSize: above it, only the bytes from its last
// start token stay when they are fewer, else only its last 4 bytes (the
// beginning of a start token). Returns the number of bytes dropped and warns
// once per overflow with the link's identifier.
int boundBuffer(QByteArray& buffer, const QString& identifier);

// For a link that (re)connects: a device that comes back never sends the rest
// of an answer it was cut off in, so waiting for that answer's fixed-length
// data would swallow whatever it sends next. When the frame at the front of
// `buffer` still waits for such data, the buffer (that unfinished frame) is
// emptied with one warning naming the link's identifier and the bytes
// dropped; any other leftover stays and is completed by the next bytes.
// Returns the number of bytes dropped.
int dropUnfinishedAnswer(QByteArray& buffer, const QString& identifier);

} // namespace FrameCutter
