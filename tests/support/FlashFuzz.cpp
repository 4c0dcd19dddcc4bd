#include "support/FlashFuzz.h"

#include "Communication/Messages/FlashMaintenance.h"
#include "Communication/Messages/FlashPages.h"
#include "Communication/Messages/FlashTables.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Datalayer/TrackList.h"
#include "support/FuzzTrackList.h"

#include <QCoreApplication>
#include <QEvent>
#include <functional>
#include <memory>
#include <vector>

namespace quelto::test {

namespace {
constexpr quint64 kMeasurement = 0xf1;

// Serial 0 keeps every message at number 0, so runs are repeatable.
std::unique_ptr<FuzzTrackList>& fuzzTracks()
{
    static std::unique_ptr<FuzzTrackList> tracks;
    if (!tracks)
        tracks.reset(new FuzzTrackList(0, kMeasurement,
                                       {{Track::MPU9250_ACC_X_RAW, 2},
                                        {Track::MPU9250_ACC_XYZ_RAW, 6},
                                        {Track::MPU9250_FUS_Q_FUS, 16},
                                        {Track::DW1000_TOA_PAYLOAD, 63}}));
    return tracks;
}

// Offers the bytes as answers; a walker that wants its next request is
// composed again, at most `rounds` times.
void walk(Message* m, const QByteArray& data, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        m->setIsARetry(false);
        m->Compose();
        const bool parsed = m->tryToParse(data);
        if (m->failed() || m->done() || !parsed || !m->reschedule())
            break;
    }
}
} // namespace

void fuzzFlashReaders(const QByteArray& input)
{
    // The first byte picks the reader, the rest is its answer. One reader per
    // input: all of them on every input made each input ten times as dear
    // for the same coverage.
    if (input.isEmpty())
        return;
    const QByteArray data = input.mid(1);

    TrackList* list = fuzzTracks()->list;
    const std::vector<std::function<Message*()>> readers = {
        [] { return new UploadMAT(0); },
        [] { return new UploadEventLog(0); },
        [] { return new GetLastAddress(0); },
        [] { return new DeleteFlashBlock(0, FlashAddress(0, 1, 0), FlashAddress(1, 4095, 0)); },
        [] { return new GetFlashPageTest(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 0)); },
        [] { return new GetFlashPage(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 0)); },
        [] { return new GetFlashPages(0, FlashAddress(0, 3, 0), FlashAddress(0, 3, 9)); },
        [list] {
            auto* walker = new UploadDataPages(0, kMeasurement, FlashAddress(0, 5, 0), FlashAddress(1, 4095, 63));
            walker->DeviceTrackListChanged(0, kMeasurement, list);
            return walker;
        },
        [list] {
            auto* walker = new UploadDataPage(0, kMeasurement, FlashAddress(1, 4095, 62), FlashAddress(1, 4095, 63));
            walker->DeviceTrackListChanged(0, kMeasurement, list);
            return walker;
        },
    };
    const size_t pick = size_t(quint8(input.at(0))) % (readers.size() + 1);
    if (pick < readers.size()) {
        std::unique_ptr<Message> m(readers[pick]());
        walk(m.get(), data, 3);
        fuzzTracks()->dropSamples();
        return;
    }
    // The page parsers directly, with bounds taken from the input, hostile ones too.
    if (data.size() >= 4) {
        const auto* bytes = reinterpret_cast<const quint8*>(data.constData());
        const int start = int(qint16((bytes[0] << 8) | bytes[1]));
        const int end = int(qint16((bytes[2] << 8) | bytes[3]));
        UploadMAT mat(0);
        mat.ParseMAT(data, start, end);
        mat.ParseMAT(data, 4, data.size());
        UploadEventLog log(0);
        log.ParseEventLog(data, start, end);
        log.ParseEventLog(data, 4, data.size());
    }
}

void releaseFlashFuzzTracks()
{
    fuzzTracks().reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace quelto::test
