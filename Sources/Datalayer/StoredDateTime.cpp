#include "Datalayer/StoredDateTime.h"

#include "Datalayer/Storable.h"
#include "Log/LoggingCategories.h"

#include <QDataStream>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

// A date-time as the 5.12 stream format stores it, with the zone's texts read
// through the bounded reader (the toolkit's own reader would size its buffer
// from the length in the record).
bool readStoredDateTime(QDataStream& stream, QDateTime& time, const QString& record)
{
    QDate date;
    QTime clock;
    qint8 timeSpec = 0;
    if (!Storable::checkBytesLeft(stream, 8 + 4 + 1))
        return false;
    stream >> date >> clock >> timeSpec;
    if (stream.status() != QDataStream::Ok)
        return false;
    switch (timeSpec) {
    case Qt::LocalTime:
    case Qt::UTC:
        time = QDateTime(date, clock, Qt::TimeSpec(timeSpec));
        return true;
    case Qt::OffsetFromUTC: {
        qint32 offset = 0;
        stream >> offset;
        if (stream.status() != QDataStream::Ok)
            return false;
        time = QDateTime(date, clock, Qt::OffsetFromUTC, offset);
        return true;
    }
    case Qt::TimeZone: {
        QString id;
        if (!Storable::readBoundedString(stream, id))
            return false;
        QTimeZone zone;
        if (id == QLatin1String("OffsetFromUtc")) {
            qint32 offset = 0;
            QString name;
            QString abbreviation;
            qint32 country = 0;
            QString comment;
            stream >> offset;
            if (stream.status() != QDataStream::Ok || !Storable::readBoundedString(stream, name)
                || !Storable::readBoundedString(stream, abbreviation))
                return false;
            stream >> country;
            if (stream.status() != QDataStream::Ok || !Storable::readBoundedString(stream, comment))
                return false;
            if (country < 0 || country > QLocale::LastCountry)
                country = QLocale::AnyCountry;
            zone = QTimeZone(id.toUtf8(), offset, name, abbreviation, QLocale::Country(country), comment);
        } else {
            zone = QTimeZone(id.toUtf8());
        }
        if (!zone.isValid()) {
            // A zone this system does not know (or a damaged name): the toolkit
            // would keep the invalid zone and crash when the record is written
            // again, so the time is kept as local time.
            qCDebug(quData).noquote().nospace() << " Unknown time zone in " << record << ", read as local time: " << id;
            time = QDateTime(date, clock, Qt::LocalTime);
            return true;
        }
        time = QDateTime(date, clock, zone);
        return true;
    }
    default:
        // No writer stores another time kind.
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
}
