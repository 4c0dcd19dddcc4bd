// The whole road of a recorded measurement into the host: a simulated device
// with a recording of 10000 flash pages (a vector, a quaternion and two
// scalars at lower rates) answers the range requests through a real
// pseudo-terminal or a loopback WiFi bridge; the real interface manager,
// registry, upload controller and data transfer store every sample into the
// tracks, and the measurement is saved.
//
// Baseline, measured in the same process right before: the same device, the
// same link and the same ranges of 40 pages, read by a plain reader that only
// cuts the page frames and asks for the next range when a range is complete.
//
// Figures: MB/s (10^6 bytes of page data) of both, their ratio (goal: at
// least 0.9), the gap between the last page of a range reaching the host and
// the first page of the next range leaving the device (mean and largest, in
// microseconds; it holds the request's trip and what the host does before
// asking), and the peak resident memory during the upload beside the memory
// before it (MiB). Every stored sample is checked against the recording.
#include "BenchEnvironment.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "NotificationHub.h"
#include "QueltoHelper.h"
#include "support/BridgeSimulator.h"
#include "support/FlashImage.h"
#include "support/FrameBuilder.h"
#include "support/PseudoTerminalPort.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/SyntheticRecording.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <termios.h>
#include <unistd.h>

using namespace quelto::test;

namespace {

constexpr quint64 kSerial = 0x0AD0AD;
constexpr int kPages = 10000;
constexpr int kPagesAtOnce = 40;
// "<msg>", number, "<SndFlashPage>", the page, "</msg>\r\n".
constexpr int kPageFrame = 5 + 1 + 14 + 2048 + 8;
const FlashAddress kFirstRecordingPage(0, 3, 0);

enum Link { Pty = 0, Bridge = 1 };

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

std::unique_ptr<SyntheticRecording> makeRecording(quint64 id)
{
    auto r = std::make_unique<SyntheticRecording>(id, kSerial, 100);
    r->setTrailingCrc(true);
    r->addTrack(Track::MPU9250_ACC_XYZ_RAW, 1, 0, 7);
    r->addTrack(Track::MPU9250_FUS_Q_FUS, 1, 0, 7);
    r->addTrack(Track::MS5637_PRESS, 4, 4);
    r->addTrack(Track::GPIO_BATT_VOLT, 64, 2);
    r->generatePages(kPages);
    return r;
}

// Times the device side sees: when each page frame leaves it, and whether it
// opens a new range (its request number changes).
struct DeviceClock
{
    QElapsedTimer* clock = nullptr;
    QList<qint64> rangeStarts; // ns of the first page of every range after the first
    int lastNumber = -1;
    void attach(SimulatedDevice& device)
    {
        QObject::connect(&device, &SimulatedDevice::output, &device, [this](const QByteArray& chunk) {
            if (chunk.size() != kPageFrame)
                return;
            const int number = quint8(chunk.at(5));
            if (lastNumber >= 0 && number != lastNumber)
                rangeStarts << clock->nsecsElapsed();
            lastNumber = number;
        });
    }
};

// The gaps from the last page of each range at the host to the first page
// of the next range at the device: mean and largest, microseconds.
QPair<double, double> gaps(const QList<qint64>& lastPagesAtHost, const QList<qint64>& rangeStarts)
{
    double sum = 0;
    double largest = 0;
    int n = 0;
    for (int i = 0; i < rangeStarts.size() && i < lastPagesAtHost.size(); ++i) {
        const double us = (rangeStarts.at(i) - lastPagesAtHost.at(i)) / 1e3;
        sum += us;
        largest = qMax(largest, us);
        ++n;
    }
    return {n > 0 ? sum / n : -1, largest};
}

// The plain reader: cuts page frames out of what arrives, checks each
// page against the recording, asks for the next range when one is done.
struct PlainReader
{
    const QList<QByteArray>* pages = nullptr;
    FlashAddress firstData;
    std::function<void(const QByteArray&)> write;
    QElapsedTimer* clock = nullptr;
    QByteArray inbox;
    int received = 0;
    int asked = 0;
    bool intact = true;
    quint8 number = 1;
    QList<qint64> lastPages;

    void askNext()
    {
        FlashAddress start = firstData;
        start.incrementAddressByPage(asked);
        const int count = qMin(kPagesAtOnce, kPages - asked);
        FlashAddress stop = start;
        stop.incrementAddressByPage(count - 1);
        asked += count;
        write(frame(number++, "<GetFlashPages>", be32(start.toQuint32()) + be32(stop.toQuint32())));
    }
    void feed(const QByteArray& bytes)
    {
        inbox += bytes;
        int at = 0;
        while (true) {
            const int start = inbox.indexOf("<msg>", at);
            if (start < 0 || inbox.size() - start < kPageFrame)
                break;
            const QByteArray f = inbox.mid(start, kPageFrame);
            at = start + kPageFrame;
            intact = intact && f.endsWith("</msg>\r\n") && received < pages->size()
                     && f.mid(20, 2048) == pages->at(received);
            ++received;
            if (received == asked) {
                lastPages << clock->nsecsElapsed();
                if (asked < kPages)
                    askNext();
            }
        }
        inbox.remove(0, at);
    }
};

// The baseline over a pseudo-terminal: the plain reader on the slave side.
bool plainOverPty(SimulatedDevice& device, const SyntheticRecording& recording, double* seconds,
                  QPair<double, double>* gap)
{
    auto ports = std::make_shared<ListedSerialPorts>();
    QTemporaryDir folder;
    PseudoTerminalPort port(device, ports, folder.path());
    if (!port.plugIn())
        return false;
    const int fd = ::open(port.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios mode{};
    ::tcgetattr(fd, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(fd, TCSANOW, &mode);
    QElapsedTimer clock;
    DeviceClock deviceClock;
    deviceClock.clock = &clock;
    deviceClock.attach(device);
    PlainReader reader;
    reader.pages = &recording.dataPages();
    reader.firstData = kFirstRecordingPage;
    reader.firstData.incrementAddressByOnePage();
    reader.clock = &clock;
    reader.write = [fd](const QByteArray& bytes) {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
        }
    };
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            reader.feed(QByteArray(buffer, int(n)));
    });
    clock.start();
    reader.askNext();
    const bool ok = waitFor([&] { return reader.received >= kPages; }, 120000) && reader.intact;
    *seconds = clock.nsecsElapsed() / 1e9;
    *gap = gaps(reader.lastPages, deviceClock.rangeStarts);
    readable.setEnabled(false);
    ::close(fd);
    QObject::disconnect(&device, &SimulatedDevice::output, &device, nullptr);
    return ok && reader.received == kPages;
}

// The bridge relays each frame as it comes: without this, the last partial
// segment of every range waits for the host's delayed acknowledgement (about
// 40 ms a range on loopback), in the plain run and the controllers' alike.
void lowDelay(BridgeSimulator& bridge)
{
    for (QTcpSocket* socket : bridge.dataConnections())
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

// The baseline over a bridge: the plain reader on the host's end of a
// loopback connection.
bool plainOverBridge(SimulatedDevice& device, const SyntheticRecording& recording, double* seconds,
                     QPair<double, double>* gap)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return false;
    BridgeSimulator bridge(QHostAddress(QStringLiteral("127.0.0.9")));
    if (bridge.openData(server.serverPort(), &device) == nullptr
        || !waitFor([&] { return server.hasPendingConnections(); }, 5000))
        return false;
    QTcpSocket* socket = server.nextPendingConnection();
    lowDelay(bridge);
    QElapsedTimer clock;
    DeviceClock deviceClock;
    deviceClock.clock = &clock;
    deviceClock.attach(device);
    PlainReader reader;
    reader.pages = &recording.dataPages();
    reader.firstData = kFirstRecordingPage;
    reader.firstData.incrementAddressByOnePage();
    reader.clock = &clock;
    reader.write = [socket](const QByteArray& bytes) { socket->write(bytes); };
    QObject::connect(socket, &QTcpSocket::readyRead, [&] { reader.feed(socket->readAll()); });
    clock.start();
    reader.askNext();
    const bool ok = waitFor([&] { return reader.received >= kPages; }, 120000) && reader.intact;
    *seconds = clock.nsecsElapsed() / 1e9;
    *gap = gaps(reader.lastPages, deviceClock.rangeStarts);
    socket->disconnect();
    QObject::disconnect(&device, &SimulatedDevice::output, &device, nullptr);
    return ok && reader.received == kPages;
}

double rssMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void BM_UploadRoad(benchmark::State& state)
{
    const Link link = Link(state.range(0));
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Interfaces/AutoConnectUsb"), link == Pty);
    helper->setSetting(QStringLiteral("Interfaces/AutoConnectWifi"), link == Bridge);
    helper->setSetting(QStringLiteral("Interfaces/AutoConnectBluetooth"), false);
    helper->setSetting(QStringLiteral("Network/WifiReceiverActive"), link == Bridge);
    helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortData"), 0);
    helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat"), 0);
    helper->setSetting(QStringLiteral("Network/WifiHeartBeatInterval"), 3600000);
    startStorageThreads();

    const quint64 id = quelto::bench::uniqueId();
    const std::unique_ptr<SyntheticRecording> recording = makeRecording(id);
    SimulatedDevice device(kSerial);
    const FlashAddress stop = recording->writeTo(device.flash(), kFirstRecordingPage);
    writeAllocationTable(device.flash(), {matEntry(id, kFirstRecordingPage.toQuint32(), stop.toQuint32())});
    const double dataMB = kPages * 2048 / quelto::bench::kMB;

    double plainSeconds = 0;
    QPair<double, double> plainGap;
    const bool plainOk = link == Pty ? plainOverPty(device, *recording, &plainSeconds, &plainGap)
                                     : plainOverBridge(device, *recording, &plainSeconds, &plainGap);
    if (!plainOk) {
        state.SkipWithError("plain reader did not get every page unchanged");
        return;
    }
    device.clearCounters();

    DevicesModel model;
    MeasurementController measurements;
    DeviceManager registry(&measurements, &model, nullptr, nullptr);
    QueltoHelper::getInstance()->setDevicesModel(&model);
    auto ports = std::make_shared<ListedSerialPorts>();
    QTemporaryDir folder;
    double seconds = 0;
    double savedSeconds = 0;
    double linkSeconds = 0;
    QPair<double, double> linkGap;
    double rssBefore = 0;
    double rssPeak = 0;
    QPair<double, double> gap;
    QString difference;
    for (auto _ : state) {
        InterfaceManagerPC manager(ports);
        manager.stopScan();
        registry.setInterfaceManager(&manager);
        manager.setDeviceManager(&registry);
        UploadController upload(&registry, &measurements);
        std::unique_ptr<PseudoTerminalPort> port;
        std::unique_ptr<BridgeSimulator> bridge;
        if (link == Pty) {
            port.reset(new PseudoTerminalPort(device, ports, folder.path()));
            if (!port->plugIn()) {
                state.SkipWithError("no pseudo-terminal");
                return;
            }
            manager.scanUSB();
        } else {
            bridge.reset(new BridgeSimulator(QHostAddress(QStringLiteral("127.0.0.10"))));
            if (manager.getWifiReceiver() == nullptr
                || bridge->openData(manager.getWifiReceiver()->dataPort(), &device) == nullptr) {
                state.SkipWithError("no bridge connection");
                return;
            }
            lowDelay(*bridge);
        }
        if (!waitFor([&] { return registry.getDeviceOnline(kSerial); }, 10000)) {
            state.SkipWithError("device not online");
            return;
        }
        upload.requestDeviceFirmware(kSerial);
        if (!waitFor([&] { return QueltoHelper::getInstance()->getDeviceFwRevision(kSerial) != 0; }, 10000)) {
            state.SkipWithError("firmware not known");
            return;
        }
        // The link alone: the plain reader's ranges through the real link
        // and registry, without the controllers.
        {
            QElapsedTimer linkClock;
            DeviceClock deviceClock;
            deviceClock.clock = &linkClock;
            deviceClock.attach(device);
            PlainReader reader;
            reader.pages = &recording->dataPages();
            reader.firstData = kFirstRecordingPage;
            reader.firstData.incrementAddressByOnePage();
            reader.clock = &linkClock;
            reader.write = [&registry](const QByteArray& bytes) { registry.writeToDevice(kSerial, bytes); };
            QObject linkScope;
            QObject::connect(&registry, &DeviceManager::receivedMessageFromDevice, &linkScope,
                             [&](quint64, const QByteArray& f) {
                                 // Answers to the identification's follow-up queries may still come.
                                 if (f.size() == kPageFrame)
                                     reader.feed(f);
                             });
            linkClock.start();
            reader.askNext();
            if (!waitFor([&] { return reader.received >= kPages; }, 120000) || !reader.intact) {
                state.SkipWithError("pages lost or changed on the link");
                return;
            }
            linkSeconds = linkClock.nsecsElapsed() / 1e9;
            linkGap = gaps(reader.lastPages, deviceClock.rangeStarts);
            QObject::disconnect(&device, &SimulatedDevice::output, &device, nullptr);
        }

        Measurement* m = measurements.addMeasurementOnHost(id);
        m->addDeviceToMeasurement(kSerial);

        QElapsedTimer clock;
        DeviceClock deviceClock;
        deviceClock.clock = &clock;
        deviceClock.attach(device);
        // The page frames as the registry hands them on: a frame with another
        // request number than the one before closes the group of that one.
        // The table and header pages come first, each its own group.
        QList<qint64> lastPages;
        int pagesAtHost = 0;
        int lastNumber = -1;
        qint64 lastAt = 0;
        QObject::connect(&registry, &DeviceManager::receivedMessageFromDevice, &upload,
                         [&](quint64, const QByteArray& f) {
                             if (f.size() != kPageFrame)
                                 return;
                             const qint64 now = clock.nsecsElapsed();
                             const int number = quint8(f.at(5));
                             if (lastNumber >= 0 && number != lastNumber)
                                 lastPages << lastAt;
                             lastNumber = number;
                             lastAt = now;
                             ++pagesAtHost;
                         });
        bool allDone = false;
        bool incomplete = false;
        QObject::connect(NotificationHub::instance(), &NotificationHub::progressUpload, &upload,
                         [&](const QString& text) {
                             allDone = allDone || text == QLatin1String("all uploads done");
                             incomplete = incomplete || text.startsWith(QLatin1String("Upload incomplete"));
                         });
        flushStorageThreads();
        rssBefore = rssMiB();
        quelto::bench::resetPeakRss();
        clock.start();
        upload.uploadMeasurement(m);
        if (!waitFor([&] { return allDone || incomplete; }, 300000) || !allDone) {
            state.SkipWithError("upload did not end done");
            return;
        }
        seconds = clock.nsecsElapsed() / 1e9;
        flushStorageThreads();
        savedSeconds = clock.nsecsElapsed() / 1e9;
        rssPeak = quelto::bench::peakRssMiB();
        // Only the turns between data ranges.
        const int before = pagesAtHost - kPages;
        gap = gaps(lastPages.mid(before), deviceClock.rangeStarts.mid(before));
        difference = compareWithRecording(m, *recording);
        if (!m->isDeviceUploaded(kSerial) && difference.isEmpty())
            difference = QStringLiteral("device not marked uploaded");
        QObject::disconnect(&device, &SimulatedDevice::output, &device, nullptr);
        registry.setInterfaceManager(nullptr);
    }
    QueltoHelper::getInstance()->setDevicesModel(nullptr);
    if (!difference.isEmpty()) {
        state.SkipWithError(qPrintable(difference));
        return;
    }
    const double ratio = (dataMB / seconds) / (dataMB / plainSeconds);
    state.counters["MB_per_s"] = dataMB / seconds;
    state.counters["plain_MB_per_s"] = dataMB / plainSeconds;
    state.counters["link_MB_per_s"] = dataMB / linkSeconds;
    state.counters["ratio"] = ratio;
    state.counters["gap_us"] = gap.first;
    state.counters["peak_rss_MiB"] = rssPeak;
    std::printf("%s: %d pages (%.1f MB): controllers %.2f MB/s to \"all uploads done\" (%.2f MB/s saved), plain "
                "reader %.2f MB/s, ratio %.3f (goal >= 0.9); the link and registry alone %.2f MB/s (controllers "
                "%.3f of it); range gap mean %.0f us, largest %.0f us (plain %.0f, %.0f us; link alone %.0f, "
                "%.0f us); RSS %.1f MiB before, peak %.1f MiB during the upload\n",
                link == Pty ? "pseudo-terminal" : "bridge", kPages, dataMB, dataMB / seconds, dataMB / savedSeconds,
                dataMB / plainSeconds, ratio, dataMB / linkSeconds, linkSeconds / seconds, gap.first, gap.second,
                plainGap.first, plainGap.second, linkGap.first, linkGap.second, rssBefore, rssPeak);
}
BENCHMARK(BM_UploadRoad)->Arg(Pty)->Arg(Bridge)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int own = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (own >= 0)
        return own;
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
