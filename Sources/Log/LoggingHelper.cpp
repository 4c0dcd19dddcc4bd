/*
 * Opens ten log files at start and then distributes incoming messages over them. prepareStreams()
 * ties each file to its text stream; appendLog() writes a message to the application log, then to
 * at most one category file, and under a separate switch to standard output. Both switches are
 * read again for each message, but files are opened only in prepareStreams(), so turning the file
 * switch on later writes nothing if they were not opened then. One mutex guards the files, the
 * streams and the console output.
 */
#include "Log/LoggingHelper.h"

#include "Helper.h"
#include "QueltoHelper.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QMutexLocker>
#include <cstdio>
#include <cstring>

namespace {

// Plain characters: messages may still arrive while static objects are destroyed at exit.
const char kLineEnd[] = "\r\n";

// Expects a file that is not open yet. The stream gets its device only after a successful open,
// which is why the destructor tests for a device. An existing file of the same name is emptied.
void openStream(QFile& file, QTextStream& stream, const QString& path)
{
    file.setFileName(path);
    // A file that cannot be opened stays closed; its lines are lost.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        stream.setDevice(&file);
}

void writeLine(QFile& file, QTextStream& stream, const QString& message)
{
    if (!file.isOpen())
        return;
    stream << message << kLineEnd;
    // Pushes the line out at once, so a later crash does not take it along in a buffer.
    stream.flush();
}

} // namespace

LoggingHelper::LoggingHelper(QObject* parent)
    : QObject(parent)
{
}

// Takes the lock so that a line being written by another thread is finished first. The streams are
// detached here, and the QFile members close their files when they are destroyed afterwards.
LoggingHelper::~LoggingHelper()
{
    QMutexLocker locker(&LogMutex);
    QTextStream* streams[] = {&OverallStream,     &TimingStream, &UploadStream, &DspStream,  &ProcessingStream,
                              &FriedlanderStream, &ChunkStream,  &LockStream,   &RestStream, &UpdateStream};
    for (QTextStream* stream : streams) {
        if (stream->device())
            stream->flush();
        stream->setDevice(nullptr);
    }
}

void LoggingHelper::prepareStreams()
{
    Helper* settings = Helper::getInstance();
    if (!settings || !settings->getSetting(QStringLiteral("Logging/WriteApplicationLog")).toBool())
        return;

    // MM is the month and mm the minute, so a start at 14:05 ends in "_14_05". A second start
    // within the same minute gets the same names and overwrites those files.
    const QString stamp = QueltoHelper::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm"));
    // File names are appended directly, so this path has to end with a separator.
    const QString folder = settings->getAppLogPath();
    QDir().mkpath(folder);
    qDebug().noquote() << QStringLiteral(" Created directory: ") + folder;

    // Taken only after the qDebug() above: this mutex is not recursive, so with the message
    // handler installed, a message logged under the lock would re-enter appendLog() on the same
    // thread and block forever.
    QMutexLocker locker(&LogMutex);
    openStream(TimingFile, TimingStream, QStringLiteral("Timing.log"));
    openStream(UploadFile, UploadStream, folder + QStringLiteral("UploadLog_") + stamp + QStringLiteral(".log"));
    openStream(DspFile, DspStream, folder + QStringLiteral("DspLog_") + stamp + QStringLiteral(".log"));
    openStream(ProcessingFile, ProcessingStream,
               folder + QStringLiteral("ProcessingLog_") + stamp + QStringLiteral(".log"));
    openStream(FriedlanderFile, FriedlanderStream,
               folder + QStringLiteral("FriedlanderLog_") + stamp + QStringLiteral(".log"));
    openStream(ChunkFile, ChunkStream, folder + QStringLiteral("ChunkLog") + stamp + QStringLiteral(".log"));
    openStream(LockFile, LockStream, folder + QStringLiteral("LockLog") + stamp + QStringLiteral(".log"));
    openStream(RestFile, RestStream, folder + QStringLiteral("RestLog") + stamp + QStringLiteral(".log"));
    openStream(UpdateFile, UpdateStream, folder + QStringLiteral("UpdateLog") + stamp + QStringLiteral(".log"));
    openStream(OverallFile, OverallStream, folder + QStringLiteral("ApplicationLog_") + stamp + QStringLiteral(".log"));
}

void LoggingHelper::appendLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(type)
    Helper* settings = Helper::getInstance();
    // Messages of the last moments of the process may come after the settings
    // helper is gone; the switches cannot be read then.
    if (!settings)
        return;

    if (settings->getSetting(QStringLiteral("Logging/WriteApplicationLog")).toBool()) {
        QMutexLocker locker(&LogMutex);
        writeLine(OverallFile, OverallStream, message);
        // The category may be null, which strcmp() must not be given.
        if (context.category) {
            struct Route
            {
                const char* category;
                QFile* file;
                QTextStream* stream;
            };
            const Route routes[] = {
                {"qu.Timing", &TimingFile, &TimingStream},
                {"qu.Upload", &UploadFile, &UploadStream},
                {"qu.Dsp", &DspFile, &DspStream},
                {"qu.Processing", &ProcessingFile, &ProcessingStream},
                {"qu.Friedlander", &FriedlanderFile, &FriedlanderStream},
                {"qu.Chunk", &ChunkFile, &ChunkStream},
                {"qu.Lock", &LockFile, &LockStream},
                {"qu.HospitalRest", &RestFile, &RestStream},
                {"qu.Update", &UpdateFile, &UpdateStream},
            };
            // Only an exact name matches: "qu.Upload" goes to the upload file, while "qu.Upload.x"
            // stays in the application log alone.
            for (const Route& route : routes) {
                if (std::strcmp(context.category, route.category) == 0) {
                    writeLine(*route.file, *route.stream, message);
                    break;
                }
            }
        }
    }

    if (settings->getSetting(QStringLiteral("Logging/WriteLogToStdOut")).toBool()) {
        QMutexLocker locker(&LogMutex);
        // Destroyed before the locker, in reverse order of declaration, so its buffer is flushed
        // while the lock is still held and lines of different threads do not mix.
        QTextStream out(stdout);
        out << message << kLineEnd;
    }
}
