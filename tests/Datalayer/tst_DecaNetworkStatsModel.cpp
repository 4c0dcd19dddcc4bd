// The live UWB statistics table over a measurement with player kits, a
// selected place with anchors and the anchors' statistics tracks.
#include "support/LogCapture.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A FALDRIN measurement shown in its kit model, with one kit per entry of
// `tagAddresses` (each entry the UWB addresses of that kit's tags) and a
// selected place without anchors.
struct LiveMeasurement
{
    // Members are destroyed in reverse order of declaration, after the destructor body has run:
    // first the records, then the kit model, and last the measurement. Keep this one first, so
    // that the model never outlives the measurement it shows.
    OwnedMeasurement m{new Measurement(nullptr, 0x5a)};
    DecaKitModel kits{nullptr, nullptr, true};
    // Set at the end of the constructor from the places model's selection. This struct never
    // deletes it.
    DecaPlace* place = nullptr;
    // Holds the devices by pointer, so the raw pointers handed out by record() stay valid when the
    // vector grows.
    std::vector<std::unique_ptr<QueltoteDevice>> records;

    explicit LiveMeasurement(const QList<QList<int>>& tagAddresses)
    {
        // Both counters run on across the kits, so no serial or kit id repeats: {{1, 2}, {3, 4}}
        // gives serials 0x100 to 0x103 in kits 0x10 and 0x11.
        quint64 serial = 0x100;
        quint64 kitId = 0x10;
        for (const QList<int>& addresses : tagAddresses) {
            // This kit lives for one pass of the loop only. The copy has to be made before the
            // closing brace, and the model below loads that copy, not this object.
            DecaKit kit(kitId++);
            for (int address : addresses)
                kit.addTag(record(serial++, quint64(address)), QueltoteDevice::HUMAN_POS_LEFT_SHIN);
            m->copyKitToMeasurement(&kit);
        }
        kits.loadKitsForMeasurement(m.get()); // reads the copies back and shows the measurement
        // No event loop runs here, so objects handed to deleteLater() would stay around; this
        // deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const quint64 placeId = kits.createPlace("Pitch");
        // The model takes ids as hexadecimal text, hence base 16.
        place = kits.getPlacesModel()->selectPlace(QString::number(placeId, 16));
    }
    ~LiveMeasurement()
    {
        // Pending deletions run first, while the measurement and its kits still exist. The kits in
        // the list are then deleted by hand and the list is emptied, so that no dangling pointer
        // remains in the measurement when it is destroyed after this body.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (Kit* kit : m->getKitList())
            delete kit;
        m->getKitListPointer()->clear();
    }
    QueltoteDevice* record(quint64 serial, quint64 eui)
    {
        auto* device = new QueltoteDevice();
        device->markAsCopy();
        device->setSerial(serial);
        device->setDecaEUI(eui);
        records.emplace_back(device);
        return device;
    }
    // An anchor copy at `position` with the two statistics samples given
    // (an absent list: no such track).
    QueltoteDevice* anchor(quint64 serial, int position, const QList<double>* packets, const QList<double>* radio)
    {
        // The same serial goes to the anchor and to both tracks, which ties the statistics to this
        // anchor. The UWB address is left at 0.
        place->addAnchor(record(serial, 0), quint8(position));
        if (packets)
            m->AddTrackFromID(serial, Track::DW1000_NETWORK_STATS, 0)->AddVectorSample(1, *packets);
        if (radio)
            m->AddTrackFromID(serial, Track::DW1000_DECA_STATS, 0)->AddVectorSample(1, *radio);
        // The place stores its own copy and lists the newest first, so the first entry is the
        // anchor just added. Callers that change its role change the place's copy, not the source
        // record.
        return place->getAnchors().first();
    }
};

QStringList labels(const DecaNetworkStatsModel& table)
{
    QStringList list;
    for (int row = 0; row < table.rowCount(); ++row)
        list << table.index(row, 0).data(DecaNetworkStatsModel::NumRole).toString();
    return list;
}

// The values of one row at A1..A6.
QList<int> rowValues(const DecaNetworkStatsModel& table, int row)
{
    QList<int> values;
    // Counts through the roles, so it relies on A1Role to A6Role being consecutive. An invalid
    // value would also read as 0 through toInt(), so a 0 alone does not prove that the cell
    // exists.
    for (int role = DecaNetworkStatsModel::A1Role; role <= DecaNetworkStatsModel::A6Role; ++role)
        values << table.index(row, 0).data(role).toInt();
    return values;
}

} // namespace

class DecaNetworkStatsModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startStorageThreads(); }
    void cleanupTestCase() { settleStorageThreads(); }
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", QueltoHelper::FALDRIN);
    }
    void cleanup()
    {
        // Tracks of the test's measurement go on the track thread: gone
        // before the test ends, so that none logs into the next test's output.
        drainStorageThreads();
        // Runs after the threads are drained, so that deletions posted in the meantime are carried
        // out too, and before the store is dropped.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Store::drop();
    }

    void startWithoutMeasurementChangesNothing()
    {
        DecaNetworkStatsModel table;
        LogCapture log;
        // A null measurement is refused with one critical message: no rows are built and the timer
        // stays off.
        table.startNetworkStats(nullptr);
        QCOMPARE(log.count("ERROR: measurement is null", QtCriticalMsg), 1);
        QCOMPARE(table.rowCount(), 0);
        QVERIFY(!table.timer()->isActive());
        table.updateStatistics(); // no measurement: nothing
        // One label column and six anchor columns. Their roles run from 256 for the label to 262
        // for A6.
        QCOMPARE(table.columnCount(), 7);
        const QHash<int, QByteArray> roles = table.roleNames();
        QCOMPARE(roles.value(256), QByteArray("Num"));
        for (int i = 1; i <= 6; ++i)
            QCOMPARE(roles.value(256 + i), QByteArray("A") + QByteArray::number(i));
    }

    void rowsPerTagAddressAfterTheRadioRows()
    {
        LiveMeasurement live({{1, 2}, {3, 4}, {5, 6}});
        DecaNetworkStatsModel table;
        table.startNetworkStats(live.m.get());
        // Three radio rows come first, then TM, then one row for each tag address. Tag rows
        // therefore start at index 4, and six tags make ten rows.
        QCOMPARE(labels(table), (QStringList{"FPP [dBm]", "RXP [dBm]", "NLEV [uW]", "TM [%]", "T1 [%]", "T2 [%]",
                                             "T3 [%]", "T4 [%]", "T5 [%]", "T6 [%]"}));
        QVERIFY(table.timer()->isActive());
        QCOMPARE(table.timer()->interval(), 1000);
        // Row 9 is the last one, and without anchors its cells stay at 0. Row 10 and a role
        // outside the table's own both give an invalid value.
        QCOMPARE(rowValues(table, 9), (QList<int>{0, 0, 0, 0, 0, 0}));
        QVERIFY(!table.index(10, 0).data(DecaNetworkStatsModel::NumRole).isValid());
        QVERIFY(!table.index(0, 0).data(Qt::DisplayRole).isValid());
    }

    // Rows built in kit order showed each rate against another tag: the
    // rates arrive in ascending tag address.
    void tagRatesLandInTheRowOfTheirAddressNotTheKitOrder()
    {
        // The kit with address 9 comes first on purpose, so kit order and address order differ.
        LiveMeasurement live({{9}, {3}});
        const QList<double> packets{95, 33.3, 99.9};
        live.anchor(0xa1, QueltoteDevice::DECA_ANCHOR_POS_TOP_LEFT, &packets, nullptr);
        DecaNetworkStatsModel table;
        table.startNetworkStats(live.m.get());
        QCOMPARE(labels(table).mid(4), (QStringList{"T3 [%]", "T9 [%]"}));
        table.updateStatistics();
        // The first rate belongs to TM in row 3, the second to T3 in row 4 and the third to T9 in
        // row 5. Fractions are cut off, not rounded: 99.9 shows as 99.
        QCOMPARE(rowValues(table, 3).first(), 95);
        QCOMPARE(rowValues(table, 4).first(), 33);
        QCOMPARE(rowValues(table, 5).first(), 99);
    }

    void valuesGoToTheColumnOfTheAnchorPosition_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("role"); // 0: no column
        QTest::addColumn<bool>("timeMaster");
        // clang-format off
        QTest::newRow("1 top left") << 1 << int(DecaNetworkStatsModel::A1Role) << false;
        QTest::newRow("2 top centre") << 2 << int(DecaNetworkStatsModel::A2Role) << false;
        QTest::newRow("3 top right") << 3 << int(DecaNetworkStatsModel::A3Role) << false;
        QTest::newRow("4 bottom left") << 4 << int(DecaNetworkStatsModel::A4Role) << false;
        QTest::newRow("5 bottom centre") << 5 << int(DecaNetworkStatsModel::A5Role) << false;
        QTest::newRow("6 bottom right") << 6 << int(DecaNetworkStatsModel::A6Role) << false;
        QTest::newRow("0 undefined") << 0 << 0 << false;
        QTest::newRow("7 time master position") << 7 << 0 << false;
        // Position 2 alone would select A2; the time master role overrides it and the anchor gets
        // no column.
        QTest::newRow("time master at position 2") << 2 << 0 << true;
        // clang-format on
    }
    void valuesGoToTheColumnOfTheAnchorPosition()
    {
        QFETCH(int, position);
        QFETCH(int, role);
        QFETCH(bool, timeMaster);
        LiveMeasurement live({{4}});
        const QList<double> packets{80, 70};
        const QList<double> radio{-87.9, -80.2, 12.7};
        QueltoteDevice* anchor = live.anchor(0xb1, position, &packets, &radio);
        // Has to follow the adding of the anchor, because addAnchor sets the role from the
        // position and would overwrite an earlier choice.
        if (timeMaster)
            anchor->setDeviceRole(QueltoteDevice::ROLE_TIMEMASTER);
        DecaNetworkStatsModel table;
        table.startNetworkStats(live.m.get());
        table.updateStatistics();
        // Every cell outside the expected column must still be 0. For role 0 this covers all the
        // anchor cells, so the test can end right after the loops.
        for (int row = 0; row < table.rowCount(); ++row) {
            for (int r = DecaNetworkStatsModel::A1Role; r <= DecaNetworkStatsModel::A6Role; ++r) {
                const int value = table.index(row, 0).data(r).toInt();
                if (r != role)
                    QCOMPARE(value, 0);
            }
        }
        if (role == 0)
            return;
        QList<int> column;
        for (int row = 0; row < table.rowCount(); ++row)
            column << table.index(row, 0).data(role).toInt();
        // The radio sample fills rows 0 to 2 and the packet sample the rows from 3 on, here TM and
        // T4. Decimals are cut towards zero, so -87.9 becomes -87 and not -88.
        QCOMPARE(column, (QList<int>{-87, -80, 12, 80, 70}));
    }

    void shortSamplesLeaveCellsAndEmptyRadioSampleIsLogged()
    {
        LiveMeasurement live({{1, 2}});
        const QList<double> fullPackets{90, 91, 92};
        const QList<double> fullRadio{-70, -71, 5};
        live.anchor(0xc1, 1, &fullPackets, &fullRadio);
        DecaNetworkStatsModel table;
        table.startNetworkStats(live.m.get());
        table.updateStatistics();
        // Row 5 is T2, reached by the third packet value.
        QCOMPARE(rowValues(table, 5).first(), 92);
        // Newer, shorter samples: the rows they do not reach keep their values.
        live.m->getDeviceTrack(0xc1, Track::DW1000_NETWORK_STATS)->AddVectorSample(2, QList<double>{99.99});
        live.m->getDeviceTrack(0xc1, Track::DW1000_DECA_STATS)->AddVectorSample(2, QList<double>{-60.5});
        table.updateStatistics();
        QList<int> column;
        for (int row = 0; row < table.rowCount(); ++row)
            column << rowValues(table, row).first();
        // One new value each: -60.5 reaches row 0 and 99.99 reaches row 3. The other four rows
        // still show the first samples.
        QCOMPARE(column, (QList<int>{-60, -71, 5, 99, 91, 92}));
        // An empty radio sample is logged once and changes no cell, so row 0 stays at -60.
        live.m->getDeviceTrack(0xc1, Track::DW1000_DECA_STATS)->AddVectorSample(3, QList<double>{});
        LogCapture log;
        table.updateStatistics();
        QCOMPARE(log.count("returned empty uwb stats vector"), 1);
        QCOMPARE(rowValues(table, 0).first(), -60);
        // Directly: every element by a checked index.
        DeviceStats row;
        // The third argument is the index into the values and the fourth the anchor position.
        // Index 7 lies beyond the single value and position 9 has no column, so both calls leave
        // the row as it was.
        table.copyStatsData({1.5}, row, 7, 1);
        table.copyStatsData({1.5}, row, 0, 9);
        QCOMPARE(row.Anchor_1, 0);
        table.copyStatsData({1.5}, row, 0, 1);
        QCOMPARE(row.Anchor_1, 1);
    }

    void stopKeepsRowsAndForgetsTheMeasurement()
    {
        LiveMeasurement live({{1}});
        const QList<double> packets{50, 40};
        live.anchor(0xd1, 3, &packets, nullptr);
        DecaNetworkStatsModel table;
        table.startNetworkStats(live.m.get());
        table.updateStatistics();
        LogCapture log;
        table.stopNetworkStats();
        QCOMPARE(log.count(" STOPPPING NETWORKSTATS"), 2); // also inside the second line
        QCOMPARE(log.count(" DONE STOPPPING NETWORKSTATS"), 1);
        QVERIFY(!table.timer()->isActive());
        QCOMPARE(table.rowCount(), 5);
        // Position 3 is the third column, hence index 2, and row 3 takes the first packet value.
        QCOMPARE(rowValues(table, 3).at(2), 50);
        // The new value 10 would appear in the table if the stopped table still read the track.
        live.m->getDeviceTrack(0xd1, Track::DW1000_NETWORK_STATS)->AddVectorSample(2, QList<double>{10, 10});
        table.updateStatistics(); // no measurement any more
        QCOMPARE(rowValues(table, 3).at(2), 50);
        // Starting again rebuilds the rows with zeros.
        table.startNetworkStats(live.m.get());
        // The track's newest sample holds 10, yet the cell is 0: starting only builds the rows,
        // and values arrive with the next update.
        QCOMPARE(rowValues(table, 3).at(2), 0);
        table.stopNetworkStats();
    }
};

QUELTO_TEST_CLASS(DecaNetworkStatsModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DecaNetworkStatsModel.moc"
