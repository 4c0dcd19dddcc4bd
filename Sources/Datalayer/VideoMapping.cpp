#include "Datalayer/VideoMapping.h"

#include "Datalayer/Storable.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDataStream>
#include <QDebug>
#include <QFileInfo>

VideoMapping::VideoMapping(QObject* parent, quint64 measurementId, QUrl url)
    : QObject(parent)
    , VideoUrl(std::move(url))
    , measurementId(measurementId)
{
}

QUrl VideoMapping::getVideoUrl() const
{
    return VideoUrl;
}

QString VideoMapping::getVideoFileName() const
{
    return QFileInfo(VideoUrl.toLocalFile()).fileName();
}

int VideoMapping::getOffset() const
{
    return offset;
}

void VideoMapping::setOffset(const int& newOffset)
{
    offset = newOffset;
    emit persistenChanged();
}

void VideoMapping::setVideoUrl(const QUrl& url)
{
    VideoUrl = url;
    emit persistenChanged();
}

QDataStream& operator<<(QDataStream& stream, const VideoMapping& mapping)
{
    stream << qint64(Helper::SerializationVersion()) << mapping.measurementId << mapping.VideoUrl << mapping.offset;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, VideoMapping& mapping)
{
    // Every version holds the same four fields; the version is read and not used.
    qint64 version = 0;
    stream >> version;
    if (stream.status() == QDataStream::Ok)
        stream >> mapping.measurementId;
    if (stream.status() == QDataStream::Ok) {
        // The toolkit's URL form is its encoded text as a byte array; its length
        // is checked against the bytes left before anything is allocated.
        QByteArray encoded;
        if (Storable::readBoundedByteArray(stream, encoded))
            mapping.VideoUrl.setUrl(QString::fromLatin1(encoded));
    }
    if (stream.status() == QDataStream::Ok)
        stream >> mapping.offset;
    if (stream.status() != QDataStream::Ok)
        qCDebug(quData).noquote().nospace() << " Failed to read video mapping, stream status " << stream.status();
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const VideoMapping* mapping)
{
    if (mapping)
        return stream << *mapping;
    // Keeps a list's record well-formed: an empty mapping in place of a null one.
    return stream << qint64(Helper::SerializationVersion()) << quint64(0) << QUrl() << qint32(0);
}

QDataStream& operator>>(QDataStream& stream, VideoMapping*& mapping)
{
    mapping = new VideoMapping(nullptr, 0, QUrl());
    stream >> *mapping;
    if (stream.status() != QDataStream::Ok) {
        delete mapping;
        mapping = nullptr;
    }
    return stream;
}
