// The FALDRIN measurement screen's own upload dialog, driven by clicks with
// the player's shin sensor simulated on a pseudo-terminal and made to fail:
// the dialog ends on a failed upload with what failed, that the device keeps
// its data and "Try again", and "Try again" without the fault stores the
// samples. The program's network listeners run in this test program's own
// network namespace.
#include "support/TryTimeouts.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Gui/DialogDriver.h"
#include "Quelto.h"
#include "ScreenMends.h"
#include "support/FlashImage.h"
#include "support/FaldrinScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/SyntheticRecording.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kShin = 0xFA61;
// Enough pages for several ranges of a transfer.
constexpr int kSamples = 30000;

enum class Fault { RefusedPages, LostLink };

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

} // namespace

} // namespace QUELTO_TEST_FILE
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Fault)
namespace QUELTO_TEST_FILE {

class FaldrinUploadDialogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    PlayersToFree players;
    int sessions = 0;

    SimulatedDevice* device() const { return rig->device(); }
    DecaKitModel* kits() const { return faldrinPlayers(*rig); }
    QObject* dialog() const { return shownPopup(rig->window(), "uploadDialog"); }
    QString dialogText(const QString& name) const
    {
        QQuickItem* item = popupItem(dialog(), name);
        return item != nullptr ? item->property("text").toString() : QString();
    }
    QQuickItem* screen() const { return rig->findItem("faldrinMeasurementDetails"); }
    bool deviceOnline() const { return rig->application()->getDeviceManager()->getDeviceOnline(kShin); }

    bool clickTab(const QString& tab)
    {
        QQuickItem* button = nullptr;
        return QTest::qWaitFor([&] { return (button = rig->findItem("tab_" + tab)) != nullptr && button->isVisible(); },
                               QUELTO_TRY_TIMEOUT_MS)
               && rig->click(button);
    }
    // Scrolls the flickable areas around an item until it is in view, as
    // the user's wheel does, and clicks it.
    bool scrollAndClick(QQuickItem* item)
    {
        for (QQuickItem* p = item ? item->parentItem() : nullptr; p != nullptr; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            auto* content = p->property("contentItem").value<QQuickItem*>();
            const QPointF at = item->mapToItem(content, QPointF(0, 0));
            const double most = qMax(0.0, p->property("contentHeight").toDouble() - p->height());
            p->setProperty("contentY", qBound(0.0, at.y() - 100, most));
        }
        return rig->click(item);
    }

    // A session with the player, started on the screen's "+" and stopped;
    // the device's flash then holds its recording. The screen stays open.
    Measurement* recordSession()
    {
        if (!clickTab("Measurements"))
            return nullptr;
        QQuickItem* add = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (add = rig->findItem("newMeasurementButton")) != nullptr && add->isVisible(); },
                QUELTO_TRY_TIMEOUT_MS)
            || !rig->click(add) || !QTest::qWaitFor([&] { return screen() != nullptr; }, QUELTO_TRY_TIMEOUT_MS)
            || !rig->waitUntilStill(screen(), 30000))
            return nullptr;
        if (!rig->type(rig->findItem("measurementNameField"), QStringLiteral("Session %1").arg(++sessions))
            || !scrollAndClick(rig->findItem("selectAllPlayers")))
            return nullptr;
        QQuickItem* start = rig->findItem("startButton");
        if (!QTest::qWaitFor([&] { return start->isVisible(); }, QUELTO_TRY_TIMEOUT_MS) || !rig->click(start)
            || !QTest::qWaitFor([&] { return screen()->property("exists").toBool(); }, QUELTO_TRY_TIMEOUT_MS))
            return nullptr;
        auto* m = qobject_cast<Measurement*>(screen()->property("activeMeasurement").value<QObject*>());
        // A stop in the start's millisecond would read as never stopped.
        if (m == nullptr
            || !QTest::qWaitFor([&] { return QDateTime::currentDateTime() > m->getStartTime(); }, QUELTO_TRY_TIMEOUT_MS)
            || !rig->click(rig->findItem("action_Stop")))
            return nullptr;
        SetupController* setup = rig->application()->getSetupController();
        if (!QTest::qWaitFor(
                [&] {
                    return !rig->findItem("action_Stop")->isEnabled() && setup->numberOfScheduledMessages() == 0
                           && setup->numberOfActiveMessages() == 0;
                },
                QUELTO_TRY_TIMEOUT_MS))
            return nullptr;
        // What the shin recorded: its header page at block 20, listed in the
        // allocation table.
        SyntheticRecording recording(m->getMeasurementID(), kShin);
        for (Track::TrackIDs track : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            recording.addTrack(track);
        recording.generate(kSamples);
        const FlashAddress from(0, 20, 0);
        const FlashAddress to = recording.writeTo(device()->flash(), from);
        writeAllocationTable(device()->flash(), {matEntry(m->getMeasurementID(), from.toQuint32(), to.toQuint32())});
        return m;
    }

    void armFault(Fault fault)
    {
        device()->clearCounters();
        if (fault == Fault::RefusedPages)
            device()->refuse("<GetFlashPages>", ERROR_GET_FLASH_PAGE);
        else
            device()->stallRange(3);
    }

    // After "Upload": what the fault needs while the upload runs.
    void whileUploading(Fault fault)
    {
        if (fault != Fault::LostLink)
            return;
        UploadController* uploads = rig->application()->getUploadController();
        QTRY_VERIFY_WITH_TIMEOUT(uploads->getActiveUploads().value(kShin).progress > 0, 30000);
        QVERIFY(rig->unplugDevice(0));
    }

    void removeFault()
    {
        device()->clearFaults();
        if (!rig->isDevicePluggedIn(0))
            QVERIFY(rig->plugInDevice(0));
        QTRY_VERIFY_WITH_TIMEOUT(deviceOnline(), 30000);
    }

    void checkFailureShown()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(rig->findItemByText("Upload failed") != nullptr,
                                  qPrintable(rig->shownTexts().join(" | ")), 60000);
        QVERIFY(dialog());
        QVERIFY2(dialogText("taskProgressLabel").contains(hex(kShin)), qPrintable(dialogText("taskProgressLabel")));
        QCOMPARE(dialogText("taskProgressContent"),
                 QString("The device keeps its data: nothing was deleted on it. Connect the device and try again."));
        QQuickItem* retry = popupItem(dialog(), "dialogRetryButton");
        QVERIFY(retry != nullptr && retry->isVisible() && retry->isEnabled());
        QCOMPARE(retry->property("text").toString(), QString("Try again"));
        QQuickItem* close = popupItem(dialog(), "dialogNegativeButton");
        QVERIFY(close != nullptr && close->isVisible() && close->isEnabled());
        QCOMPARE(close->property("text").toString(), QString("Close"));
        // Nothing closes it by itself.
        QVERIFY(!findObject(*rig, "dialogIOCloseTimer")->property("running").toBool());
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startFaldrinWithOneDevice(kShin, &why);
        QVERIFY2(rig, qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(deviceOnline(), 30000);

        // The player wearing the shin, made in the players' model (the
        // player dialog has its own tests); the place through its "+".
        const QString player = kits()->createKitQML();
        kits()->setKitAttributeQML(player, DecaKit::ATTR_KIT_NAME, "Bo");
        kits()->setDataByID(player, hex(kShin), DecaKitModel::KitShinLeftSerial);
        QVERIFY(clickTab("Locations"));
        QTRY_VERIFY(rig->findItem("newPlaceButton") && rig->findItem("newPlaceButton")->isVisible());
        QVERIFY(rig->click(rig->findItem("newPlaceButton")));
        QTRY_VERIFY(shownPopup(rig->window(), "placeNameDialog"));
        QVERIFY(rig->type(rig->findItem("placeNameField"), "Home Ground"));
        QVERIFY(answerDialog(*rig, "placeNameDialog", true));
        QTRY_VERIFY(rig->findItem("placeCard"));
    }

    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        removeFault();
        const QList<QObject*> open = openPopups(rig->window()->contentItem());
        for (QObject* popup : open)
            QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
        QVERIFY(rig->popToFirstPage());
        QTRY_VERIFY_WITH_TIMEOUT(!rig->application()->getUploadController()->isReportingProgress(), 60000);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase() { players.endProgram(rig); }

    void failedUploadStayedAtItsPercentageWithoutTryAgain_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::newRow("page answered NOK") << Fault::RefusedPages;
        QTest::newRow("lost link") << Fault::LostLink;
    }

    // Without the mend the screen's dialog showed "Upload incomplete from:"
    // with "Done" beside a percentage, nothing said the device kept its
    // data, and the upload could only be started again from the action
    // bar; a quiet device froze it at its percentage.
    void failedUploadStayedAtItsPercentageWithoutTryAgain()
    {
        QFETCH(Fault, fault);
        Measurement* m = recordSession();
        QVERIFY(m);
        armFault(fault);
        QVERIFY(rig->click(rig->findItem("action_Upload")));
        QTRY_VERIFY(dialog());
        whileUploading(fault);
        if (QTest::currentTestFailed())
            return;
        checkFailureShown();
        if (QTest::currentTestFailed())
            return;
        rig->screenshot("failed");
        QVERIFY(!m->isDeviceUploaded(kShin));

        removeFault();
        QVERIFY(rig->click(popupItem(dialog(), "dialogRetryButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Upload done") != nullptr, 60000);
        QCOMPARE(dialogText("taskProgressLabel"), QString("Finished"));
        QTRY_VERIFY_WITH_TIMEOUT(shownPopup(rig->window(), "uploadDialog") == nullptr
                                     && openPopups(rig->window()->contentItem()).isEmpty(),
                                 20000);
        QVERIFY(m->isDeviceUploaded(kShin));
        QCOMPARE(int(m->getNumberOfSamples(kShin, Track::MPU9250_ACC_X_RAW)), kSamples);
    }

    // Without the mend a lost page answer froze the dialog at its
    // percentage and speed for the transfer's whole retry time.
    void quietDeviceFrozeTheDialog()
    {
        Measurement* m = recordSession();
        QVERIFY(m);
        device()->clearCounters();
        // The second range's answers stop after a few pages.
        device()->stallRange(5, 2);
        QVERIFY(rig->click(rig->findItem("action_Upload")));
        QTRY_VERIFY(dialog());
        QTRY_VERIFY_WITH_TIMEOUT(dialogText("taskProgressLabel") == "Waiting for the device", 60000);
        QVERIFY2(dialogText("taskProgressContent").contains("It will be asked again."),
                 qPrintable(dialogText("taskProgressContent")));
        rig->screenshot("waiting");

        // The retry asks again (shortened through the transfer's own
        // setter): the pages come, the waiting text goes, the upload ends.
        UploadDataPages* transfer = nullptr;
        for (Message* message : rig->application()->getUploadController()->activeMessages(kShin))
            if ((transfer = qobject_cast<UploadDataPages*>(message)) != nullptr)
                break;
        QVERIFY(transfer);
        transfer->setRetryTime(300);
        QTRY_VERIFY_WITH_TIMEOUT(dialogText("taskProgressLabel") != "Waiting for the device", 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Upload done") != nullptr, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m->isDeviceUploaded(kShin), 20000);
        QCOMPARE(int(m->getNumberOfSamples(kShin, Track::MPU9250_ACC_X_RAW)), kSamples);
    }
};

QUELTO_TEST_CLASS(FaldrinUploadDialogTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FaldrinUploadDialog.moc"
