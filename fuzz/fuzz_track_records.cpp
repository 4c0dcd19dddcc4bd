// Arbitrary bytes read as a track chunk record (header only and with its
// samples) and as a track record of any version.
#include "Datalayer/Storable.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "FuzzEnvironment.h"
#include "QueltoHelper.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDataStream>
#include <QtEndian>
#include <cstdint>
#include <memory>

namespace {

Track* owner = nullptr;
QString dataFolder;

template <typename Read>
void readFrom(const QByteArray& data, Read read)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    Storable::prepareStream(in);
    read(in);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    // Made once here, not inside a run, so their lasting allocations are not
    // taken for leaks of an input.
    quelto::fuzz::prepareHelper();
    dataFolder = QueltoHelper::getInstance()->getDataPath();
    owner = Track::constructFromID(Track::MS5637_PRESS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray data(reinterpret_cast<const char*>(bytes), int(size));

    for (const Storable::LoadModes mode : {Storable::MetaDataOnly, Storable::AllData}) {
        TrackChunk chunk(owner, 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        chunk.setLoadMode(mode);
        bool read = false;
        readFrom(data, [&](QDataStream& in) {
            Storable* created = nullptr;
            read = chunk.tryLoadFromStream(in, true, &created);
        });
        if (!read || mode != Storable::AllData)
            continue;
        // What was read is written and read again.
        chunk.sanityCheck();
        QByteArray written;
        {
            QBuffer out(&written);
            out.open(QIODevice::WriteOnly);
            QDataStream stream(&out);
            Storable::prepareStream(stream);
            chunk.saveToStream(stream);
        }
        TrackChunk again(owner, 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        readFrom(written, [&](QDataStream& in) {
            Storable* created = nullptr;
            if (!again.tryLoadFromStream(in, true, &created))
                __builtin_trap();
        });
    }

    std::unique_ptr<Track> track(Track::constructFromID(Track::Unknown));
    track->setLoadMode(Storable::MetaDataOnly);
    readFrom(data, [&](QDataStream& in) {
        Storable* created = nullptr;
        track->tryLoadFromStream(in, true, &created);
    });
    track->getNumberOfSamples();
    // Records of versions 20170410 to 20180530 carry their ids and are
    // written again at once, in the current form, under this process's
    // private home: removed after each input so that files do not pile up.
    if (size >= 8) {
        const qint64 version = qFromBigEndian<qint64>(bytes);
        if (version >= 20170410 && version <= 20180530) {
            track.reset();
            QCoreApplication::sendPostedEvents();
            QDir(dataFolder).removeRecursively();
        }
    }
    return 0;
}
