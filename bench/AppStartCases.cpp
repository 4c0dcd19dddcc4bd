// The program's start per edition, measured from outside in fresh
// processes of this executable: a released build forces its own edition at
// every start, so the cases start this executable instead, which runs the
// same start as the program's main but lets the settings file name the
// edition (as the tests do), or a bare toolkit window for the baseline.
//
// - First frame: from just before the process is started to the first
//   frameSwapped of the window named "mainWindow" (the edition's main
//   screen; the splash window's frames do not count). The started process
//   takes the monotonic clock in that signal and prints it; the parent took
//   the same clock before the start, so pipe and scheduling delays do not
//   count. An edition without screens (DUNEL) has no window: its figure is
//   the first turn of the event loop after the application is composed.
// - Idle memory: VmRSS from /proc/<pid>/status once the process has used
//   less than 20% of one core and its VmRSS moved by less than 1 MiB over
//   the last 2 s, sampled every 250 ms from the first frame on (at most 60 s;
//   past that the last value is printed as "not settled"). The share of a
//   core it used over those 2 s is printed too: DUNEL polls all the time.
// - The process is then ended with SIGTERM, as the system ends it, and must
//   exit by itself with code 0.
// Each start runs in a network namespace of its own with loopback only
// (FALDRIN and DUNEL listen and broadcast: they are skipped where none can
// be made), with QT_QPA_PLATFORM=offscreen, in a tree of its own per case
// and kind (HOME, XDG folders, settings file, session folder).
#include "AppStartCases.h"

#include "BenchEnvironment.h"
#include "Gui/GuiManager.h"
#include "Helper.h"
#include "Log/LoggingHelper.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "QuitSignals.h"
#include "SettingsDefaults.h"
#include "StartUp.h"
#include "support/NetworkNamespace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QOpenGLContext>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QUdpSocket>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

namespace quelto::bench {

namespace {

// "program" or "bare": this process is a measured start.
const char kStartVariable[] = "QUELTO_BENCH_START";
const char kReportPrefix[] = "quelto-bench-start";
const char kBareWindowName[] = "bareWindow";
const char kBarePageName[] = "barePage";

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---- the measured process ------------------------------------------------------

void collectItems(QQuickItem* item, QList<QQuickItem*>& items)
{
    if (item == nullptr)
        return;
    items << item;
    for (QQuickItem* child : item->childItems())
        collectItems(child, items);
}

// Connects to the first frame of the window with the watched name as soon as
// it is exposed (the watch sees every event of the process first, so no
// frame can come before it), and prints one report line for it: the time,
// and what the window shows.
class FirstFrameWatch : public QObject
{
public:
    FirstFrameWatch(QString watchedWindow, QString pageItem, qint64 mainNs)
        : watchedWindow(std::move(watchedWindow))
        , pageItem(std::move(pageItem))
        , mainNs(mainNs)
    {
    }

    // For a process that shows no window at all: its "frame" is now.
    void reportWithoutWindow()
    {
        if (reported.exchange(true))
            return;
        print(monotonicNs(), nullptr);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !connected) {
            auto* window = qobject_cast<QQuickWindow*>(object);
            if (window && window->objectName() == watchedWindow) {
                connected = true;
                // The render loop may draw on a thread of its own: take the
                // time there, look at the window on this thread.
                connect(
                    window, &QQuickWindow::frameSwapped, this,
                    [this, window] {
                        const qint64 at = monotonicNs();
                        if (reported.exchange(true))
                            return;
                        QPointer<QQuickWindow> guard(window);
                        QMetaObject::invokeMethod(
                            this, [this, guard, at] { print(at, guard.data()); }, Qt::QueuedConnection);
                    },
                    Qt::DirectConnection);
            }
        }
        return false;
    }

private:
    void print(qint64 frameNs, QQuickWindow* window)
    {
        QString backend = QStringLiteral("none");
        bool page = false;
        QString title;
        QString edition;
        if (window) {
            const QSGRendererInterface* renderer = window->rendererInterface();
            backend = renderer && renderer->graphicsApi() == QSGRendererInterface::Software ? QStringLiteral("software")
                                                                                            : QStringLiteral("other");
            QList<QQuickItem*> items;
            collectItems(window->contentItem(), items);
            for (QQuickItem* item : qAsConst(items))
                page = page || (item->objectName() == pageItem && item->isVisible());
            title = window->title();
            edition = window->property("editionCode").toString();
        }
        const QString line = QStringLiteral("%1\tframe_ns=%2\tmain_ns=%3\twindow=%4\tedition=%5\tpage=%6\tbackend=%7\t"
                                            "platform=%8\ttitle=%9\n")
                                 .arg(QLatin1String(kReportPrefix))
                                 .arg(frameNs)
                                 .arg(mainNs)
                                 .arg(window ? window->objectName() : QString())
                                 .arg(edition)
                                 .arg(page ? 1 : 0)
                                 .arg(backend)
                                 .arg(QGuiApplication::platformName())
                                 .arg(title);
        std::fputs(line.toUtf8().constData(), stdout);
        std::fflush(stdout);
    }

    const QString watchedWindow;
    const QString pageItem;
    const qint64 mainNs;
    bool connected = false;
    std::atomic<bool> reported{false};
};

LoggingHelper* programLog = nullptr;
void programMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    programLog->appendLog(type, context, message);
}

// The program's main, step for step, but with the edition the settings name
// forced where a build of that edition forces its own.
int runProgram(int argc, char** argv, qint64 mainNs)
{
    static LoggingHelper logFiles;
    programLog = &logFiles;
    setAllocatorOptions();
    prepareBeforeApplication();
    auto app = std::make_unique<QApplication>(argc, argv);
    prepareApplication(logFiles, programMessages, QueltoHelper::getInstance()->getAppCodeName());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto translator = std::make_unique<QTranslator>();
    installLanguage(translator.get());
    auto quitSignals = std::make_unique<QuitSignals>();
    QObject::connect(quitSignals.get(), &QuitSignals::quitRequested, app.get(), &QCoreApplication::quit);

    FirstFrameWatch watch(QStringLiteral("mainWindow"), QStringLiteral("mainPage"), mainNs);
    app->installEventFilter(&watch);
    auto* quelto = new Quelto;
    quelto->scheduleTests(QString(), false);
    QTimer::singleShot(0, &watch, [&watch, quelto] {
        QQmlApplicationEngine* engine = quelto->getGuiManager() ? quelto->getGuiManager()->getEngine() : nullptr;
        const QList<QObject*> roots = engine ? engine->rootObjects() : QList<QObject*>();
        if (std::none_of(roots.cbegin(), roots.cend(), [](QObject* o) { return qobject_cast<QQuickWindow*>(o); }))
            watch.reportWithoutWindow();
    });
    app->exec();
    app->removeEventFilter(&watch);

    quitSignals.reset();
    delete quelto;
    translator.reset();
    app.reset();
    return 0;
}

// The baseline: a window with a rectangle and a text, drawn as the program
// draws (in software where there is no OpenGL), as large as the program's.
int runBareWindow(int argc, char** argv, qint64 mainNs)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication app(argc, argv);
    const QString platform = QGuiApplication::platformName();
    bool openGl = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    if (openGl) {
        QOpenGLContext context;
        openGl = context.create();
    }
    if (!openGl)
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, &QCoreApplication::quit);
    FirstFrameWatch watch(QLatin1String(kBareWindowName), QLatin1String(kBarePageName), mainNs);
    app.installEventFilter(&watch);
    {
        QQuickView view;
        view.setObjectName(QLatin1String(kBareWindowName));
        view.setTitle(QStringLiteral("Bare window"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 800);
        view.setSource(QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("bare.qml"))));
        view.show();
        app.exec();
    }
    app.removeEventFilter(&watch);
    return 0;
}

const char kBareQml[] = "import QtQuick 2.15\n"
                        "Rectangle {\n"
                        "    objectName: \"barePage\"\n"
                        "    color: \"white\"\n"
                        "    Text { anchors.centerIn: parent; text: \"Quelto\"; font.pixelSize: 24 }\n"
                        "}\n";

// ---- the measuring process -----------------------------------------------------

struct Edition
{
    int number;
    const char* name;
    const char* codeName; // the editionCode the main window shows; empty: no window
    const char* title;
    bool ownNetwork; // network listeners and a broadcast: never without a namespace of its own
};
const Edition kEditions[] = {
    {0, "ORVEL", "ORVEL", "Quelto ORVEL", false},       {1, "MERLA", "MERLA", "Quelto MERLA", false},
    {2, "FALDRIN", "FALDRIN", "Quelto FALDRIN", true},  {3, "KOLM", "KOLM", "Quelto KOLM", false},
    {4, "VIRLO", "Virlo", "Quelto Testings", false},    {5, "DUNEL", "", "", true},
    {6, "LUPENTA", "LUPENTA", "Quelto LUPENTA", false},
};

struct Start
{
    QString failure; // empty: measured and checked
    double mainMs = -1;
    double frameMs = -1;
    double idleRssMB = -1;
    double idleAfterMs = -1; // from the first frame until idle was seen
    bool settled = false;
    double busyShare = -1; // of one core, over the last 2 s of the wait
    QMap<QString, QString> report;
};

// utime + stime of the process in seconds; negative once it is gone.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // After the name come the fields from the third (state) on: utime is the 14th, stime the 15th.
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

// VmRSS of the process in KiB; negative once it is gone.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : 0;
}

// A tree for the starts of one kind in one case: HOME, XDG folders, the
// settings file, the session folder and the working directory.
QString makeTree(const QString& root, const Edition* edition)
{
    for (const char* sub : {"home/.config/Quelto", "home/.local/share", "home/.cache", "runtime", "work", "session"})
        QDir().mkpath(root + "/" + sub);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (edition == nullptr) {
        QFile qml(root + "/work/bare.qml");
        if (!qml.open(QIODevice::WriteOnly) || qml.write(kBareQml) != qint64(sizeof kBareQml - 1))
            return QStringLiteral("cannot write the bare window's screen");
        return QString();
    }
    QSettings s(root + "/home/.config/Quelto/Quelto.ini", QSettings::IniFormat);
    // As the screen tests start the program: every address it may reach is
    // on this machine, nothing is looked for on USB or Bluetooth, and the
    // start is a later one (no welcome screen).
    s.setValue("selectedApp", edition->number);
    s.setValue("sessions", QStringList{QUrl::fromLocalFile(root + "/session").toString()});
    s.setValue("selectedSession", 0);
    s.setValue("Gui/GuiShowWelcomeScreen", false);
    s.setValue("CloudSync/Enabled", false);
    s.setValue("CloudSync/AddressFTP", "127.0.0.1");
    s.setValue("Updater/FirmwareUrl", "https://127.0.0.1:9/firmware/");
    s.setValue("Updater/HostSoftwareUrl", "https://127.0.0.1:9/hostsoftware/");
    s.setValue("Network/BeaconScannerUdpPort", QString::number(freeUdpPort()));
    s.setValue("Network/WifiBridgeTcpPortData", 0);
    s.setValue("Network/WifiBridgeTcpPortHeartBeat", 0);
    s.setValue("Interfaces/AutoConnectBluetooth", false);
    s.setValue("Interfaces/AutoConnectUsb", false);
    s.sync();
    return s.status() == QSettings::NoError ? QString() : QStringLiteral("cannot write the settings file");
}

Start measureStart(const QString& root, bool bare, bool ownNetwork, int run)
{
    Start result;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "QT_IM_MODULE", "QT_QPA_PLATFORMTHEME",
                             "QT_QUICK_BACKEND", "QSG_RENDER_LOOP", "QUELTO_BENCH_CHILD", "QUELTO_BENCH_SHARED"})
        env.remove(QLatin1String(name));
    env.insert(QLatin1String(kStartVariable), bare ? QStringLiteral("bare") : QStringLiteral("program"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root + QStringLiteral("/work"));
    process.setStandardErrorFile(root + QStringLiteral("/stderr-%1.txt").arg(run));
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();

    const qint64 startNs = monotonicNs();
    if (ownNetwork)
        process.start(test::NetworkNamespace::wrapperProgram(), test::NetworkNamespace::wrapperArguments(program, {}));
    else
        process.start(program, QStringList());
    if (!process.waitForStarted(30000)) {
        result.failure = QStringLiteral("did not start: ") + process.errorString();
        return result;
    }
    const qint64 pid = process.processId();

    const auto ended = [&] {
        return QStringLiteral("ended (exit code %1; see %2/stderr-%3.txt)").arg(process.exitCode()).arg(root).arg(run);
    };
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (result.report.isEmpty()) {
        out += process.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            if (!line.startsWith(kReportPrefix))
                continue;
            for (const QByteArray& field : line.split('\t')) {
                const int equals = field.indexOf('=');
                if (equals > 0)
                    result.report.insert(QString::fromUtf8(field.left(equals)),
                                         QString::fromUtf8(field.mid(equals + 1)));
            }
        }
        if (!result.report.isEmpty())
            break;
        if (process.state() == QProcess::NotRunning) {
            result.failure = QStringLiteral("the process ") + ended() + QStringLiteral(" before its first frame");
            return result;
        }
        if (waited.elapsed() > 300000) {
            process.kill();
            process.waitForFinished(10000);
            result.failure = QStringLiteral("no first frame within 300 s");
            return result;
        }
        process.waitForReadyRead(50);
    }
    const qint64 frameNs = result.report.value(QStringLiteral("frame_ns")).toLongLong();
    result.frameMs = double(frameNs - startNs) / 1e6;
    result.mainMs = double(result.report.value(QStringLiteral("main_ns")).toLongLong() - startNs) / 1e6;

    struct Sample
    {
        qint64 at;
        double cpu;
        qint64 rss;
    };
    QList<Sample> samples;
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 60000) {
        const Sample now{idle.elapsed(), cpuSeconds(pid), residentKiB(pid)};
        if (now.cpu < 0 || now.rss < 0 || process.state() == QProcess::NotRunning) {
            process.waitForFinished(10000);
            result.failure = QStringLiteral("the process ") + ended() + QStringLiteral(" while it should idle");
            return result;
        }
        samples << now;
        result.idleRssMB = double(now.rss) * 1024 / kMB;
        int from = -1;
        for (int i = samples.size() - 1; i >= 0; --i) {
            if (now.at - samples.at(i).at >= 2000) {
                from = i;
                break;
            }
        }
        if (from >= 0) {
            qint64 low = now.rss;
            qint64 high = now.rss;
            for (int i = from; i < samples.size(); ++i) {
                low = std::min(low, samples.at(i).rss);
                high = std::max(high, samples.at(i).rss);
            }
            const double busy = (now.cpu - samples.at(from).cpu) / (double(now.at - samples.at(from).at) / 1e3);
            result.busyShare = busy;
            if (busy < 0.2 && high - low < 1024) {
                result.settled = true;
                break;
            }
        }
        process.waitForFinished(250);
    }
    result.idleAfterMs = double(monotonicNs() - frameNs) / 1e6;

    ::kill(pid_t(pid), SIGTERM);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        result.failure = QStringLiteral("did not end within 60 s of SIGTERM");
        return result;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        result.failure = QStringLiteral("did not exit cleanly on SIGTERM: ") + ended();
    return result;
}

// What the started process saw on its window, against what the edition shows.
QString checkReport(const Start& start, const Edition* edition)
{
    const QMap<QString, QString>& r = start.report;
    QString expectedWindow = QStringLiteral("mainWindow");
    if (edition == nullptr)
        expectedWindow = QLatin1String(kBareWindowName);
    else if (QLatin1String(edition->codeName).isEmpty())
        expectedWindow.clear();
    const QString expectedTitle = edition == nullptr ? QStringLiteral("Bare window") : QLatin1String(edition->title);
    const QString expectedCode = edition == nullptr ? QString() : QLatin1String(edition->codeName);
    if (r.value(QStringLiteral("window")) != expectedWindow)
        return QStringLiteral("window \"%1\" drew first, not \"%2\"").arg(r.value("window"), expectedWindow);
    if (r.value(QStringLiteral("title")) != expectedTitle)
        return QStringLiteral("the window's title is \"%1\", not \"%2\"").arg(r.value("title"), expectedTitle);
    if (r.value(QStringLiteral("edition")) != expectedCode)
        return QStringLiteral("the window shows edition \"%1\", not \"%2\"").arg(r.value("edition"), expectedCode);
    if (!expectedWindow.isEmpty() && r.value(QStringLiteral("page")) != QLatin1String("1"))
        return QStringLiteral("the main page is not shown");
    if (start.frameMs <= 0 || start.mainMs <= 0 || start.mainMs > start.frameMs)
        return QStringLiteral("the times read back do not fit: main at %1 ms, frame at %2 ms")
            .arg(start.mainMs)
            .arg(start.frameMs);
    if (start.idleRssMB <= 0)
        return QStringLiteral("no resident memory read");
    return QString();
}

QString describe(const Start& s)
{
    const bool window = !s.report.value(QStringLiteral("window")).isEmpty();
    return QStringLiteral("%1 %2 ms (main() at %3 ms), idle VmRSS %4 MB (%5 %6 s later, %7% of a core)")
        .arg(window ? QStringLiteral("first frame") : QStringLiteral("ready, no window,"))
        .arg(s.frameMs, 0, 'f', 0)
        .arg(s.mainMs, 0, 'f', 0)
        .arg(s.idleRssMB, 0, 'f', 1)
        .arg(s.settled ? QStringLiteral("settled") : QStringLiteral("NOT settled,"))
        .arg(s.idleAfterMs / 1e3, 0, 'f', 1)
        .arg(s.busyShare * 100, 0, 'f', 0);
}

constexpr int kStarts = 3; // the first in empty caches, then later starts in the same trees

void BM_StartToFirstFrame(benchmark::State& state, const Edition* edition)
{
    // Every start runs in a network namespace of its own, as the screen
    // tests run every edition; those with listeners and a broadcast never
    // run without one.
    QString reason;
    const bool ownNetwork = test::NetworkNamespace::available(&reason);
    if (edition->ownNetwork && !ownNetwork) {
        const QString message =
            QStringLiteral("%1 opens network listeners and broadcasts; no network namespace can be made here (%2)")
                .arg(QLatin1String(edition->name), reason);
        std::printf("%s: skipped\n", qPrintable(message));
        state.SkipWithError(qPrintable(message));
        return;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quelto-bench-start-XXXXXX"));
    const QString bareRoot = folder.path() + QStringLiteral("/bare");
    const QString programRoot = folder.path() + QStringLiteral("/program");
    for (const QString& problem : {makeTree(bareRoot, nullptr), makeTree(programRoot, edition)}) {
        if (!problem.isEmpty()) {
            state.SkipWithError(qPrintable(problem));
            return;
        }
    }
    const QString how = ownNetwork ? QStringLiteral("in a network namespace of its own (loopback only)")
                                   : QStringLiteral("directly (no network namespace can be made here: %1)").arg(reason);
    std::printf("%s: QT_QPA_PLATFORM=offscreen, each start a fresh process %s; the bare window started the same way\n",
                edition->name, qPrintable(how));

    QList<Start> bare;
    QList<Start> program;
    for (auto _ : state) {
        for (int run = 0; run < kStarts; ++run) {
            // Alternated, so a change of the machine's load falls on both.
            bare << measureStart(bareRoot, true, ownNetwork, run);
            program << measureStart(programRoot, false, ownNetwork, run);
            for (const auto& [start, of] : {std::make_pair(bare.last(), static_cast<const Edition*>(nullptr)),
                                            std::make_pair(program.last(), edition)}) {
                const QString problem = start.failure.isEmpty() ? checkReport(start, of) : start.failure;
                if (!problem.isEmpty()) {
                    const QString message = QStringLiteral("%1 start %2: %3")
                                                .arg(of ? QLatin1String(of->name) : QStringLiteral("bare window"))
                                                .arg(run + 1)
                                                .arg(problem);
                    std::fprintf(stderr, "%s\n", qPrintable(message));
                    state.SkipWithError(qPrintable(message));
                    return;
                }
            }
            std::printf("  start %d (%s): %s %s; bare window %s (%s drawing)\n", run + 1,
                        run == 0 ? "empty caches" : "later", edition->name, qPrintable(describe(program.last())),
                        qPrintable(describe(bare.last())),
                        qPrintable(program.last().report.value(QStringLiteral("backend")) == QLatin1String("none")
                                       ? bare.last().report.value(QStringLiteral("backend"))
                                       : program.last().report.value(QStringLiteral("backend"))));
        }
    }

    // Later starts: the quicker of them for the time, their mean for memory.
    const auto later = [](const QList<Start>& starts, auto value, bool quickest) {
        double best = -1;
        double sum = 0;
        for (int i = 1; i < starts.size(); ++i) {
            const double v = value(starts.at(i));
            best = best < 0 ? v : std::min(best, v);
            sum += v;
        }
        return quickest ? best : sum / (starts.size() - 1);
    };
    const auto frame = [](const Start& s) { return s.frameMs; };
    const auto rss = [](const Start& s) { return s.idleRssMB; };
    const double frameMs = later(program, frame, true);
    const double bareFrameMs = later(bare, frame, true);
    const double rssMB = later(program, rss, false);
    const double bareRssMB = later(bare, rss, false);
    const bool window = QLatin1String(edition->codeName).size() > 0;
    state.counters["first_frame_ms"] = frameMs;
    state.counters["first_frame_empty_caches_ms"] = program.first().frameMs;
    state.counters["idle_rss_MB"] = rssMB;
    state.counters["bare_first_frame_ms"] = bareFrameMs;
    state.counters["bare_idle_rss_MB"] = bareRssMB;
    state.counters["first_frame_ratio_bare"] = frameMs / bareFrameMs;
    state.counters["first_frame_empty_caches_ratio_bare"] = program.first().frameMs / bare.first().frameMs;
    state.counters["idle_rss_ratio_bare"] = rssMB / bareRssMB;
    std::printf("%s: %s %.0f ms (empty caches %.0f ms), idle VmRSS %.1f MB; bare window: first frame %.0f ms "
                "(empty caches %.0f ms), idle VmRSS %.1f MB; ratio %.1fx time (%.1fx with empty caches), %.1fx "
                "memory; each started process exited with 0 on SIGTERM\n",
                edition->name, window ? "first frame of the main window" : "no window (no screens); composed and idle",
                frameMs, program.first().frameMs, rssMB, bareFrameMs, bare.first().frameMs, bareRssMB,
                frameMs / bareFrameMs, program.first().frameMs / bare.first().frameMs, rssMB / bareRssMB);
}

} // namespace

int runMeasuredStart(int argc, char** argv)
{
    const qint64 mainNs = monotonicNs();
    const QByteArray mode = qgetenv(kStartVariable);
    if (mode == "program")
        return runProgram(argc, argv, mainNs);
    if (mode == "bare")
        return runBareWindow(argc, argv, mainNs);
    return -1;
}

void registerStartCases()
{
    for (const Edition& edition : kEditions)
        benchmark::RegisterBenchmark(("BM_StartToFirstFrame/" + std::string(edition.name)).c_str(),
                                     BM_StartToFirstFrame, &edition)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

} // namespace quelto::bench
