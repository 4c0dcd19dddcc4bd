#pragma once

#include <QByteArray>

// The answers whose data has a fixed length, by answer tag: the receive path
// cuts frames by it (answer data is binary and may hold the end token), and
// the message classes expect exactly these lengths (a test holds the two
// together).
namespace AnswerLengths {

// Data bytes after the tag, or -1 when the tag's data length is not fixed.
int answerDataLength(const QByteArray& tag);
// The longest tag of the table, in bytes.
int longestTag();

// The belt-scan push: its data is a 2-byte big-endian text length and the text.
extern const QByteArray kBeltScanPushTag;

} // namespace AnswerLengths
