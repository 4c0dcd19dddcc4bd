// The device list on the real application with a simulated device on a
// pseudo-terminal: sections, link and battery icons, the settings dialog,
// the erase of a device's recordings with its outcome, the calibration
// dialog and the list embedded for one kit.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvelKit.h"
#include "Datalayer/QueltoteDevice.h"
#include "Quelto.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kSerial = 0x5a17c0de01ULL;
constexpr quint64 kOfflineSerial = 0x0ff11e00ULL;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// The items below root with this object name, in drawing order.

// The window's items, the popup layer with the open dialogs among them.
QQuickItem* overlay(ScreenRig& rig)
{
    return rig.window() ? rig.window()->contentItem() : nullptr;
}

} // namespace

class DeviceListScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;

    // The ORVEL window with the simulated device plugged in and the devices
    // page shown.
    bool startWithDevice()
    {
        ScreenRig::Options options;
        options.edition = 0;
        options.deviceSerial = kSerial;
        // The offline record has no firmware text and so no device type.
        options.settings.insert("ShowAllDeviceTypes", true);
        rig = std::make_unique<ScreenRig>(options);
        if (!rig->start())
            return false;
        // The start's storage reload shows the progress dialog over the page.
        if (!rig->waitUntilStartProgressGone())
            return false;
        // The devices section shown by a click on its tab (the second).
        QQuickItem* tabs = rig->findItem("tabBar");
        const QStringList titles = rig->window()->property("sectionTitles").toStringList();
        QQuickItem* tab = titles.size() > 1 ? rig->findItem("tab_" + titles.at(1)) : nullptr;
        if (tabs == nullptr || tab == nullptr || !rig->click(tab)
            || !QTest::qWaitFor([tabs] { return tabs->property("currentIndex").toInt() == 1; }, 10000))
            return false;
        return QTest::qWaitFor(
            [this] {
                QQuickItem* list = rig->findItem("devicesList");
                return list != nullptr && list->isVisible();
            },
            10000);
    }

    QQuickItem* onlineRow(quint64 serial)
    {
        QQuickItem* view = rig->findItem("onlineDevicesView");
        return rowIn(view, serial);
    }

    QQuickItem* offlineRow(quint64 serial)
    {
        QQuickItem* view = rig->findItem("offlineDevicesView");
        return rowIn(view, serial);
    }

    static QQuickItem* rowIn(QQuickItem* view, quint64 serial)
    {
        if (view == nullptr)
            return nullptr;
        const QList<QQuickItem*> rows = itemsNamed(view, "deviceRow");
        for (QQuickItem* row : rows)
            if (row->property("serial").toString() == hex(serial))
                return row;
        return nullptr;
    }

    // The context of the main window's own ids (commonScripts, dialogIO,
    // snackbar), where the pages and their dialogs are made.
    QQmlContext* windowContext() const { return qmlContext(rig->window()->findChild<QObject*>("commonScripts")); }

    QueltoteDevice* record(quint64 serial) { return rig->application()->getDeviceManager()->getDeviceBySerial(serial); }

    // Opens the settings dialog of a row.
    QQuickItem* openSettings(QQuickItem* row)
    {
        if (!rig->click(childNamed(row, "settingsButton")))
            return nullptr;
        QQuickItem* dialogContent = nullptr;
        (void)QTest::qWaitFor([&] {
            dialogContent = childNamed(overlay(*rig), "memoryTile");
            return dialogContent != nullptr && dialogContent->isVisible();
        });
        return dialogContent;
    }

    // Closes what a test left open, so the next one finds the list.
    void closeDialogs()
    {
        const QList<QObject*> open = openPopups(rig->window()->contentItem());
        for (QObject* popup : open)
            QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
    }

private slots:
    // One application for the class: a process routes devices through its
    // first composition only.
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startWithDevice(), qPrintable(rig->failure()));
    }

    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        closeDialogs();
        rig->device()->clearFaults();
        // The link the simulated device really has (none known when a test
        // failed before the device was plugged in).
        if (QueltoteDevice* device = record(kSerial)) {
            device->setUsbConnected(true);
            device->setBtConnected(false);
        }
    }

    void cleanupTestCase()
    {
        rig.reset();
        drainStorageThreads();
    }

    // Before the device is plugged in the online section says so; afterwards
    // it holds the device, and a known device without a link is listed
    // below as offline.
    void sectionsFollowTheRegistry()
    {
        QTRY_VERIFY(rig->findItemByText("No connected devices"));
        QTRY_VERIFY(rig->shownTexts().contains("Online Devices"));
        QTRY_VERIFY(rig->shownTexts().contains("Offline Devices"));
        QVERIFY(rig->click(rig->findItem("noDevicesInfo")));
        QTRY_VERIFY(rig->findItemByText("Please connect devices to view them in this list"));
        rig->screenshot("no_devices_explanation");
        QVERIFY(rig->click(rig->findItemByText("Close")));

        // A device the registry knows and no link reaches.
        rig->application()->getDeviceManager()->addDeviceBySerial(kOfflineSerial, QString());
        QVERIFY(record(kOfflineSerial));
        QVERIFY(rig->plugInDevice());
        QTRY_VERIFY_WITH_TIMEOUT(onlineRow(kSerial) != nullptr, 20000);
        QTRY_VERIFY(offlineRow(kOfflineSerial) != nullptr);
        QVERIFY(onlineRow(kOfflineSerial) == nullptr);
        QVERIFY(rig->findItemByText("No connected devices") == nullptr);
        QCOMPARE(offlineRow(kOfflineSerial)->property("linkIcon").toString(), QStringLiteral("device/usb_unconnected"));
        // The simulated battery reads 3.9 V.
        QQuickItem* battery = childNamed(onlineRow(kSerial), "batteryIcon");
        QTRY_COMPARE(battery->property("name").toString(), QStringLiteral("device/battery_90"));
        QCOMPARE(battery->property("color").value<QColor>(), QColor("#ffeb3b"));
        QCOMPARE(childNamed(onlineRow(kSerial), "calibratedLabel")->property("text").toString(),
                 QStringLiteral("Calibrated: (never)"));
        const QImage shot = rig->screenshot("devices_online_and_offline");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        for (const char* text : {"Online Devices", "Offline Devices", "Calibrated: (never)", "Connect Bt"})
            QVERIFY2(rig->shownTexts().contains(text), text);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void linkIconPrefersUsbOverBluetoothOverWifi_data()
    {
        QTest::addColumn<bool>("usb");
        QTest::addColumn<bool>("bluetooth");
        QTest::addColumn<QString>("icon");
        // clang-format off
        QTest::newRow("USB and Bluetooth") << true  << true  << "device/usb";
        QTest::newRow("USB")               << true  << false << "device/usb";
        QTest::newRow("Bluetooth")         << false << true  << "device/bluetooth";
        QTest::newRow("neither")           << false << false << "device/network_wifi";
        // clang-format on
    }

    void linkIconPrefersUsbOverBluetoothOverWifi()
    {
        QFETCH(bool, usb);
        QFETCH(bool, bluetooth);
        QFETCH(QString, icon);
        QVERIFY(onlineRow(kSerial));
        record(kSerial)->setUsbConnected(usb);
        record(kSerial)->setBtConnected(bluetooth);
        QTRY_COMPARE(onlineRow(kSerial)->property("linkIcon").toString(), icon);
        QCOMPARE(childNamed(onlineRow(kSerial), "linkIcon")->property("name").toString(), icon);
        QCOMPARE(childNamed(onlineRow(kSerial), "btButton")->property("text").toString(),
                 bluetooth ? QStringLiteral("Disconnect Bt") : QStringLiteral("Connect Bt"));
    }

    // The settings dialog: the label typed reaches the device record at every
    // key, the charging line shows only with a current.
    void settingsDialogEditsLabelAndShowsCharging()
    {
        QVERIFY(onlineRow(kSerial));
        QueltoteDevice* device = record(kSerial);
        QVERIFY(device);
        device->setIsCharging(true);
        device->setChargingCurrent(0);
        QVERIFY(openSettings(onlineRow(kSerial)));
        QQuickItem* layer = overlay(*rig);
        QTRY_VERIFY(rig->findItemByText("Device Settings"));
        QCOMPARE(childNamed(layer, "settingsSerial")->property("text").toString(), hex(kSerial));
        QVERIFY(!childNamed(layer, "chargingLabel")->isVisible());

        QQuickItem* field = childNamed(layer, "labelField");
        QVERIFY(rig->type(field, "Ab"));
        QTRY_COMPARE(device->getDeviceLabel(), QStringLiteral("Ab"));
        QVERIFY(rig->type(field, "c"));
        QTRY_COMPARE(device->getDeviceLabel(), QStringLiteral("Abc"));

        rig->application()->getDeviceManager()->updateChargingCurrent(kSerial, 120);
        QTRY_VERIFY(childNamed(layer, "chargingLabel")->isVisible());
        QCOMPARE(childNamed(layer, "chargingLabel")->property("text").toString(), QStringLiteral("Charging: 120 mA"));
        const QImage shot = rig->screenshot("device_settings");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        for (const char* text : {"Device Settings", "Serial number", "Firmware revision", "Bluetooth Module Enabled",
                                 "Memory level", "Calibrate", "Close"})
            QVERIFY2(rig->shownTexts().contains(text), text);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The erase ends on the device's answer, not on the bar: a refused or
    // unanswered erase shows "Deleting data failed." where the bar alone
    // would have returned to the slider as if the data were gone.
    void eraseRefusedOrUnansweredIsNotShownAsDone_data()
    {
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("success");
        // clang-format off
        QTest::newRow("memory tile, erased")      << "tile"   << ""        << true;
        QTest::newRow("memory tile, refused")     << "tile"   << "refuse"  << false;
        QTest::newRow("delete dialog, erased")    << "dialog" << ""        << true;
        QTest::newRow("delete dialog, refused")   << "dialog" << "refuse"  << false;
        QTest::newRow("memory tile, no answer")   << "tile"   << "silent"  << false;
        QTest::newRow("delete dialog, no answer") << "dialog" << "silent"  << false;
        // clang-format on
    }

    void eraseRefusedOrUnansweredIsNotShownAsDone()
    {
        QFETCH(QString, surface);
        QFETCH(QString, fault);
        QFETCH(bool, success);
        QVERIFY(onlineRow(kSerial));
        // Wait for the start-up queries to be answered before faults apply.
        QTRY_VERIFY_WITH_TIMEOUT(!record(kSerial)->getFirmware().isEmpty(), 20000);
        if (fault == "refuse")
            rig->device()->refuse("<DelMeas>", 1, 0);
        else if (fault == "silent")
            rig->device()->dropAnswer("<DelMeas>");

        QSignalSpy outcome(rig->application()->getSetupController(), &SetupController::measurementsOnDeviceDeleted);
        QQuickItem* layer = overlay(*rig);
        std::unique_ptr<QObject> dialog;
        QString failedName;
        QObject* watch = nullptr;
        if (surface == "tile") {
            QVERIFY(openSettings(onlineRow(kSerial)));
            watch = childNamed(layer, "memoryTile")->findChild<QObject*>("deviceEraseWatch");
            QVERIFY(watch);
            watch->setProperty("outcomeTimeout", 3000);
            QVERIFY(rig->click(childNamed(layer, "deleteDataButton")));
            QTRY_VERIFY(rig->findItemByText("Really delete data?"));
            QVERIFY(rig->click(rig->findItemByText("Yes")));
            QTRY_VERIFY(rig->findItemByText("Deleting data. Please wait..."));
            failedName = "eraseFailedLabel";
        } else {
            QQmlComponent component(rig->engine(), QUrl("qrc:/qml/Dialogs/DialogDeleteMeasurements.qml"));
            dialog.reset(component.create(windowContext()));
            QVERIFY2(dialog, qPrintable(component.errorString()));
            dialog->setProperty("parent", QVariant::fromValue(rig->window()->contentItem()));
            dialog->setProperty("deviceSerial", hex(kSerial));
            dialog->setProperty("outcomeTimeout", 3000);
            QMetaObject::invokeMethod(dialog.get(), "show");
            QTRY_VERIFY(rig->findItemByText("Delete Device Data"));
            QVERIFY(rig->shownTexts().contains("Are you sure to delete all measurement data on device?"));
            rig->screenshot("delete_device_data");
            QVERIFY(rig->click(rig->findItem("deleteDataDelete")));
            QTRY_VERIFY(rig->findItemByText("Please wait..."));
            QVERIFY(!rig->findItem("deleteDataCancel")->isEnabled());
            failedName = "deleteDataFailed";
        }
        rig->screenshot("erasing");
        QTRY_VERIFY_WITH_TIMEOUT(!rig->device()->requests("<DelMeas>").isEmpty(), 5000);
        if (fault == "silent") {
            // The request still waits for its retries; the screen gives up
            // on its own time-out. The test then drops the request.
            QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Deleting data failed."), 10000);
            QCOMPARE(outcome.count(), 0);
            rig->screenshot("erase_failed");
            rig->device()->clearFaults();
            rig->application()->getSetupController()->FlushAllMessages();
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 10000);
        QCOMPARE(outcome.first().at(0).toString(), hex(kSerial));
        QCOMPARE(outcome.first().at(1).toBool(), success);
        if (success) {
            // The bar ends and the surface returns to rest.
            if (surface == "tile")
                QTRY_VERIFY_WITH_TIMEOUT(childNamed(layer, "memorySlider")->isVisible(), 8000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 8000);
            QVERIFY(rig->findItemByText("Deleting data failed.") == nullptr);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Deleting data failed."), 8000);
            if (surface == "dialog") {
                QVERIFY(dialog->property("visible").toBool());
                QVERIFY(rig->findItem("deleteDataCancel")->isEnabled());
            }
            rig->screenshot("erase_failed");
        }
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // "Calibrate" opens the calibration dialog; "Start" starts the set-up
    // controller's sequence and each reported step shows its text and
    // picture; the sampling bar ends in the replug step.
    void calibrationDialogFollowsTheSteps()
    {
        QVERIFY(onlineRow(kSerial));
        record(kSerial)->setDeviceLabel("Left foot");
        QVERIFY(openSettings(onlineRow(kSerial)));
        QVERIFY(rig->click(rig->findItem("calibrateButton")));
        QTRY_VERIFY(rig->findItemByText("Device Calibration"));
        QQuickItem* picture = rig->findItem("calibrationPicture");
        QQuickItem* step = rig->findItem("calibrationStepText");
        QVERIFY(rig->shownTexts().contains("Calibrating device: Left foot"));
        QCOMPARE(step->property("text").toString(), QStringLiteral("To start calibration, press start"));
        QCOMPARE(picture->property("source").toUrl(), QUrl("qrc:/qml/images/CalibInit.png"));
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        QVERIFY(rig->findItemByText("Cancel"));
        rig->screenshot("calibration_start");

        SetupController* setup = rig->application()->getSetupController();
        QVERIFY(rig->click(rig->findItemByText("Start")));
        QTRY_COMPARE(setup->getDeviceCalibration().calibrationStep, SetupController::MagCalWaitUnplug);
        QVERIFY(rig->findItemByText("Start") == nullptr);
        QTRY_COMPARE(step->property("text").toString(), QStringLiteral("Please unplug device"));
        QCOMPARE(picture->property("source").toUrl(), QUrl("qrc:/qml/images/CalibUnplug.png"));

        // The sampling step's bar runs for 30 s; the test reports the steps
        // that follow unplugging and shortens the bar's run.
        QQuickItem* bar = rig->findItem("calibrationProgress");
        QVERIFY(bar);
        QQuickItem* popupItem = step;
        while (popupItem != nullptr && !popupItem->inherits("QQuickPopupItem"))
            popupItem = popupItem->parentItem();
        QVERIFY(popupItem);
        QObject* dialog = popupItem->parent();
        QCOMPARE(dialog->objectName(), QStringLiteral("calibrationDialog"));
        QCOMPARE(dialog->property("sampleDuration").toInt(), 30000);
        dialog->setProperty("sampleDuration", 300);
        emit setup->calibrationStep(SetupController::MagCalSample);
        QCOMPARE(step->property("text").toString(), QStringLiteral("Now rotate device in every direction..."));
        QCOMPARE(picture->property("source").toUrl(), QUrl("qrc:/qml/images/CalibRotate.png"));
        QVERIFY(bar->isVisible());
        rig->screenshot("calibration_rotate");
        QTRY_COMPARE(step->property("text").toString(), QStringLiteral("Please replug the device"));
        QCOMPARE(picture->property("source").toUrl(), QUrl("qrc:/qml/images/CalibPlug.png"));
        QVERIFY(!bar->isVisible());
        emit setup->calibrationStep(SetupController::MagCalUpload);
        QCOMPARE(step->property("text").toString(), QStringLiteral("Please replug the device"));
        emit setup->calibrationStep(SetupController::MagCalFinished);
        QCOMPARE(step->property("text").toString(), QStringLiteral("Finished!"));
        QCOMPARE(picture->property("source").toUrl(), QUrl("qrc:/qml/images/CalibFinished.png"));
        QTRY_VERIFY(rig->findItemByText("Done"));
        rig->screenshot("calibration_finished");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The list for one kit: its caption, no offline section, and the eye
    // icon passing the device on for a plot.
    void kitListPassesTheEyeIconOn()
    {
        QVERIFY(onlineRow(kSerial));
        QQmlComponent component(rig->engine(), QUrl("qrc:/qml/DeviceList.qml"));
        std::unique_ptr<QObject> list(component.create(windowContext()));
        QVERIFY2(list, qPrintable(component.errorString()));
        // On a plain sheet over the window, as the measurement screen holds
        // it, so the screenshot shows this list alone.
        QQmlComponent sheetComponent(rig->engine());
        sheetComponent.setData("import QtQuick 2.15\nRectangle { color: \"white\" }", QUrl());
        std::unique_ptr<QObject> sheetObject(sheetComponent.create());
        auto* sheet = qobject_cast<QQuickItem*>(sheetObject.get());
        QVERIFY2(sheet, qPrintable(sheetComponent.errorString()));
        sheet->setParentItem(rig->window()->contentItem());
        sheet->setSize(rig->window()->contentItem()->size());
        sheet->setZ(100);
        auto* item = qobject_cast<QQuickItem*>(list.get());
        item->setParentItem(sheet);
        item->setWidth(sheet->width());
        item->setHeight(sheet->height());
        QCOMPARE(item->property("onlineCaption").toString(), QStringLiteral("Devices to use in measurement"));
        item->setProperty("kitInMeasurement", true);
        QCOMPARE(item->property("onlineCaption").toString(), QStringLiteral("Devices of this measurement"));
        // An unknown kit leaves the list on the connected devices.
        item->setProperty("kitID", "7e57");
        QVERIFY(rig->logLines().join('\n').contains("kit id changed to 7e57"));
        QVERIFY(!childNamed(item, "offlineSection")->isVisible());
        QVERIFY(rowIn(childNamed(item, "onlineDevicesView"), kSerial));

        // A kit of the measurement being viewed: the list shows the kit's
        // own copy of the device.
        KitModel* inMeasurement = rig->application()->getKitInMeasurementModel();
        Measurement* measurement = rig->application()->getMeasurementController()->addMeasurementOnHost(0x5e55);
        measurement->setLabel("Kit run");
        {
            OrvelKit kit(0x7e58);
            kit.addDevice(record(kSerial), QueltoteDevice::HUMAN_POS_LEFT_HAND);
            QVERIFY(measurement->copyKitToMeasurement(&kit));
        }
        QVERIFY(inMeasurement->loadKitsForMeasurement(measurement));
        item->setProperty("kitID", "7e58");
        QVERIFY(rig->logLines().join('\n').contains("we have 1 devices in kit"));
        QQuickItem* view = childNamed(item, "onlineDevicesView");
        QTRY_VERIFY(rowIn(view, kSerial));
        QCOMPARE(itemsNamed(view, "deviceRow").size(), 1);

        QQuickItem* row = rowIn(view, kSerial);
        QQuickItem* eye = childNamed(row, "eyeButton");
        QVERIFY(eye->isVisible());
        QVERIFY(!childNamed(row, "calibratedLabel")->isVisible());
        QVERIFY(rig->waitUntilStill(row, 30000));
        rig->screenshot("kit_device_list");
        const QStringList shown = rig->shownTexts();
        QVERIFY(shown.contains("Devices of this measurement"));
        QVERIFY(shown.contains("Connect Bt"));
        for (const char* name : {"deviceLabel", "stateLabel"}) {
            QQuickItem* label = childNamed(row, name);
            QVERIFY2(label->isVisible() && label->width() > 0, name);
        }

        QSignalSpy opened(list.get(), SIGNAL(openPlotterForDevice(QString, bool)));
        QVERIFY(rig->click(eye));
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(opened.first().at(0).toString(), hex(kSerial));
        // Live mode: whether the device, as this kit's list holds it, records.
        QCOMPARE(opened.first().at(1).toBool(), row->property("devState").toInt() == QueltoteDevice::STATE_RUNNING);
        QVERIFY(rig->logLines().join('\n').contains("now open plotter for device " + hex(kSerial)));
        list.reset();
        sheetObject.reset();
        QVERIFY(inMeasurement->loadKitsForMeasurement(nullptr));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The row's link button by click: "Connect Bt" asks the interfaces to
    // connect the row's device (by its hexadecimal serial); "Disconnect Bt"
    // takes every link of the device down, so the device leaves the online
    // section until the port scan links it again. Last in the class: the
    // device is away for a while.
    void linkButtonConnectsAndDisconnectsTheRowsDevice()
    {
        QVERIFY(onlineRow(kSerial));
        QQuickItem* button = childNamed(onlineRow(kSerial), "btButton");
        QCOMPARE(button->property("text").toString(), QStringLiteral("Connect Bt"));
        QVERIFY(rig->click(button));
        QTRY_VERIFY(!rig->logLines().filter("TryConnect, Serial: " + hex(kSerial) + " ").isEmpty());
        QVERIFY(onlineRow(kSerial));

        record(kSerial)->setBtConnected(true);
        QTRY_COMPARE(childNamed(onlineRow(kSerial), "btButton")->property("text").toString(),
                     QStringLiteral("Disconnect Bt"));
        rig->screenshot("disconnect_button");
        QVERIFY(rig->click(childNamed(onlineRow(kSerial), "btButton")));
        QTRY_VERIFY(!rig->logLines().filter("Disonnect all Interfaces of device: " + hex(kSerial)).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(offlineRow(kSerial) != nullptr, 10000);
        QVERIFY(onlineRow(kSerial) == nullptr);
        // Its port is still there: the scan links the device again.
        QTRY_VERIFY_WITH_TIMEOUT(onlineRow(kSerial) != nullptr, 30000);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(DeviceListScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_DeviceListScreens.moc"
