// Log files: which message lands in which file, line format, rules and
// switches, and lines of many threads never interleaving.
#include "Log/LoggingCategories.h"
#include "Log/LoggingHelper.h"
#include "QueltoHelper.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Lets the type travel in a QVariant, which the column of the routing table and its QFETCH need.
Q_DECLARE_METATYPE(QtMsgType)

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A message handler is a plain function without room for a context, so its target has to be
// global. SinkScope sets and clears it.
LoggingHelper* g_sink = nullptr;

// Runs on whichever thread logs, so several threads can be inside appendLog at once; the test with
// concurrent threads depends on that.
void forwardToSink(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_sink)
        g_sink->appendLog(type, context, message);
}

// Takes the place of the clock, so file names are known in advance: 05:06:07 on 4 March 2026 gives
// the stamp below. The seconds are not part of it.
QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
}

const char* const kStamp = "2026_03_04_05_06";
// Debug and info are switched off, while warnings and critical messages still pass.
const char* const kDefaultRules = "*.debug=false\n*.info=false";

using CategoryFn = const QLoggingCategory& (*)();

struct NamedCategory
{
    const char* name;
    CategoryFn fn;
};

// clang-format off
const NamedCategory kCategories[] = {
    {"qu.Threading", quThreading},   {"qu.Testing", quTesting},         {"qu.Timing", quTiming},
    {"qu.Setup", quSetup},           {"qu.Pipe", quPipe},               {"qu.Upload", quUpload},
    {"qu.Dsp", quDsp},               {"qu.Network", quNet},             {"qu.Data", quData},
    {"qu.Processing", quProcessing}, {"qu.Chunk", quChunk},             {"qu.Friedlander", quFriedlander},
    {"qu.Live", quLive},             {"qu.Progress", quProgress},       {"qu.Sanitizer", quSanitizer},
    {"qu.Lock", quLock},             {"qu.Bluetooth", quBT},            {"qu.Cloud", quCloud},
    {"qu.HospitalRest", quHospitalRest}, {"qu.Update", quUpdate},       {"qu.CardioShirt", quCardioShirt},
    {"qu.BtHr", quBtHr},             {"qu.Debug", quDebug},
};
// clang-format on

// A category that merely begins with a routed name.
Q_LOGGING_CATEGORY(quTimingLookalike, "qu.TimingX")

CategoryFn categoryByName(const QString& name)
{
    // The lookalike is kept out of kCategories, whose names and number are checked, and so is
    // looked up separately.
    if (name == QLatin1String("qu.TimingX"))
        return quTimingLookalike;
    for (const NamedCategory& c : kCategories)
        if (name == QLatin1String(c.name))
            return c.fn;
    // Null stands for an unknown name; logIn records a failure and returns before it would call
    // through the pointer.
    return nullptr;
}

// Logs one message in a category ("default": no category) with a severity.
void logIn(const QString& category, QtMsgType type, const QString& text)
{
    if (category == QLatin1String("default")) {
        switch (type) {
        case QtDebugMsg:
            // Without noquote, QDebug would put quotes around a QString and escape parts of it,
            // and the bytes in the file would no longer equal the text.
            qDebug().noquote() << text;
            break;
        case QtInfoMsg:
            qInfo().noquote() << text;
            break;
        case QtWarningMsg:
            qWarning().noquote() << text;
            break;
        // Takes in QtCriticalMsg, the one remaining severity in the routing table. A fatal type
        // would be logged as critical here and would not end the process.
        default:
            qCritical().noquote() << text;
            break;
        }
        return;
    }
    const CategoryFn cat = categoryByName(category);
    // On failure this returns from logIn alone; the calling test runs on with the failure
    // recorded.
    QVERIFY2(cat, qPrintable(category));
    switch (type) {
    case QtDebugMsg:
        // The macro calls its argument to get the category, so a function pointer serves as well
        // as a category's own name. The text is streamed only if the category lets this severity
        // through.
        qCDebug(cat).noquote() << text;
        break;
    case QtInfoMsg:
        qCInfo(cat).noquote() << text;
        break;
    case QtWarningMsg:
        qCWarning(cat).noquote() << text;
        break;
    default:
        qCCritical(cat).noquote() << text;
        break;
    }
}

// Captures what is written to file descriptor 1 while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
        : path(workPath() + "/stdout-capture.txt")
    {
        // What stdio still holds in its buffer belongs to the old target; unflushed, it would land
        // in the capture.
        fflush(stdout);
        // The duplicate keeps the original target open while descriptor 1 points to the file.
        saved = dup(STDOUT_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    QByteArray finish()
    {
        // The saved descriptor doubles as a flag: it is -1 after the first call, so the destructor
        // does not restore a second time after an explicit finish.
        if (saved >= 0) {
            // Flushed before the switch back, or buffered output would go to the real stdout and
            // be missing from the capture.
            fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            ::close(saved);
            saved = -1;
        }
        return readFile(path);
    }
    // Puts stdout back even if the scope is left without a call of finish.
    ~StdoutCapture() { finish(); }

private:
    QString path;
    int saved = -1;
};

// Routes the process's messages to one LoggingHelper while it lives.
class SinkScope
{
public:
    // The helper must outlive this object. The tests declare the scope after the helper or in an
    // inner block, so it is destroyed first.
    explicit SinkScope(LoggingHelper* helper)
    {
        // The target is set before the handler is installed, and the destructor removes the
        // handler before it clears the target, so on this thread no forwarded message meets a null
        // target in between.
        g_sink = helper;
        previous = qInstallMessageHandler(forwardToSink);
    }
    ~SinkScope()
    {
        qInstallMessageHandler(previous);
        g_sink = nullptr;
    }

private:
    QtMessageHandler previous = nullptr;
};

struct LogFile
{
    // The name under which the rows of the routing table list this file as a receiver.
    const char* key;
    const char* prefix; // in the application log folder, or "Timing.log"
};

// clang-format off
const LogFile kFiles[] = {
    {"overall", "ApplicationLog_"},  {"timing", nullptr},          {"upload", "UploadLog_"},
    {"dsp", "DspLog_"},              {"processing", "ProcessingLog_"}, {"friedlander", "FriedlanderLog_"},
    {"chunk", "ChunkLog"},           {"lock", "LockLog"},          {"rest", "RestLog"},
    {"update", "UpdateLog"},
};
// clang-format on

QString logFilePath(const LogFile& f, const QString& folder)
{
    if (!f.prefix)
        return workPath() + "/Timing.log";
    // Some prefixes end in an underscore and some do not, so no separator is added: "DspLog_"
    // gives DspLog_2026_03_04_05_06.log, "ChunkLog" gives ChunkLog2026_03_04_05_06.log.
    return folder + f.prefix + kStamp + ".log";
}

void applyRules(const QString& rules)
{
    // Start from a state that lets everything through, so that an empty rule
    // text visibly leaves it in force.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true"));
    // The rules take the way through the settings: written there first, then read and put in force
    // by setLoggingFilter.
    writeRawSetting("Logging/LoggingFilter", rules);
    QueltoHelper::getInstance()->setLoggingFilter();
}

} // namespace

class LoggingRoutingTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        resetSettings();
        QueltoHelper::setDateTimeSource(fixedNow);
        // This file has no time stamp and lies outside the session folder, so one left by the test
        // before would upset the checks that it is absent.
        QFile::remove(workPath() + "/Timing.log");
    }
    // Time source, filter rules and settings hold for the whole process. Qt Test calls this after
    // a failed row too, so the next one does not inherit them.
    void cleanup()
    {
        QueltoHelper::setDateTimeSource(nullptr);
        QLoggingCategory::setFilterRules(QString());
        resetSettings();
    }

    void categoriesHaveTheirNames_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof(kCategories) / sizeof(kCategories[0])); ++i)
            QTest::newRow(kCategories[i].name) << i;
    }
    void categoriesHaveTheirNames()
    {
        QFETCH(int, index);
        QCOMPARE(QByteArray(kCategories[index].fn().categoryName()), QByteArray(kCategories[index].name));
        // A category added to or taken from the table has to be counted here as well, so an entry
        // cannot vanish unnoticed.
        QCOMPARE(int(sizeof(kCategories) / sizeof(kCategories[0])), 23);
    }

    void routing_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<bool>("toFiles");
        QTest::addColumn<bool>("toStdOut");
        QTest::addColumn<QString>("rules");
        // Holds the keys of the expected files, plus "stdout". A file that is not named here must
        // have received nothing.
        QTest::addColumn<QStringList>("receivers");

        const QString def = kDefaultRules;
        const auto W = QtWarningMsg;
        QTest::newRow("chunk warning") << "qu.Chunk" << W << true << false << def << QStringList{"overall", "chunk"};
        QTest::newRow("data warning: overall only") << "qu.Data" << W << true << false << def << QStringList{"overall"};
        QTest::newRow("timing warning") << "qu.Timing" << W << true << false << def << QStringList{"overall", "timing"};
        // Were names matched by their beginning, this line would also land in the timing file.
        QTest::newRow("qu.TimingX matches no file")
            << "qu.TimingX" << W << true << false << def << QStringList{"overall"};
        QTest::newRow("upload") << "qu.Upload" << W << true << false << def << QStringList{"overall", "upload"};
        QTest::newRow("dsp") << "qu.Dsp" << W << true << false << def << QStringList{"overall", "dsp"};
        QTest::newRow("processing") << "qu.Processing" << W << true << false << def
                                    << QStringList{"overall", "processing"};
        QTest::newRow("friedlander") << "qu.Friedlander" << W << true << false << def
                                     << QStringList{"overall", "friedlander"};
        QTest::newRow("lock") << "qu.Lock" << W << true << false << def << QStringList{"overall", "lock"};
        QTest::newRow("hospital rest") << "qu.HospitalRest" << W << true << false << def
                                       << QStringList{"overall", "rest"};
        QTest::newRow("update") << "qu.Update" << W << true << false << def << QStringList{"overall", "update"};
        QTest::newRow("network: overall only") << "qu.Network" << W << true << false << def << QStringList{"overall"};
        QTest::newRow("bluetooth: overall only")
            << "qu.Bluetooth" << W << true << false << def << QStringList{"overall"};
        QTest::newRow("default category") << "default" << W << true << false << def << QStringList{"overall"};
        QTest::newRow("critical chunk") << "qu.Chunk" << QtCriticalMsg << true << false << def
                                        << QStringList{"overall", "chunk"};
        // Both outputs are switched on in the three rows that drop messages, so the silence can
        // come only from the rules.
        QTest::newRow("default rules drop debug") << "qu.Chunk" << QtDebugMsg << true << true << def << QStringList{};
        QTest::newRow("default rules drop info") << "qu.Upload" << QtInfoMsg << true << true << def << QStringList{};
        QTest::newRow("default rules drop plain debug")
            << "default" << QtDebugMsg << true << true << def << QStringList{};
        // applyRules first lets debug and info through. The empty text must leave that in force,
        // so this debug line arrives, which the default rules would drop.
        QTest::newRow("empty rules keep rules in force")
            << "qu.Chunk" << QtDebugMsg << true << false << QString("") << QStringList{"overall", "chunk"};
        QTest::newRow("both switches off") << "qu.Chunk" << W << false << false << def << QStringList{};
        QTest::newRow("stdout only") << "qu.Chunk" << W << false << true << def << QStringList{"stdout"};
        QTest::newRow("files and stdout")
            << "qu.Timing" << W << true << true << def << QStringList{"overall", "timing", "stdout"};
    }
    void routing()
    {
        QFETCH(QString, category);
        QFETCH(QtMsgType, type);
        QFETCH(bool, toFiles);
        QFETCH(bool, toStdOut);
        QFETCH(QString, rules);
        QFETCH(QStringList, receivers);

        // The switches have to be written before prepareStreams, which decides by them whether the
        // files are opened.
        writeRawSetting("Logging/WriteApplicationLog", toFiles);
        writeRawSetting("Logging/WriteLogToStdOut", toStdOut);
        applyRules(rules);
        const QString folder = sessionPath() + "ApplicationLog/";
        // With the clock fixed, the rows share their file names. The tag in the text keeps a line
        // left by another row from passing for this one.
        const QString text = QStringLiteral("line of %1").arg(QTest::currentDataTag());

        QByteArray stdoutBytes;
        {
            QScopedPointer<LoggingHelper> helper(new LoggingHelper);
            helper->prepareStreams();
            // Begun after the streams are prepared, so output from that step is not taken for the
            // logged line.
            StdoutCapture capture;
            {
                SinkScope scope(helper.data());
                logIn(category, type, text);
            }
            stdoutBytes = capture.finish();
        }

        // The whole line is the bare text with CR LF: no time, severity or category is put in
        // front.
        const QByteArray line = (text + "\r\n").toUtf8();
        for (const LogFile& f : kFiles) {
            const QString path = logFilePath(f, folder);
            // An empty file and a missing one compare alike here; the existence check below tells
            // them apart.
            const QByteArray expected = receivers.contains(f.key) ? line : QByteArray();
            QVERIFY2(readFile(path) == expected, qPrintable(QString("%1: %2").arg(f.key, path)));
            // The files exist exactly when the switch asked for them at start.
            QCOMPARE(QFileInfo::exists(path), toFiles);
        }
        QCOMPARE(stdoutBytes, receivers.contains("stdout") ? line : QByteArray());
    }

    void withoutSessionTheLogFolderIsUnderTheWorkingDirectory()
    {
        writeRawSetting("sessions", QString(""));
        writeRawSetting("Logging/WriteApplicationLog", true);
        applyRules(kDefaultRules);
        const QString folder = workPath() + "/ApplicationLog/";
        {
            LoggingHelper helper;
            helper.prepareStreams();
            SinkScope scope(&helper);
            qCWarning(quUpload).noquote() << "no session";
        }
        QCOMPARE(readFile(folder + "UploadLog_" + kStamp + ".log"), QByteArray("no session\r\n"));
        QCOMPARE(readFile(folder + "ApplicationLog_" + kStamp + ".log"), QByteArray("no session\r\n"));
        // The folder lies outside the session, so the test clears it away itself.
        QVERIFY(QDir(folder).removeRecursively());
    }

    void aNewStartInTheSameMinuteTruncatesTheFiles()
    {
        writeRawSetting("Logging/WriteApplicationLog", true);
        applyRules(kDefaultRules);
        const QString overall = sessionPath() + "ApplicationLog/ApplicationLog_" + kStamp + ".log";
        // The clock stands still, so both rounds open files of the same name. The first helper is
        // gone before the second starts, which must begin the file anew rather than append.
        for (const char* text : {"first start", "second start"}) {
            LoggingHelper helper;
            helper.prepareStreams();
            SinkScope scope(&helper);
            qCWarning(quData).noquote() << text;
        }
        QCOMPARE(readFile(overall), QByteArray("second start\r\n"));
    }

    void switchingFilesOnAfterStartWritesNothing()
    {
        // Off while prepareStreams runs and on afterwards, so a message finds the switch set but
        // no open file.
        writeRawSetting("Logging/WriteApplicationLog", false);
        applyRules(kDefaultRules);
        LoggingHelper helper;
        helper.prepareStreams();
        writeRawSetting("Logging/WriteApplicationLog", true);
        {
            SinkScope scope(&helper);
            qCWarning(quChunk).noquote() << "too late";
        }
        // Not even the folder may appear when the start was made without files.
        QVERIFY(!QFileInfo::exists(sessionPath() + "ApplicationLog"));
        QVERIFY(!QFileInfo::exists(workPath() + "/Timing.log"));
    }

    void linesOfConcurrentThreadsNeverInterleave()
    {
        writeRawSetting("Logging/WriteApplicationLog", true);
        applyRules(kDefaultRules);
        constexpr int kThreads = 6;
        constexpr int kLines = 150;
        // The padding brings each line to over 200 characters, which gives lines written in pieces
        // more chance to mix.
        const QString pad(200, QLatin1Char('x'));
        {
            LoggingHelper helper;
            helper.prepareStreams();
            SinkScope scope(&helper);
            QList<QThread*> threads;
            for (int t = 0; t < kThreads; ++t) {
                // The number and the padding are captured by value, because the loop variable has
                // moved on and is gone by the time the threads run. kLines is a constant and needs
                // no capture.
                threads << QThread::create([t, pad] {
                    for (int i = 0; i < kLines; ++i)
                        qCWarning(quChunk).noquote() << QStringLiteral("T%1 L%2 ").arg(t).arg(i) + pad;
                });
            }
            // Started in a loop of their own once all exist, so that their runs overlap as far as
            // possible.
            for (QThread* th : threads)
                th->start();
            for (QThread* th : threads) {
                // The threads log through the scope and the helper, so they must have ended before
                // both are destroyed at the end of the block.
                QVERIFY(th->wait(120000));
                delete th;
            }
        }
        // A chunk message goes to both files, so each has to hold the full set of lines.
        for (const char* name : {"ApplicationLog_", "ChunkLog"}) {
            const QByteArray content = readFile(sessionPath() + "ApplicationLog/" + name + kStamp + ".log");
            QVERIFY(content.endsWith("\r\n"));
            // The last CR LF is cut off first; otherwise the split would add an empty entry and
            // give 901 lines instead of 6 * 150 = 900.
            const QStringList lines = QString::fromUtf8(content.left(content.size() - 2)).split("\r\n");
            QCOMPARE(lines.size(), kThreads * kLines);
            // Holds the line number expected next from each thread. Together with the total count,
            // this exposes lost, doubled and swapped lines.
            QVector<int> next(kThreads, 0);
            // Anchored at both ends, so a line that contains a piece of another, or padding of a
            // different length, does not match.
            const QRegularExpression pattern(QStringLiteral("^T(\\d+) L(\\d+) x{200}$"));
            for (const QString& l : lines) {
                const auto m = pattern.match(l);
                QVERIFY2(m.hasMatch(), qPrintable(l));
                const int t = m.captured(1).toInt();
                // Each thread's lines arrive whole and in its own order.
                QCOMPARE(m.captured(2).toInt(), next[t]++);
            }
        }
    }
};

QUELTO_TEST_CLASS(LoggingRoutingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_LoggingRouting.moc"
