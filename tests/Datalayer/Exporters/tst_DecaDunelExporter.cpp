// The football export (players, their tags and the pitch's anchors) and the
// bed-sensor export, both run on the calling thread.
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/PythonCsv.h"
#include "support/ScopedTimeZone.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Exporters/DecaExporter.h"
#include "Datalayer/Exporters/DunelExporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

QString exportRoot()
{
    return QueltoHelper::getInstance()->getExportPath();
}

QStringList exportedFiles()
{
    return QDir(exportRoot()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
}

struct Registry
{
    DevicesModel devices;
    std::vector<std::unique_ptr<QueltoteDevice>> records;

    QueltoteDevice* add(quint64 serial, int role = QueltoteDevice::ROLE_TAG, const QString& label = QString())
    {
        auto* device = new QueltoteDevice();
        device->markAsCopy();
        device->setSerial(serial);
        device->setDeviceRole(quint8(role));
        if (!label.isEmpty())
            device->setDeviceLabel(label);
        records.emplace_back(device);
        devices.prependItem(device);
        return device;
    }
};

void deleteCopies(Measurement* m)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (Kit* kit : m->getKitList())
        delete kit;
    m->getKitListPointer()->clear();
}

Measurement* game(quint64 id)
{
    auto* m = new Measurement(nullptr, id);
    m->setMeasurementType(QueltoHelper::FALDRIN);
    m->setLabel(QStringLiteral("Game 3"));
    m->setStartTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
    return m;
}

// A player kit copy with tags at the given body positions; each tag has an
// acceleration track (exported) and a pressure track (not a tag track).
void addPlayer(Measurement* m, Registry& r, quint64 kitId, const QString& name, const QList<QPair<quint64, int>>& tags)
{
    DecaKit kit(kitId);
    kit.setKitAttribute(DecaKit::ATTR_KIT_NAME, name);
    for (const auto& tag : tags) {
        kit.addTag(r.add(tag.first), quint8(tag.second));
        m->addDeviceToMeasurement(tag.first);
        m->AddTrackFromID(tag.first, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(2, 0.5);
        m->AddTrackFromID(tag.first, Track::MS5637_PRESS, 0)->addScalarSample(2, 1000);
    }
    m->AddTrackFromID(kitId, Track::MS5637_PRESS, 0)->addScalarSample(1, 1.0);
    QVERIFY(m->copyKitToMeasurement(&kit));
}

// The measurement's pitch: the given anchors at the slots 1, 2, ..., each
// with a recorded sample, and a time master (0x82, "TM").
void selectPitch(Measurement* m, Registry& r, DecaKitModel& model, const QList<QPair<quint64, QString>>& anchors)
{
    const quint64 placeId = model.createPlace(QStringLiteral("Pitch"));
    DecaPlace* place = model.getPlacesModel()->getPlaceByID(placeId);
    int slot = 1;
    for (const auto& anchor : anchors) {
        place->addAnchor(r.add(anchor.first, QueltoteDevice::ROLE_ANCHOR, anchor.second), quint8(slot++));
        m->addDeviceToMeasurement(anchor.first);
        m->AddTrackFromID(anchor.first, Track::MS5637_PRESS, 0)->addScalarSample(4, 990);
    }
    place->addAnchor(r.add(0x82, QueltoteDevice::ROLE_TIMEMASTER, QStringLiteral("TM")),
                     QueltoteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER);
    model.getPlacesModel()->selectPlace(QString::number(placeId, 16));
    m->setKitInMeasurementModel(&model);
}

} // namespace

class DecaDunelExporterTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { startStorageThreads(); }
    void init()
    {
        resetSettings();
        writeRawSetting("selectedApp", int(QueltoHelper::FALDRIN));
        writeRawSetting("dateFormat", "dd.MM.yy");
        writeRawSetting("timeFormat", "hh:mm:ss");
        writeRawSetting("Exporter/exportSeparationChar", ";");
        QDir(exportRoot()).removeRecursively();
    }
    void cleanup() { flushStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }

    // A player with tags at both shins and a pitch with an anchor and a
    // time master: four files, the time master gets none and no signal.
    void playerTagsAndAnchorFiles()
    {
        Registry r;
        OwnedMeasurement m(game(0x51));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addPlayer(m.get(), r, 0x61, QStringLiteral("Player7"),
                  {{0x71, QueltoteDevice::HUMAN_POS_LEFT_SHIN}, {0x72, QueltoteDevice::HUMAN_POS_RIGHT_SHIN}});
        DecaKitModel model(&r.devices, nullptr, false);
        selectPitch(m.get(), r, model, {{0x81, QStringLiteral("A1")}});

        DecaExporter exporter(nullptr, m.get());
        QSignalSpy done(&exporter, &Exporter::exportDone);
        exporter.exportAll();
        QCOMPARE(exportedFiles(), (QStringList{"Game_3_A1.csv", "Game_3_Player7-LeftShin.csv",
                                               "Game_3_Player7-RightShin.csv", "Game_3_Player7.csv"}));
        QList<quint64> serials;
        for (const QList<QVariant>& args : done)
            serials << args.at(1).toULongLong();
        QCOMPARE(serials, (QList<quint64>{0x61, 0x71, 0x72, 0x81}));

        PythonCsvCheck check;
        check.separator = QStringLiteral(";");
        check.decimals = 3;
        check.numberColumns = {3};
        const PythonCsvResult tag = readCsvWithPython(exportRoot() + "Game_3_Player7-LeftShin.csv", check);
        QVERIFY2(tag.ok, qPrintable(tag.error));
        QCOMPARE(tag.meta.at(5), (QStringList{"Sensor:", "71"}));
        QCOMPARE(tag.meta.at(6), (QStringList{"Sampling rate:", "20Hz"}));
        QCOMPARE(tag.header.size(), 4); // the acceleration only: pressure is no tag track
        m->setKitInMeasurementModel(nullptr);
    }

    // The measurement's export tells it is done once, when every file is
    // written: a count of players and anchors left out the tags, so done
    // came while anchors were still to be written, and again after each.
    void measurementExportDoneOnceAfterTheLastFile()
    {
        Registry r;
        OwnedMeasurement m(game(0x56));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addPlayer(m.get(), r, 0x61, QStringLiteral("Player7"),
                  {{0x71, QueltoteDevice::HUMAN_POS_LEFT_SHIN}, {0x72, QueltoteDevice::HUMAN_POS_RIGHT_SHIN}});
        DecaKitModel model(&r.devices, nullptr, false);
        selectPitch(m.get(), r, model, {{0x81, QStringLiteral("A1")}, {0x83, QStringLiteral("A2")}});

        QList<QStringList> filesWhenDone;
        connect(m.get(), &Measurement::allExportsDone, this, [&] { filesWhenDone << exportedFiles(); });
        m->Export();
        QCOMPARE(filesWhenDone.size(), 1);
        QCOMPARE(filesWhenDone.first(), (QStringList{"Game_3_A1.csv", "Game_3_A2.csv", "Game_3_Player7-LeftShin.csv",
                                                     "Game_3_Player7-RightShin.csv", "Game_3_Player7.csv"}));
        m->setKitInMeasurementModel(nullptr);
    }

    // Two players of one name, each with a tag without shin position: four
    // files of one name, of which only the last survived.
    void playersOfOneNameReplacedEachOthersFiles()
    {
        Registry r;
        OwnedMeasurement m(game(0x52));
        const auto copies = qScopeGuard([&] { deleteCopies(m.get()); });
        addPlayer(m.get(), r, 0x61, QStringLiteral("Player7"), {{0x71, 0}});
        addPlayer(m.get(), r, 0x62, QStringLiteral("Player7"), {{0x72, 0}});
        addPlayer(m.get(), r, 0x63, QStringLiteral("Solo"), {{0x73, QueltoteDevice::HUMAN_POS_LEFT_SHIN}});
        // No kit model: the players are still written and no pitch is read.
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QVERIFY(done.count() >= 1);
        QCOMPARE(exportedFiles(),
                 (QStringList{"Game_3_Player7_61.csv", "Game_3_Player7_62.csv", "Game_3_Player7_71.csv",
                              "Game_3_Player7_72.csv", "Game_3_Solo-LeftShin.csv", "Game_3_Solo.csv"}));
    }

    // The bed sensor: sparse rows of the three tracks only, the six-line
    // meta block whose first line ends with the separator.
    void bedSensorExport()
    {
        writeRawSetting("selectedApp", int(QueltoHelper::DUNEL));
        OwnedMeasurement m(new Measurement(nullptr, 0x53));
        m->setMeasurementType(QueltoHelper::DUNEL);
        m->setLabel(QStringLiteral("Night"));
        m->setSamplingRate(10);
        m->setStartTime(QDateTime(QDate(2021, 3, 4), QTime(22, 0, 0)));
        m->setStopTime(QDateTime(QDate(2021, 3, 5), QTime(6, 0, 0)));
        m->addDeviceToMeasurement(0xd1);
        Track* force = m->AddTrackFromID(0xd1, Track::PWL_FORCE_MEAN, 0);
        force->addScalarSample(3, 1.5);
        force->addScalarSample(7, 2.5);
        m->AddTrackFromID(0xd1, Track::PWL_RELEVANT_MOVEMENTS, 0)->addScalarSample(5, 1);
        m->AddTrackFromID(0xd1, Track::PWL_IRRELEVANT_MOVEMENTS, 0); // empty: left out
        m->AddTrackFromID(0xd1, Track::MS5637_PRESS, 0)->addScalarSample(4, 1000);
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QCOMPARE(done.count(), 1);
        const QStringList files = exportedFiles();
        QCOMPARE(files.size(), 1);
        const QString text = QString::fromUtf8(readFile(exportRoot() + files.first()));
        QVERIFY2(text.startsWith(QueltoHelper::getInstance()->nameHostSoftware() + " Export: ;\r\nProgram Version:;"),
                 qPrintable(text.left(80)));
        PythonCsvCheck check;
        check.separator = QStringLiteral(";");
        check.metaLines = 6;
        check.numberColumns = {3, 4};
        check.allowMissingNumbers = true;
        const PythonCsvResult csv = readCsvWithPython(exportRoot() + files.first(), check);
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.meta.at(2), (QStringList{"Measurement Name:", "Night"}));
        QCOMPARE(csv.header.size(), 5);
        QStringList numbers;
        for (const QStringList& row : csv.rows)
            numbers << row.value(0);
        QCOMPARE(numbers, (QStringList{"3", "5", "7"}));
    }

    // Start kept in UTC, stop in local time, the program in Europe/Berlin:
    // every time of the file in the start's zone, named beside the start
    // and stop times. Without that the stop time and the "SampleTime" cells
    // stood an hour from the start and "Date" clocks.
    void bedSensorTimesWereInTwoZones()
    {
        const ScopedTimeZone zone("Europe/Berlin");
        writeRawSetting("Exporter/exportSampleTime", true);
        OwnedMeasurement m(new Measurement(nullptr, 0x56));
        m->setMeasurementType(QueltoHelper::DUNEL);
        m->setLabel(QStringLiteral("Zones"));
        m->setSamplingRate(10);
        m->setStartTime(QDateTime(QDate(2021, 3, 4), QTime(21, 0, 0), Qt::UTC));
        m->setStopTime(QDateTime(QDate(2021, 3, 5), QTime(7, 0, 0))); // 06:00 UTC
        m->addDeviceToMeasurement(0xd3);
        m->AddTrackFromID(0xd3, Track::PWL_FORCE_MEAN, 0)->addScalarSample(5, 1.5);
        DunelExporter exporter(nullptr, m.get());
        QVERIFY(exporter.ExportAllTracks(0xd3));
        const QStringList files = exportedFiles();
        QCOMPARE(files.size(), 1);
        PythonCsvCheck check;
        check.separator = QStringLiteral(";");
        check.metaLines = 6;
        check.numberColumns = {4};
        const PythonCsvResult csv = readCsvWithPython(exportRoot() + files.first(), check);
        QVERIFY2(csv.ok, qPrintable(csv.error));
        QCOMPARE(csv.meta.at(3), (QStringList{"Start Time:", "04.03.21 21:00:00", "UTC"}));
        QCOMPARE(csv.meta.at(4), (QStringList{"Stop Time:", "05.03.21 06:00:00", "UTC"}));
        QCOMPARE(csv.header, (QStringList{"SampleNr", "SampleTime", "Second", "Date", "Force Mean [-]"}));
        QCOMPARE(csv.rows, (QList<QStringList>{{"5", "21:00:00.500", "0", "04.03.21 21:00:00", "1.5000"}}));
    }

    // None of the three tracks holds samples: the meta block alone.
    void bedSensorWithoutItsTracksWritesMetaBlockOnly()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x55));
        m->setMeasurementType(QueltoHelper::DUNEL);
        m->setLabel(QStringLiteral("Empty"));
        m->addDeviceToMeasurement(0xd2);
        m->AddTrackFromID(0xd2, Track::PWL_FORCE_MEAN, 0); // present, empty
        m->AddTrackFromID(0xd2, Track::MS5637_PRESS, 0)->addScalarSample(4, 1000);
        DunelExporter exporter(nullptr, m.get());
        exporter.ExportAllTracks(0xd2);
        const QStringList files = exportedFiles();
        QCOMPARE(files.size(), 1);
        const QStringList lines =
            QString::fromUtf8(readFile(exportRoot() + files.first())).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 7); // six lines, each ended by CR LF
        QCOMPARE(lines.at(2), QStringLiteral("Measurement Name:;Empty"));
        QCOMPARE(lines.at(5), QString());
        QCOMPARE(lines.at(6), QString());
    }

    // Without a device nothing is exported and done comes at once; the
    // screens waited for ever.
    void bedSensorExportWithoutDeviceNeverReportedDone()
    {
        OwnedMeasurement m(new Measurement(nullptr, 0x54));
        m->setMeasurementType(QueltoHelper::DUNEL);
        QSignalSpy done(m.get(), &Measurement::allExportsDone);
        m->Export();
        QCOMPARE(done.count(), 1);
        QVERIFY(exportedFiles().isEmpty());
    }
};

QUELTO_TEST_CLASS(DecaDunelExporterTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DecaDunelExporter.moc"
