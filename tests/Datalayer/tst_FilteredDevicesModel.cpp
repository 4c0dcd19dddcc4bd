// The filtered device views: which rows each filter kind accepts, the filter
// lists filled from a place, a KOLM kit or a measurement, and when the row
// count is announced.
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestKit.h"
#include "support/TestRegistry.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Store.h"

#include <QAbstractItemModelTester>
#include <QMap>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A real kit model for "is the device in a kit" and for the KOLM kits; the
// place source below answers for it. The controller stands by its address only.
std::unique_ptr<TestKitModel> kitsUnderTest;
// Owns each kit, while the kit model is given raw pointers. cleanup() therefore destroys the model
// first and the kits after it.
std::vector<std::unique_ptr<Kit>> kitsOwned;
KitModel* fakeKits()
{
    return kitsUnderTest.get();
}
// Puts the device with that serial into a kit of the kit model.
void assignToKit(quint64 serial)
{
    // The id follows from the number of kits made so far, KOLM kits included: the first kit of a
    // test gets 0x100, and a test that names it by id must create it first.
    auto* kit = new TestKit(0x100 + kitsOwned.size());
    kit->setDevices({serial});
    kitsOwned.emplace_back(kit);
    kitsUnderTest->addKit(kit);
}
// Puts a KOLM kit with these foot sensors (0: none) into the kit model.
void addKolmKit(quint64 id, quint64 left, quint64 right)
{
    // Serials are kept as hexadecimal text, so 0xab is stored as "ab". A missing sensor becomes an
    // empty string rather than "0".
    auto* kit = new KolmKit(id);
    kit->setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, left ? QString::number(left, 16) : QString());
    kit->setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, right ? QString::number(right, 16) : QString());
    kitsOwned.emplace_back(kit);
    kitsUnderTest->addKit(kit);
}
MeasurementController* fakeController()
{
    // Only compared by address, in measurementDevices(); there is no controller object to call.
    static char place;
    return reinterpret_cast<MeasurementController*>(&place);
}

// Tests fill these two maps, and the two source functions below answer from them. init() empties
// both.
QMap<quint64, QList<FilteredDevicesModel::PlaceAnchor>> places; // UWB places by id
QMap<quint64, QList<quint64>> measurements;                     // device serials by id

// Returns false and leaves *anchors untouched for an unknown place or for a kit model other than
// the one under test, a null one included.
bool placeAnchors(KitModel* kits, quint64 id, QList<FilteredDevicesModel::PlaceAnchor>* anchors)
{
    if (kits != fakeKits() || !places.contains(id))
        return false;
    *anchors = places.value(id);
    return true;
}
// A null or different controller gives an empty list, and so does an unknown id, because value()
// returns a default for a missing key. The caller cannot tell the two cases apart.
QList<quint64> measurementDevices(MeasurementController* controller, quint64 id)
{
    return controller == fakeController() ? measurements.value(id) : QList<quint64>{};
}

// The editions' device type codes all start with "K"; a type letter of
// another family stands for a device of no edition of this program.
const QString kFaldrin = QStringLiteral("180227103500K6TG");
// All three strings share the first twelve characters and differ in the last four, so a row's
// outcome can depend on the type code alone.
const QString kOrvel = QStringLiteral("180227103500K2TE");
const QString kForeign = QStringLiteral("180227103500X6TG");

// Couples a device model with the records it lists; the views under test are built on the model.
// The defaults of add() describe a tag that the edition set by init() accepts.
struct Devices
{
    DevicesModel model;
    std::vector<std::unique_ptr<QueltoteDevice>> owned;
    QueltoteDevice* add(quint64 serial, bool online, const QString& firmware = kFaldrin,
                        int role = QueltoteDevice::ROLE_TAG)
    {
        auto* device = new QueltoteDevice();
        // Comes before the setters, so that none of them runs on an unmarked record.
        device->markAsCopy(); // the views read records; no file is needed
        device->setSerial(serial);
        device->setFirmware(firmware);
        device->setDeviceRole(quint8(role));
        device->setOnline(online);
        // Ownership is taken before the model learns of the record. The newest device is row 0 of
        // the source model.
        owned.emplace_back(device);
        model.prependItem(device);
        return device;
    }
};

int rows(FilteredDevicesModel& view)
{
    return view.rowCount();
}

} // namespace

class FilteredDevicesModelTest : public QObject
{
    Q_OBJECT

private slots:
    // The settings are written after freshSession(), so they land in the new session. They give
    // each test the same start, edition 2 with other device types hidden, and a test that needs
    // another edition overwrites them before building its view.
    void init()
    {
        freshSession();
        writeRawSetting("selectedApp", 2);
        writeRawSetting("ShowAllDeviceTypes", "false");
        kitsUnderTest.reset(new TestKitModel());
        places.clear();
        measurements.clear();
        FilteredDevicesModel::setPlaceAnchorsSource(&placeAnchors);
        FilteredDevicesModel::setMeasurementDevicesSource(&measurementDevices);
    }
    // The kit model goes before the kits it points to, and the sources are taken away first, so
    // nothing can ask them about a kit model that is gone.
    void cleanup()
    {
        FilteredDevicesModel::setPlaceAnchorsSource(nullptr);
        FilteredDevicesModel::setMeasurementDevicesSource(nullptr);
        kitsUnderTest.reset();
        kitsOwned.clear();
        Store::drop();
    }

    // Each row describes one device, the settings and one filter kind. Neighbouring rows mostly
    // differ in a single input, so a failing row points at the condition that broke. When adding a
    // row, change one input of an accepted one.
    void acceptance_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("showAll");
        QTest::addColumn<int>("filter");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("listed"); // the serial is in the view's filter list
        QTest::addColumn<bool>("inKit");  // some kit lists the serial
        QTest::addColumn<bool>("accepted");
        const int tag = QueltoteDevice::ROLE_TAG;
        const int anchor = QueltoteDevice::ROLE_ANCHOR;
        const int master = QueltoteDevice::ROLE_TIMEMASTER;
        using F = FilteredDevicesModel;
        // clang-format off
        QTest::newRow("online: online")              << 2 << "false" << int(F::SHOW_ONLINE) << true  << kFaldrin << tag << false << false << true;
        QTest::newRow("online: offline")             << 2 << "false" << int(F::SHOW_ONLINE) << false << kFaldrin << tag << false << false << false;
        QTest::newRow("online: other type")          << 2 << "false" << int(F::SHOW_ONLINE) << true  << kForeign   << tag << false << false << false;
        // Same device as the row above, accepted only because the setting lifts the type check.
        // The rows for firmware "0" and for edition NONE show the same pair.
        QTest::newRow("online: other type, all")     << 2 << "true"  << int(F::SHOW_ONLINE) << true  << kForeign   << tag << false << false << true;
        QTest::newRow("online: ORVEL edition")       << 0 << "false" << int(F::SHOW_ONLINE) << true  << kOrvel   << tag << false << false << true;
        QTest::newRow("online: firmware 0")          << 2 << "false" << int(F::SHOW_ONLINE) << true  << "0"      << tag << false << false << false;
        QTest::newRow("online: firmware 0, all")     << 2 << "true"  << int(F::SHOW_ONLINE) << true  << "0"      << tag << false << false << true;
        // The text ends before the four characters that tell the types apart, so the device
        // matches no edition.
        QTest::newRow("online: 12 characters")       << 2 << "false" << int(F::SHOW_ONLINE) << true  << "180227103500" << tag << false << false << false;
        // This edition accepts no device type by itself, not even one that edition 2 accepts.
        QTest::newRow("online: edition NONE")        << 4 << "false" << int(F::SHOW_ONLINE) << true  << kFaldrin << tag << false << false << false;
        QTest::newRow("online: edition NONE, all")   << 4 << "true"  << int(F::SHOW_ONLINE) << true  << kFaldrin << tag << false << false << true;
        // Being in the filter list and in a kit would each exclude the device from some other
        // view; the online view looks at neither.
        QTest::newRow("online: listed does not matter") << 2 << "false" << int(F::SHOW_ONLINE) << true << kFaldrin << tag << true << true << true;
        QTest::newRow("offline: offline")            << 2 << "false" << int(F::SHOW_OFFLINE) << false << kFaldrin << tag << false << false << true;
        QTest::newRow("offline: online")             << 2 << "false" << int(F::SHOW_OFFLINE) << true  << kFaldrin << tag << false << false << false;
        QTest::newRow("offline: firmware 0")         << 2 << "false" << int(F::SHOW_OFFLINE) << false << "0"      << tag << false << false << false;
        QTest::newRow("offline: firmware 0, all")    << 2 << "true"  << int(F::SHOW_OFFLINE) << false << "0"      << tag << false << false << true;
        QTest::newRow("offline: edition NONE")       << 4 << "false" << int(F::SHOW_OFFLINE) << false << kFaldrin << tag << false << false << false;
        // The role plays no part in the offline view.
        QTest::newRow("offline: offline anchor")     << 2 << "false" << int(F::SHOW_OFFLINE) << false << kFaldrin << anchor << false << false << true;
        QTest::newRow("unassigned: in no kit")       << 2 << "false" << int(F::SHOW_UNASSIGNED) << true  << kFaldrin << tag << false << false << true;
        // Differs from the row above only in the kit, so membership alone removes the device.
        QTest::newRow("unassigned: in a kit")        << 2 << "false" << int(F::SHOW_UNASSIGNED) << true  << kFaldrin << tag << false << true  << false;
        QTest::newRow("unassigned: offline")         << 2 << "false" << int(F::SHOW_UNASSIGNED) << false << kFaldrin << tag << false << false << false;
        QTest::newRow("unassigned: other type")      << 2 << "false" << int(F::SHOW_UNASSIGNED) << true  << kForeign   << tag << false << false << false;
        QTest::newRow("anchors: online anchor")      << 2 << "false" << int(F::SHOW_DECA_UNASSIGNED_ANCHORS) << true  << kFaldrin << anchor << false << false << true;
        // A time master counts as an anchor here, while the tag view below rejects it.
        QTest::newRow("anchors: online time master") << 2 << "false" << int(F::SHOW_DECA_UNASSIGNED_ANCHORS) << true  << kFaldrin << master << false << false << true;
        QTest::newRow("anchors: offline anchor")     << 2 << "false" << int(F::SHOW_DECA_UNASSIGNED_ANCHORS) << false << kFaldrin << anchor << false << false << false;
        QTest::newRow("anchors: tag")                << 2 << "false" << int(F::SHOW_DECA_UNASSIGNED_ANCHORS) << true  << kFaldrin << tag    << false << false << false;
        // The device meets each other condition of this view; its serial in the filter list is
        // what excludes it.
        QTest::newRow("anchors: anchor on the place") << 2 << "false" << int(F::SHOW_DECA_UNASSIGNED_ANCHORS) << true << kFaldrin << anchor << true << false << false;
        QTest::newRow("anchors: other type")         << 2 << "false" << int(F::SHOW_DECA_UNASSIGNED_ANCHORS) << true  << kForeign   << anchor << false << false << false;
        QTest::newRow("tags: online tag")            << 2 << "false" << int(F::SHOW_DECA_TAGS) << true  << kFaldrin << tag    << false << false << true;
        QTest::newRow("tags: offline tag")           << 2 << "false" << int(F::SHOW_DECA_TAGS) << false << kFaldrin << tag    << false << false << false;
        QTest::newRow("tags: offline anchor")        << 2 << "false" << int(F::SHOW_DECA_TAGS) << false << kFaldrin << anchor << false << false << false;
        QTest::newRow("tags: time master")           << 2 << "false" << int(F::SHOW_DECA_TAGS) << true  << kFaldrin << master << false << false << false;
        // Unlike the unassigned view, this one does not require the device to be online; the
        // filter list and the type decide.
        QTest::newRow("in kit: offline, not listed") << 3 << "false" << int(F::SHOW_UNASSIGNED_IN_KIT) << false << "180227103500K2TH" << tag << false << false << true;
        QTest::newRow("in kit: online, listed")      << 3 << "false" << int(F::SHOW_UNASSIGNED_IN_KIT) << true  << "180227103500K2TH" << tag << true  << false << false;
        QTest::newRow("in kit: other type")          << 3 << "false" << int(F::SHOW_UNASSIGNED_IN_KIT) << true  << kForeign << tag << false << false << false;
        // clang-format on
    }
    void acceptance()
    {
        QFETCH(int, edition);
        QFETCH(QString, showAll);
        QFETCH(int, filter);
        QFETCH(bool, online);
        QFETCH(QString, firmware);
        QFETCH(int, role);
        QFETCH(bool, listed);
        QFETCH(bool, inKit);
        QFETCH(bool, accepted);
        // Written before the view exists, because the settings are read when rows are filtered.
        writeRawSetting("selectedApp", edition);
        writeRawSetting("ShowAllDeviceTypes", showAll);
        Devices d;
        d.add(0xab, online, firmware, role);
        // Assigned before the view is built, so its first filter pass already sees the kit.
        if (inKit)
            assignToKit(0xab);
        FilteredDevicesModel view(&d.model, FilteredDevicesModel::DeviceFilter(filter), fakeController(), fakeKits());
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        if (listed) {
            places.insert(0x1, {{0xab, 1}});
            // A KOLM kit goes into the kit model that the unassigned view also asks, so it is
            // added just for the filter that reads it.
            if (filter == FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT)
                addKolmKit(0x2, 0xab, 0);
            measurements.insert(0x3, {0xab});
            if (filter == FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS)
                view.setDecaPlaceID("1");
            else if (filter == FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT)
                view.setKolmKitID("2");
            else
                view.setMeasurementID("3");
            // Checked before the rows, so that a rejected device is known to have been in the list
            // and an accepted one to be there in spite of it.
            QCOMPARE(view.devicesToFilter(), QList<quint64>{0xab});
        }
        // There is one device, so the view has one row or none. The serial is read only when row 0
        // exists.
        QCOMPARE(rows(view), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(view.index(0, 0).data(DevicesModel::DeviceSerialRole).toString(), QStringLiteral("ab"));
    }

    // Without kit model, measurement controller or sources: nothing is
    // assigned and no filter list is filled, and nothing is dereferenced.
    void missingKitModelAndControllerMeanNoKit()
    {
        Devices d;
        d.add(0xab, true, kFaldrin, QueltoteDevice::ROLE_ANCHOR);
        FilteredDevicesModel withKits(&d.model, FilteredDevicesModel::SHOW_UNASSIGNED, nullptr, fakeKits());
        QCOMPARE(rows(withKits), 1); // no kit lists it yet
        assignToKit(0xab);
        // The device is in a kit by now, but without a kit model there is nothing to ask, so it
        // counts as unassigned.
        FilteredDevicesModel unassigned(&d.model, FilteredDevicesModel::SHOW_UNASSIGNED, nullptr, nullptr);
        QCOMPARE(rows(unassigned), 1); // no kit model: in no kit
        // Makes the earlier view ask the kit model again; the assignment made after its
        // construction now removes the row.
        withKits.updateFilter();
        QCOMPARE(rows(withKits), 0);

        LogCapture capture;
        FilteredDevicesModel anchors(&d.model, FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS, nullptr, nullptr);
        // Without a kit model no place can be found, so the list is cleared and that is logged.
        // The measurement call logs its 0 devices, and with an empty list the online anchor stays.
        anchors.setDecaPlaceID("1");
        QCOMPARE(capture.count("cleared devices to filter"), 1);
        anchors.setKolmKitID("2");
        anchors.setMeasurementID("3");
        QCOMPARE(capture.count("measurementID: 3 has 0 devices"), 1);
        QVERIFY(anchors.devicesToFilter().isEmpty());
        QCOMPARE(rows(anchors), 1);
    }

    void anchorViewBeforeAndAfterAPlace()
    {
        Devices d;
        d.add(0xab, true, kFaldrin, QueltoteDevice::ROLE_ANCHOR);
        d.add(0xcd, true, kFaldrin, QueltoteDevice::ROLE_TIMEMASTER);
        d.add(0xef, true, kFaldrin, QueltoteDevice::ROLE_ANCHOR);
        d.add(0x12, true, kFaldrin, QueltoteDevice::ROLE_TAG);
        // Anchor serials with their positions: 0xab at 1 and 0xcd at 7. Of the three anchors in
        // the view only 0xef is left once this place is set, and the tag 0x12 was out from the
        // start.
        places.insert(0x5eed, {{0xab, 1}, {0xcd, 7}});
        FilteredDevicesModel view(&d.model, FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS, nullptr, fakeKits());
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(rows(view), 3);

        LogCapture capture;
        // Spy and capture start after the view is built, so the single announcement and the single
        // filter pass counted below both belong to this one setDecaPlaceID() call.
        QSignalSpy count(&view, &FilteredDevicesModel::modelCountChanged);
        view.setDecaPlaceID("5eed");
        QCOMPARE(view.devicesToFilter(), (QList<quint64>{0xab, 0xcd}));
        QCOMPARE(rows(view), 1);
        QCOMPARE(view.index(0, 0).data(DevicesModel::DeviceSerialRole).toString(), QStringLiteral("ef"));
        QVERIFY(capture.contains("Anchor with position 1 found."));
        QVERIFY(capture.contains("Anchor with position 7 found."));
        QCOMPARE(capture.count("placeID: 5eed has 2 assigned anchors"), 1);
        QCOMPARE(capture.count("updating device filter"), 1);
        QCOMPARE(count.count(), 1);

        // An unknown place (or a kit model without places) clears the list.
        view.setDecaPlaceID("999");
        QCOMPARE(capture.count("cleared devices to filter"), 1);
        QVERIFY(view.devicesToFilter().isEmpty());
        QCOMPARE(rows(view), 3);
        view.setDecaPlaceID("5eed");
        // The same place is now asked for without a source. The list filled just before must be
        // emptied, not kept, so all three anchors come back.
        FilteredDevicesModel::setPlaceAnchorsSource(nullptr);
        view.setDecaPlaceID("5eed");
        QCOMPARE(capture.count("cleared devices to filter"), 2);
        QCOMPARE(rows(view), 3);
    }

    void kolmUnassignedViewBeforeAndAfterAKit()
    {
        // Edition 3 accepts the K2TH devices used here; under the edition set by init() the type
        // check would interfere.
        writeRawSetting("selectedApp", 3);
        const QString kolm = QStringLiteral("180227103500K2TH");
        Devices d;
        d.add(0xab, true, kolm);
        d.add(0xcd, false, kolm);
        d.add(0xef, true, kolm);
        // Must stay the first kit created, since its id is taken from the number of kits and is
        // used as "100" further down.
        assignToKit(0xef); // a kit of another class, id 100
        addKolmKit(0x42, 0xab, 0xcd);
        addKolmKit(0x43, 0, 0xef);
        FilteredDevicesModel view(&d.model, FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT, nullptr, fakeKits());
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // All three show although 0xef is in a kit: this view does not ask for kit membership but
        // looks only at its filter list, which is still empty.
        QCOMPARE(rows(view), 3); // online or not
        view.setKolmKitID("42");
        QCOMPARE(view.devicesToFilter(), (QList<quint64>{0xab, 0xcd}));
        QCOMPARE(rows(view), 1);
        view.setKolmKitID("43");
        QCOMPARE(view.devicesToFilter(), QList<quint64>{0xef}); // a left serial 0 is left out
        QCOMPARE(rows(view), 2);

        // No such kit: the list is emptied, the rows are not filtered again.
        LogCapture capture;
        QSignalSpy count(&view, &FilteredDevicesModel::modelCountChanged);
        // The two steps come apart here: the list is emptied at once, but the rows still follow
        // kit 43, which hid 0xef, with no announcement and no log line. They stay at 2 until
        // updateFilter() applies the empty list and brings 0xef back.
        view.setKolmKitID("77");
        QVERIFY(view.devicesToFilter().isEmpty());
        QCOMPARE(rows(view), 2);
        QCOMPARE(count.count(), 0);
        QCOMPARE(capture.count("updating device filter"), 0);
        view.setKolmKitID("100"); // not a KOLM kit
        QVERIFY(view.devicesToFilter().isEmpty());
        view.setKolmKitID("not hex");
        QCOMPARE(rows(view), 2);
        view.updateFilter();
        QCOMPARE(rows(view), 3);
        QCOMPARE(count.count(), 1);
        // Text that is not hexadecimal names kit id 0.
        addKolmKit(0, 0xcd, 0);
        // The same text found nothing above because no kit had id 0. A failed conversion yields 0,
        // so the kit just added is now found and fills the list.
        view.setKolmKitID("not hex");
        QCOMPARE(view.devicesToFilter(), QList<quint64>{0xcd});
    }

    void measurementFilterList()
    {
        Devices d;
        d.add(0xab, true);
        // 0xcd is not in the device model, yet it is expected in the list: the serials are taken
        // over as the source gives them.
        measurements.insert(0xbeef, {0xab, 0xcd});
        FilteredDevicesModel with(&d.model, FilteredDevicesModel::SHOW_ONLINE, fakeController(), nullptr);
        FilteredDevicesModel without(&d.model, FilteredDevicesModel::SHOW_ONLINE, nullptr, nullptr);
        LogCapture capture;
        with.setMeasurementID("beef");
        QCOMPARE(with.devicesToFilter(), (QList<quint64>{0xab, 0xcd}));
        QCOMPARE(capture.count("measurementID: beef has 2 devices"), 1);
        with.setMeasurementID("dead");
        QVERIFY(with.devicesToFilter().isEmpty());
        QCOMPARE(capture.count("measurementID: dead has 0 devices"), 1);
        // The measurement exists, but the source does not know a null controller, so the list
        // stays empty.
        without.setMeasurementID("beef");
        QVERIFY(without.devicesToFilter().isEmpty());
        QCOMPARE(capture.count("measurementID: beef has 0 devices"), 1);
        // The default argument is empty text, which is why the expected line has two spaces after
        // the colon.
        with.setMeasurementID();
        QCOMPARE(capture.count("measurementID:  has 0 devices"), 1);
        // One pass for each of the four calls, those with no devices included. An unknown KOLM
        // kit, by contrast, starts no pass.
        QCOMPARE(capture.count("updating device filter"), 4);
        // The filter list does not matter to the online view.
        QCOMPARE(rows(with), 1);
    }

    // Count is announced when the list's row count changes and by
    // updateFilter, not when a row moves in or out through a changed value.
    void countAnnouncements()
    {
        Devices d;
        QueltoteDevice* device = d.add(0xab, false);
        FilteredDevicesModel view(&d.model, FilteredDevicesModel::SHOW_ONLINE, nullptr, nullptr);
        QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy count(&view, &FilteredDevicesModel::modelCountChanged);
        QCOMPARE(view.property("Count").toInt(), 0);

        // The row moves into the view, so the count goes from 0 to 1 without a signal. Code that
        // relies on modelCountChanged alone would still show 0.
        device->setOnline(true); // dynamic filtering
        QCOMPARE(view.getModelCount(), 1);
        QCOMPARE(count.count(), 0);

        // A new row in the source model brings the first announcement, and by then the count also
        // includes the row that came in silently.
        d.add(0xcd, true);
        QCOMPARE(count.count(), 1);
        QCOMPARE(view.getModelCount(), 2);

        LogCapture capture;
        // Announces even though the count stays at 2, so a receiver must not take the signal as
        // proof of a change.
        view.updateFilter();
        QCOMPARE(capture.count("updating device filter"), 1);
        QCOMPARE(count.count(), 2);

        // Emptying the list of two devices adds a single announcement, not one for each row.
        d.model.clear();
        QCOMPARE(count.count(), 3);
        QCOMPARE(view.getModelCount(), 0);
    }

    // "ShowAllDeviceTypes" is read at each row, so a change shows at the next filter pass.
    void settingIsReadAtEveryPass()
    {
        Devices d;
        d.add(0xab, true, kForeign);
        FilteredDevicesModel view(&d.model, FilteredDevicesModel::SHOW_ONLINE, nullptr, nullptr);
        QCOMPARE(rows(view), 0);
        writeRawSetting("ShowAllDeviceTypes", "true");
        // Writing the setting is followed by an explicit pass, since the rows are judged anew only
        // then. Switching it back works the same way, so the view holds no copy from its
        // construction.
        view.updateFilter();
        QCOMPARE(rows(view), 1);
        writeRawSetting("ShowAllDeviceTypes", "false");
        view.updateFilter();
        QCOMPARE(rows(view), 0);
    }
};

QUELTO_TEST_CLASS(FilteredDevicesModelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FilteredDevicesModel.moc"
