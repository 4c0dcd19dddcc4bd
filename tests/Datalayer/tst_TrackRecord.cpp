// The track record across its format versions, refusals, damaged files and
// the repair of chunk numbering and overlaps.
#include "support/TestRegistry.h"
#include "tst_TrackFixtures.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace QUELTO_TEST_FILE {

using namespace trackfixtures;

namespace {

int registeredChunks = 0;
QList<TrackChunk*> registered;

void countRegistrations(ChunkRegistryEvent event, Track*, TrackChunk* chunk, const QString&)
{
    if (event == ChunkRegistryEvent::RegisterChunk) {
        ++registeredChunks;
        registered.append(chunk);
    }
}

// Writes chunk files of `count` scalar samples (capacity 5) through a track
// and removes the track's own record.
void writeScalarChunks(quint32 count, Track::TrackIDs id = Track::MS5637_PRESS)
{
    auto track = makeSmallChunkTrack(5, id);
    for (quint32 n = 0; n < count; ++n)
        track->addScalarSample(n, n / 10.0);
    track->saveAndReleaseData();
    QFile::remove(trackRecordPath(id));
}

QStringList chunkFilesOnDisk(quint32 id)
{
    QStringList files = QDir(chunkFolder(id)).entryList(QDir::Files, QDir::Name);
    return files;
}

QByteArray scalarChunkBytes(quint32 number, quint32 first, quint32 last, qint8 type = Scalar, qint32 capacity = 100000)
{
    ChunkRecord record;
    record.number = number;
    record.type = type;
    record.capacity = capacity;
    record.withScalars(scalarRun(first, last));
    return record.bytes();
}

} // namespace

class TrackRecordTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { wipeData(); }
    void cleanup() { setChunkRegistryHook(nullptr); }

    void roundTrip()
    {
        {
            auto track = makeSmallChunkTrack(5);
            track->setTrackWidth(3);
            track->setDownSamplingFactor(4);
            track->setConfigIndex(2);
            for (quint32 n = 100; n < 112; ++n)
                track->addScalarSample(n, n);
            QVERIFY(track->saveToDisk());
            track->saveAndReleaseData();
        }
        // Field by field: the names of the chunk files in ascending order.
        const QByteArray bytes = quelto::test::readFile(trackRecordPath(Track::MS5637_PRESS));
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_5_12);
        qint64 version;
        qint8 type, width, config;
        qint32 id;
        qint16 downSampling;
        bool isSigned;
        double scale;
        QString unit, label, varName;
        quint32 components, files;
        qint64 measurement, device;
        in >> version >> type >> id >> downSampling >> isSigned >> width >> config >> scale >> unit >> label >> varName
            >> components >> measurement >> device >> files;
        QCOMPARE(version, qint64(20190107));
        QCOMPARE(id, qint32(Track::MS5637_PRESS));
        QCOMPARE(downSampling, qint16(4));
        QCOMPARE(width, qint8(3));
        QCOMPARE(config, qint8(2));
        QCOMPARE(components, 0u);
        QCOMPARE(quint64(measurement), kMeasurement);
        QCOMPARE(quint64(device), kDevice);
        QStringList names;
        for (quint32 i = 0; i < files; ++i) {
            QString name;
            in >> name;
            names << name;
        }
        QCOMPARE(names, (QStringList{chunkFileName(Track::MS5637_PRESS, 0), chunkFileName(Track::MS5637_PRESS, 1),
                                     chunkFileName(Track::MS5637_PRESS, 2)}));
        QCOMPARE(in.status(), QDataStream::Ok);
        QVERIFY(in.atEnd());

        auto track = readTrack(Track::MS5637_PRESS);
        QVERIFY(track);
        QCOMPARE(track->getByteWidth(), quint8(3));
        QCOMPARE(track->getDownSamplingFactor(), quint16(4));
        QCOMPARE(track->getConfigIndex(), quint8(2));
        const QMap<quint32, TrackChunk*> chunks = chunksByNumber(track.get());
        QCOMPARE(chunks.keys(), (QList<quint32>{0, 1, 2}));
        QCOMPARE(chunks.value(1)->getMinSample(), 105u);
        QCOMPARE(chunks.value(1)->getMaxSample(), 109u);
        QCOMPARE(chunks.value(2)->getNumberOfSamples(), 2u);
        QCOMPARE(track->getNextChunkNumber(), 3u);
        QCOMPARE(allScalars(track.get()).size(), 12);
    }

    void catalogueTextsWinOverStoredOnes()
    {
        writeScalarChunks(7);
        TrackRecord record;
        record.chunkFiles = QStringList{chunkFileName(Track::MS5637_PRESS, 0), chunkFileName(Track::MS5637_PRESS, 1)};
        record.isSigned = false;
        record.scale = 99;
        record.width = 4;
        QVERIFY(writeFileMakingFolder(trackRecordPath(Track::MS5637_PRESS), record.bytes()));
        auto track = readTrack(Track::MS5637_PRESS);
        const TrackSettings catalogue = TrackSettings::TrackSettingsFromId(Track::MS5637_PRESS);
        QCOMPARE(track->getLabel(), catalogue.Label);
        QCOMPARE(track->getUnit(), catalogue.Unit);
        QCOMPARE(track->getVarName(), catalogue.VarName);
        QCOMPARE(track->getScaleFactor(), catalogue.ScaleFactor);
        QCOMPARE(track->isSigned(), catalogue.Signed);
        QCOMPARE(track->getByteWidth(), quint8(4));
        QCOMPARE(track->getNumberOfSamples(), quint64(7));
    }

    void historicalLayouts_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<bool>("storedComponents");
        QTest::addColumn<bool>("namesFiles");
        QTest::newRow("20160612: no components, chunks found on disk") << qint64(20160612) << false << false;
        QTest::newRow("20170409: components, no ids, chunks on disk") << qint64(20170409) << true << false;
        QTest::newRow("20180530: ids, chunks on disk") << qint64(20180530) << true << false;
        QTest::newRow("20190107: chunk files named") << qint64(20190107) << true << true;
    }
    void historicalLayouts()
    {
        QFETCH(qint64, version);
        QFETCH(bool, storedComponents);
        QFETCH(bool, namesFiles);
        const Track::TrackIDs id = Track::MPU9250_ACC_XYZ_RAW;
        {
            auto track = makeSmallChunkTrack(5, id);
            for (quint32 n = 0; n < 12; ++n)
                track->AddVectorSample(n, QList<double>{double(n), 0});
            track->saveAndReleaseData();
        }
        TrackRecord record;
        record.version = version;
        record.type = Vector;
        record.trackId = id;
        record.components = {ComponentRecord{2, true, 1.0, "first", "g"}, ComponentRecord{2, true, 1.0, "second", "g"}};
        if (namesFiles)
            record.chunkFiles = QStringList{chunkFileName(id, 0), chunkFileName(id, 1), chunkFileName(id, 2)};
        QVERIFY(writeFileMakingFolder(trackRecordPath(id), record.bytes()));

        auto track = readTrack(id);
        QVERIFY(track);
        QCOMPARE(track->getType(), Vector);
        QCOMPARE(track->getTrackChunks().size(), 3);
        QCOMPARE(track->getNumberOfSamples(), quint64(12));
        QCOMPARE(track->getNextChunkNumber(), 3u);
        QCOMPARE(track->getVectorLength(), storedComponents ? 2 : 3);
        QCOMPARE(track->getVectorLabel(0), storedComponents ? QStringLiteral("first") : QStringLiteral("X"));
        QCOMPARE(track->getVectorSample(11, nullptr, nullptr, 0, {}), (QList<double>{11, 0}));
        // Up to 20180530 the record is written again at once in the current form.
        QCOMPARE(versionOfFile(trackRecordPath(id)), qint64(20190107));
        if (version <= 20180530) {
            auto again = readTrack(id);
            QCOMPARE(again->getTrackChunks().size(), 3);
            QCOMPARE(again->getVectorLength(), storedComponents ? 2 : 3);
        } else {
            QCOMPARE(quelto::test::readFile(trackRecordPath(id)), record.bytes());
        }
    }

    void saveRefusesMissingIds_data()
    {
        QTest::addColumn<quint64>("measurement");
        QTest::addColumn<quint64>("device");
        QTest::addColumn<quint32>("id");
        QTest::addColumn<QString>("message");
        QTest::newRow("device serial 0") << kMeasurement << quint64(0) << quint32(Track::MS5637_PRESS)
                                         << "Track with DeviceSerial 0 was tried to be stored, aborting! ";
        QTest::newRow("measurement id 0") << quint64(0) << kDevice << quint32(Track::MS5637_PRESS)
                                          << "Track with measurementId 0 was tried to be stored, aborting! ";
        QTest::newRow("track id 0") << kMeasurement << kDevice << quint32(Track::Unknown)
                                    << "Track with trackId 0 was tried to be stored, aborting! ";
    }
    void saveRefusesMissingIds()
    {
        QFETCH(quint64, measurement);
        QFETCH(quint64, device);
        QFETCH(quint32, id);
        QFETCH(QString, message);
        auto track = makeTrack(Track::TrackIDs(id), measurement, device);
        track->addScalarSample(1, 1.0);
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
        QVERIFY(!track->saveToDisk());
        QVERIFY(!QDir(dataPath()).exists() || QDir(dataPath()).isEmpty());
        QVERIFY(!QFile::exists(track->getAbsoluteFileName()));
    }

    void scannerChunkNeverRegisters()
    {
        writeScalarChunks(12);
        registeredChunks = 0;
        registered.clear();
        setChunkRegistryHook(&countRegistrations);
        auto track = makeTrack(Track::MS5637_PRESS);
        track->scanForTrackChunksOnDisk();
        QCOMPARE(track->getTrackChunks().size(), 3);
        QCOMPARE(registeredChunks, 3);
        for (TrackChunk* chunk : registered)
            QVERIFY(track->getTrackChunks().contains(chunk));
    }

    void overlapRepair()
    {
        const Track::TrackIDs id = Track::MS5637_PRESS;
        QVERIFY(writeFileMakingFolder(chunkPath(id, 0), scalarChunkBytes(0, 0, 100)));
        QVERIFY(writeFileMakingFolder(chunkPath(id, 1), scalarChunkBytes(1, 99, 150)));
        TrackRecord record;
        record.chunkFiles = QStringList{chunkFileName(id, 0), chunkFileName(id, 1)};
        QVERIFY(writeFileMakingFolder(trackRecordPath(id), record.bytes()));
        auto track = readTrack(id);
        QTest::ignoreMessage(QtDebugMsg, " Number of samples deleted in sanitize TrackChunks: 1");
        track->sanitizeSamples();
        QCOMPARE(chunksByNumber(track.get()).value(0)->getMaxSample(), 99u);

        auto again = readTrack(id);
        const QMap<quint32, TrackChunk*> chunks = chunksByNumber(again.get());
        QCOMPARE(chunks.value(0)->getNumberOfSamples(), 100u);
        QCOMPARE(chunks.value(0)->getMaxSample(), 99u);
        QCOMPARE(chunks.value(1)->getMinSample(), 99u);
    }

    // Without the mend the walk deletes first samples for ever when a chunk
    // number is missing.
    void numberingRepairRenumbersInsteadOfDeleting_data()
    {
        QTest::addColumn<QList<quint32>>("fileNumbers");
        QTest::addColumn<QList<quint32>>("headerNumbers");
        QTest::addColumn<QList<quint32>>("firstSamples");
        // File 1 lost; file 3 carries a duplicate number 2 inside.
        QTest::newRow("gap and duplicate")
            << QList<quint32>{0, 2, 3} << QList<quint32>{0, 2, 2} << QList<quint32>{0, 10, 20};
        // Numbers against the order of the samples: renamed through temporary names.
        QTest::newRow("swapped") << QList<quint32>{0, 1} << QList<quint32>{0, 1} << QList<quint32>{20, 0};
    }
    void numberingRepairRenumbersInsteadOfDeleting()
    {
        QFETCH(QList<quint32>, fileNumbers);
        QFETCH(QList<quint32>, headerNumbers);
        QFETCH(QList<quint32>, firstSamples);
        const Track::TrackIDs id = Track::MS5637_PRESS;
        TrackRecord record;
        QMap<quint32, double> expected;
        for (int i = 0; i < fileNumbers.size(); ++i) {
            const QMap<quint32, double> run = scalarRun(firstSamples.at(i), firstSamples.at(i) + 9);
            for (auto it = run.begin(); it != run.end(); ++it)
                expected.insert(it.key(), it.value());
            ChunkRecord chunk;
            chunk.number = headerNumbers.at(i);
            chunk.withScalars(run);
            QVERIFY(writeFileMakingFolder(chunkPath(id, fileNumbers.at(i)), chunk.bytes()));
            record.chunkFiles << chunkFileName(id, fileNumbers.at(i));
        }
        QVERIFY(writeFileMakingFolder(trackRecordPath(id), record.bytes()));

        auto track = readTrack(id);
        QTest::ignoreMessage(QtDebugMsg, " Number of samples deleted in sanitize TrackChunks: 0");
        track->sanitizeSamples();
        QList<quint32> numbersInKeyOrder;
        for (TrackChunk* chunk : track->getTrackChunks())
            numbersInKeyOrder << chunk->getChunkNumber();
        QList<quint32> sequence;
        QStringList files;
        for (int i = 0; i < fileNumbers.size(); ++i) {
            sequence << quint32(i);
            files << chunkFileName(id, quint32(i));
        }
        QCOMPARE(numbersInKeyOrder, sequence);
        QCOMPARE(chunkFilesOnDisk(id), files);
        QCOMPARE(allScalars(track.get()), expected);

        auto again = readTrack(id);
        QCOMPARE(allScalars(again.get()), expected);
        QCOMPARE(again->getNextChunkNumber(), quint32(fileNumbers.size()));
        numbersInKeyOrder.clear();
        for (TrackChunk* chunk : again->getTrackChunks())
            numbersInKeyOrder << chunk->getChunkNumber();
        QCOMPARE(numbersInKeyOrder, sequence);
        // A second repair finds nothing to do.
        QTest::ignoreMessage(QtDebugMsg, " Number of samples deleted in sanitize TrackChunks: 0");
        again->sanitizeSamples();
        QCOMPARE(chunkFilesOnDisk(id), files);
    }

    // Without the mend the unreadable chunk sorts last, is continued by the
    // next write and saved over chunk 0's file.
    void unreadableChunkIsNeverWrittenIntoAndStaysNamedInTheRecord()
    {
        const Track::TrackIDs id = Track::MS5637_TEMP;
        {
            auto track = makeTrack(id);
            for (quint32 n = 0; n < 100010; ++n)
                track->addScalarSample(n, 1.0);
            track->saveAndReleaseData();
        }
        const QByteArray chunk0 = quelto::test::readFile(chunkPath(id, 0));
        QVERIFY(quelto::test::writeFile(chunkPath(id, 1), "garbage, not a chunk"));

        QTest::ignoreMessage(QtCriticalMsg, qPrintable(" Track chunk file could not be read, left out of the track: "
                                                       + chunkPath(id, 1)));
        auto track = readTrack(id);
        QCOMPARE(track->getTrackChunks().size(), 1);
        QCOMPARE(track->getNextChunkNumber(), 2u);
        for (quint32 n = 200000; n < 200005; ++n)
            track->addScalarSample(n, 2.0);
        QCOMPARE(track->getCurrentChunk()->getChunkNumber(), 2u);
        track->saveAndReleaseData();
        track->sanitizeSamples();
        QCOMPARE(quelto::test::readFile(chunkPath(id, 0)), chunk0);
        QCOMPARE(quelto::test::readFile(chunkPath(id, 1)), QByteArray("garbage, not a chunk"));
        QCOMPARE(chunksByNumber(track.get()).keys(), (QList<quint32>{0, 2}));

        // Its number stays taken, and the saved record still names it: once
        // readable again (the failure passed), a load reads its samples.
        // Without that its samples stayed orphaned for good.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(" Track chunk file could not be read, left out of the track: "
                                                       + chunkPath(id, 1)));
        auto again = readTrack(id);
        QCOMPARE(again->getNextChunkNumber(), 3u);
        QCOMPARE(again->getNumberOfSamples(), quint64(100005));
        QCOMPARE(again->getScalarSample(200004, nullptr, nullptr, 0, Track::Left, nullptr), 2.0);
        again->saveAndReleaseData();

        ChunkRecord readable;
        readable.trackId = id;
        readable.number = 1;
        readable.withScalars(scalarRun(150000, 150009));
        QVERIFY(quelto::test::writeFile(chunkPath(id, 1), readable.bytes()));
        auto recovered = readTrack(id);
        QCOMPARE(chunksByNumber(recovered.get()).keys(), (QList<quint32>{0, 1, 2}));
        QCOMPARE(recovered->getNumberOfSamples(), quint64(100015));
        QCOMPARE(recovered->getScalarSample(150009, nullptr, nullptr, 0, Track::Left, nullptr), 15000.9);
    }

    void unnamedChunkFilesAreNotOverwritten()
    {
        // A chunk file that the record does not name (a save cut short).
        writeScalarChunks(7);
        QVERIFY(QFile::copy(chunkPath(Track::MS5637_PRESS, 1), chunkPath(Track::MS5637_PRESS, 6)));
        TrackRecord record;
        record.chunkFiles = QStringList{chunkFileName(Track::MS5637_PRESS, 0), chunkFileName(Track::MS5637_PRESS, 1)};
        QVERIFY(writeFileMakingFolder(trackRecordPath(Track::MS5637_PRESS), record.bytes()));
        auto track = readTrack(Track::MS5637_PRESS);
        QCOMPARE(track->getNextChunkNumber(), 7u);
    }

    void namesOutsideTheChunkFolderAreIgnored()
    {
        writeScalarChunks(3);
        QVERIFY(QFile::copy(chunkPath(Track::MS5637_PRESS, 0), trackFolder() + "/escaped.nxtc"));
        TrackRecord record;
        record.chunkFiles = QStringList{"../escaped.nxtc", trackFolder() + "/escaped.nxtc", ".."};
        QVERIFY(writeFileMakingFolder(trackRecordPath(Track::MS5637_PRESS), record.bytes()));
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("names a chunk file outside its folder"));
        auto track = readTrack(Track::MS5637_PRESS);
        QVERIFY(track);
        QVERIFY(track->getTrackChunks().isEmpty());
    }

    void damagedTrackRecords_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        TrackRecord good;
        good.type = Vector;
        good.trackId = Track::MPU9250_ACC_XYZ_RAW;
        good.components = {ComponentRecord{}, ComponentRecord{}};
        good.chunkFiles = QStringList{"a.nxtc"};
        const QByteArray full = good.bytes();
        for (int cut = 0; cut < full.size(); ++cut)
            QTest::newRow(qPrintable(QString("cut at %1").arg(cut))) << full.left(cut);

        TrackRecord wrongType = good;
        wrongType.type = 7;
        QTest::newRow("wrong type byte") << wrongType.bytes();

        // Hostile counts and lengths: refused before anything is allocated.
        // Fields 1 to 8 take 26 bytes, then unit, label and variable name.
        const int unitAt = 26;
        const int componentCountAt =
            unitAt + 4 + 2 * good.unit.size() + 4 + 2 * good.label.size() + 4 + 2 * good.varName.size();
        QCOMPARE(full.mid(componentCountAt, 4), QByteArray::fromHex("00000002"));
        QByteArray hostileComponents = full;
        hostileComponents.replace(componentCountAt, 4, QByteArray::fromHex("FFFFFFFF"));
        QTest::newRow("hostile component count") << hostileComponents;

        QByteArray hostileFiles = full;
        const int filesCountAt = full.size() - 4 - 12 - 4; // count, then "a.nxtc" (4 + 12 bytes)
        QCOMPARE(full.mid(filesCountAt, 4), QByteArray::fromHex("00000001"));
        hostileFiles.replace(filesCountAt, 4, QByteArray::fromHex("7FFFFFFF"));
        QTest::newRow("hostile chunk file count") << hostileFiles;

        QByteArray hostileUnit = full;
        hostileUnit.replace(unitAt, 4, QByteArray::fromHex("7FFFFFFE"));
        QTest::newRow("hostile unit length") << hostileUnit;
    }
    void damagedTrackRecords()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeFileMakingFolder(trackRecordPath(Track::MPU9250_ACC_XYZ_RAW), bytes));
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(" Failed to load data file: " + trackRecordPath(Track::MPU9250_ACC_XYZ_RAW)));
        auto track = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
        track->setLoadMode(Storable::MetaDataOnly);
        QVERIFY(!track->loadManualFromDisk(trackRecordPath(Track::MPU9250_ACC_XYZ_RAW)));
        QVERIFY(track->getTrackChunks().isEmpty());
    }

    // A track file holding another track's record (files swapped or copied
    // over): a track made for an id refuses it and keeps its id, so its list
    // still names its file; only a reader made without an id takes the
    // stored one.
    void recordOfAnotherTrackWouldBeTakenOverWithItsId_data()
    {
        QTest::addColumn<quint32>("madeFor");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<quint32>("idAfter");
        // clang-format off
        QTest::newRow("made for the file's own track") << quint32(Track::MS5637_PRESS) << false
                                                       << quint32(Track::MS5637_PRESS);
        QTest::newRow("made without an id")            << quint32(Track::Unknown)      << true
                                                       << quint32(Track::MS5637_TEMP);
        // clang-format on
    }
    void recordOfAnotherTrackWouldBeTakenOverWithItsId()
    {
        QFETCH(quint32, madeFor);
        QFETCH(bool, loads);
        QFETCH(quint32, idAfter);
        writeScalarChunks(7, Track::MS5637_TEMP);
        TrackRecord other;
        other.trackId = Track::MS5637_TEMP;
        other.chunkFiles = QStringList{chunkFileName(Track::MS5637_TEMP, 0), chunkFileName(Track::MS5637_TEMP, 1)};
        const QString file = trackRecordPath(Track::MS5637_PRESS);
        QVERIFY(writeFileMakingFolder(file, other.bytes()));

        auto track = makeTrack(Track::TrackIDs(madeFor));
        track->setLoadMode(Storable::MetaDataOnly);
        if (!loads)
            QTest::ignoreMessage(QtWarningMsg, " Track record of track 211 found where track 210 was expected, "
                                               "record rejected");
        QCOMPARE(track->loadManualFromDisk(file), loads);
        QCOMPARE(quint32(track->getTrackId()), idAfter);
        if (loads) {
            QCOMPARE(track->getNumberOfSamples(), quint64(7));
            return;
        }
        QVERIFY(track->getTrackChunks().isEmpty());
        // Unread: no save writes over the file it could not take.
        QVERIFY(track->isRecordUnread());
        QVERIFY(!track->saveToDisk());
        QCOMPARE(quelto::test::readFile(file), other.bytes());
    }

    void damagedChunkRecords_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        ChunkRecord good;
        good.withScalars(scalarRun(0, 2));
        good.vectors.insert(1, QList<double>{1, 2});
        good.maps.insert(2, QVariantMap{{"k", QVariantList{1, "x"}}});
        const QByteArray full = good.bytes();
        for (int cut = 0; cut < full.size(); ++cut)
            QTest::newRow(qPrintable(QString("cut at %1").arg(cut))) << full.left(cut);

        ChunkRecord wrongType = good;
        wrongType.type = 9;
        QTest::newRow("wrong type byte") << wrongType.bytes();

        const int header = 61;
        QByteArray hostileScalars = full;
        hostileScalars.replace(header, 4, QByteArray::fromHex("0FFFFFFF"));
        QTest::newRow("hostile scalar count") << hostileScalars;

        const int vectorsAt = header + 4 + 3 * 12;
        QCOMPARE(full.mid(vectorsAt, 4), QByteArray::fromHex("00000001"));
        QByteArray hostileVectors = full;
        hostileVectors.replace(vectorsAt, 4, QByteArray::fromHex("FFFFFFFF"));
        QTest::newRow("hostile vector count") << hostileVectors;
        QByteArray hostileVectorLength = full;
        hostileVectorLength.replace(vectorsAt + 8, 4, QByteArray::fromHex("FFFFFFF0"));
        QTest::newRow("hostile vector length") << hostileVectorLength;

        const int mapsAt = vectorsAt + 4 + 4 + 4 + 16;
        QByteArray hostileMaps = full;
        hostileMaps.replace(mapsAt, 4, QByteArray::fromHex("FFFFFFFF"));
        QTest::newRow("hostile map sample count") << hostileMaps;

        // A map sample holding a list value with a hostile count.
        ChunkRecord listValue = good;
        listValue.maps.clear();
        const QByteArray withoutMaps = listValue.bytes();
        const QByteArray hostileList = streamBytes([](QDataStream& s) {
            s << quint32(1) << quint32(2) << quint32(1) << QString("k") << quint32(QMetaType::QVariantList) << qint8(0)
              << quint32(0xFFFFFFF0) << qint32(100000);
        });
        QTest::newRow("hostile list inside a map sample") << withoutMaps.left(mapsAt) + hostileList;

        const QByteArray foreignType = streamBytes([](QDataStream& s) {
            s << quint32(1) << quint32(2) << quint32(1) << QString("k") << quint32(QMetaType::QImage) << qint8(0)
              << qint32(100000);
        });
        QTest::newRow("unsupported value type in a map sample") << withoutMaps.left(mapsAt) + foreignType;
    }
    void damagedChunkRecords()
    {
        QFETCH(QByteArray, bytes);
        const QString path = chunkPath(Track::MS5637_PRESS, 0);
        QVERIFY(writeFileMakingFolder(path, bytes));
        auto track = makeTrack(Track::MS5637_PRESS);
        TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(" Failed to load data file: " + path));
        QVERIFY(!chunk.loadManualFromDisk(path));
        QVERIFY(!chunk.hasSamplesInMemory());

        // Through a track record the chunk stays out of the track.
        TrackRecord record;
        record.chunkFiles = QStringList{chunkFileName(Track::MS5637_PRESS, 0)};
        QVERIFY(writeFileMakingFolder(trackRecordPath(Track::MS5637_PRESS), record.bytes()));
        auto read = readTrack(Track::MS5637_PRESS);
        QVERIFY(read);
        if (bytes.size() >= 61 && bytes.at(60) == Scalar) {
            // The header alone is sound: the chunk is in, and its samples
            // cannot be loaded.
            QCOMPARE(read->getTrackChunks().size(), 1);
            QTest::ignoreMessage(QtCriticalMsg, " failed to load chunk!");
            QVERIFY(read->getScalarSamplePairs().first.isEmpty());
        } else {
            QVERIFY(read->getTrackChunks().isEmpty());
        }
    }

    // A measurement erased while one of its tracks still held samples in
    // memory: a later save of that track must not make the folder again.
    void retiredTrackWritesNoChunkFilesAfterAnErase()
    {
        auto track = makeSmallChunkTrack(5);
        for (quint32 n = 0; n < 12; ++n)
            track->addScalarSample(n, 1.0);
        QVERIFY(track->saveToDisk());
        for (quint32 n = 12; n < 14; ++n)
            track->addScalarSample(n, 2.0);
        track->retireAndSettle();
        wipeData();

        QVERIFY(!track->saveToDisk());
        QVERIFY(!QDir(trackFolder()).exists());
        track->unloadData();
        QVERIFY(!QDir(trackFolder()).exists());
    }

    // A track in use is read by other threads without its lock: its texts,
    // scale and components. A re-read of its record wrote every field again
    // and deleted and replaced its components, so such a reader could copy a
    // text while it was replaced or walk components while they were deleted.
    // A re-read of an unchanged record now leaves the track's components and
    // texts in place; a changed record is still taken over. Either way the
    // track ends as a fresh read of the file would.
    void reReadingTheRecordReplacedSettingsThatDidNotChange_data()
    {
        QTest::addColumn<qint8>("configAfter");
        QTest::addColumn<QString>("componentLabelAfter");
        QTest::addColumn<bool>("sameComponents");
        // clang-format off
        QTest::newRow("record unchanged")        << qint8(2) << QStringLiteral("X") << true;
        QTest::newRow("sampling mode changed")   << qint8(0) << QStringLiteral("X") << false;
        QTest::newRow("component label changed") << qint8(2) << QStringLiteral("Y") << false;
        // clang-format on
    }
    void reReadingTheRecordReplacedSettingsThatDidNotChange()
    {
        QFETCH(qint8, configAfter);
        QFETCH(QString, componentLabelAfter);
        QFETCH(bool, sameComponents);
        const Track::TrackIDs id = Track::MPU9250_ACC_XYZ_RAW;
        const QString path = trackRecordPath(id);
        TrackRecord record;
        record.type = Vector;
        record.trackId = id;
        record.config = 2;
        record.components = {ComponentRecord{}, ComponentRecord{}};
        QVERIFY(writeFileMakingFolder(path, record.bytes()));
        auto track = readTrack(id);
        QVERIFY(track);
        const QVector<VectorIndex*> componentsBefore = track->getVectorIndices();
        const QString labelBefore = track->getLabel();

        record.config = configAfter;
        record.components.first().label = componentLabelAfter;
        QVERIFY(writeFileMakingFolder(path, record.bytes()));
        // As a measurement that drops its data and reads it back does.
        track->unloadData();
        QVERIFY(track->loadFileFromDisk(path, true));
        QCOMPARE(track->getVectorIndices() == componentsBefore, sameComponents);
        QVERIFY(track->getLabel().isSharedWith(labelBefore));

        auto fresh = readTrack(id);
        QVERIFY(fresh);
        QCOMPARE(track->getConfigIndex(), fresh->getConfigIndex());
        QCOMPARE(track->getScaleFactor(), fresh->getScaleFactor());
        QCOMPARE(track->getLabel(), fresh->getLabel());
        QCOMPARE(track->getUnit(), fresh->getUnit());
        QCOMPARE(track->getVarName(), fresh->getVarName());
        QCOMPARE(track->getMaxNumberOfSamplesPerChunk(), fresh->getMaxNumberOfSamplesPerChunk());
        QCOMPARE(track->getPrecisionVector(), fresh->getPrecisionVector());
        QCOMPARE(track->getVectorLength(), fresh->getVectorLength());
        for (int i = 0; i < fresh->getVectorLength(); ++i) {
            const VectorIndex* mine = track->getVectorIndices().at(i);
            const VectorIndex* theirs = fresh->getVectorIndices().at(i);
            QCOMPARE(mine->Label, theirs->Label);
            QCOMPARE(mine->Unit, theirs->Unit);
            QCOMPARE(mine->ScaleFactor, theirs->ScaleFactor);
            QCOMPARE(mine->ByteWidth, theirs->ByteWidth);
            QCOMPARE(mine->Signed, theirs->Signed);
        }
        QCOMPARE(track->getVectorLabel(0), componentLabelAfter);
    }

    // The same as it happens: one thread reads the track's settings as the
    // screens and the exporters do, without the track's lock, while the
    // track's unchanged record is read again and again.
    void reReadingTheRecordRacedWithReadersOfTheSettings()
    {
        const Track::TrackIDs id = Track::MPU9250_ACC_XYZ_RAW;
        const QString path = trackRecordPath(id);
        TrackRecord record;
        record.type = Vector;
        record.trackId = id;
        record.config = 2;
        record.components = {ComponentRecord{}, ComponentRecord{}, ComponentRecord{}};
        QVERIFY(writeFileMakingFolder(path, record.bytes()));
        auto track = readTrack(id);
        QVERIFY(track);
        const QString expected = track->getLabel() + track->getUnit() + track->getVarName() + track->generateFileName()
                                 + QStringLiteral("XgXgXg");

        QSemaphore firstRead;
        std::atomic<bool> stop{false};
        std::atomic<int> wrongReads{0};
        QScopedPointer<QThread> reader(QThread::create([&] {
            for (bool first = true; !stop.load(); first = false) {
                QString seen = track->getLabel() + track->getUnit() + track->getVarName() + track->generateFileName();
                for (int i = 0; i < track->getVectorLength(); ++i)
                    seen += track->getVectorLabel(i) + track->getVectorUnit(quint8(i));
                if (seen != expected || track->getTrackWidth() != 6 || track->getScaleFactor() != 1.0 / 2048.0
                    || track->getPrecisionVector().size() != 3)
                    ++wrongReads;
                if (first)
                    firstRead.release();
            }
        }));
        reader->start();
        firstRead.acquire();
        bool reread = true;
        for (int round = 0; round < 200; ++round) {
            track->unloadData();
            reread = track->loadFileFromDisk(path, true) && reread;
        }
        stop = true;
        QVERIFY(reader->wait(60000));
        QVERIFY(reread);
        QCOMPARE(wrongReads.load(), 0);
    }

    void headerDisagreeingWithSamplesIsReported()
    {
        ChunkRecord record;
        record.withScalars(scalarRun(0, 2));
        record.count = 1;
        record.maxSample = 0;
        record.capacity = 2;
        const QString path = chunkPath(Track::MS5637_PRESS, 0);
        QVERIFY(writeFileMakingFolder(path, record.bytes()));
        auto track = makeTrack(Track::MS5637_PRESS);
        TrackChunk chunk(track.get(), 0, 0, 0, Scalar, 0, 4294967295u, false, false);
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(" Sanitycheck failed for chunk " + chunk.generateFileName()));
        QVERIFY(chunk.loadManualFromDisk(path));
        QCOMPARE(chunk.getScalarSamplePairs(0, 10).first, (QList<quint32>{0, 1, 2}));
        QCOMPARE(chunk.getNumberOfSamples(), 3u);
    }
};

QUELTO_TEST_CLASS(TrackRecordTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TrackRecord.moc"
