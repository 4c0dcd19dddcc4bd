// devsim: WiFi bridges on loopback with simulated devices behind them, for
// trying the real program by hand and for end-to-end checks. Every bridge
// opens one data connection per device and one heartbeat connection to the
// host's bridge receiver; the devices are the test tree's simulated device
// engine, so what is seen here matches the test programs.
//
// It only ever connects to a loopback address: anything else is refused
// before a socket exists, and names are never resolved.
#include "Communication/FrameCutter.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "QueltoHelper.h"
#include "support/FrameBuilder.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/SyntheticRecording.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace quelto::test;

namespace {

// Returned for refused arguments and also when the output folder cannot be made.
constexpr int kUsageExitCode = 2;
// Returned when the time ran out without a single connection, and also when the signal pipe cannot
// be made.
constexpr int kNeverConnectedExitCode = 1;
constexpr int kReconnectDelayMs = 1000;
// Sets only how often device time is moved on. The amount comes from the measured clock, so a late
// tick loses nothing.
constexpr int kTickMs = 100;
// Answers to heartbeat polls within one read: a flood of polls gets no
// more than this, so the tool's output stays bounded whatever the host sends.
constexpr int kMaxHeartBeatAnswersPerRead = 4;
// The text of the host's poll and also the start of every answer, which adds one quality byte to
// it.
const QByteArray kPoll = QByteArrayLiteral("HEARTBEAT");

// Flushed line by line, so that a script reading the output through a pipe sees an event when it
// happens and not when a buffer fills.
void say(const QString& line)
{
    QTextStream out(stdout);
    out << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) << ' ' << line << '\n';
    out.flush();
}

// Errors go to stderr, apart from the event lines on stdout, so a reader of the events need not
// filter them out.
void complain(const QString& line)
{
    QTextStream err(stderr);
    err << "devsim: " << line << '\n';
    err.flush();
}

// Upper case without prefix or padding: 0x0A01 becomes "A01". File names and event lines both use
// it, so a device can be found under the same text in either.
QString hex(quint64 value)
{
    return QString::number(value, 16).toUpper();
}

// ---- signals: a self-pipe wakes the event loop --------------------------------------------

int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed.
// Everything else is left to the notifier in main(), which reads the byte in the event loop.
void onSignal(int number)
{
    // The byte is the signal number itself (SIGINT is 2, SIGTERM 15), which lets the reader tell
    // the signals apart.
    const char byte = char(number);
    // The pipe does not block, so a full one loses the byte instead of hanging the program inside
    // the handler.
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

// ---- options ---------------------------------------------------------------------------------

struct DeviceOption
{
    // Zero means none was given; parseDevice refuses it as input.
    quint64 serial = 0;
    QString firmware;
    // Zero means the device starts without a stored recording; given as an option it is 1 to 2000.
    int storedPages = 0;
    // Twelve upper-case hex digits without separators, or empty for a device that reports no belt.
    QString belt;
};

// A fault applies to every device. Which fields count depends on the kind: code only for refuse,
// occurrence only for drop and refuse, and silent needs no tag.
struct FaultOption
{
    QString kind; // drop, refuse, retry, silent
    QByteArray tag;
    int code = 0;
    // Stays 0 when the option names no N.
    int occurrence = 0;
};

// The defaults of the host, ports and most other fields are repeated as text in parseOptions,
// which overwrites the fields from there. A changed default has to be changed in both places.
struct Options
{
    QHostAddress host{QHostAddress::LocalHost};
    quint16 dataPort = 23456;
    quint16 heartBeatPort = 23457;
    int bridges = 1;
    QList<DeviceOption> devices;
    QString edition = QStringLiteral("ORVEL");
    int quality = -60;
    double speed = 1.0;
    QList<FaultOption> faults;
    QString out;
    double seconds = 3600;
    bool once = false;
};

// Case does not matter. On an unknown name app is left untouched, so the caller must look at the
// result first.
bool parseEdition(const QString& name, quint8* app)
{
    static const QList<QPair<QString, quint8>> editions{
        {QStringLiteral("ORVEL"), QueltoHelper::ORVEL},     {QStringLiteral("MERLA"), QueltoHelper::MERLA},
        {QStringLiteral("FALDRIN"), QueltoHelper::FALDRIN}, {QStringLiteral("KOLM"), QueltoHelper::KOLM},
        {QStringLiteral("VIRLO"), QueltoHelper::VIRLO},     {QStringLiteral("DUNEL"), QueltoHelper::DUNEL},
        {QStringLiteral("LUPENTA"), QueltoHelper::LUPENTA}};
    for (const auto& edition : editions) {
        if (edition.first.compare(name, Qt::CaseInsensitive) == 0) {
            *app = edition.second;
            return true;
        }
    }
    return false;
}

// A revision later than every firmware threshold the program knows, with the
// edition's device type at the end.
QString defaultFirmware(quint8 app)
{
    return QStringLiteral("261201000000") + QueltoHelper::getInstance()->getDeviceType(app);
}

// Port 0 is refused along with text that is no number, as nothing can be connected to it. The port
// is written only on success.
bool parsePort(const QString& text, quint16* port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

// Reads SERIAL followed by key=value parts, all separated by colons. "A01:stored=20" gives serial
// 0xA01, 20 pages and the default firmware of the edition. On failure the device may be half
// filled, so the caller drops it.
bool parseDevice(const QString& text, quint8 app, DeviceOption* device, QString* error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool ok = false;
    device->serial = parts.first().toULongLong(&ok, 16);
    if (!ok || device->serial == 0) {
        *error = QStringLiteral("a device needs a serial in hex: \"%1\"").arg(text);
        return false;
    }
    // Set before the options are read, so that a firmware option replaces it.
    device->firmware = defaultFirmware(app);
    for (int i = 1; i < parts.size(); ++i) {
        const int equals = parts.at(i).indexOf(QLatin1Char('='));
        const QString key = parts.at(i).left(equals);
        const QString value = equals < 0 ? QString() : parts.at(i).mid(equals + 1);
        // Catches both "stored" without an equals sign and "stored=" with nothing behind it.
        if (equals < 0 || value.isEmpty()) {
            *error = QStringLiteral("\"%1\" needs a value").arg(parts.at(i));
            return false;
        }
        if (key == QLatin1String("firmware")) {
            device->firmware = value;
        } else if (key == QLatin1String("stored")) {
            device->storedPages = value.toInt(&ok);
            if (!ok || device->storedPages < 1 || device->storedPages > 2000) {
                *error = QStringLiteral("stored takes 1 to 2000 pages: \"%1\"").arg(value);
                return false;
            }
        } else if (key == QLatin1String("belt")) {
            // Dashes and dots are dropped: "aa-bb-cc-dd-ee-ff" becomes "AABBCCDDEEFF". Colons
            // cannot be used, because the split above has already taken them as the separators
            // between options.
            QString digits = value;
            digits.remove(QLatin1Char('-'));
            digits.remove(QLatin1Char('.'));
            digits.toULongLong(&ok, 16);
            // The number check alone would let short addresses through, so the digits are counted
            // as well.
            if (!ok || digits.size() != 12) {
                *error = QStringLiteral("a belt address has 12 hex digits: \"%1\"").arg(value);
                return false;
            }
            device->belt = digits.toUpper();
        } else {
            *error = QStringLiteral("unknown device option \"%1\"").arg(key);
            return false;
        }
    }
    return true;
}

// drop:TAG[:N], refuse:TAG:CODE[:N], retry:TAG, silent
bool parseFault(const QString& text, FaultOption* fault, QString* error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    // The kind is checked only at the end, together with the number of parts. For example
    // "refuse:<GetState>:-3:2" gives code -3 and occurrence 2.
    fault->kind = parts.first();
    bool ok = true;
    // The one kind without a tag, so it has to leave before the tag check. With anything behind
    // it, it is refused further down.
    if (fault->kind == QLatin1String("silent") && parts.size() == 1)
        return true;
    if (parts.size() < 2 || !parts.at(1).startsWith(QLatin1Char('<')) || !parts.at(1).endsWith(QLatin1Char('>'))) {
        *error = QStringLiteral("a fault names a tag such as <GetState>: \"%1\"").arg(text);
        return false;
    }
    fault->tag = parts.at(1).toLatin1();
    if (fault->kind == QLatin1String("drop") && parts.size() <= 3) {
        fault->occurrence = parts.size() == 3 ? parts.at(2).toInt(&ok) : 0;
    } else if (fault->kind == QLatin1String("refuse") && (parts.size() == 3 || parts.size() == 4)) {
        fault->code = parts.at(2).toInt(&ok);
        // The code is handed to the device as a qint8, so a value outside that range would turn
        // into another one.
        ok = ok && fault->code >= -128 && fault->code <= 127;
        if (ok && parts.size() == 4)
            fault->occurrence = parts.at(3).toInt(&ok);
    } else if (fault->kind == QLatin1String("retry") && parts.size() == 2) {
    } else {
        // An unknown kind and a known kind with the wrong number of parts both end here.
        ok = false;
    }
    if (!ok || fault->occurrence < 0) {
        *error = QStringLiteral("malformed fault \"%1\"").arg(text);
        return false;
    }
    return true;
}

// Help is kept apart from Refused because it prints the usage to stdout and exits with 0.
enum class Parse { Ok, Refused, Help };

// Checks every value before anything is opened. On Refused the error is set and the options may be
// partly filled. The usage text is filled in on every path, since main() prints it for help and
// after an error.
Parse parseOptions(const QStringList& arguments, Options* options, QString* error, QString* usage)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("WiFi bridges with simulated devices behind them, on loopback only.\n"
                       "Device: SERIAL[:firmware=TEXT][:stored=PAGES][:belt=ADDRESS]\n"
                       "Fault: drop:<Tag>[:N] | refuse:<Tag>:CODE[:N] | retry:<Tag> | silent"));
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Host address (loopback only)."),
                                  QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption dataPort(QStringLiteral("data-port"), QStringLiteral("Host's bridge data port."),
                                      QStringLiteral("port"), QStringLiteral("23456"));
    const QCommandLineOption heartBeatPort(QStringLiteral("heartbeat-port"),
                                           QStringLiteral("Host's bridge heartbeat port."), QStringLiteral("port"),
                                           QStringLiteral("23457"));
    const QCommandLineOption bridges(QStringLiteral("bridges"), QStringLiteral("Number of bridges."),
                                     QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("A simulated device (repeatable)."),
                                    QStringLiteral("serial[:key=value...]"));
    const QCommandLineOption edition(QStringLiteral("edition"), QStringLiteral("Edition whose device type to report."),
                                     QStringLiteral("name"), QStringLiteral("ORVEL"));
    const QCommandLineOption quality(QStringLiteral("quality"), QStringLiteral("Heartbeat quality byte."),
                                     QStringLiteral("q"), QStringLiteral("-60"));
    const QCommandLineOption speed(QStringLiteral("speed"), QStringLiteral("Device time runs this much faster."),
                                   QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("A fault of every device (repeatable)."),
                                   QStringLiteral("kind:tag[:...]"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the request logs and CSV files."),
                                 QStringLiteral("dir"));
    const QCommandLineOption forSeconds(QStringLiteral("for"), QStringLiteral("Seconds until the tool ends."),
                                        QStringLiteral("seconds"), QStringLiteral("3600"));
    const QCommandLineOption once(QStringLiteral("once"), QStringLiteral("Do not reconnect a closed connection."));
    parser.addOptions(
        {host, dataPort, heartBeatPort, bridges, device, edition, quality, speed, fault, out, forSeconds, once});
    *usage = parser.helpText();

    // parse() reports an error to the caller, where process() would print it and end the program
    // with an exit code of its own. An unknown option is refused even next to --help.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return Parse::Refused;
    }
    if (parser.isSet(QStringLiteral("help")))
        return Parse::Help;
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
        return Parse::Refused;
    }

    // An address in numbers, and a loopback one; a name is never looked up.
    const QString hostText = parser.value(host);
    // setAddress takes only addresses in numbers, so "localhost" fails here without a lookup.
    QHostAddress address;
    if (!address.setAddress(hostText) || !address.isLoopback()) {
        *error = QStringLiteral("--host must be a loopback address (127.0.0.0/8 or ::1), not \"%1\"").arg(hostText);
        return Parse::Refused;
    }
    options->host = address;
    if (!parsePort(parser.value(dataPort), &options->dataPort)
        || !parsePort(parser.value(heartBeatPort), &options->heartBeatPort)) {
        *error = QStringLiteral("a port is a number from 1 to 65535");
        return Parse::Refused;
    }
    bool ok = false;
    options->bridges = parser.value(bridges).toInt(&ok);
    // Bridges take 127.0.0.2 on; IPv6 has the one loopback address.
    const int maxBridges = address.protocol() == QAbstractSocket::IPv6Protocol ? 1 : 250;
    if (!ok || options->bridges < 1 || options->bridges > maxBridges) {
        *error = QStringLiteral("--bridges takes 1 to %1").arg(maxBridges);
        return Parse::Refused;
    }
    // The edition comes before the devices, because it decides the default firmware parseDevice
    // gives them.
    quint8 app = 0;
    if (!parseEdition(parser.value(edition), &app)) {
        *error = QStringLiteral("unknown edition \"%1\"").arg(parser.value(edition));
        return Parse::Refused;
    }
    options->edition = parser.value(edition).toUpper();
    for (const QString& text : parser.values(device)) {
        DeviceOption option;
        if (!parseDevice(text, app, &option, error))
            return Parse::Refused;
        // Serials are compared as numbers, so "a01" and "0A01" count as the same device. Two with
        // one serial would also write to the same files.
        for (const DeviceOption& other : qAsConst(options->devices)) {
            if (other.serial == option.serial) {
                *error = QStringLiteral("device %1 is given twice").arg(hex(option.serial));
                return Parse::Refused;
            }
        }
        options->devices << option;
    }
    options->quality = parser.value(quality).toInt(&ok);
    // The range of a signed byte, as the quality is sent as a single byte behind the poll text.
    if (!ok || options->quality < -128 || options->quality > 127) {
        *error = QStringLiteral("--quality takes -128 to 127");
        return Parse::Refused;
    }
    options->speed = parser.value(speed).toDouble(&ok);
    // Written as "not above 0" so that NaN is refused too; a plain "<= 0" would let it pass.
    // Infinity fails the upper limit.
    if (!ok || !(options->speed > 0) || options->speed > 1000) {
        *error = QStringLiteral("--speed takes a factor above 0, up to 1000");
        return Parse::Refused;
    }
    for (const QString& text : parser.values(fault)) {
        FaultOption option;
        if (!parseFault(text, &option, error))
            return Parse::Refused;
        options->faults << option;
    }
    options->out = parser.value(out);
    options->seconds = parser.value(forSeconds).toDouble(&ok);
    // A week is 604,800,000 ms, which still fits the int that main() passes to the timer.
    if (!ok || !(options->seconds > 0) || options->seconds > 7 * 24 * 3600) {
        *error = QStringLiteral("--for takes seconds above 0, up to a week");
        return Parse::Refused;
    }
    options->once = parser.isSet(once);
    return Parse::Ok;
}

// ---- CSV files -------------------------------------------------------------------------------

// One file per track: the sample numbers and the values the host decodes
// from them, in the units it stores.
bool writeTrackCsvs(const QString& folder, const QString& prefix, const SyntheticRecording& samples, int packets)
{
    // A file that fails does not stop the others; the result only tells whether all of them were
    // written.
    bool ok = true;
    for (int i = 0; i < samples.tracks().size(); ++i) {
        // Blob tracks get no file, as they have no columns of values. The track number in the name
        // is still the track's id, not its place in the list.
        const SyntheticRecording::TrackLayout& layout = samples.tracks().at(i);
        if (layout.blob)
            continue;
        TrackSettings settings = TrackSettings::TrackSettingsFromId(layout.id);
        Track track(&settings);
        // QSaveFile puts the finished file in place on commit, so a reader does not meet a
        // half-written one, and a later call with the same prefix replaces it whole.
        QSaveFile file(QDir(folder).filePath(
            QStringLiteral("%1-track%2.csv").arg(prefix, QString::number(int(layout.id), 16).toUpper())));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
            ok = false;
            continue;
        }
        QByteArray text = "sample";
        // A track without listed widths still gets one value column.
        for (int c = 0; c < qMax(1, layout.widths.size()); ++c)
            text += ",value" + QByteArray::number(c);
        text += '\n';
        for (quint32 number : samples.sampleNumbers(i)) {
            // Limits the file to what the device has really produced: with packets at 5 the
            // samples 0 to 4 are written. A negative count means no limit. Stopping at the first
            // number over it relies on ascending sample numbers.
            if (packets >= 0 && number >= quint32(packets))
                break;
            text += QByteArray::number(number);
            // 17 significant digits are enough to read back exactly the same double.
            for (double value : samples.expectedValues(i, number, &track))
                text += ',' + QByteArray::number(value, 'g', 17);
            text += '\n';
        }
        file.write(text);
        // commit() stands first so that it runs even after an earlier file has failed.
        ok = file.commit() && ok;
    }
    return ok;
}

// ---- bridges and devices ---------------------------------------------------------------------

class Simulation;

// State of one simulated device, which outlives its connections: the engine, the recorder and the
// counters go on while the socket is replaced at each reconnect.
struct Device
{
    DeviceOption option;
    int bridge = 0;
    // Declared before the recorder, which is built on it, so that it is destroyed after it.
    std::unique_ptr<SimulatedDevice> engine;
    std::unique_ptr<DeviceRecorder> recorder;
    // Null between two attempts. The Simulation is its parent, and lost() hands it to deleteLater.
    QTcpSocket* socket = nullptr;
    std::unique_ptr<QFile> requestLog;
    // Index of the first entry in the engine's request list that has not been logged yet.
    int requestsLogged = 0;
    // True only once the connection is up; socket is already set during the attempt. The
    // difference lets lost() stay quiet about refused attempts.
    bool connected = false;
    bool identified = false;
    // State at the previous tick, compared with the current one to report each change once.
    bool wasRecording = false;
    bool wasStreaming = false;
    // Number of ended streams already written, and so the number in the name of the last one.
    int streamsWritten = 0;
    qint64 pendingMs = 0; // device time not yet moved on
    // Only compared, never followed: it tells whether the ended stream has its files already.
    const SyntheticRecording* lastStreamWritten = nullptr;
    // The engine's page total at the last report, from which the next report takes the difference.
    int pagesReported = 0;
};

// One bridge with its heartbeat connection. The data connections belong to the devices, which
// refer to their bridge by index.
struct Bridge
{
    QHostAddress local;
    QTcpSocket* heartBeat = nullptr;
    // End of the last read that may be the start of a poll, at most 8 bytes.
    QByteArray pollTail;
    bool connected = false;
};

// Owns the bridges and devices and drives them from the event loop. Device time moves only through
// catchUp(), which tick(), receive() and writeSessions() call. The constructor builds everything
// without touching the network; start() opens the connections, and finish() must come last because
// it ends all reconnecting.
class Simulation : public QObject
{
public:
    Simulation(const Options& options, const QString& folder)
        : options(options)
        , folder(folder)
    {
        for (int b = 0; b < options.bridges; ++b) {
            Bridge bridge;
            bridge.local = options.host.protocol() == QAbstractSocket::IPv6Protocol
                               ? options.host
                               : QHostAddress(quint32(0x7F000002u + quint32(b)));
            bridges << bridge;
        }
        // Devices are dealt out in turn: with two bridges the first and third go to bridge 0, the
        // second to bridge 1.
        for (int d = 0; d < options.devices.size(); ++d)
            addDevice(options.devices.at(d), d % options.bridges);
        // Started after the devices are built, so the time spent on making stored recordings does
        // not count as device time.
        clock.start();
        connect(&ticker, &QTimer::timeout, this, &Simulation::tick);
        ticker.start(kTickMs);
        connect(&pageReporter, &QTimer::timeout, this, &Simulation::reportPages);
        pageReporter.start(1000);
    }

    void start()
    {
        for (int b = 0; b < bridges.size(); ++b) {
            say(QStringLiteral("bridge %1 starts with %2 device(s)")
                    .arg(bridges.at(b).local.toString())
                    .arg(std::count_if(devices.cbegin(), devices.cend(),
                                       [b](const std::unique_ptr<Device>& d) { return d->bridge == b; })));
            openHeartBeat(b);
        }
        for (auto& device : devices)
            openData(device.get());
    }

    // Closes every connection and writes what the devices produced.
    void finish()
    {
        // Set first, for two reasons: the aborts below report lost connections that must not be
        // opened again, and tick() then moves every device on without waiting for a whole second.
        stopping = true;
        tick();
        for (Bridge& bridge : bridges) {
            // abort() changes the socket state at once, so the handler clears this pointer during
            // the call. The object itself lives on until deleteLater takes effect or the
            // Simulation goes.
            if (bridge.heartBeat != nullptr)
                bridge.heartBeat->abort();
        }
        for (auto& device : devices) {
            if (device->socket != nullptr)
                device->socket->abort();
        }
        writeSessions();
    }

    bool everConnected() const { return connectedOnce; }

    // Can run several times, on request and at the end. Files of a recording or stream that has
    // grown since are replaced under the same name.
    void writeSessions()
    {
        // All devices are brought up to date before the first file is written, as a running
        // recording may be up to a second behind.
        for (auto& d : devices)
            catchUp(d.get());
        for (auto& d : devices) {
            const QString serial = hex(d->engine->serial());
            for (int i = 0; i < d->recorder->recordingCount(); ++i) {
                writeTrackCsvs(folder, QStringLiteral("%1-recording%2").arg(serial).arg(i + 1),
                               d->recorder->recording(i), d->recorder->samplesRecorded(i));
            }
            // An ended stream stays available here; writeStream skips it if its files exist.
            if (d->recorder->liveStream() != nullptr)
                writeStream(d.get());
        }
        say(QStringLiteral("sessions written to %1").arg(folder));
    }

private:
    // Order matters: the recorder must exist before storeRecording uses it, and the device gets
    // its log and signal handler before it joins the list. No socket is opened yet.
    void addDevice(const DeviceOption& option, int bridge)
    {
        auto d = std::make_unique<Device>();
        d->option = option;
        d->bridge = bridge;
        d->engine = std::make_unique<SimulatedDevice>(option.serial);
        d->engine->firmware = option.firmware;
        // Its own Bluetooth address, so the host's records of the devices differ.
        d->engine->btAddress = 0xD5E000000000ULL | (option.serial & 0xFFFFFFFFFULL);
        // An unfinished request waits within the bound the host's own frame
        // cutter keeps, so both ends give up on the same sizes.
        d->engine->maxPendingBytes = FrameCutter::kMaxBufferSize;
        d->recorder = std::make_unique<DeviceRecorder>(*d->engine);
        // Each device gets all faults, as the option has no way to name one device.
        for (const FaultOption& fault : options.faults) {
            if (fault.kind == QLatin1String("drop"))
                d->engine->dropAnswer(fault.tag, fault.occurrence);
            else if (fault.kind == QLatin1String("refuse"))
                d->engine->refuse(fault.tag, qint8(fault.code), fault.occurrence);
            else if (fault.kind == QLatin1String("retry"))
                d->engine->answerOnlyRetry(fault.tag);
            else if (fault.kind == QLatin1String("silent"))
                d->engine->setSilent(true);
        }
        if (option.storedPages > 0)
            storeRecording(d.get());
        // Opened for appending, so runs that share an output folder add to one log. If it cannot
        // be opened, the device still works and only its log is missing.
        d->requestLog = std::make_unique<QFile>(QDir(folder).filePath(hex(option.serial) + "-requests.log"));
        if (!d->requestLog->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            complain(QStringLiteral("cannot write %1").arg(d->requestLog->fileName()));
        // The handler keeps this plain pointer. It stays valid after the move below, because only
        // the unique_ptr changes its place and not the Device.
        Device* raw = d.get();
        // A scan request is answered with the belt only once the engine has accepted it, and only
        // on devices that were given one.
        connect(raw->engine.get(), &SimulatedDevice::accepted, this, [this, raw](const QByteArray& tag) {
            if (tag == "<StartBtleScan>" && !raw->option.belt.isEmpty())
                reportBelt(raw);
        });
        devices.push_back(std::move(d));
    }

    // A recording of the default tracks, written before the host connects so
    // an upload can be tried at once.
    void storeRecording(Device* d)
    {
        SimulatedDevice& engine = *d->engine;
        engine.baseFrequency = 100;
        // The low 24 bits of the serial go into the id, so devices that differ there hold
        // recordings with different ids.
        engine.measurementId = 0x5100000000ULL | (d->option.serial & 0xFFFFFFu);
        engine.tracks = {{quint16(Track::MPU9250_ACC_XYZ_RAW), 1, 1, 7},
                         {quint16(Track::MPU9250_FUS_Q_FUS), 2, 1, 7},
                         {quint16(Track::GPIO_BATT_VOLT), 10, 1, 0}};
        // Recording is switched through the feature bit plus the engine's signal, as if a host had
        // sent the request. The bit alone would not tell the recorder of the change.
        const quint64 record = quint64(1) << INDEX_FEATURE_RECORD;
        engine.features |= record;
        emit engine.accepted("<SetFeature>", QByteArray());
        // Each step writes the whole recording again: step by the rate seen so far.
        const quint32 wanted = quint32(d->option.storedPages);
        qint64 recorded = 0;
        // The number of steps is bounded, so a recording that gains no pages cannot loop forever.
        // It may then hold fewer pages than asked for.
        for (int step = 0; step < 64; ++step) {
            const quint32 pages = d->recorder->recordingStart(0).pagesTo(d->recorder->recordingStop(0));
            if (pages >= wanted)
                break;
            // Estimates the missing time from the pages per millisecond so far, but at least a
            // second. With 10 pages after 1000 ms and 25 wanted, the next step is 1000 * 15 / 10 =
            // 1500 ms. Without a page yet there is no rate and nothing to divide by, so it tries
            // one second.
            const qint64 more = pages == 0 ? 1000 : qMax<qint64>(1000, recorded * (wanted - pages) / pages);
            d->recorder->advance(more);
            recorded += more;
        }
        // Recording ends the same way it began, before the host can connect, so the upload finds a
        // finished recording.
        engine.features &= ~record;
        emit engine.accepted("<SetFeature>", QByteArray());
        d->wasRecording = false;
        say(QStringLiteral("device %1 holds stored recording %2 of %3 samples")
                .arg(hex(d->option.serial), hex(engine.measurementId))
                .arg(d->recorder->samplesRecorded(0)));
    }

    void reportBelt(Device* d)
    {
        const QByteArray text =
            QStringLiteral("%1,t2 RSSI:-55 TYPE:CONN NAME:devsim belt\n").arg(d->option.belt).toLatin1();
        // The text is preceded by its length in two bytes. A belt of 12 digits gives 52
        // characters, counting the line end.
        d->engine->push(frame(0, "<PushBtleScan>", be16(quint16(text.size())) + text));
        say(QStringLiteral("device %1 reports belt %2").arg(hex(d->option.serial), d->option.belt));
    }

    // Returns null when the address cannot be bound, which callers answer with a later attempt.
    // Port 0 lets the system pick a free one.
    QTcpSocket* newSocket(const Bridge& bridge)
    {
        auto* socket = new QTcpSocket(this);
        // Bound to the bridge's own address, as a bridge on the network has one.
        if (!socket->bind(bridge.local, 0)) {
            complain(QStringLiteral("cannot bind to %1: %2").arg(bridge.local.toString(), socket->errorString()));
            delete socket;
            return nullptr;
        }
        return socket;
    }

    // Makes one attempt. The handlers are connected before connectToHost, so that no change of
    // state is missed, and lost() decides whether another attempt follows.
    void openData(Device* d)
    {
        // A retry timer may still fire after finish() has begun.
        if (stopping)
            return;
        const Bridge& bridge = bridges.at(d->bridge);
        QTcpSocket* socket = newSocket(bridge);
        // A failed bind leaves no socket that could report a loss, so the retry has to be started
        // here.
        if (socket == nullptr)
            return retry([this, d] { openData(d); });
        d->socket = socket;
        connect(socket, &QTcpSocket::connected, this, [this, d, socket] {
            connectedOnce = true;
            d->connected = true;
            say(QStringLiteral("bridge %1 connected device %2")
                    .arg(bridges.at(d->bridge).local.toString(), hex(d->option.serial)));
            // Connected only now, so nothing the engine sends before is queued on a socket without
            // a connection. The socket is the context, and lost() cuts the link again; otherwise
            // each reconnect would add another receiver of the output.
            connect(d->engine.get(), &SimulatedDevice::output, socket,
                    [socket](const QByteArray& chunk) { socket->write(chunk); });
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, d, socket] { receive(d, socket); });
        // A refused attempt and a closed connection both end unconnected.
        connect(socket, &QTcpSocket::stateChanged, this, [this, d, socket](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                lost(d, socket);
        });
        socket->connectToHost(options.host, options.dataPort);
    }

    void receive(Device* d, QTcpSocket* socket)
    {
        // A host that floods more than a frame cutter holds loses the excess.
        if (socket->bytesAvailable() > FrameCutter::kMaxBufferSize) {
            const qint64 dropped = socket->bytesAvailable() - FrameCutter::kMaxBufferSize;
            // Skips the oldest bytes, so the newest ones up to the limit are what the engine gets.
            socket->skip(dropped);
            say(QStringLiteral("device %1: input overflow, %2 bytes dropped").arg(hex(d->option.serial)).arg(dropped));
        }
        // The device's clock is brought up to now before it sees the request, so that its answer
        // reflects the current recording and not that of the last tick.
        catchUp(d);
        // The engine only counts its overflows; comparing the count before and after shows whether
        // this read caused one.
        const int overflows = d->engine->pendingOverflows();
        d->engine->receive(socket->read(FrameCutter::kMaxBufferSize));
        if (d->engine->pendingOverflows() != overflows)
            say(QStringLiteral("device %1: unfinished request over %2 bytes dropped")
                    .arg(hex(d->option.serial))
                    .arg(FrameCutter::kMaxBufferSize));
        logRequests(d);
    }

    // Ends one connection or attempt and, unless --once is set, plans the next. With --once a
    // refused first attempt is final as well.
    void lost(Device* d, QTcpSocket* socket)
    {
        // A late signal of a socket already replaced must not take down its successor.
        if (d->socket != socket)
            return;
        d->socket = nullptr;
        socket->disconnect(this);
        // Stops the engine's output to this socket now, as the object lives on until the event
        // loop deletes it.
        d->engine->disconnect(socket);
        // This runs inside one of the socket's own signals, so it must not be deleted directly.
        socket->deleteLater();
        const bool wasConnected = d->connected;
        d->connected = false;
        // A host that connects again identifies the device again.
        d->identified = false;
        if (stopping)
            return;
        // A refused attempt is tried again quietly.
        if (wasConnected)
            say(QStringLiteral("bridge %1 lost the connection of device %2")
                    .arg(bridges.at(d->bridge).local.toString(), hex(d->option.serial)));
        if (!options.once)
            retry([this, d] { openData(d); });
    }

    // The heartbeat counterpart of openData, with one connection per bridge. The handlers keep the
    // index and look the bridge up each time.
    void openHeartBeat(int b)
    {
        if (stopping)
            return;
        QTcpSocket* socket = newSocket(bridges.at(b));
        if (socket == nullptr)
            return retry([this, b] { openHeartBeat(b); });
        bridges[b].heartBeat = socket;
        // Half a poll from the old connection must not be completed by bytes of the new one.
        bridges[b].pollTail.clear();
        bridges[b].connected = false;
        connect(socket, &QTcpSocket::connected, this, [this, b] {
            connectedOnce = true;
            bridges[b].connected = true;
            say(QStringLiteral("bridge %1 heartbeat connected").arg(bridges.at(b).local.toString()));
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, b, socket] { answerPolls(b, socket); });
        // Same steps as lost(): ignore a replaced socket, cut its signals, delete it later and try
        // again unless stopping or --once forbids it.
        auto gone = [this, b, socket] {
            if (bridges.at(b).heartBeat != socket)
                return;
            bridges[b].heartBeat = nullptr;
            socket->disconnect(this);
            socket->deleteLater();
            if (stopping)
                return;
            if (bridges.at(b).connected)
                say(QStringLiteral("bridge %1 lost the heartbeat connection").arg(bridges.at(b).local.toString()));
            if (!options.once)
                retry([this, b] { openHeartBeat(b); });
        };
        connect(socket, &QTcpSocket::stateChanged, this, [gone](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                gone();
        });
        socket->connectToHost(options.host, options.heartBeatPort);
    }

    void answerPolls(int b, QTcpSocket* socket)
    {
        // Only the last bytes are kept between reads: a poll split across
        // two reads still counts, and nothing else piles up.
        const QByteArray bytes = bridges.at(b).pollTail + socket->read(FrameCutter::kMaxBufferSize);
        // Throws away whatever exceeds one read, so a flood cannot build up in the socket's
        // buffer.
        socket->readAll();
        int polls = 0;
        int from = 0;
        for (int at = bytes.indexOf(kPoll); at >= 0; at = bytes.indexOf(kPoll, from)) {
            ++polls;
            // The search goes on behind the poll just found, so no byte counts towards two polls.
            from = at + kPoll.size();
        }
        // Keeps at most 8 bytes, one less than a poll, and none that were already counted. "HEART"
        // is kept, and a following "BEAT" completes it, but the tail alone can never be counted as
        // a poll.
        bridges[b].pollTail = bytes.mid(from).right(kPoll.size() - 1);
        if (polls > kMaxHeartBeatAnswersPerRead)
            say(QStringLiteral("bridge %1: %2 heartbeat polls in one read, %3 answered")
                    .arg(bridges.at(b).local.toString())
                    .arg(polls)
                    .arg(kMaxHeartBeatAnswersPerRead));
        QByteArray answer;
        // With the default quality of -60 each answer is the poll text and the byte 0xC4, 10 bytes
        // in all and so at most 40 per read.
        for (int i = 0; i < qMin(polls, kMaxHeartBeatAnswersPerRead); ++i)
            answer += kPoll + char(qint8(options.quality));
        socket->write(answer);
    }

    // The timer is tied to this object, so it does not fire once the Simulation is gone.
    void retry(const std::function<void()>& again) { QTimer::singleShot(kReconnectDelayMs, this, again); }

    // Writes the requests that came in since the last call, each with its time, tag, number and
    // payload in hex. The index moves on even when the log is not open.
    void logRequests(Device* d)
    {
        const QList<SimulatedDevice::Request>& requests = d->engine->requests();
        for (; d->requestsLogged < requests.size(); ++d->requestsLogged) {
            const SimulatedDevice::Request& r = requests.at(d->requestsLogged);
            if (d->requestLog->isOpen()) {
                const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1() + ' '
                                        + r.tag + ' ' + QByteArray::number(r.number) + ' ' + r.payload.toHex() + '\n';
                d->requestLog->write(line);
            }
            // Reported once per connection; lost() resets the flag.
            if (r.tag == "<GetSerial>" && !d->identified) {
                d->identified = true;
                say(QStringLiteral("device %1 identified").arg(hex(d->option.serial)));
            }
        }
        // Flushed after every read, so the log can be followed while the tool runs.
        d->requestLog->flush();
    }

    void tick()
    {
        // restart() returns the time since the last tick and starts the next span in one step, so
        // no time falls in between.
        const qint64 elapsed = clock.restart();
        const qint64 deviceMs = qint64(double(elapsed) * options.speed + carry);
        // Keeps the fraction of a millisecond for the next tick. At speed 0.25 an elapsed 101 ms
        // gives 25.25: the devices move 25 ms and 0.25 is carried over. Without it slow speeds
        // would drift behind.
        carry = double(elapsed) * options.speed + carry - double(deviceMs);
        for (auto& d : devices) {
            d->pendingMs += deviceMs;
            // A running recording is written again whole on every step of the
            // clock: without a live stream to feed, its device moves in whole
            // seconds (and catches up before every request it reads).
            const bool coarse = d->recorder->isRecording() && !d->recorder->isStreaming() && !stopping;
            // At speed 1 a running recording thus moves about every tenth tick; the time in
            // between stays in pendingMs.
            if (!coarse || d->pendingMs >= 1000)
                catchUp(d.get());
            const QString serial = hex(d->option.serial);
            // Read after the device has moved, so the comparison sees its state as of this tick.
            const bool recording = d->recorder->isRecording();
            if (recording != d->wasRecording)
                say(QStringLiteral("device %1 recording %2").arg(serial, recording ? "started" : "stopped"));
            d->wasRecording = recording;
            const bool streaming = d->recorder->isStreaming();
            if (streaming != d->wasStreaming) {
                // Written before the line, so whoever reads it finds the files.
                if (!streaming)
                    writeStream(d.get());
                say(QStringLiteral("device %1 live stream %2").arg(serial, streaming ? "on" : "off"));
            }
            d->wasStreaming = streaming;
        }
    }

    // Hands all waiting device time to the recorder and clears it, so a second call right after
    // does nothing.
    void catchUp(Device* d)
    {
        if (d->pendingMs > 0)
            d->recorder->advance(d->pendingMs);
        d->pendingMs = 0;
    }

    // Runs once a second and sums up pages, as one line per page would flood the output during an
    // upload. A total going from 40 to 65 is reported as 25.
    void reportPages()
    {
        for (auto& d : devices) {
            const int pages = d->engine->pageAnswersSent();
            if (pages != d->pagesReported) {
                say(QStringLiteral("device %1 served %2 pages")
                        .arg(hex(d->option.serial))
                        .arg(pages - d->pagesReported));
                d->pagesReported = pages;
            }
        }
    }

    // A stream that ended is written once under its number; the running
    // one (at exit or on request) under the next number, again later.
    void writeStream(Device* d)
    {
        const SyntheticRecording* live = d->recorder->liveStream();
        if (live == nullptr || live == d->lastStreamWritten)
            return;
        // After two ended streams a running one is written as live3. The counter stays at 2 until
        // it ends, so the final version replaces that same file.
        int number = d->streamsWritten + 1;
        if (!d->recorder->isStreaming()) {
            // Marks the ended stream as done, so that writeSessions does not write it again under
            // a new number.
            d->lastStreamWritten = live;
            number = ++d->streamsWritten;
        }
        writeTrackCsvs(folder, QStringLiteral("%1-live%2").arg(hex(d->option.serial)).arg(number), *live,
                       d->recorder->samplesStreamed());
    }

    const Options options;
    const QString folder;
    QList<Bridge> bridges;
    // Held by pointer so that a Device keeps its address while the list grows; the signal handlers
    // store that address.
    std::vector<std::unique_ptr<Device>> devices;
    QTimer ticker;
    QTimer pageReporter;
    QElapsedTimer clock;
    // Fraction of a device millisecond left over by the last tick.
    double carry = 0;
    bool stopping = false;
    // Set by the first data or heartbeat connection and never reset; it decides the exit code when
    // the time is up.
    bool connectedOnce = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("devsim"));
    // The engine's own debug lines would drown the events worth watching.
    QLoggingCategory::setFilterRules(QStringLiteral("qu.*.debug=false\n*.debug=false"));

    Options options;
    QString error;
    QString usage;
    switch (parseOptions(QCoreApplication::arguments(), &options, &error, &usage)) {
    case Parse::Help:
        std::fputs(qPrintable(usage), stdout);
        return 0;
    case Parse::Refused:
        complain(error);
        std::fputs(qPrintable(usage), stderr);
        return kUsageExitCode;
    case Parse::Ok:
        break;
    }

    std::unique_ptr<QTemporaryDir> temporary;
    QString folder = options.out;
    if (folder.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/devsim-XXXXXX"));
        // The folder has to outlive the program, as its files are the result the user wants to
        // read.
        temporary->setAutoRemove(false);
        folder = temporary->path();
    }
    // The path of a temporary folder is empty if it could not be made, so this covers that case
    // too.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        complain(QStringLiteral("cannot make the output folder \"%1\"").arg(folder));
        return kUsageExitCode;
    }
    folder = QDir(folder).absolutePath();
    say(QStringLiteral("output in %1").arg(folder));

    // The pipe must exist before the handlers are installed, or the first signal would be written
    // to an invalid descriptor. Non-blocking also lets the read loop below end once the pipe is
    // empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        complain(QStringLiteral("cannot make a pipe"));
        return kNeverConnectedExitCode;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by a signal are resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // SIGUSR1 writes the files without ending the program.
    sigaction(SIGUSR1, &action, nullptr);

    // Making stored recordings can take a while. A signal in that time waits in the pipe until the
    // event loop runs.
    Simulation simulation(options, folder);
    int exitCode = 0;
    bool ended = false;
    // At the end of its time a tool that never reached the host failed; a
    // signal is the user ending it, which is no failure.
    auto end = [&](bool timeUp) {
        // A signal and the timer can both ask for the end, but the connections are closed and the
        // result reported only once.
        if (ended)
            return;
        ended = true;
        simulation.finish();
        // Exit code 1 needs both: the time ran out and no connection was ever made. Ending by
        // signal gives 0 even without a connection.
        exitCode = simulation.everConnected() || !timeUp ? 0 : kNeverConnectedExitCode;
        if (exitCode != 0)
            complain(QStringLiteral("never connected to %1 ports %2 and %3")
                         .arg(options.host.toString())
                         .arg(options.dataPort)
                         .arg(options.heartBeatPort));
        else
            say(QStringLiteral("connections closed, done"));
        QCoreApplication::exit(exitCode);
    };
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char number = 0;
        // One wake-up may stand for several signals, so the pipe is read until it is empty or a
        // signal ends the run.
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (number == SIGUSR1) {
                simulation.writeSessions();
            } else {
                say(QStringLiteral("ending on signal %1").arg(int(number)));
                end(false);
                return;
            }
        }
    });
    QTimer::singleShot(int(options.seconds * 1000), &app, [&] { end(true); });
    // Runs as soon as the event loop does, so the first connections are opened when their signals
    // can be handled.
    QTimer::singleShot(0, &simulation, [&] { simulation.start(); });
    app.exec();
    return exitCode;
}
