#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QDataStream;

// A video file attached to a measurement, with the offset that lines the video
// up with the measurement's time axis: the video position of measurement time
// t (ms) is t + offset. Stored inside the measurement's record.
class VideoMapping : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl videoUrl READ getVideoUrl NOTIFY videoUrlChanged)
    Q_PROPERTY(QString videoFileName READ getVideoFileName NOTIFY videoFileNameChanged)
    Q_PROPERTY(int offset READ getOffset WRITE setOffset NOTIFY offsetChanged)
public:
    explicit VideoMapping(QObject* parent = nullptr, quint64 measurementId = 0, QUrl url = QUrl());

    Q_INVOKABLE QUrl getVideoUrl() const;
    QString getVideoFileName() const;
    int getOffset() const;

    // Both announce a stored change, also for an unchanged value; the owning
    // measurement saves its record on it. The property notify signals are
    // not emitted.
    void setOffset(const int& newOffset);
    void setVideoUrl(const QUrl& url);

    // Smallest stream form of one mapping (empty URL), for bounding counts.
    static constexpr qint64 minimumStreamSize = 8 + 8 + 4 + 4;

signals:
    void persistenChanged();
    void videoUrlChanged();
    void videoFileNameChanged();
    void offsetChanged();

private:
    friend QDataStream& operator<<(QDataStream& stream, const VideoMapping& mapping);
    friend QDataStream& operator>>(QDataStream& stream, VideoMapping& mapping);

    QUrl VideoUrl;
    qint32 offset = 0;
    quint64 measurementId = 0;
};

// Stream form: format version (qint64), measurement id (quint64), URL in the
// toolkit's stream form, offset (qint32).
QDataStream& operator<<(QDataStream& stream, const VideoMapping& mapping);
// Reads into the mapping; fields read before a failure stay, the stream's
// status tells the failure.
QDataStream& operator>>(QDataStream& stream, VideoMapping& mapping);
QDataStream& operator<<(QDataStream& stream, const VideoMapping* mapping);
// Reads into a new mapping (no parent, measurement id 0, empty URL). When the
// read fails the new mapping is deleted and the pointer is null.
QDataStream& operator>>(QDataStream& stream, VideoMapping*& mapping);
