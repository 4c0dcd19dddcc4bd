#pragma once

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QTextStream>

// Writes every message that passed the logging rules to the application log
// file, the messages of nine categories also to files of their own, and
// copies them to standard output when the settings ask for it. Each line is
// the bare message followed by CR LF.
class LoggingHelper : public QObject
{
    Q_OBJECT
public:
    explicit LoggingHelper(QObject* parent = nullptr);
    ~LoggingHelper() override;

    // Opens the log files when "Logging/WriteApplicationLog" is set; called
    // once at start, before the message handler is installed.
    void prepareStreams();
    // Called by the message handler for every message, from any thread.
    void appendLog(QtMsgType type, const QMessageLogContext& context, const QString& message);

private:
    QMutex LogMutex;
    QFile OverallFile;
    QTextStream OverallStream;
    QFile TimingFile;
    QTextStream TimingStream;
    QFile UploadFile;
    QTextStream UploadStream;
    QFile DspFile;
    QTextStream DspStream;
    QFile ProcessingFile;
    QTextStream ProcessingStream;
    QFile FriedlanderFile;
    QTextStream FriedlanderStream;
    QFile ChunkFile;
    QTextStream ChunkStream;
    QFile LockFile;
    QTextStream LockStream;
    QFile RestFile;
    QTextStream RestStream;
    QFile UpdateFile;
    QTextStream UpdateStream;
};
