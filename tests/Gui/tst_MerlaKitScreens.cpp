// The MERLA kit pages on the real application with two simulated devices:
// the kit rows' role blocks, the kit configuration with the device and belt
// choice and the colours the devices get, cancelling a new kit, the kit
// archive, the belt scan and the person details of a kit in a measurement.
#include "support/TryTimeouts.h"
#include "Controller/ProcessorController.h"
#include "Datalayer/HrBeltModel.h"
#include "QueltoHelper.h"
#include "support/DeviceDataBuilder.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "MerlaScreens.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The device colours checked here are close to the page colours but not equal: "dodgerblue" is
// 1E90FF and "orange" is FFA500, while the devices get 1F8FFF and FFA600. Comparisons are exact,
// so the two sets cannot be swapped.
constexpr quint32 kHipColour = 0x1F8FFF;
constexpr quint32 kBackpackColour = 0xFFA600;
constexpr quint32 kWhite = 0xFFFFFF;

} // namespace

// Qt Test runs the private slots one after the other on a single running application, so the tests
// share kits, pages, popups and devices. Each test builds what it needs, and cleanup() brings the
// window back to the kits page without kits before the next test or data row. Slots ending in
// _data feed the slot of the same name, and the plain private functions at the end are helpers,
// not tests.
class MerlaKitScreensTest : public QObject
{
    Q_OBJECT

    MerlaScreens screens;
    // Borrowed from screens.rig, which keeps ownership. It stays null when screens.start() fails,
    // because initTestCase() returns before the assignment.
    ScreenRig* rig = nullptr;

    QQuickItem* item(const QString& name) const { return rig->findItem(name); }
    // Popups in Qt Quick Controls are plain QObjects and not items, so they need this lookup
    // instead of item().
    QObject* object(const QString& name) const { return merlaObject(rig->window()->contentItem(), name); }
    // Searches from the parent of the popup's content item, so parts beside the content, not only
    // those within it, can be found. Returns null when the popup does not exist or has no content
    // item.
    QQuickItem* inPopup(const QString& popup, const QString& name) const
    {
        QObject* dialog = object(popup);
        auto* content = dialog ? dialog->property("contentItem").value<QQuickItem*>() : nullptr;
        return content ? merlaChild(content->parentItem(), name) : nullptr;
    }
    // The dialog exposes its buttons as properties, so they are read by property name
    // ("positiveButton", "negativeButton") and not searched by object name. Null when the dialog
    // or the property is missing.
    QQuickItem* button(const QString& popup, const char* which) const
    {
        QObject* dialog = object(popup);
        return dialog ? dialog->property(which).value<QQuickItem*>() : nullptr;
    }
    // True once the popup is fully open; "visible" is already true during the opening transition
    // and still true during the closing one. The tests therefore wait for opened() before they
    // click inside a popup, and for "visible" to turn false when it must be gone.
    bool opened(const QString& popup) const
    {
        QObject* dialog = object(popup);
        return dialog && dialog->property("opened").toBool();
    }
    // A kit row of the measurement screen when one is shown, else of the
    // kits page (both lists stay in the window).
    QQuickItem* kitRow(const QString& name) const
    {
        // With a details screen open there is no fallback to the kits page: null then means that
        // this measurement shows no such row, which is what openMeasurementWithKit() waits on.
        if (QQuickItem* screen = screens.details())
            return merlaChild(screen, "kitRow_" + name);
        return merlaChild(item("merlaKitsPage"), "kitRow_" + name);
    }
    // A value that is not set comes back as an empty string, so the tests compare with QString()
    // to check that a role is unassigned.
    QString attribute(const QString& kitId, int role) const
    {
        return screens.kits()->getDataByID(kitId, role).toString();
    }
    // The kit configuration's role row: its name text and its button.
    QQuickItem* roleRow(const QString& role) const { return inPopup("kitConfiguration", "roleRow_" + role); }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        // A failed start may leave no rig at all, so the failure text is read only when there is
        // one.
        QVERIFY2(screens.start(), qPrintable(screens.rig ? screens.rig->failure() : QString()));
        rig = screens.rig.get();
        QVERIFY(screens.showPage(1, "merlaKitsPage"));
    }

    // Runs after each test and each data row, also after a failed one, so it must cope with a
    // details screen or popup left open. Details and popups are closed before the kits they may
    // show are removed. The screen problems are checked last, so that those raised while closing
    // and removing count as well. A failing check returns at once and skips the steps after it.
    void cleanup()
    {
        if (rig == nullptr || rig->window() == nullptr)
            return;
        QVERIFY(screens.closeDetails());
        screens.closePopups();
        screens.removeAllKits();
        QVERIFY(screens.showPage(1, "merlaKitsPage"));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        screens.finish();
        drainStorageThreads();
    }

    // Each row shows the hip, backpack and belt blocks in the roles'
    // colours, grey where nothing is assigned; the empty list explains.
    void kitRowsShowTheRoleBlocks()
    {
        // Holds only while no kit exists, so it has to come before the two kits are made and
        // relies on cleanup() having removed those of earlier tests.
        QTRY_VERIFY(rig->shownTexts().contains("No Kits defined"));
        screens.makeKit("Kit A", "A0B1C2D3E4F5", "Belt 7");
        // Only the hip serial is given; the empty strings leave the backpack and the belt
        // unassigned, which gives the grey blocks checked below.
        screens.kits()->createKit("Kit B", hexText(kMerlaHip), QString(), QString(), QString(), QString());
        QTRY_VERIFY(kitRow("Kit A") && kitRow("Kit B"));
        QQuickItem* full = kitRow("Kit A");
        QQuickItem* partial = kitRow("Kit B");
        // Hip and backpack blocks keep their colour on a nested "roleIcon", while the belt's icon
        // is a direct part of the row and is read without this helper.
        auto colourOf = [](QQuickItem* block) {
            return merlaChild(block, "roleIcon")->property("color").value<QColor>();
        };
        QCOMPARE(colourOf(merlaChild(full, "hipBlock")), QColor("dodgerblue"));
        QCOMPARE(colourOf(merlaChild(full, "backpackBlock")), QColor("orange"));
        QCOMPARE(merlaChild(full, "beltIcon")->property("color").value<QColor>(), QColor("red"));
        QCOMPARE(merlaChild(full, "beltName")->property("text").toString(), QStringLiteral("Belt 7"));
        QCOMPARE(colourOf(merlaChild(partial, "hipBlock")), QColor("dodgerblue"));
        QCOMPARE(colourOf(merlaChild(partial, "backpackBlock")), QColor("grey"));
        QCOMPARE(merlaChild(partial, "beltIcon")->property("color").value<QColor>(), QColor("grey"));
        // Online devices show the link and the battery.
        QTRY_COMPARE(merlaChild(merlaChild(full, "hipBlock"), "linkIcon")->property("name").toString(),
                     QStringLiteral("device/usb"));
        QVERIFY(merlaChild(merlaChild(full, "hipBlock"), "batteryIcon")->isVisible());
        // The kits page edits; no measurement actions there.
        QVERIFY(merlaChild(full, "configureKitButton")->isVisible());
        QVERIFY(merlaChild(full, "deleteKitButton")->isVisible());
        QVERIFY(!merlaChild(full, "soldierDetailsButton")->isVisible());
        const QImage shot = rig->screenshot("kits_page");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        for (const char* t : {"Import Kits", "Export Kits", "Kit A", "Kit B", "Belt 7"})
            QVERIFY2(rig->shownTexts().contains(t), t);
    }

    // Cancelling the configuration of a new kit whose label was never typed
    // removes it; with a label typed the kit stays.
    void cancellingNewKitKeepsItOnlyWithLabel_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("no label") << QString();
        QTest::newRow("label typed") << QStringLiteral("Kit C");
    }

    void cancellingNewKitKeepsItOnlyWithLabel()
    {
        QFETCH(QString, label);
        // The kit is created when the button is clicked, not when the dialog is confirmed.
        // Starting from 0 kits, the count is 1 while the dialog is open; after cancelling it is 0
        // without a label and 1 with "Kit C".
        const int before = screens.kits()->rowCount();
        QVERIFY(rig->click(item("newKitButton")));
        QTRY_VERIFY(opened("kitConfiguration"));
        QCOMPARE(screens.kits()->rowCount(), before + 1);
        // A new kit has no label yet, and the dialog cannot be confirmed until one is typed.
        QVERIFY(!button("kitConfiguration", "positiveButton")->isEnabled());
        if (!label.isEmpty()) {
            QVERIFY(rig->type(inPopup("kitConfiguration", "kitLabelField"), label));
            QVERIFY(button("kitConfiguration", "positiveButton")->isEnabled());
        }
        rig->screenshot("kit_configuration");
        for (const char* t : {"Kit Configuration", "Kit Label", "Hip Sensor", "Backpack Sensor", "Heartrate Belt"})
            QVERIFY2(rig->shownTexts().contains(t), t);
        QVERIFY(rig->click(button("kitConfiguration", "negativeButton")));
        QTRY_VERIFY(!object("kitConfiguration")->property("visible").toBool());
        QTRY_COMPARE(screens.kits()->rowCount(), label.isEmpty() ? before : before + 1);
        // Finding the row by its label shows that the typed text reached the kit although the
        // dialog was left through the negative button.
        if (!label.isEmpty())
            QTRY_VERIFY(kitRow(label));
    }

    // Choosing a device makes it white while chosen and gives it its role's
    // colour once stored; releasing it makes it white again.
    void choosingAndReleasingDevicesSetsTheirColours_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("device");
        // Qt Test requires the type of each row value to match its column and the QFETCH exactly,
        // hence the int() around the model roles and the quint32 colour constants.
        QTest::addColumn<int>("modelRole");
        QTest::addColumn<quint32>("colour");
        // clang-format off
        QTest::newRow("hip")      << "hip"      << 0 << int(MerlaKitModel::HipDeviceRole)      << kHipColour;
        QTest::newRow("backpack") << "backpack" << 1 << int(MerlaKitModel::BackpackDeviceRole) << kBackpackColour;
        // clang-format on
    }

    // Follows one device through the whole cycle: unassigned, picked in the list (white),
    // confirmed (role colour, serial in the model), released (white, serial gone). Each step is
    // checked on the simulated device and also in the kit model or the dialog.
    void choosingAndReleasingDevicesSetsTheirColours()
    {
        QFETCH(QString, role);
        QFETCH(int, device);
        QFETCH(int, modelRole);
        QFETCH(quint32, colour);
        // All device and belt values are left empty, so both simulated devices remain unassigned
        // for the selection list.
        const QString kitId =
            hexText(screens.kits()->createKit("Kit D", QString(), QString(), QString(), QString(), QString()));
        QTRY_VERIFY(kitRow("Kit D"));
        QVERIFY(rig->click(merlaChild(kitRow("Kit D"), "configureKitButton")));
        QTRY_VERIFY(opened("kitConfiguration"));
        QCOMPARE(merlaChild(roleRow(role), "roleName")->property("text").toString(), QStringLiteral("(not assigned)"));
        QQuickItem* select = merlaChild(roleRow(role), "roleButton");
        QCOMPARE(select->property("text").toString(), QStringLiteral("Select"));
        QVERIFY(rig->click(select));
        QTRY_VERIFY(opened("deviceSelection"));
        // The configuration is hidden while the selection is open and comes back after the choice.
        QVERIFY(!object("kitConfiguration")->property("visible").toBool());
        // The index and the serial must name the same simulated device: 0 is the hip device, 1 the
        // backpack device.
        const QString serial = hexText(device == 0 ? kMerlaHip : kMerlaBackpack);
        QTRY_VERIFY(inPopup("deviceSelection", "unassignedDevice_" + serial));
        // Counts both simulated devices, so a kit left over from another test that still holds one
        // of them would break this text.
        QVERIFY(rig->shownTexts().contains("2 unassigned Devices"));
        QVERIFY(rig->click(inPopup("deviceSelection", "unassignedDevice_" + serial)));
        // White comes from picking the entry alone, before the choice is confirmed.
        QTRY_COMPARE(rig->device(device)->colour, kWhite);
        const QImage shot = rig->screenshot("device_selection");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        QVERIFY(rig->shownTexts().contains("Device selection"));
        QVERIFY(rig->shownTexts().contains("Identify all"));
        QVERIFY(rig->click(button("deviceSelection", "positiveButton")));
        QTRY_COMPARE(rig->device(device)->colour, colour);
        // Compared without waiting: by the time the device has its role colour, the serial must
        // already be stored in the kit.
        QCOMPARE(attribute(kitId, modelRole), serial);
        // The configuration comes back with the device and "Release".
        QTRY_VERIFY(opened("kitConfiguration"));
        QTRY_COMPARE(merlaChild(roleRow(role), "roleName")->property("text").toString(), serial);
        QCOMPARE(merlaChild(roleRow(role), "roleButton")->property("text").toString(), QStringLiteral("Release"));
        rig->screenshot("configuration_assigned");
        // The row is looked up again instead of using "select" from before the dialog was hidden.
        // The same button now releases, and does so directly, without another popup.
        QVERIFY(rig->click(merlaChild(roleRow(role), "roleButton")));
        QTRY_COMPARE(rig->device(device)->colour, kWhite);
        QCOMPARE(attribute(kitId, modelRole), QString());
        QCOMPARE(merlaChild(roleRow(role), "roleName")->property("text").toString(), QStringLiteral("(not assigned)"));
    }

    // Releasing a belt clears its address, name and type together.
    void releasingBeltClearsAddressNameAndType()
    {
        // Puts the belt straight into the model, so no scan is needed. The address comes first,
        // the type second and the name last, as the checks on the kit below show.
        rig->application()->getHrBeltModel()->HeartBeltFound("A0B1C2D3E4F9", "t3", "-61", "Belt 9");
        const QString kitId =
            hexText(screens.kits()->createKit("Kit E", QString(), QString(), QString(), QString(), QString()));
        QTRY_VERIFY(kitRow("Kit E"));
        QVERIFY(rig->click(merlaChild(kitRow("Kit E"), "configureKitButton")));
        QTRY_VERIFY(opened("kitConfiguration"));
        QVERIFY(rig->click(merlaChild(roleRow("belt"), "roleButton")));
        QTRY_VERIFY(opened("beltSelection"));
        QTRY_VERIFY(inPopup("beltSelection", "unassignedBelt_Belt 9"));
        // The entry is found by the belt's name, while the kit must receive its address and type
        // as well.
        QVERIFY(rig->click(inPopup("beltSelection", "unassignedBelt_Belt 9")));
        const QImage shot = rig->screenshot("belt_selection");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        QVERIFY(rig->shownTexts().contains("Heartrate Belt selection"));
        // The filter matches a piece of the log line literally, including the missing space
        // between "Belt 9" and "T:". Exactly one match means that one click logs one selection.
        QVERIFY(rig->logLines().filter("selected device: A: A0B1C2D3E4F9 N: Belt 9T: t3").size() == 1);
        QVERIFY(rig->click(button("beltSelection", "positiveButton")));
        // Only the address is waited for. Name and type are compared at once, so the test fails if
        // they are stored later than the address.
        QTRY_COMPARE(attribute(kitId, MerlaKitModel::HrAddressRole), QStringLiteral("A0B1C2D3E4F9"));
        QCOMPARE(attribute(kitId, MerlaKitModel::HrNameRole), QStringLiteral("Belt 9"));
        QCOMPARE(attribute(kitId, MerlaKitModel::HrTypeRole), QStringLiteral("t3"));
        QTRY_VERIFY(opened("kitConfiguration"));
        QTRY_COMPARE(merlaChild(roleRow("belt"), "roleName")->property("text").toString(), QStringLiteral("Belt 9"));
        QVERIFY(rig->click(merlaChild(roleRow("belt"), "roleButton")));
        // The same pattern as for storing: once the address is empty, name and type must be empty
        // already.
        QTRY_COMPARE(attribute(kitId, MerlaKitModel::HrAddressRole), QString());
        QCOMPARE(attribute(kitId, MerlaKitModel::HrNameRole), QString());
        QCOMPARE(attribute(kitId, MerlaKitModel::HrTypeRole), QString());
        QCOMPARE(merlaChild(roleRow("belt"), "roleName")->property("text").toString(),
                 QStringLiteral("(not assigned)"));
    }

    // The kit archive: exported into a folder, imported back.
    void kitArchiveExportAndImport()
    {
        screens.makeKit("Kit F");
        QTRY_VERIFY(kitRow("Kit F"));
        // The folder and the archive in it are deleted when this object goes out of scope, so it
        // must live until the import has finished.
        QTemporaryDir folder;
        QQuickItem* page = item("merlaKitsPage");
        const QUrl folderUrl = QUrl::fromLocalFile(folder.path());
        // Calls the page's function directly and so needs no file dialog. Functions written in QML
        // take their arguments as QVariant, which is why the URL is wrapped. The result of the
        // call is not checked; a failed call shows in the wait that follows.
        QMetaObject::invokeMethod(page, "exportTo", Q_ARG(QVariant, folderUrl));
        // The message is awaited before the folder is listed, because the archive is expected to
        // be complete only then.
        QTRY_VERIFY(rig->shownTexts().contains("Kits exported to: " + folderUrl.toString()));
        const QStringList archives = QDir(folder.path()).entryList({"KitsExport_*.zip"}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        // Without removing the kits first, the row found after the import could be the old one and
        // would prove nothing.
        screens.removeAllKits();
        QTRY_VERIFY(kitRow("Kit F") == nullptr);
        const QUrl archiveUrl = QUrl::fromLocalFile(folder.filePath(archives.first()));
        QMetaObject::invokeMethod(page, "importFrom", Q_ARG(QVariant, archiveUrl));
        QTRY_VERIFY(kitRow("Kit F"));
        QTRY_VERIFY(rig->shownTexts().contains("Kits imported from file: " + archiveUrl.toString()));
    }

    // "Scan" makes the online devices search; a belt one of them reports
    // appears in the list. The dialog's bar runs for 20000 ms.
    void beltScanShowsWhatTheDevicesFind()
    {
        QVERIFY(screens.showPage(2, "heartRateBeltsPage"));
        QQuickItem* page = item("heartRateBeltsPage");
        QCOMPARE(page->property("scanTime").toInt(), 20000);
        // Only the increase counts, as the device may have received this command before the click.
        const int scansBefore = rig->device(0)->count("<StartBtleScan>");
        QVERIFY(rig->click(item("scanButton")));
        QTRY_VERIFY(opened("scanDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(rig->device(0)->count("<StartBtleScan>") > scansBefore, 10000);
        QTRY_VERIFY(inPopup("scanDialog", "scanBar")->property("value").toDouble() > 0);
        rig->screenshot("belt_scan");
        QVERIFY(rig->shownTexts().contains("Scanning for heartrate belts. Please wait..."));
        rig->device(0)->push(btleScanFrame(9, btleScanLine("B0B1C2D3E4F5", "t3", -64, "Belt 12")));
        // The row is awaited on the page itself while the scan dialog is still open: a belt is
        // listed as soon as a device reports it, not at the end of the scan.
        QTRY_VERIFY_WITH_TIMEOUT(item("beltRow_Belt 12") != nullptr, 10000);
        // The dialog has to go before the page beneath it is photographed and clicked.
        screens.closePopups();
        const QImage shot = rig->screenshot("belts_page");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        QVERIFY(rig->shownTexts().contains("Belt 12"));
        // Deleting asks first.
        QVERIFY(rig->click(item("deleteBelt_Belt 12")));
        QTRY_VERIFY(opened("deleteBeltDialog"));
        QVERIFY(rig->shownTexts().contains("Are you sure to delete the following HR belt?"));
        QVERIFY(rig->click(button("deleteBeltDialog", "positiveButton")));
        // Besides checking the deletion, this takes the belt out again; cleanup() removes kits,
        // not belts.
        QTRY_VERIFY(item("beltRow_Belt 12") == nullptr);
    }

    // The person values take only their ranges.
    void soldierDetailsRanges_data()
    {
        // The rows sit at the edges of the ranges. Age has both ends: 9 is refused, 10 and 120 are
        // accepted, 121 is refused. A resting rate of 0 is a valid value and not treated as
        // missing input.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        // clang-format off
        QTest::newRow("age 9")       << "getAge"       << "9"   << false;
        QTest::newRow("age 10")      << "getAge"       << "10"  << true;
        QTest::newRow("age 120")     << "getAge"       << "120" << true;
        QTest::newRow("age 121")     << "getAge"       << "121" << false;
        QTest::newRow("weight 9")    << "getWeight"    << "9"   << false;
        QTest::newRow("weight 200")  << "getWeight"    << "200" << true;
        QTest::newRow("weight 201")  << "getWeight"    << "201" << false;
        QTest::newRow("size 99")     << "getHeight"    << "99"  << false;
        QTest::newRow("size 100")    << "getHeight"    << "100" << true;
        QTest::newRow("size 251")    << "getHeight"    << "251" << false;
        QTest::newRow("resting 0")   << "getRestingHR" << "0"   << true;
        QTest::newRow("resting 251") << "getRestingHR" << "251" << false;
        QTest::newRow("maximum 250") << "getMaxHR"     << "250" << true;
        QTest::newRow("maximum 251") << "getMaxHR"     << "251" << false;
        // clang-format on
    }

    // Types one value and reads the verdict from the "Ok" button, without clicking it, so nothing
    // is stored. cleanup() closes the dialog.
    void soldierDetailsRanges()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        const QString kitId = openSoldierDetails(MerlaKit::STATE_PROCESSED);
        QVERIFY(!kitId.isEmpty());
        QQuickItem* input = merlaChild(inPopup("soldierDetails", "field_" + field), "valueField");
        QVERIFY(input);
        QVERIFY(rig->type(input, value));
        // The source switches to "user value" for refused values too; the range affects only the
        // button.
        QCOMPARE(merlaChild(inPopup("soldierDetails", "field_" + field), "sourceText")->property("text").toString(),
                 QStringLiteral("user value"));
        QCOMPARE(button("soldierDetails", "positiveButton")->isEnabled(), accepted);
    }

    // "Ok" without input and with the gender unchanged leaves the kit
    // processed; a typed weight is stored and the kit is processed again.
    void soldierOkReprocessesOnlyWhatChanged()
    {
        const QString kitId = openSoldierDetails(MerlaKit::STATE_PROCESSED);
        QVERIFY(!kitId.isEmpty());
        // The property holds a QObject pointer in a QVariant. The cast gives null if it is empty
        // or of another type, which the next check catches.
        Measurement* m =
            qobject_cast<Measurement*>(qvariant_cast<QObject*>(screens.details()->property("activeMeasurement")));
        QVERIFY(m);
        // The state and weight are checked on the kit held by the measurement, fetched by its
        // numeric id, and not through the kits model that attribute() reads.
        Kit* copy = m->getKit(Helper::quint64FromHexString(kitId));
        QVERIFY(copy);
        // Processed now by the current processor (the loading sent the kit
        // without uploaded data back).
        copy->setIsProcessed(ProcessorController::KMerlaProcessor);
        copy->setKitState(MerlaKit::ATTR_KIT_STATE, MerlaKit::STATE_PROCESSED);
        const QImage shot = rig->screenshot("soldier_details");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        for (const char* t : {"Soldier Details", "Gender", "Male", "Female", "Age", "Weight", "Size",
                              "Resting Heart Rate", "Maximum Heart Rate"})
            QVERIFY2(rig->shownTexts().contains(t), t);
        QVERIFY(rig->click(button("soldierDetails", "positiveButton")));
        QTRY_VERIFY(!object("soldierDetails")->property("visible").toBool());
        // The dialog has already closed here, so a state changed by "Ok" would show; it must still
        // be STATE_PROCESSED.
        QCOMPARE(copy->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), int(MerlaKit::STATE_PROCESSED));

        QVERIFY(rig->click(merlaChild(kitRow("Kit G"), "soldierDetailsButton")));
        QTRY_VERIFY(opened("soldierDetails"));
        // The weight in use shows as the placeholder with its source.
        QVERIFY(!merlaChild(inPopup("soldierDetails", "field_getWeight"), "sourceText")
                     ->property("text")
                     .toString()
                     .isEmpty());
        // Typing 80, which lies within the accepted range, is the only change, so the new state
        // below can come only from the weight.
        QVERIFY(rig->type(merlaChild(inPopup("soldierDetails", "field_getWeight"), "valueField"), "80"));
        QVERIFY(rig->click(button("soldierDetails", "positiveButton")));
        // Processing again shows as the state going back from STATE_PROCESSED to STATE_UPLOADED.
        QTRY_COMPARE(copy->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(), int(MerlaKit::STATE_UPLOADED));
        QCOMPARE(copy->getKitAttribute(MerlaKit::ATTR_WEIGHT).toString(), QStringLiteral("80"));
    }

    // A kit past STATE_CONFIGURED cannot be removed from its measurement.
    void kitPastConfiguredCannotBeRemoved_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("removable");
        QTest::newRow("configured") << int(MerlaKit::STATE_CONFIGURED) << true;
        QTest::newRow("running") << int(MerlaKit::STATE_RUNNING) << false;
    }

    void kitPastConfiguredCannotBeRemoved()
    {
        QFETCH(int, state);
        QFETCH(bool, removable);
        QVERIFY(!openMeasurementWithKit(state).isEmpty());
        // The button is hidden, not just disabled, when the kit may not be removed.
        QCOMPARE(merlaChild(kitRow("Kit G"), "deleteKitButton")->isVisible(), removable);
        // The person details are offered in both states, unlike on the kits page, where this
        // button is hidden.
        QVERIFY(merlaChild(kitRow("Kit G"), "soldierDetailsButton")->isVisible());
    }

private:
    // Makes "Kit G", puts it in a measurement in the given state and opens that measurement.
    // Returns the kit's id as hex text, or an empty string when a step fails: QVERIFY returns
    // without a value and cannot be used in a function returning QString, so the caller has to
    // check the result.
    QString openMeasurementWithKit(int state)
    {
        if (!screens.showPage(0, "merlaMeasurementsPage"))
            return QString();
        const QString kitId = screens.makeKit("Kit G");
        // Read once, so that both times relate to the same moment: the measurement began 7200 s
        // ago and ended 60 s ago, which makes it 7140 s long and already over.
        const QDateTime now = QDateTime::currentDateTime();
        Measurement* m = screens.addMeasurement("Persons", now.addSecs(-7200), now.addSecs(-60), kitId, state);
        if (!screens.openDetails(m))
            return QString();
        // Opening the screen does not mean that its rows exist yet. The callers use the row right
        // away, so it is awaited here for up to 5 s.
        if (!QTest::qWaitFor([this] { return kitRow("Kit G") != nullptr; }, 5000))
            return QString();
        return kitId;
    }

    // Continues from openMeasurementWithKit() by clicking the row's person button, and reports
    // failure in the same way. On success the dialog is fully open, so callers can type into it at
    // once.
    QString openSoldierDetails(int state)
    {
        const QString kitId = openMeasurementWithKit(state);
        if (kitId.isEmpty())
            return kitId;
        if (!rig->click(merlaChild(kitRow("Kit G"), "soldierDetailsButton")))
            return QString();
        if (!QTest::qWaitFor([this] { return opened("soldierDetails"); }, 5000))
            return QString();
        return kitId;
    }
};

QUELTO_TEST_CLASS(MerlaKitScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaKitScreens.moc"
