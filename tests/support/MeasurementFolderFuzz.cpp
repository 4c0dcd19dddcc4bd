/*
 * Takes a generated measurement folder through load and save while its files are damaged, and
 * compares the names in its records before and after. The input bytes become at most eight
 * operations: kinds 0 to 2 act before the load and are undone after it, kinds 3 and 4 act between
 * load and save and stay. The records are parsed here field by field, apart from Measurement, so a
 * change of the record format has to be followed in namesInRecord(). Calls share one folder and
 * cannot overlap.
 */
#include "support/MeasurementFolderFuzz.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "Helper.h"
#include "QueltoHelper.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QUrl>

namespace quelto::test {

namespace {

constexpr quint64 kMeasurement = 0xf00d;
constexpr quint64 kDevice = 0x5e;
constexpr int kMaxOperations = 8;

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool putContent(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The names a list record (track files) or a track record (chunk files)
// lists; false when the bytes are no such record.
bool namesInRecord(const QString& path, QSet<QString>* names)
{
    // The fields have to be read in the order they were written; those before the names are read
    // just to reach them. On false, the set may already hold part of the names.
    const QByteArray bytes = contentOf(path);
    QDataStream in(bytes);
    Storable::prepareStream(in);
    qint64 version = 0;
    in >> version;
    if (path.endsWith(QLatin1String(".nxt"))) {
        quint64 serial = 0;
        quint64 id = 0;
        in >> serial >> id;
        quint32 count = 0;
        if (!Storable::readCount(in, count, 12))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            quint64 trackId = 0;
            QString name;
            in >> trackId;
            if (!Storable::readBoundedString(in, name))
                return false;
            names->insert(name);
        }
        // QDataStream keeps its first error through later reads, so one check here covers the
        // whole record.
        return in.status() == QDataStream::Ok;
    }
    qint8 type = 0;
    qint32 id = 0;
    qint16 downSampling = 0;
    bool isSigned = false;
    qint8 width = 0;
    qint8 config = 0;
    double scale = 0;
    in >> type >> id >> downSampling >> isSigned >> width >> config >> scale;
    QString text;
    for (int i = 0; i < 3; ++i) {
        if (!Storable::readBoundedString(in, text))
            return false;
    }
    quint32 components = 0;
    if (!Storable::readCount(in, components, 8))
        return false;
    // Component records: version, width, sign, scale, label, unit.
    for (quint32 i = 0; i < components; ++i) {
        qint64 componentVersion = 0;
        qint8 componentWidth = 0;
        bool componentSigned = false;
        double componentScale = 0;
        in >> componentVersion >> componentWidth >> componentSigned >> componentScale;
        if (!Storable::readBoundedString(in, text) || !Storable::readBoundedString(in, text))
            return false;
    }
    qint64 measurement = 0;
    qint64 device = 0;
    in >> measurement >> device;
    quint32 count = 0;
    if (!Storable::readCount(in, count, 4))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        if (!Storable::readBoundedString(in, name))
            return false;
        names->insert(name);
    }
    return in.status() == QDataStream::Ok;
}

void deliverDeletions()
{
    // Objects given to deleteLater() wait for an event loop, and none runs in this code; without
    // this call they would pile up from one input to the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void dispose(Measurement* m)
{
    m->unloadAllData();
    delete m;
    deliverDeletions();
}

void ensureSession()
{
    if (!Helper::getInstance()->getBasePath().isEmpty())
        return;
    const QString folder = QDir::tempPath() + QStringLiteral("/quelto-measurement-fuzz-")
                           + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder);
    Helper::getInstance()->setSetting(QStringLiteral("sessions"), QStringList{QUrl::fromLocalFile(folder).toString()});
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
}

// One device with two scalar tracks of small chunks.
void buildFolder()
{
    auto* m = new Measurement(nullptr, kMeasurement);
    TrackList* list = m->getTrackList(kDevice);
    const struct
    {
        Track::TrackIDs id;
        quint32 samples;
    } tracks[] = {{Track::MS5637_PRESS, 10}, {Track::MS5637_TEMP, 6}};
    for (const auto& t : tracks) {
        TrackSettings settings = TrackSettings::TrackSettingsFromId(t.id);
        // With at most 4 samples a chunk, 10 samples need three chunks or more and 6 need two or
        // more. So each track record names at least the two chunks that fuzzMeasurementFolder()
        // asks for.
        settings.maxNumberOfSamplesPerChunk = 4;
        Track* track = list->AddTrack(new Track(&settings), true);
        for (quint32 n = 0; n < t.samples; ++n)
            track->addScalarSample(n, n * 0.5);
    }
    m->saveAllTrackLists();
    dispose(m);
}

QStringList recordFiles(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The directory order is not fixed; sorting lets the same input byte pick the same file again.
    files.sort();
    return files;
}

// One step of damage. Before the load, kind 0 cuts, 1 swaps and 2 moves away; after it, 3 cuts and
// 4 swaps; 5 does nothing. The fields file and other are indexes into the sorted file list, and
// cut sets the length to keep.
struct Operation
{
    int kind;
    int file;
    int other;
    int cut;
};

} // namespace

QString fuzzMeasurementFolder(const QByteArray& data)
{
    ensureSession();
    // 0xf00d gives the folder "f00d" and, beside it, "f00d.nxm". Both are removed, so that the
    // previous input does not affect this one.
    const QString folder = QueltoHelper::getInstance()->getDataPath() + QString::number(kMeasurement, 16);
    QDir(folder).removeRecursively();
    QFile::remove(QueltoHelper::getInstance()->getDataPath() + QString::number(kMeasurement, 16) + ".nxm");
    buildFolder();

    const QStringList files = recordFiles(folder);
    if (files.isEmpty())
        return QStringLiteral("the folder was not written");
    QMap<QString, QSet<QString>> original;
    QMap<QString, QByteArray> originalBytes;
    for (const QString& file : files) {
        originalBytes.insert(file, contentOf(file));
        QSet<QString> names;
        // Chunk files are not parsed for names. A record that fails to parse is missing from the
        // map, which the size check below notices.
        if (!file.endsWith(QLatin1String(".nxtc")) && namesInRecord(file, &names))
            original.insert(file, names);
    }

    // The list and both track records, each naming what it holds.
    if (original.size() != 3)
        return QStringLiteral("the records of the folder as written could not be read back");
    for (const QSet<QString>& names : qAsConst(original)) {
        if (names.size() < 2)
            return QStringLiteral("a record as written names too little");
    }

    QVector<Operation> operations;
    for (int i = 0; i + 3 < data.size() && operations.size() < kMaxOperations; i += 4) {
        const auto byte = [&](int k) { return int(quint8(data.at(i + k))); };
        // With 8 files the bytes 9, 10, 1, 5 give kind 3, file 2, other 1, cut 5. One to three
        // bytes left over at the end are ignored.
        operations.append(Operation{byte(0) % 6, byte(1) % files.size(), byte(2) % files.size(), byte(3)});
    }
    // The first byte does double duty: 128 asks for the samples and, as 128 % 6 = 2, also makes
    // the first operation a move.
    const bool readSamples = !data.isEmpty() && (quint8(data.at(0)) & 0x80);

    // Damage while loading, undone before the save (a passing failure).
    QStringList movedAway;
    for (const Operation& op : qAsConst(operations)) {
        const QString& file = files.at(op.file);
        const QString& other = files.at(op.other);
        if (op.kind == 0) {
            const QByteArray bytes = contentOf(file);
            // The remainder runs from 0 to the full size: a cut of 205 on 100 bytes keeps 205 %
            // 101 = 3. The added 1 also avoids a division by zero for an empty file.
            putContent(file, bytes.left(op.cut % (bytes.size() + 1)));
        } else if (op.kind == 1 && file != other) {
            const QByteArray a = contentOf(file);
            putContent(file, contentOf(other));
            putContent(other, a);
        } else if (op.kind == 2 && !movedAway.contains(file) && QFile::rename(file, file + ".away")) {
            movedAway << file;
        }
    }

    auto* m = new Measurement(nullptr, kMeasurement);
    m->loadMeasurementDataFromDisk();
    if (readSamples) {
        if (TrackList* list = m->getTrackListConst(kDevice)) {
            for (Track* track : list->getAllTracks())
                track->getScalarSamplePairs(0, 4294967295u);
        }
    }

    for (const QString& file : qAsConst(movedAway))
        QFile::rename(file + ".away", file);
    // The rename above refuses to overwrite, so it fails where a later operation wrote a new file
    // under the old name. The bytes taken at the start bring such files back, along with the cut
    // and swapped ones.
    for (auto it = originalBytes.cbegin(); it != originalBytes.cend(); ++it) {
        if (contentOf(it.key()) != it.value())
            putContent(it.key(), it.value());
    }

    // Damage between load and save, left in place.
    for (const Operation& op : qAsConst(operations)) {
        const QString& file = files.at(op.file);
        const QString& other = files.at(op.other);
        if (op.kind == 3) {
            const QByteArray bytes = contentOf(file);
            putContent(file, bytes.left(op.cut % (bytes.size() + 1)));
        } else if (op.kind == 4 && file != other) {
            const QByteArray a = contentOf(file);
            putContent(file, contentOf(other));
            putContent(other, a);
        }
    }
    // Taken after the damage: a record the save leaves untouched equals this copy and is skipped,
    // so its damage is not blamed on the save.
    QMap<QString, QByteArray> beforeSave;
    for (const QString& file : files)
        beforeSave.insert(file, contentOf(file));

    m->saveAllTrackLists();
    dispose(m);

    // A record the save wrote names at least what it named at the start.
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        const QByteArray now = contentOf(it.key());
        if (now == beforeSave.value(it.key()))
            continue;
        QSet<QString> names;
        if (!namesInRecord(it.key(), &names))
            return QStringLiteral("the save wrote an unreadable record ") + it.key();
        // Missing names count as a failure, added ones do not.
        for (const QString& name : it.value()) {
            if (!names.contains(name))
                return QStringLiteral("the save dropped ") + name + QStringLiteral(" from ") + it.key();
        }
    }
    return QString();
}

} // namespace quelto::test
