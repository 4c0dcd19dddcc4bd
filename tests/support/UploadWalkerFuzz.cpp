#include "support/UploadWalkerFuzz.h"

#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "support/FlashImage.h"
#include "support/FuzzTrackList.h"
#include "support/MessageDriver.h"
#include "support/SimulatedDevice.h"
#include "support/SyntheticRecording.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quelto::test {

namespace {
constexpr quint64 kSerial = 0x5A1C;
constexpr quint64 kMeasurement = 0xF2;
constexpr int kMaxPages = 90;
constexpr int kPacketBytes = 12; // flags, CRC, number, 2-byte sample, CRC
// Time-outs of one walk: 20 per range at most end it, and the input's
// faults run out long before this.
constexpr int kMaxTimeouts = 2000;

quint64 revisionWithCrc(quint64)
{
    return 180101120000ULL;
}

constexpr int kPacketsPerPage = 4;

// Pages of a few packets of one scalar track, every packet one sample, erased
// flash behind them as at a recording's end: few samples keep an input fast.
const QList<QByteArray>& dataPages()
{
    static const QList<QByteArray> pages = [] {
        SyntheticRecording r(kMeasurement, kSerial);
        r.setTrailingCrc(true);
        r.addTrack(Track::MPU9250_ACC_X_RAW, 1, 2, 7);
        r.generate(kMaxPages * kPacketsPerPage);
        QList<QByteArray> made;
        for (int p = 0; p < kMaxPages; ++p) {
            QByteArray page;
            for (int k = 0; k < kPacketsPerPage; ++k)
                page += r.packet(quint32(p * kPacketsPerPage + k));
            made << page + QByteArray(kFlashPageSize - page.size(), char(0xFF));
        }
        return made;
    }();
    return pages;
}

int packetsIn(const QByteArray& page)
{
    int n = 0;
    while ((n + 1) * kPacketBytes <= page.size() && quint8(page.at(n * kPacketBytes)) != 0xFF)
        ++n;
    return n;
}

quint32 sampleNumberAt(const QByteArray& page, int packet)
{
    quint64 at = quint64(packet * kPacketBytes + 4);
    return Message::parseUInt32(page, at);
}

std::unique_ptr<FuzzTrackList>& fuzzTracks()
{
    static std::unique_ptr<FuzzTrackList> tracks;
    if (!tracks)
        tracks.reset(new FuzzTrackList(kSerial, kMeasurement, {{Track::MPU9250_ACC_X_RAW, 2}}));
    return tracks;
}

QSet<quint32> storedNumbers(TrackList* list)
{
    QSet<quint32> numbers;
    Track* track = list->getTrackByIndex(0);
    if (track == nullptr)
        return numbers;
    track->requestData(0, 0xFFFFFFFF);
    for (quint32 n : track->getScalarSamplePairs().first)
        numbers.insert(n);
    track->releaseData(0, 0xFFFFFFFF);
    return numbers;
}

QString walk(const QByteArray& data)
{
    const QList<QByteArray>& pages = dataPages();
    const auto byte = [&data](int i) { return i < data.size() ? quint8(data.at(i)) : quint8(0); };

    // The run: its data pages, an erased tail inside a known stop, or an
    // open end behind the data.
    const int runPages = 1 + byte(0) % kMaxPages;
    const bool openEnd = byte(1) & 0x80;
    const int erasedTail = openEnd ? 0 : qMin(runPages - 1, (byte(1) & 0x7F) % 8);
    const int dataPages = runPages - erasedTail;
    const FlashAddress first(0, 10, 1);
    SimulatedDevice device(kSerial);
    FlashAddress address = first;
    for (int p = 0; p < dataPages; ++p) {
        device.flash().setPage(address, pages.at(p));
        address.incrementAddressByOnePage();
    }
    FlashAddress stop = first;
    stop.incrementAddressByPage(runPages - 1);
    if (openEnd)
        stop = FlashAddress(1, 4095, 63);

    // A packet damaged in the flash: a byte its CRC covers.
    QSet<quint32> damaged;
    if (byte(2) & 0x80) {
        const int page = (byte(2) & 0x7F) % dataPages;
        const int packet = byte(3) % packetsIn(pages.at(page));
        FlashAddress at = first;
        at.incrementAddressByPage(page);
        device.flash().flipByte(at, packet * kPacketBytes + 4 + (byte(3) >> 5) % 8, 0x21);
        damaged.insert(sampleNumberAt(pages.at(page), packet));
    }

    // The page answers' fates, answer by answer.
    bool corrupted = false;
    for (int i = 4; i < data.size(); ++i) {
        const quint8 b = byte(i);
        const int n = i - 3;
        switch (b & 7) {
        case 4:
            device.dropPageAnswer(n);
            break;
        case 5:
            device.repeatPageAnswer(n);
            break;
        case 6: {
            // A byte the CRC of a packet covers (erased pages have none).
            const int packet = (b >> 3) % kPacketsPerPage;
            device.corruptPageAnswer(n, packet * kPacketBytes + 4 + (b >> 3) % 8, 0x04);
            corrupted = true;
            break;
        }
        case 7:
            device.delayPageAnswer(n);
            break;
        default:
            break;
        }
    }

    TrackList* list = fuzzTracks()->list;
    MessageDriver driver;
    DeviceLoop loop(driver, device);
    auto* walker = new UploadDataPages(kSerial, kMeasurement, first, stop);
    walker->DeviceTrackListChanged(kSerial, kMeasurement, list);
    int done = 0;
    int aborted = 0;
    int damagedReports = 0;
    quint32 dropped = 0;
    QObject::connect(walker, &UploadDataPages::uploadDone, [&] {
        ++done;
        dropped = walker->droppedPackets();
    });
    QObject::connect(walker, &UploadDataPages::uploadAborted, [&] { ++aborted; });
    QObject::connect(walker, &UploadDataPages::uploadDamaged, [&](qulonglong, qulonglong, uint count) {
        ++damagedReports;
        if (count != walker->droppedPackets())
            ++damagedReports; // reported another count than it keeps
    });
    driver.schedule(walker);
    loop.pump();
    for (int k = 0; k < kMaxTimeouts && done + aborted == 0; ++k) {
        walker->timedOut();
        driver.tick();
        loop.pump();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (done + aborted != 1)
        return QStringLiteral("walk ended %1 times as done, %2 times as aborted").arg(done).arg(aborted);
    if (aborted == 1)
        return QString();
    if (damagedReports != (dropped > 0 ? 1 : 0))
        return QStringLiteral("%1 damaged packets, reported %2 times").arg(dropped).arg(damagedReports);

    // Done: every sample of the run is stored, but for the packets counted
    // as dropped, which must be damaged ones.
    const QSet<quint32> stored = storedNumbers(list);
    QList<quint32> missing;
    for (int p = 0; p < dataPages; ++p)
        for (int k = 0; k < packetsIn(pages.at(p)); ++k)
            if (!stored.contains(sampleNumberAt(pages.at(p), k)))
                missing << sampleNumberAt(pages.at(p), k);
    // A packet that failed in both full reads of its range is counted even
    // when a read broken off by a time-out stored it: the count may be high,
    // never low, and is 0 when no byte was changed.
    if (quint32(missing.size()) > dropped)
        return QStringLiteral("done with %1 samples missing and %2 packets counted as dropped")
            .arg(missing.size())
            .arg(dropped);
    if (dropped > 0 && damaged.isEmpty() && !corrupted)
        return QStringLiteral("%1 packets counted as dropped, none damaged").arg(dropped);
    // A packet damaged in the flash fails every read: it cannot be stored.
    for (quint32 n : qAsConst(damaged))
        if (!missing.contains(n))
            return QStringLiteral("sample %1 of a damaged packet stored").arg(n);
    return QString();
}
} // namespace

QString fuzzUploadWalker(const QByteArray& data)
{
    ParseDataStream::setFirmwareRevisionSource(&revisionWithCrc);
    const QString violation = walk(data);
    ParseDataStream::setFirmwareRevisionSource(nullptr);
    fuzzTracks()->dropSamples();
    return violation;
}

void fuzzUploadWalkerOrAbort(const QByteArray& data)
{
    const QString violation = fuzzUploadWalker(data);
    if (violation.isEmpty())
        return;
    fprintf(stderr, "upload walker: %s\n", qPrintable(violation));
    abort();
}

void releaseUploadWalkerFuzz()
{
    fuzzTracks().reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace quelto::test
