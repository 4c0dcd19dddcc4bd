// The expert test page and the event-log page on the real application
// (Virlo) with a simulated device on a pseudo-terminal: the feature tool,
// the maintenance commands, the self-test buttons with their results and
// the event log read from the device.
#include "Gui/DialogDriver.h"
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/QueltoteDevice.h"
#include "Quelto.h"
#include "Test/TestCase.h"
#include "Test/TestController.h"
#include "Datalayer/FlashAddress.h"
#include "support/FlashImage.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kSerial = 0x7e57c0de01ULL;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// Scrolls the page area holding the item so that the item is in view.
void scrollIntoView(QQuickItem* item)
{
    for (QQuickItem* p = item ? item->parentItem() : nullptr; p != nullptr; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable") || p->objectName().isEmpty())
            continue;
        auto* content = p->property("contentItem").value<QQuickItem*>();
        if (content == nullptr)
            continue;
        const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal maxY = qMax<qreal>(0, p->property("contentHeight").toReal() - p->height());
        p->setProperty("contentY", qBound<qreal>(0, top - p->height() / 3, maxY));
        return;
    }
}

// Payload bytes as "03 01".
QString bytes(const QByteArray& payload)
{
    return QString::fromLatin1(payload.toHex(' '));
}

} // namespace

class TestsAndEventLogScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;

    // The Virlo window with the simulated device plugged in and online (one
    // application for the class: a process routes devices through its first
    // composition only).
    bool startWithDevice()
    {
        ScreenRig::Options options;
        options.edition = 4; // Virlo
        options.deviceSerial = kSerial;
        // The edition names no device type of its own: its users list all.
        options.settings.insert("ShowAllDeviceTypes", true);
        rig = std::make_unique<ScreenRig>(options);
        if (!rig->start() || !rig->plugInDevice())
            return false;
        DeviceManager* devices = rig->application()->getDeviceManager();
        return QTest::qWaitFor([devices] { return devices->getDeviceOnline(kSerial); }, 30000);
    }

    // Shows the page with this title, the device prepared first.
    bool startOnPage(const QString& title, std::function<void(SimulatedDevice&)> prepare = {})
    {
        if (!rig || !rig->window())
            return false;
        if (prepare)
            prepare(*rig->device());
        QQuickItem* tab = rig->findItem("tab_" + title);
        if (!rig->click(tab))
            return false;
        const QString pageName = title == QLatin1String("Tests") ? "testsPage" : "eventLogPage";
        // The page area makes its page asynchronously: the page is in the
        // tree before it is complete, while its layouts still stack their
        // items, and a click then reaches another control. It is ready once
        // its loader says so.
        return QTest::qWaitFor(
            [this, pageName] {
                QQuickItem* page = rig->findItem(pageName);
                QQuickItem* loader = page != nullptr ? page->parentItem() : nullptr;
                const bool made = loader == nullptr || loader->objectName() != QLatin1String("pageLoader")
                                  || loader->property("status").toInt() == 1; // Loader.Ready
                return page != nullptr && page->isVisible() && made;
            },
            30000);
    }

    QQuickItem* page() const { return rig->findItem("testsPage"); }

    bool clickNamed(const QString& name)
    {
        QQuickItem* item = rig->findItem(name);
        scrollIntoView(item);
        return rig->click(item);
    }

    // The user's choice in a drop-down, by the drop-down's name.
    bool pick(const QString& name, int index)
    {
        QQuickItem* menu = rig->findItem(name);
        // Already chosen (an earlier row of the same page): left as it is.
        if (menu != nullptr && menu->property("currentIndex").toInt() == index)
            return true;
        scrollIntoView(menu);
        return pickInDropDown(*rig, menu, index);
    }

    TestController* tests() const { return rig->application()->getTestController(); }

    // Waits until the device got a request with this tag (the requests of
    // one device go out in order, so everything asked before it is in too).
    bool waitFor(const QByteArray& tag, int count = 1)
    {
        return QTest::qWaitFor([this, tag, count] { return rig->device()->count(tag) >= count; }, 20000);
    }

    // Every case's results as the page showed them right after each report:
    // "<case> <result>: active=<case> <colour of the case's button>".
    QStringList watchResults()
    {
        auto seen = std::make_shared<QStringList>();
        connect(tests(), &TestController::testCaseSignal, this, [this, seen](int test, int result) {
            QQuickItem* button = rig->findItem(QStringLiteral("testButton_%1").arg(test));
            const QString colour = button ? button->property("backgroundColor").value<QColor>().name() : "-";
            *seen << QStringLiteral("%1 %2: active=%3 %4")
                         .arg(test)
                         .arg(result)
                         .arg(page()->property("activeTest").toInt())
                         .arg(colour);
        });
        watched = seen;
        return {};
    }
    std::shared_ptr<QStringList> watched;

    // The line an end report of a case leaves: nothing active, the button
    // yellowgreen for a pass and red for anything else.
    QString ended(int test) const
    {
        for (const QString& line : qAsConst(*watched)) {
            const QStringList head = line.section(':', 0, 0).split(' ');
            if (head.value(0).toInt() == test && head.value(1).toInt() != TestCase::RESULT_RUNNING)
                return QStringLiteral("%1 %2: active=-1 %3")
                    .arg(test)
                    .arg(head.value(1))
                    .arg(head.value(1).toInt() == TestCase::RESULT_PASS ? "#9acd32" : "#ff0000");
        }
        return QStringLiteral("no end of %1").arg(test);
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startWithDevice(), qPrintable(rig->failure()));
    }

    void cleanup()
    {
        if (watched)
            disconnect(tests(), &TestController::testCaseSignal, this, nullptr);
        watched.reset();
        if (!rig || !rig->window())
            return;
        // The runner idle again, the device as it was.
        QTRY_VERIFY_WITH_TIMEOUT(tests()->getCurrentTest() == nullptr, 120000);
        // Requests a case ended by its watchdog left queued are dropped.
        tests()->FlushAllMessages();
        rig->device()->clearFaults();
        rig->device()->acceptsInvalidAddresses = false;
        if (QObject* dialog = page() ? page()->findChild<QObject*>("deleteMeasurementDataDialog") : nullptr)
            QMetaObject::invokeMethod(dialog, "close");
        if (QObject* box = rig->findItem("showFeatureTool"))
            box->setProperty("checked", false);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        rig.reset();
        drainStorageThreads();
    }

    // A feature box sends the bit, stores the settings and asks for the
    // state, in this order; the box then shows what the device reports, so
    // a refused change falls back.
    void featureBoxSendsSetStoreQueryAndFollowsTheDevice_data()
    {
        QTest::addColumn<int>("bit");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("checkedAfter");
        // clang-format off
        QTest::newRow("accepted") << 3 << false << true;
        QTest::newRow("refused")  << 9 << true  << false;
        // clang-format on
    }
    void featureBoxSendsSetStoreQueryAndFollowsTheDevice()
    {
        QFETCH(int, bit);
        QFETCH(bool, refused);
        QFETCH(bool, checkedAfter);
        QVERIFY(startOnPage("Tests", [refused](SimulatedDevice& device) {
            if (refused)
                device.refuse("<SetFeature>", -5);
        }));
        QVERIFY(clickNamed("showFeatureTool"));
        const QString boxName = QStringLiteral("feature_%1_%2").arg(hex(kSerial)).arg(bit);
        QTRY_VERIFY(rig->findItem(boxName) != nullptr);
        QVERIFY(rig->findItemByText(bit == 3 ? "3: DEBUG_MESSAGES" : "9: EVENT_LOGGER") != nullptr);
        QQuickItem* box = rig->findItem(boxName);
        QCOMPARE(box->property("checked").toBool(), false);
        rig->device()->clearCounters();

        QVERIFY(clickNamed(boxName));
        if (refused) {
            // A refused request ends what the controller queued after it.
            QVERIFY(waitFor("<SetFeature>"));
            QTRY_COMPARE(box->property("checked").toBool(), false);
            QCOMPARE(rig->device()->features & (quint64(1) << bit), quint64(0));
            return;
        }
        // The order on the wire: set, store, then the state query. Periodic
        // state queries may come before; from the set on the three follow
        // each other.
        const QString set = "set " + bytes(QByteArray(1, char(bit)) + QByteArray(1, 1));
        auto order = [this] {
            QStringList seen;
            for (const SimulatedDevice::Request& r : rig->device()->requests()) {
                if (r.resend)
                    continue;
                if (r.tag == "<SetFeature>")
                    seen << "set " + bytes(r.payload);
                else if (r.tag == "<StoreSettings>")
                    seen << "store";
                else if (r.tag == "<GetFeatures>")
                    seen << "query";
            }
            return seen;
        };
        QTRY_VERIFY_WITH_TIMEOUT(order().mid(order().indexOf(set), 3).size() == 3, 20000);
        QVERIFY2(order().mid(order().indexOf(set), 3) == (QStringList{set, "store", "query"}),
                 qPrintable(order().join('|')));
        QueltoteDevice* record = rig->application()->getDeviceManager()->getDeviceBySerial(kSerial);
        QTRY_COMPARE(bool(record->getDeviceFeatures() & (quint64(1) << bit)), checkedAfter);
        QTRY_COMPARE(box->property("checked").toBool(), checkedAfter);
    }

    // "Set", "Store Settings", "Reboot" and "Poweroff" each send their
    // request to the device with one click.
    void functionButtonsSendTheirRequest_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QString>("payload");
        // clang-format off
        QTest::newRow("set")      << "setFeature"    << QByteArray("<SetFeature>")    << "0e 01";
        QTest::newRow("store")    << "storeSettings" << QByteArray("<StoreSettings>") << "";
        QTest::newRow("reboot")   << "rebootAll"     << QByteArray("<Reboot>")        << "00 00";
        QTest::newRow("poweroff") << "powerOffAll"   << QByteArray("<PowerOff>")      << "";
        // clang-format on
    }
    void functionButtonsSendTheirRequest()
    {
        QFETCH(QString, button);
        QFETCH(QByteArray, tag);
        QFETCH(QString, payload);
        QVERIFY(startOnPage("Tests"));
        // Feature 14 ("LED_BT_ACTIVITY") on.
        QVERIFY(pick("featureChoice", 14));
        QCOMPARE(rig->findItem("featureChoice")->property("displayText").toString(), QStringLiteral("LED_BT_ACTIVITY"));
        QVERIFY(pick("featureValue", 1));
        rig->device()->clearCounters();
        QVERIFY(clickNamed(button));
        QVERIFY(waitFor(tag));
        QCOMPARE(bytes(rig->device()->requests(tag).first().payload), payload);
    }

    // Erasing every device's recordings asks first, naming the action and
    // the number of devices: cancel sends nothing, confirm one erase per
    // device. One click erased everything before.
    void deleteMeasurementDataAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("confirm") << true;
    }
    void deleteMeasurementDataAsksFirst()
    {
        QFETCH(bool, confirm);
        QVERIFY(startOnPage("Tests"));
        rig->device()->clearCounters();
        QVERIFY(clickNamed("deleteMeasurementData"));
        QObject* popup = nullptr;
        QTRY_VERIFY((popup = page()->findChild<QObject*>("deleteMeasurementDataDialog")) != nullptr);
        QTRY_VERIFY(popup->property("opened").toBool());
        QCOMPARE(popup->property("title").toString(), QString("Delete Measurement Data"));
        QVERIFY(rig->shownTexts().contains(
            "Delete the measurement data on 1 connected device? Recordings not yet uploaded are lost."));
        if (!confirm)
            QVERIFY(ScreenRig::hasSeveralColours(rig->screenshot("asked")));
        QVERIFY(rig->click(popup->property(confirm ? "positiveButton" : "negativeButton").value<QQuickItem*>()));
        QTRY_VERIFY(!popup->property("visible").toBool());
        // A later request on the same queue shows whether an erase went
        // out before it.
        QVERIFY(clickNamed("storeSettings"));
        QVERIFY(waitFor("<StoreSettings>"));
        QCOMPARE(rig->device()->count("<DelMeas>"), confirm ? 1 : 0);
    }

    // A button schedules its case and starts the runner: the case reports
    // running (its button the active one) and its end colours the button.
    void testButtonRunsItsCase()
    {
        QVERIFY(startOnPage("Tests"));
        // The run's length does not matter here: the watchdog ends it soon.
        tests()->setCaseWatchdogTime(3000);
        watchResults();
        QVERIFY(clickNamed("testButton_6"));
        QTRY_VERIFY_WITH_TIMEOUT(watched->size() >= 2, 60000);
        QCOMPARE(watched->at(0), QStringLiteral("6 %1: active=6 #e0e0e0").arg(TestCase::RESULT_RUNNING));
        QCOMPARE(watched->at(1), ended(6));
        QCOMPARE(tests()->getScheduledTests().size(), 0);
    }

    // The colours follow the reports: yellowgreen for a pass, red for any
    // other end; a case without a button on the page changes nothing.
    void resultColoursFollowTheReports_data()
    {
        QTest::addColumn<int>("test");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<int>("activeAfter");
        // clang-format off
        QTest::newRow("pass")          << 6 << int(TestCase::RESULT_PASS)          << "#9acd32" << -1;
        QTest::newRow("fail")          << 6 << int(TestCase::RESULT_FAIL)          << "#ff0000" << -1;
        QTest::newRow("indeterminate") << 6 << int(TestCase::RESULT_INDETERMINATE) << "#ff0000" << -1;
        QTest::newRow("running")       << 6 << int(TestCase::RESULT_RUNNING)       << "#e0e0e0" << 6;
        QTest::newRow("no button")     << 1 << int(TestCase::RESULT_PASS)          << "-"       << 6;
        // clang-format on
    }
    void resultColoursFollowTheReports()
    {
        QFETCH(int, test);
        QFETCH(int, result);
        QFETCH(QString, colour);
        QFETCH(int, activeAfter);
        QVERIFY(startOnPage("Tests"));
        // A known state first: case 6 running.
        emit tests()->testCaseSignal(6, TestCase::RESULT_RUNNING);
        watchResults();
        emit tests()->testCaseSignal(test, result);
        QCOMPARE(*watched,
                 QStringList{QStringLiteral("%1 %2: active=%3 %4").arg(test).arg(result).arg(activeAfter).arg(colour)});
        if (result == TestCase::RESULT_PASS && test == 6) {
            QQuickItem* button = rig->findItem("testButton_6");
            scrollIntoView(button);
            const QImage shot = rig->screenshot("results");
            QVERIFY(ScreenRig::hasSeveralColours(shot));
            const QStringList texts = rig->shownTexts();
            for (const QString& text : {"Individual Test", "Invalid address range", "Data loading", "Test Many Small"})
                QVERIFY2(texts.contains(text), qPrintable(text));
        }
        emit tests()->testCaseSignal(6, TestCase::RESULT_FAIL);
        QTRY_COMPARE(page()->property("activeTest").toInt(), -1);
    }

    // A second case started while one runs waits; when it reports running
    // the pulse moves to its button and the first keeps its result.
    void pulseMovesToTheNewlyRunningTest()
    {
        QVERIFY(startOnPage("Tests"));
        tests()->setCaseWatchdogTime(3000);
        watchResults();
        QVERIFY(clickNamed("testButton_2"));
        QTRY_VERIFY(!watched->isEmpty());
        QVERIFY(clickNamed("testButton_6"));
        // While the first runs its text pulses between black and gold.
        QQuickItem* first = rig->findItem("testButton_2");
        QTRY_VERIFY(watched->size() > 1 || first->property("textColor").value<QColor>() != QColor("black"));
        QTRY_VERIFY_WITH_TIMEOUT(watched->size() >= 4, 60000);
        const QString running = QString::number(TestCase::RESULT_RUNNING);
        QCOMPARE(watched->at(0), "2 " + running + ": active=2 #e0e0e0");
        QCOMPARE(watched->at(1), ended(2));
        QCOMPARE(watched->at(2), "6 " + running + ": active=6 #e0e0e0");
        QCOMPARE(watched->at(3), ended(6));
        // The first button keeps its colour and no longer pulses.
        const QString firstColour = watched->at(1).section(' ', -1);
        QCOMPARE(first->property("backgroundColor").value<QColor>().name(), firstColour);
        QCOMPARE(first->property("textColor").value<QColor>(), QColor("black"));
    }

    // The upload icon reads the device's event log (its entries reach the
    // log), the delete icon erases block 2 of unit 0.
    void eventLogIsReadFromTheDeviceAndErased()
    {
        QVERIFY(startOnPage("Event Log", [](SimulatedDevice& device) {
            writeEventLog(device.flash(), {eventEntry(1000, 1, 7), eventEntry(2000, 2, 9)});
        }));
        QVERIFY(rig->shownTexts().contains("Event Logs"));
        const QImage shot = rig->screenshot("eventLog");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        QVERIFY(clickNamed("requestEventLog"));
        QTRY_COMPARE_WITH_TIMEOUT(rig->logLines().filter(" EventLog Entry found. Time: ").size(), 2, 20000);
        const QStringList entries = rig->logLines().filter(" EventLog Entry found. Time: ");
        QVERIFY2(entries.at(0).contains("Time: 1000 EventId: 1") && entries.at(1).contains("Time: 2000 EventId: 2"),
                 qPrintable(entries.join('\n')));
        QVERIFY(clickNamed("deleteEventLog"));
        QVERIFY(waitFor("<DeleteBlock>"));
        QCOMPARE(rig->device()->addressesAsked("<DeleteBlock>").first(), FlashAddress(0, 2, 0).toQuint32());
        QTRY_VERIFY(rig->device()->flash().isErased(FlashAddress(0, 2, 0)));
    }

    // "Test" of the combined tests runs 9, 3, 2, 5 and 6 in this order (a
    // case whose preconditions fail ends without running).
    void combinedSequenceRunsItsCasesInOrder()
    {
        QVERIFY(startOnPage("Tests"));
        // Only the order counts here: a case that cannot finish ends early.
        tests()->setCaseWatchdogTime(3000);
        watchResults();
        QVERIFY(clickNamed("testSequence"));
        auto endOrder = [this] {
            QStringList ends;
            for (const QString& line : qAsConst(*watched))
                if (line.section(':', 0, 0).section(' ', 1, 1).toInt() != TestCase::RESULT_RUNNING)
                    ends << line.section(' ', 0, 0);
            return ends;
        };
        QTRY_VERIFY_WITH_TIMEOUT(endOrder().size() >= 5, 120000);
        QVERIFY2(endOrder() == (QStringList{"9", "3", "2", "5", "6"}), qPrintable(watched->join('|')));
        // Each end coloured its button; a running report made its button
        // the active one.
        for (const QString& line : qAsConst(*watched)) {
            const QString test = line.section(' ', 0, 0);
            if (line.section(':', 0, 0).section(' ', 1, 1).toInt() == TestCase::RESULT_RUNNING)
                QCOMPARE(line, QStringLiteral("%1 %2: active=%1 #e0e0e0").arg(test).arg(TestCase::RESULT_RUNNING));
            else
                QCOMPARE(line, ended(test.toInt()));
        }
    }
};

QUELTO_TEST_CLASS(TestsAndEventLogScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_TestsAndEventLogScreens.moc"
