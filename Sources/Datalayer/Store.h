#pragma once

#include <QFile>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTextStream>
#include <atomic>

class QDataStream;

// The raw communication logs of the device links: per link identifier a
// combined log, a received log and a sent log in "commlogs/" of the session.
// A record is the raw bytes of one received chunk or one written message and
// "||||". Logs are opened on first use (truncated at the first opening in a
// run of the program, appended to afterwards) and unbuffered.
//
// Peers choose what lands in these files, and anyone who can write to the
// session folder could plant a name there: a log is only ever opened as a
// regular file of ours with no other name (never through a symbolic link, a
// FIFO or a hard link), and each file is capped at "Logging/CommLogMaxSize"
// bytes, the two previous files kept as ".1" and ".2".
//
// The interface manager alone writes the logs, from its own thread; the maps
// and streams take no lock.
class Store : public QObject
{
    Q_OBJECT
public:
    static Store* instance();
    static void drop();

    // The log's stream, opened on first use; null when the file cannot be opened.
    QDataStream* commLog(const QString& identifier);
    QDataStream* commLogIn(const QString& identifier);
    QDataStream* commLogOut(const QString& identifier);
    QTextStream& debug();
    // Closes the three logs of an identifier (a link that went away); a later
    // record opens them again and writes on.
    void closeCommLogs(const QString& identifier);
    int openCommLogCount() const;

    static constexpr qint64 kDefaultCommLogMaxSize = 16 * 1024 * 1024;

    // One record: the bytes as they are, then "||||". A null stream writes nothing.
    static void appendRecord(QDataStream* stream, const QByteArray& bytes);

private:
    Store();
    ~Store() override;
    Q_DISABLE_COPY(Store)

    QDataStream* initCommLog(const QString& identifier);
    QDataStream* initCommLogIn(const QString& identifier);
    QDataStream* initCommLogOut(const QString& identifier);
    QDataStream* openLog(QMap<QString, QDataStream*>& streams, const QString& prefix, const QString& identifier);

    QFile ExportFile;
    QTextStream debugOut;
    QFile* debugFile = nullptr;
    static std::atomic<Store*> m_Instance;
    QMap<QString, QDataStream*> CommLogStreams;
    QMap<QString, QDataStream*> CommLogOutStreams;
    QMap<QString, QDataStream*> CommLogInStreams;
};
