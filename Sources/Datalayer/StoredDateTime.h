#pragma once

#include <QString>

class QDataStream;
class QDateTime;

// Reads a date-time as the 5.12 stream format stores it, with the zone's
// texts read through the bounded reader (the toolkit's own reader would size
// its buffer from the length in the record). A zone this system does not
// know reads as local time: the toolkit would keep the invalid zone and
// crash when the record is written again. False (stream failed) for a cut
// or damaged field. `record` names the record in the log line.
bool readStoredDateTime(QDataStream& stream, QDateTime& time, const QString& record);
