// The plotter catalogue as the declarative engine runs it from the program's
// resources: which entries a device's tracks make available, the template
// that is never offered, and the processing queued for a picked entry.
#include "Controller/ProcessorController.h"
#include "Datalayer/Measurement.h"
#include "PlotterQml.h"
#include "support/ProcessingFixture.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The script functions give the tests plain lists instead of model rows. offered keeps the model's
// order, so comparisons depend on order as well as content. pick copies the fields queueProcessing
// needs out of the named entry and returns its result, or -1 when no entry has that name, which
// keeps a misspelt name apart from a valid entry that queues nothing.
const char kHost[] = R"(
import QtQuick 2.15
import "Models"
Item {
    property alias catalogue: model
    PlotterModel { id: model }
    function offered() {
        var names = []
        for (var i = 0; i < model.count; ++i)
            if (model.get(i).showInSelection)
                names.push(model.get(i).name)
        return names
    }
    function column(role) {
        var values = []
        for (var i = 0; i < model.count; ++i)
            values.push(model.get(i)[role])
        return values
    }
    function pick(name, serials) {
        for (var i = 0; i < model.count; ++i) {
            if (model.get(i).name === name) {
                var entry = { "name": name, "outputTracks": model.get(i).outputTracks,
                              "processorIds": model.get(i).processorIds, "deviceSerials": serials }
                return model.queueProcessing(entry, measurement)
            }
        }
        return -1
    }
    property var measurement: null
}
)";

// Availability is always asked for kDevice. kOther is there to show that a second device's tracks
// don't count for the first, and that processing is decided per device.
constexpr quint64 kDevice = 0xa1;
constexpr quint64 kOther = 0xb2;

QList<Track::TrackIDs> rawAcc()
{
    return {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
}

QList<Track::TrackIDs> rawGyr()
{
    return {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
}

} // namespace

} // namespace QUELTO_TEST_FILE
// The macro specialises a Qt template and has to stand at global scope, which is why the test
// namespace is closed before it and reopened after. It lets the data tables store and fetch lists
// of track ids.
Q_DECLARE_METATYPE(QList<Track::TrackIDs>)
namespace QUELTO_TEST_FILE {

class PlotterCatalogueTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProcessingFixture> fixture;
    std::unique_ptr<PlotterQml> qml;
    std::unique_ptr<QObject> host;

    // The ten values per track don't matter; these tests depend on which tracks a device has.
    void addTracks(quint64 serial, const QList<Track::TrackIDs>& ids)
    {
        for (Track::TrackIDs id : ids)
            fixture->addScalarTrack(serial, id, 0, 10, 1, [](quint32 n) { return double(n); });
    }

    // Call this after the tracks have been added: updateAvailability is run once, here, for the
    // measurement as it stands. The device is named by its serial in hexadecimal text, "a1".
    void setMeasurement()
    {
        host->setProperty("measurement", QVariant::fromValue<QObject*>(fixture->measurement()));
        QObject* catalogue = host->property("catalogue").value<QObject*>();
        PlotterQml::call(catalogue, "updateAvailability",
                         {QVariant::fromValue<QObject*>(fixture->measurement()), QString::number(kDevice, 16)});
    }

private slots:
    void init()
    {
        fixture = std::make_unique<ProcessingFixture>();
        fixture->addDevice(kDevice);
        fixture->addDevice(kOther);
        qml = std::make_unique<PlotterQml>();
        host.reset(qml->create(kHost));
        QVERIFY(host);
    }

    // The model goes before the engine, and the problem list is copied in between, so that
    // messages from the teardown are included. The check is last because a failure returns
    // immediately and would skip the remaining steps.
    void cleanup()
    {
        host.reset();
        const QStringList problems = qml->problems();
        qml.reset();
        fixture.reset();
        drainStorageThreads();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void freshEntriesTakeTheirKindsIconsAndOnlyTheTemplateIsInUse()
    {
        // Each list holds one role for all entries, so the same index means the same entry in all
        // four.
        const QVariantList names = PlotterQml::call(host.get(), "column", {"name"}).toList();
        const QVariantList icons = PlotterQml::call(host.get(), "column", {"iconName"}).toList();
        const QVariantList kinds = PlotterQml::call(host.get(), "column", {"plotterType"}).toList();
        const QVariantList inUse = PlotterQml::call(host.get(), "column", {"inUse"}).toList();
        // The checks below address entries by position, so adding or moving one in the catalogue
        // means adjusting this count and the fixed indexes.
        QCOMPARE(names.size(), 20);
        QCOMPARE(names.first().toString(), QString("Template"));
        QCOMPARE(names.at(1).toString(), QString("VideoPlotter"));
        QCOMPARE(names.last().toString(), QString("OrientationProjection"));
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(inUse.at(i).toBool(), i == 0);
            // Kind 0 must not be left on any entry, even where the catalogue writes it; the name
            // is printed to show which one failed.
            QVERIFY2(kinds.at(i).toInt() != 0, qPrintable(names.at(i).toString()));
        }
        QCOMPARE(icons.at(1).toString(), QString("av/videocam"));
        QCOMPARE(icons.at(2).toString(), QString("action/timeline"));
        QCOMPARE(icons.at(11).toString(), QString("action/3d_rotation"));
        QCOMPARE(icons.at(17).toString(), QString("editor/multiline_chart")); // the scatter graph
        QCOMPARE(kinds.at(5).toInt(), 1);                                     // written as 0, a line plot
    }

    // The video entry needs no tracks and so appears in every row. The line series need all their
    // axes: two of three rotation axes offer neither the gyroscope entry nor the orientation
    // entries, which need acceleration and rotation together. The trailing spaces belong to the
    // entry names, and the comparison fails without them.
    void offeredEntriesFollowTheDeviceTracks_data()
    {
        QTest::addColumn<QList<Track::TrackIDs>>("tracks");
        QTest::addColumn<QStringList>("offered");
        const QString video = "VideoPlotter";
        const QString acc = "Accelerometer Line Series ";
        const QString gyr = "Gyroscope Line Series ";
        QTest::newRow("no tracks") << QList<Track::TrackIDs>() << QStringList{video};
        QTest::newRow("raw acceleration only") << rawAcc() << QStringList{video, acc};
        QTest::newRow("raw acceleration and rotation")
            << (rawAcc() + rawGyr())
            << QStringList{video, acc, gyr, "Orientation 3D Madgwick", "Orientation 3D Mahony"};
        QTest::newRow("two of three rotation axes")
            << (rawAcc() + QList<Track::TrackIDs>{Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW})
            << QStringList{video, acc};
        QTest::newRow("temperature") << QList<Track::TrackIDs>{Track::MS5637_TEMP}
                                     << QStringList{video, "Temperature Line Series "};
    }

    void offeredEntriesFollowTheDeviceTracks()
    {
        QFETCH(QList<Track::TrackIDs>, tracks);
        QFETCH(QStringList, offered);
        addTracks(kDevice, tracks);
        // Tracks of another device offer nothing for this one.
        addTracks(kOther, rawAcc() + rawGyr() + QList<Track::TrackIDs>{Track::MS5637_TEMP});
        setMeasurement();
        QCOMPARE(PlotterQml::call(host.get(), "offered").toStringList(), offered);
    }

    // In the first row both devices need the processor, so two calls are expected. In the second,
    // kOther already has the Mahony output and just the call for kDevice remains.
    void pickingAnOrientationEntryQueuesItsProcessorForDevicesLackingTheOutput_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("otherHasOutput");
        QTest::addColumn<int>("processor");
        QTest::newRow("Madgwick, both lack it")
            << "Orientation 3D Madgwick" << false << int(ProcessorController::KQuaternionProcessorMadgwick);
        QTest::newRow("Mahony, one has it")
            << "Orientation 3D Mahony" << true << int(ProcessorController::KQuaternionProcessorMahony);
    }

    void pickingAnOrientationEntryQueuesItsProcessorForDevicesLackingTheOutput()
    {
        QFETCH(QString, entry);
        QFETCH(bool, otherHasOutput);
        QFETCH(int, processor);
        addTracks(kDevice, rawAcc() + rawGyr());
        addTracks(kOther, rawAcc() + rawGyr());
        // The track added must be the output of the picked entry's own processor, as that is what
        // makes the device count as done. Its content is a constant quaternion, since its presence
        // is what matters.
        if (otherHasOutput)
            fixture->addVectorTrack(kOther,
                                    entry.contains("Mahony") ? Track::DSP_QUAT_MAHONY : Track::DSP_QUAT_MADGWICK, 0, 5,
                                    1, [](quint32) {
                                        return QList<double>{1, 0, 0, 0};
                                    });
        setMeasurement();
        const QStringList serials{QString::number(kDevice, 16), QString::number(kOther, 16)};
        const int queued = PlotterQml::call(host.get(), "pick", {entry, serials}).toInt();
        const QString id = fixture->measurement()->getMeasurementIDString();
        // Each expected call lists the measurement id, the device serial in hexadecimal, the
        // processor number as decimal text and a false flag, in the order the serials were passed.
        QVariantList expected{QVariant(QVariantList{id, serials[0], QString::number(processor), false})};
        if (!otherHasOutput)
            expected << QVariant(QVariantList{id, serials[1], QString::number(processor), false});
        QCOMPARE(queued, expected.size());
        // Comparing the complete list also catches a call queued twice or for the wrong device,
        // which the returned count alone could miss.
        QCOMPARE(qml->processing().calls, expected);
        // A picked entry stays offered and can be added again.
        QVERIFY(PlotterQml::call(host.get(), "offered").toStringList().contains(entry));
    }

    void entriesWithoutProcessorsQueueNothing()
    {
        addTracks(kDevice, rawAcc());
        setMeasurement();
        const int queued = PlotterQml::call(host.get(), "pick",
                                            {"Accelerometer Line Series ", QStringList{QString::number(kDevice, 16)}})
                               .toInt();
        // Zero, not -1: the entry was found by name and simply had no processor to queue.
        QCOMPARE(queued, 0);
        QVERIFY(qml->processing().calls.isEmpty());
    }
};

QUELTO_TEST_CLASS(PlotterCatalogueTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PlotterCatalogue.moc"
