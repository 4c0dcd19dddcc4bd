// The UWB edition's screens on the real application, with simulated anchors,
// a time master and tags behind two WiFi bridges on loopback: device roles,
// players, places with anchors, the measurement screen from start to export
// and the ball-contact tagger. The program's network listeners run only in
// this test program's own network namespace.
#include "support/TryTimeouts.h"
#include "Communication/InterfaceManager.h"
#include "Communication/Network/WifiReceiver.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "Helper.h"
#include "QueltoHelper.h"
#include "Quelto.h"
#include "Datalayer/FlashAddress.h"
#include "support/BridgeSimulator.h"
#include "support/FlashImage.h"
#include "support/PythonCsv.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/SyntheticRecording.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/UwbMatchGenerator.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVector2D>
#include <QVector3D>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kAnchor = 0xFA01;
constexpr quint64 kTimeMaster = 0xFA02;
constexpr quint64 kTagLeft = 0xFA03;
constexpr quint64 kTagRight = 0xFA04;
const QList<quint64> kSerials{kAnchor, kTimeMaster, kTagLeft, kTagRight};
// The anchors at positions 2..6 of a fully equipped pitch: 0xFA05..0xFA09.
constexpr quint64 kMoreAnchors = 0xFA05;
constexpr int kQuality = 70;
constexpr double kPing = 12.6;
// Waits of the helpers, as long as a QTRY check given 30 s: screens are
// pushed, dialogs fade and the nine devices answer the start's set-up on a
// loaded machine too (starved ten times over, that set-up outlasted 30 s).
constexpr int kWaitMs = QUELTO_TRY_SCALE * 30000;

QString hex(quint64 serial)
{
    return QString::number(serial, 16);
}

// The first item named `name` whose property has the value.
QQuickItem* itemWith(QQuickItem* root, const QString& name, const char* property, const QVariant& value)
{
    for (QQuickItem* item : itemsNamed(root, name)) {
        if (item->property(property) == value)
            return item;
    }
    return nullptr;
}

// The first visible item under `root` showing the text.
QQuickItem* shownTextIn(QQuickItem* root, const QString& text)
{
    if (root == nullptr || !root->isVisible())
        return nullptr;
    if (root->property("text").toString() == text)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = shownTextIn(child, text))
            return found;
    return nullptr;
}

// Setting-request payloads a device received for one feature flag; a
// request sent again after its answer was late counts once.
QList<bool> featureRequests(const SimulatedDevice& device, int index)
{
    QList<bool> values;
    for (const SimulatedDevice::Request& r : device.requests("<SetFeature>")) {
        if (!r.resend && r.payload.size() == 2 && quint8(r.payload.at(0)) == index)
            values << (r.payload.at(1) != 0);
    }
    return values;
}

// The anchor at a position of the pitch (1..6).
quint64 anchorAt(int position)
{
    return position == 1 ? kAnchor : kMoreAnchors + quint64(position - 2);
}

// The recorded match: the player walks straight across the 100 x 60 m pitch
// in 20 s, the left shin's tag 25 cm left of the body's line, the right
// shin's 25 cm right of it, in the anchors' plane.
constexpr double kWalkSeconds = 20.0;
const QVector3D kWalkFrom(-30.0f, 15.0f, 0.0f);
const QVector3D kWalkTo(30.0f, 45.0f, 0.0f);
QVector3D walkCentre(double t)
{
    const float f = float(qBound(0.0, t / kWalkSeconds, 1.0));
    return kWalkFrom + (kWalkTo - kWalkFrom) * f;
}
UwbMatchGenerator::Config walkAcrossThePitch()
{
    UwbMatchGenerator::Config config;
    config.pitch = QSizeF(100, 60);
    config.kits = 1;
    config.tagsPerKit = 2;
    config.seconds = kWalkSeconds;
    config.path = [](quint8 tag, double t) { return walkCentre(t) + QVector3D(tag == 1 ? -0.25f : 0.25f, 0, 0); };
    return config;
}
// Planar distance of a point from the walked line.
double offTheWalk(double x, double y)
{
    const QVector2D a = kWalkFrom.toVector2D();
    const QVector2D ab = kWalkTo.toVector2D() - a;
    const QVector2D ap = QVector2D(float(x), float(y)) - a;
    const float f = qBound(0.0f, QVector2D::dotProduct(ap, ab) / ab.lengthSquared(), 1.0f);
    return double((ap - ab * f).length());
}

// Requests that change a device (every request but the queries); a request
// sent again after its answer was late counts once.
int changeRequests(const SimulatedDevice& device)
{
    int changes = 0;
    for (const SimulatedDevice::Request& r : device.requests())
        changes += (!r.resend && !r.tag.startsWith("<Get")) ? 1 : 0;
    return changes;
}
// Requests with this tag a device received, each resend counted once.
int sent(const SimulatedDevice& device, const QByteArray& tag)
{
    int count = 0;
    for (const SimulatedDevice::Request& r : device.requests(tag))
        count += r.resend ? 0 : 1;
    return count;
}

bool idle(AppController* controller)
{
    return controller->numberOfScheduledMessages() == 0 && controller->numberOfActiveMessages() == 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class FaldrinScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    std::vector<std::unique_ptr<BridgeSimulator>> bridges;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    QString placeId;
    QString playerId;
    QPointer<Measurement> session;
    // The match recorded on the devices, uploaded and processed.
    QPointer<Measurement> derby;
    // Every player the screens made: the model lets go of a deleted player
    // without freeing it (a holder may still use it), so the test frees
    // those left over once the application has gone.
    QList<QPointer<Kit>> seenPlayers;

    void notePlayers()
    {
        DecaKitModel* model = kits();
        for (int row = 0; model && row < model->rowCount(); ++row) {
            QPointer<Kit> kit = model->getKitByIndex(row);
            if (kit && !seenPlayers.contains(kit))
                seenPlayers << kit;
        }
    }

    SimulatedDevice* device(quint64 serial) const
    {
        for (const auto& d : devices)
            if (d->serial() == serial)
                return d.get();
        return nullptr;
    }
    QueltoteDevice* record(quint64 serial) const
    {
        return rig->application()->getDeviceManager()->getDeviceBySerial(serial);
    }
    DecaKitModel* kits(const char* name = "kitModel") const
    {
        return qobject_cast<DecaKitModel*>(rig->engine()->rootContext()->contextProperty(name).value<QObject*>());
    }
    QQuickItem* root() const { return rig->window()->contentItem(); }

    // Shows a section of the main window by a click on its tab.
    bool showTab(int index)
    {
        const QStringList titles = rig->window()->property("sectionTitles").toStringList();
        QQuickItem* tabs = rig->findItem("tabBar");
        QQuickItem* tab = index < titles.size() ? rig->findItem("tab_" + titles.at(index)) : nullptr;
        return tabs != nullptr && tab != nullptr && rig->click(tab)
               && QTest::qWaitFor([&] { return tabs->property("currentIndex").toInt() == index; }, kWaitMs);
    }

    // Waits until the popups have gone, closing those a test left open.
    void closeDialogs()
    {
        const QList<QObject*> open = openPopups(root());
        for (QObject* popup : open)
            QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(openPopups(root()).isEmpty());
    }
    // The shown popup whose object name is given.
    QObject* openPopup(const QString& name) const
    {
        for (QObject* popup : openPopups(root()))
            if (popup->objectName() == name)
                return popup;
        return nullptr;
    }
    // Scrolls every flickable area around an item until the item is in view.
    static void scrollTo(QQuickItem* item)
    {
        for (QQuickItem* p = item ? item->parentItem() : nullptr; p != nullptr; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable"))
                continue;
            auto* content = p->property("contentItem").value<QQuickItem*>();
            const QPointF at = item->mapToItem(content, QPointF(0, 0));
            const double most = qMax(0.0, p->property("contentHeight").toDouble() - p->height());
            p->setProperty("contentY", qBound(0.0, at.y() - 100, most));
        }
    }
    bool scrollAndClick(QQuickItem* item)
    {
        scrollTo(item);
        return rig->click(item);
    }

    // Whether an item of that name is on screen (the action bar makes no
    // button for a hidden action).
    bool shown(const QString& name) const
    {
        QQuickItem* item = rig->findItem(name);
        return item != nullptr && item->isVisible();
    }
    // Waits until the dialog has faded in.
    bool dialogShown(const QString& dialog)
    {
        return QTest::qWaitFor(
            [&] {
                QObject* popup = openPopup(dialog);
                return popup != nullptr && popup->property("opacity").toDouble() == 1.0;
            },
            kWaitMs);
    }
    bool clickText(const QString& text) { return rig->click(rig->findItemByText(text)); }
    // Clicks a button of the open dialog with this object name.
    bool answer(const QString& dialog, bool positive)
    {
        QObject* popup = nullptr;
        if (!QTest::qWaitFor([&] { return (popup = openPopup(dialog)) != nullptr; }, kWaitMs))
            return false;
        auto* button = popup->property(positive ? "positiveButton" : "negativeButton").value<QQuickItem*>();
        if (!rig->click(button))
            return false;
        // Until its closing transition ends the dialog still takes the clicks.
        return QTest::qWaitFor([&] { return openPopup(dialog) == nullptr; }, kWaitMs);
    }

    // Items of that name inside the open dialog with this object name.
    QList<QQuickItem*> inDialog(const QString& dialog, const QString& name) const
    {
        QObject* popup = openPopup(dialog);
        auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
        return content ? itemsNamed(content, name) : QList<QQuickItem*>();
    }
    // Sorted, so that a mismatch prints both lists.
    QStringList offeredSerials(const QString& dialog) const
    {
        QStringList serials;
        for (QQuickItem* item : inDialog(dialog, "selectableDevice"))
            serials << item->property("serial").toString();
        serials.sort();
        return serials;
    }
    QString textOf(const QString& name) const
    {
        QQuickItem* item = rig->findItem(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    // Opens the measurement screen from the list: a new one by the list's
    // button, a measurement's by a click on its row.
    QQuickItem* openMeasurementScreen(Measurement* measurement = nullptr)
    {
        if (!showTab(0) || !QTest::qWaitFor([&] { return rig->findItem("measurementsPage") != nullptr; }, kWaitMs))
            return nullptr;
        const QString name = measurement ? "measurementRow_" + measurement->getMeasurementIDString()
                                         : QStringLiteral("newMeasurementButton");
        // The list remakes its rows when its model changes: looked up anew
        // until a click takes.
        const bool clicked = QTest::qWaitFor(
            [&] {
                QQuickItem* item = rig->findItem(name);
                return item != nullptr && item->isVisible() && scrollAndClick(item);
            },
            kWaitMs);
        return clicked ? pushedScreen("faldrinMeasurementDetails") : nullptr;
    }
    // A screen pushed on the page stack, once its transition has ended (its
    // buttons are where a click finds them).
    QQuickItem* pushedScreen(const QString& name)
    {
        QQuickItem* screen = nullptr;
        QPointF last(-1, -1);
        int steady = 0;
        const bool settled = QTest::qWaitFor(
            [&] {
                screen = rig->findItem(name);
                if (screen == nullptr || !screen->isVisible())
                    return false;
                const QPointF at = screen->mapToScene(QPointF(0, 0));
                steady = (at == last && at.x() == 0) ? steady + 1 : 0;
                last = at;
                return steady >= 3;
            },
            kWaitMs);
        return settled ? screen : nullptr;
    }
    // A new session on the screen: named, started and stopped; the screen
    // stays open on it.
    Measurement* startAndStopSession(const QString& name, bool withPlayers)
    {
        QQuickItem* screen = openMeasurementScreen();
        if (screen == nullptr || !rig->type(rig->findItem("measurementNameField"), name))
            return nullptr;
        if (withPlayers && !scrollAndClick(rig->findItem("selectAllPlayers")))
            return nullptr;
        if (!QTest::qWaitFor([&] { return rig->findItem("startButton")->isVisible(); }, kWaitMs)
            || !rig->click(rig->findItem("startButton")))
            return nullptr;
        if (!QTest::qWaitFor([&] { return screen->property("exists").toBool(); }, kWaitMs))
            return nullptr;
        auto* measurement = qobject_cast<Measurement*>(screen->property("activeMeasurement").value<QObject*>());
        if (measurement == nullptr)
            return nullptr;
        // A stop in the start's millisecond would keep the stop time equal to
        // the start time, which reads as a session never stopped.
        if (!QTest::qWaitFor([&] { return QDateTime::currentDateTime() > measurement->getStartTime(); }, kWaitMs)
            || !rig->click(rig->findItem("action_Stop")))
            return nullptr;
        SetupController* setup = rig->application()->getSetupController();
        const bool stopped = QTest::qWaitFor(
            [&] {
                return !rig->findItem("action_Stop")->isEnabled() && setup->numberOfScheduledMessages() == 0
                       && setup->numberOfActiveMessages() == 0;
            },
            kWaitMs);
        return stopped ? measurement : nullptr;
    }

    // How many devices one tick of the set-up's state-refresh timer asks for
    // their state (-1: the tick or the answers did not come). The delayed
    // request brings the next tick at once; with refresh on, that tick
    // queues the queries before anything else runs, so the controller is
    // idle again only once they are answered.
    int devicesAskedAtRefreshTick()
    {
        SetupController* setup = rig->application()->getSetupController();
        if (!QTest::qWaitFor([&] { return idle(setup); }, kWaitMs))
            return -1;
        QMap<quint64, int> before;
        for (const auto& d : devices)
            before.insert(d->serial(), d->count("<GetState>"));
        QSignalSpy ticks(&setup->getStateRefreshTimer(), &QTimer::timeout);
        setup->requestAllDeviceState(1);
        if (!QTest::qWaitFor([&] { return ticks.count() >= 1; }, kWaitMs)
            || !QTest::qWaitFor([&] { return idle(setup); }, kWaitMs))
            return -1;
        int asked = 0;
        for (const auto& d : devices)
            asked += d->count("<GetState>") > before.value(d->serial()) ? 1 : 0;
        return asked;
    }

    // Leaves a pushed screen by the action bar's back button.
    void leaveScreen(const char* name)
    {
        QQuickItem* back = nullptr;
        for (QQuickItem* item : itemsNamed(root(), "actionBarBack"))
            back = item->isVisible() ? item : back;
        QVERIFY(back);
        QVERIFY(rig->click(back));
        QTRY_VERIFY(rig->findItem(name) == nullptr);
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        ScreenRig::Options options;
        options.edition = 2;
        options.settings.insert("Network/WifiReceiverActive", true);
        options.settings.insert("Interfaces/AutoConnectWifi", true);
        options.settings.insert("Network/WifiHeartBeatInterval", 3600000);
        options.settings.insert("ShowAllDeviceTypes", true);
        // The ping reporter keeps one ping per bridge running ("-i" gives its
        // period) and reads its replies as they come; a ping that ends is
        // started again only after a back-off. The stand-in runs like the
        // real one until it is killed; any other use of ping gets one reply.
        options.programScripts.insert(
            "ping", "case \" $* \" in *\" -i \"*) ;; *) echo \"64 bytes from $1: icmp_seq=1 ttl=64 time=12.6 ms\"; exit 0 ;; esac\n"
                    "while :; do echo \"64 bytes from $1: icmp_seq=1 ttl=64 time=12.6 ms\"; sleep 0.2; done\n");
        rig.reset(new ScreenRig(options));
        QVERIFY2(rig->start(), qPrintable(rig->failure()));
        // The start's own progress dialog; a loaded machine stretches it well past 30 s.
        const bool initialized = rig->waitUntilStartProgressGone();
        QVERIFY2(initialized, qPrintable(QString("pool threads busy %1 of %2; shown: %3")
                                             .arg(QThreadPool::globalInstance()->activeThreadCount())
                                             .arg(QThreadPool::globalInstance()->maxThreadCount())
                                             .arg(rig->shownTexts().join(" | "))));

        WifiReceiver* receiver = rig->application()->getInterfaceManager()->getWifiReceiver();
        QVERIFY(receiver);
        QVERIFY(receiver->dataPort() != 0);
        bridges.emplace_back(new BridgeSimulator(QHostAddress(QStringLiteral("127.0.0.2"))));
        bridges.emplace_back(new BridgeSimulator(QHostAddress(QStringLiteral("127.0.0.3"))));
        for (int i = 0; i < kSerials.size(); ++i) {
            devices.emplace_back(new SimulatedDevice(kSerials.at(i)));
            BridgeSimulator* bridge = bridges.at(size_t(i < 2 ? 0 : 1)).get();
            QVERIFY(bridge->openData(receiver->dataPort(), devices.back().get()));
        }
        // The other five anchors of a full pitch, for the recorded match.
        for (int position = 2; position <= 6; ++position) {
            devices.emplace_back(new SimulatedDevice(anchorAt(position)));
            devices.back()->features = quint64(1) << INDEX_FEATURE_DECA_ROLE;
            QVERIFY(bridges.front()->openData(receiver->dataPort(), devices.back().get()));
        }
        device(kAnchor)->features = quint64(1) << INDEX_FEATURE_DECA_ROLE;
        device(kTimeMaster)->features = (quint64(1) << INDEX_FEATURE_DECA_ROLE)
                                        | (quint64(1) << INDEX_FEATURE_DECA_TIMEMASTER);
        for (const auto& d : devices)
            QTRY_VERIFY_WITH_TIMEOUT(record(d->serial()) && record(d->serial())->getOnline(), 20000);
        // Link quality through the bridges' heartbeat, the round trip as the
        // ping reporter reports it.
        for (const auto& bridge : bridges) {
            bridge->quality = kQuality;
            QVERIFY(bridge->openHeartBeat(receiver->heartBeatPort()));
        }
        QTRY_COMPARE(receiver->heartBeatConnectionCount(), 2);
        // One poll, its answers read, then the next round takes them.
        QVERIFY(QMetaObject::invokeMethod(receiver, "checkHeartBeat", Qt::DirectConnection));
        for (const auto& bridge : bridges) {
            QTRY_COMPARE(bridge->polls(), 1);
            const quint32 key = WifiReceiver::bridgeKey(bridge->address());
            QTRY_COMPARE(receiver->heartBeatBytesKept(key), qint64(10));
        }
        QVERIFY(QMetaObject::invokeMethod(receiver, "checkHeartBeat", Qt::DirectConnection));
        for (quint64 serial : kSerials)
            QTRY_COMPARE(int(record(serial)->getWifiLinkQuality()), kQuality);
        for (quint64 serial : kSerials)
            QTRY_COMPARE_WITH_TIMEOUT(record(serial)->getPingTime(), kPing, 10000);
        QTRY_COMPARE(int(record(kAnchor)->getDeviceRole()), int(QueltoteDevice::ROLE_ANCHOR));
        QTRY_COMPARE(int(record(kTimeMaster)->getDeviceRole()), int(QueltoteDevice::ROLE_TIMEMASTER));
    }

    // What a failed test left open goes, so the next one starts on the
    // main window.
    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        closeDialogs();
        for (const char* screen : {"faldrinMeasurementDetails", "decaKitScreen"}) {
            if (rig->findItem(screen))
                leaveScreen(screen);
        }
    }

    void cleanupTestCase()
    {
        if (rig && rig->engine())
            notePlayers();
        bridges.clear();
        devices.clear();
        rig.reset();
        drainStorageThreads();
        for (const QPointer<Kit>& kit : qAsConst(seenPlayers))
            delete kit.data();
    }

    // ---- roles -------------------------------------------------------------------

    void rolesPageShowsLinkAndRole_data()
    {
        QTest::addColumn<quint64>("serial");
        QTest::addColumn<QString>("roleIcon");
        QTest::addColumn<bool>("anchorChecked");
        // clang-format off
        QTest::newRow("anchor")      << kAnchor     << "device/antenna"  << true;
        QTest::newRow("time master") << kTimeMaster << "action/schedule" << true;
        QTest::newRow("tag")         << kTagLeft    << "account/account" << false;
        // clang-format on
    }
    void rolesPageShowsLinkAndRole()
    {
        QFETCH(quint64, serial);
        QFETCH(QString, roleIcon);
        QFETCH(bool, anchorChecked);
        QVERIFY(showTab(1));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = itemWith(root(), "roleRow", "serial", hex(serial))) != nullptr);
        QTRY_COMPARE(childNamed(row, "wifiQuality")->property("text").toString(), QStringLiteral("70%"));
        QCOMPARE(childNamed(row, "pingTime")->property("text").toString(), QStringLiteral("13ms"));
        QCOMPARE(childNamed(row, "linkIcon")->property("name").toString(), QStringLiteral("device/network_wifi"));
        QCOMPARE(childNamed(row, "roleIcon")->property("name").toString(), roleIcon);
        QVERIFY(rig->click(childNamed(row, "settingsButton")));
        QQuickItem* anchorRadio = nullptr;
        QTRY_VERIFY((anchorRadio = rig->findItem("anchorRadio")) != nullptr && anchorRadio->isVisible());
        QCOMPARE(anchorRadio->property("text").toString(), QStringLiteral("Anchor / Timemaster"));
        QCOMPARE(anchorRadio->property("checked").toBool(), anchorChecked);
        QCOMPARE(rig->findItem("tagRadio")->property("checked").toBool(), !anchorChecked);
        QCOMPARE(rig->findItem("settingsSerial")->property("text").toString(), hex(serial));
        if (serial == kAnchor) {
            QVERIFY(dialogShown("roleSettingsDialog"));
            const QImage shot = rig->screenshot("role_settings");
            QVERIFY(ScreenRig::hasSeveralColours(shot));
            closeDialogs();
            rig->screenshot("roles_page");
            // Shown again once the dialog's fade has ended.
            for (const char* text : {"70%", "13ms", "Address: 0"})
                QTRY_VERIFY2(rig->shownTexts().contains(text), text);
        }
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // "Save" sends the choice as the device's role: the tag role for an
    // anchor set to "Tag", the anchor role for a tag set to "Anchor".
    void savingRoleSendsItToTheDevice_data()
    {
        QTest::addColumn<quint64>("serial");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("anchor");
        QTest::newRow("anchor becomes tag") << kAnchor << "tagRadio" << false;
        QTest::newRow("tag becomes anchor") << kTagRight << "anchorRadio" << true;
        QTest::newRow("tag becomes tag again") << kTagRight << "tagRadio" << false;
    }
    void savingRoleSendsItToTheDevice()
    {
        QFETCH(quint64, serial);
        QFETCH(QString, choice);
        QFETCH(bool, anchor);
        QVERIFY(showTab(1));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = itemWith(root(), "roleRow", "serial", hex(serial))) != nullptr);
        device(serial)->clearCounters();
        QVERIFY(rig->click(childNamed(row, "settingsButton")));
        QTRY_VERIFY(rig->findItem(choice) && rig->findItem(choice)->isVisible());
        QVERIFY(rig->click(rig->findItem(choice)));
        QVERIFY(answer("roleSettingsDialog", true));
        QTRY_COMPARE(featureRequests(*device(serial), INDEX_FEATURE_DECA_ROLE), QList<bool>{anchor});
        QTRY_COMPARE(featureRequests(*device(serial), INDEX_FEATURE_DECA_TIMEMASTER), QList<bool>{false});
        QTRY_COMPARE(int(record(serial)->getDeviceRole()),
                     int(anchor ? QueltoteDevice::ROLE_ANCHOR : QueltoteDevice::ROLE_TAG));
    }

    // The anchor is an anchor again for the places below.
    void restoreAnchorRole()
    {
        rig->application()->getSetupController()->setDecaRole(hex(kAnchor), true);
        QTRY_COMPARE(int(record(kAnchor)->getDeviceRole()), int(QueltoteDevice::ROLE_ANCHOR));
    }

    // "Device Settings" of a row: the switch sends the Bluetooth choice at
    // once and stores it; the memory level's delete icon asks for this
    // device's data; "Abort" sends no role. The red device icon makes the
    // device identify itself for a while.
    void deviceSettingsBluetoothAndDataDeletion()
    {
        QVERIFY(showTab(1));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = itemWith(root(), "roleRow", "serial", hex(kTagLeft))) != nullptr);
        SimulatedDevice* shin = device(kTagLeft);
        shin->clearCounters();
        QVERIFY(scrollAndClick(childNamed(row, "identifyButton")));
        QTRY_COMPARE(featureRequests(*shin, INDEX_FEATURE_TIMED_IDENTIFY), QList<bool>{true});

        QVERIFY(scrollAndClick(childNamed(row, "settingsButton")));
        QVERIFY(dialogShown("roleSettingsDialog"));
        QQuickItem* bluetooth = rig->findItem("bluetoothSwitch");
        QVERIFY(bluetooth && bluetooth->isVisible());
        QCOMPARE(bluetooth->property("text").toString(), QStringLiteral("Bluetooth Module Enabled"));
        const bool wasOn = bluetooth->property("checked").toBool();
        QVERIFY(rig->click(bluetooth));
        QTRY_COMPARE(featureRequests(*shin, INDEX_FEATURE_BT_ENABLED), QList<bool>{!wasOn});
        QTRY_COMPARE(sent(*shin, "<StoreSettings>"), 1);
        QVERIFY(rig->click(bluetooth));
        QTRY_COMPARE(featureRequests(*shin, INDEX_FEATURE_BT_ENABLED), (QList<bool>{!wasOn, wasOn}));
        QTRY_COMPARE(sent(*shin, "<StoreSettings>"), 2);
        rig->screenshot("device_settings");

        QVERIFY(scrollAndClick(rig->findItem("deleteDeviceData")));
        QVERIFY(dialogShown("dialogDeleteMeasurements"));
        QCOMPARE(openPopup("dialogDeleteMeasurements")->property("deviceSerial").toString(), hex(kTagLeft));
        QVERIFY(rig->shownTexts().contains("Are you sure to delete all measurement data on device?"));
        QVERIFY(rig->click(rig->findItem("deleteDataCancel")));
        QTRY_VERIFY(openPopup("dialogDeleteMeasurements") == nullptr);
        QCOMPARE(shin->count("<DelMeas>"), 0);
        QVERIFY(openPopup("roleSettingsDialog"));
        QVERIFY(answer("roleSettingsDialog", false));
        QCOMPARE(featureRequests(*shin, INDEX_FEATURE_DECA_ROLE), QList<bool>{});
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // ---- players ------------------------------------------------------------------

    // Player numbers are 0-99: a third digit is not taken.
    void playerNumberField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0") << "0"
                           << "0";
        QTest::newRow("99") << "99"
                            << "99";
        QTest::newRow("123") << "123"
                             << "12";
        QTest::newRow("letters") << "a7b"
                                 << "7";
    }
    void playerNumberField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QVERIFY(showTab(3));
        QTRY_VERIFY(rig->findItem("newPlayerButton"));
        const int before = kits()->rowCount();
        QVERIFY(rig->click(rig->findItem("newPlayerButton")));
        QTRY_VERIFY(rig->findItem("playerNumberField") && rig->findItem("playerNumberField")->isVisible());
        QCOMPARE(kits()->rowCount(), before + 1);
        QVERIFY(rig->type(rig->findItem("playerNumberField"), typed));
        QCOMPARE(rig->findItem("playerNumberField")->property("text").toString(), shown);
        // Cancelling a new player without a name removes it again.
        notePlayers();
        QVERIFY(answer("playerConfiguration", false));
        QTRY_COMPARE(kits()->rowCount(), before);
    }

    void playerCreateEditDelete()
    {
        QVERIFY(showTab(3));
        QTRY_VERIFY(rig->findItem("newPlayerButton"));
        QVERIFY(rig->findItemByText("No Kits defined"));
        QVERIFY(rig->click(rig->findItem("newPlayerButton")));
        QTRY_VERIFY(rig->findItem("playerNameField") && rig->findItem("playerNameField")->isVisible());
        QCOMPARE(kits()->rowCount(), 1);
        const QString id = kits()->data(kits()->index(0, 0), DecaKitModel::KitIDRole).toString();
        QVERIFY(!id.isEmpty());
        QVERIFY(rig->type(rig->findItem("playerNameField"), "Ada"));
        QVERIFY(rig->type(rig->findItem("playerNumberField"), "9"));
        QVERIFY(rig->type(rig->findItem("ageField"), "24"));
        QVERIFY(rig->click(rig->findItem("teamB")));
        // A shin device chosen from the unassigned ones takes the left role's
        // colour; values typed but not saved stay in their fields.
        QVERIFY(rig->click(rig->findItem("leftShinButton")));
        QQuickItem* offered = nullptr;
        QTRY_VERIFY((offered = itemWith(root(), "selectableDevice", "serial", hex(kTagLeft))) != nullptr);
        QVERIFY(rig->click(offered));
        QVERIFY(answer("shinSelection", true));
        QTRY_COMPARE(kits()->getDataByID(id, DecaKitModel::KitShinLeftSerial).toString(), hex(kTagLeft));
        QTRY_COMPARE(device(kTagLeft)->colour, quint32(0x1F8FFF));
        QCOMPARE(rig->findItem("playerNameField")->property("text").toString(), QStringLiteral("Ada"));
        QCOMPARE(rig->findItem("playerNumberField")->property("text").toString(), QStringLiteral("9"));
        QVERIFY(rig->findItem("teamB")->property("checked").toBool());
        QVERIFY(answer("playerConfiguration", true));
        QTRY_COMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_KIT_NAME), QStringLiteral("Ada"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_PLAYER_NUMBER), QStringLiteral("9"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_TEAM), QStringLiteral("2"));

        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = itemWith(root(), "playerRow", "kitId", id)) != nullptr);
        QCOMPARE(childNamed(row, "playerTeam")->property("text").toString(), QStringLiteral("Team B"));
        QCOMPARE(childNamed(row, "playerNumber")->property("text").toString(), QStringLiteral("Player 9"));

        // Edit: the stored values fill the fields; a change is stored on "Ok".
        QVERIFY(rig->click(childNamed(row, "configurePlayer")));
        QTRY_COMPARE(rig->findItem("playerNameField")->property("text").toString(), QStringLiteral("Ada"));
        QCOMPARE(rig->findItem("teamB")->property("checked").toBool(), true);
        rig->findItem("playerNumberField")->setProperty("text", QString());
        QVERIFY(rig->type(rig->findItem("playerNumberField"), "10"));
        QVERIFY(rig->click(rig->findItem("teamA")));
        QVERIFY(answer("playerConfiguration", true));
        QTRY_COMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_PLAYER_NUMBER), QStringLiteral("10"));
        QCOMPARE(kits()->getKitAttributeQML(id, DecaKit::ATTR_TEAM), QStringLiteral("1"));
        rig->screenshot("players_page");

        // Delete asks first.
        QVERIFY(rig->click(childNamed(row, "deletePlayer")));
        QTRY_VERIFY(rig->findItemByText("Delete Kit Assignment"));
        QVERIFY(answer("deletePlayerDialog", false));
        QTRY_VERIFY(openPopups(root()).isEmpty());
        QCOMPARE(kits()->rowCount(), 1);
        notePlayers();
        QVERIFY(rig->click(childNamed(row, "deletePlayer")));
        QTRY_VERIFY(rig->findItemByText("Delete Kit Assignment"));
        QVERIFY(answer("deletePlayerDialog", true));
        QTRY_COMPARE(kits()->rowCount(), 0);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // "Select" offers every connected device with their count (a player kit
    // names no devices to the kit model, so the players' own shins are among
    // them); "Identify all" makes those identify themselves; the chosen one
    // becomes the shin with its colour and identifies itself. "Release"
    // gives the device back, white and dark. Neither touches what was typed.
    void shinSelectionAndRelease()
    {
        DecaKitModel* model = kits();
        const QString id = model->createKitQML();
        const auto removePlayer = qScopeGuard([this, id] {
            notePlayers();
            kits()->deleteKitByIdQML(id);
        });
        model->setKitAttributeQML(id, DecaKit::ATTR_KIT_NAME, "Cy");
        model->setKitAttributeQML(id, DecaKit::ATTR_PLAYER_NUMBER, "4");
        model->setDataByID(id, hex(kTagRight), DecaKitModel::KitShinRightSerial);
        QVERIFY(showTab(3));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = itemWith(root(), "playerRow", "kitId", id)) != nullptr);
        for (const auto& d : devices)
            d->clearCounters();
        QVERIFY(rig->click(childNamed(row, "configurePlayer")));
        QVERIFY(dialogShown("playerConfiguration"));
        // The player's shin identifies itself while the configuration is open.
        QTRY_COMPARE(featureRequests(*device(kTagRight), INDEX_FEATURE_LED_IDENTIFY), QList<bool>{true});
        QCOMPARE(textOf("leftShinDevice"), QStringLiteral("(not assigned)"));
        QCOMPARE(textOf("leftShinButton"), QStringLiteral("Select"));
        QCOMPARE(textOf("rightShinDevice"), hex(kTagRight));
        QCOMPARE(textOf("rightShinButton"), QStringLiteral("Release"));
        rig->findItem("playerNumberField")->setProperty("text", QString());
        QVERIFY(rig->type(rig->findItem("playerNumberField"), "5"));
        QVERIFY(rig->type(rig->findItem("ageField"), "30"));

        QVERIFY(rig->click(rig->findItem("leftShinButton")));
        QVERIFY(dialogShown("shinSelection"));
        QStringList connected;
        for (const auto& d : devices)
            connected << hex(d->serial());
        connected.sort();
        QCOMPARE(offeredSerials("shinSelection").join(" "), connected.join(" "));
        QQuickItem* count = inDialog("shinSelection", "unassignedCount").value(0);
        QVERIFY(count);
        QCOMPARE(count->property("text").toString(), QStringLiteral("%1 unassigned Devices").arg(connected.size()));
        rig->screenshot("device_selection");
        QVERIFY(rig->click(inDialog("shinSelection", "identifyAllButton").value(0)));
        for (const auto& d : devices) {
            QTRY_COMPARE(featureRequests(*d, INDEX_FEATURE_TIMED_IDENTIFY), QList<bool>{true});
            QTRY_COMPARE(d->colour, quint32(0xFFFFFF));
        }
        QQuickItem* offered = nullptr;
        for (QQuickItem* item : inDialog("shinSelection", "selectableDevice"))
            offered = item->property("serial").toString() == hex(kTagLeft) ? item : offered;
        QVERIFY(offered);
        QVERIFY(rig->click(offered));
        QTRY_COMPARE(featureRequests(*device(kTagLeft), INDEX_FEATURE_TIMED_IDENTIFY), (QList<bool>{true, true}));
        QVERIFY(answer("shinSelection", true));
        QTRY_COMPARE(model->getDataByID(id, DecaKitModel::KitShinLeftSerial).toString(), hex(kTagLeft));
        QTRY_COMPARE(device(kTagLeft)->colour, quint32(0x1F8FFF));
        QTRY_COMPARE(featureRequests(*device(kTagLeft), INDEX_FEATURE_LED_IDENTIFY), QList<bool>{true});
        // What was typed and not saved stays.
        QCOMPARE(textOf("playerNumberField"), QStringLiteral("5"));
        QCOMPARE(textOf("ageField"), QStringLiteral("30"));
        QCOMPARE(textOf("leftShinDevice"), hex(kTagLeft));
        QCOMPARE(textOf("leftShinButton"), QStringLiteral("Release"));

        // "Identify all" made it white already: the release must say so again.
        const int colourRequests = device(kTagRight)->count("<SetDeviceColor>");
        QVERIFY(rig->click(rig->findItem("rightShinButton")));
        QTRY_COMPARE(device(kTagRight)->count("<SetDeviceColor>"), colourRequests + 1);
        QCOMPARE(device(kTagRight)->colour, quint32(0xFFFFFF));
        QTRY_COMPARE(featureRequests(*device(kTagRight), INDEX_FEATURE_LED_IDENTIFY), (QList<bool>{true, false}));
        QCOMPARE(model->getDataByID(id, DecaKitModel::KitShinRightSerial).toString(), QString());
        QCOMPARE(textOf("rightShinDevice"), QStringLiteral("(not assigned)"));
        QCOMPARE(textOf("rightShinButton"), QStringLiteral("Select"));
        QCOMPARE(textOf("ageField"), QStringLiteral("30"));
        // The same devices are offered again; a cancelled selection stores
        // nothing.
        QVERIFY(rig->click(rig->findItem("rightShinButton")));
        QVERIFY(dialogShown("shinSelection"));
        QCOMPARE(offeredSerials("shinSelection").join(" "), connected.join(" "));
        QVERIFY(answer("shinSelection", false));
        QCOMPARE(model->getDataByID(id, DecaKitModel::KitShinRightSerial).toString(), QString());

        // Closing switches the shin's identification off; a named player stays.
        QVERIFY(answer("playerConfiguration", false));
        QTRY_COMPARE(featureRequests(*device(kTagLeft), INDEX_FEATURE_LED_IDENTIFY), (QList<bool>{true, false}));
        QVERIFY(model->getKitByID(Helper::quint64FromHexString(id)));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // "Export Kits" writes the players into one archive in the chosen
    // folder; "Import Kits" brings them back from it with every attribute
    // and shin.
    void playersExportedAndImportedBack()
    {
        DecaKitModel* model = kits();
        struct Player
        {
            QString id;
            QMap<DecaKit::DecaKitAttribute, QString> attributes;
            QString leftShin;
        };
        QList<Player> players{
            {QString(),
             {{DecaKit::ATTR_KIT_NAME, "Dee"},
              {DecaKit::ATTR_PLAYER_NUMBER, "11"},
              {DecaKit::ATTR_TEAM, "2"},
              {DecaKit::ATTR_AGE, "19"},
              {DecaKit::ATTR_HEIGHT, "181"},
              {DecaKit::ATTR_WEIGHT, "74"}},
             hex(kTagLeft)},
            {QString(),
             {{DecaKit::ATTR_KIT_NAME, "Eli"}, {DecaKit::ATTR_PLAYER_NUMBER, "3"}, {DecaKit::ATTR_TEAM, "1"}},
             QString()},
        };
        for (Player& player : players) {
            player.id = model->createKitQML();
            for (auto a = player.attributes.cbegin(); a != player.attributes.cend(); ++a)
                model->setKitAttributeQML(player.id, a.key(), a.value());
            if (!player.leftShin.isEmpty())
                model->setDataByID(player.id, player.leftShin, DecaKitModel::KitShinLeftSerial);
        }
        const auto removePlayers = qScopeGuard([this, &players] {
            notePlayers();
            for (const Player& player : players)
                kits()->deleteKitByIdQML(player.id);
        });
        QVERIFY(showTab(3));
        QQuickItem* page = nullptr;
        QTRY_VERIFY((page = rig->findItem("playersPage")) != nullptr);
        QObject* exportChooser = page->findChild<QObject*>("exportKitsChooser");
        QObject* importChooser = page->findChild<QObject*>("importKitsChooser");
        QVERIFY(exportChooser && importChooser);
        QCOMPARE(exportChooser->property("title").toString(), QStringLiteral("Choose where to store Kit definition"));
        QVERIFY(exportChooser->property("selectFolder").toBool());
        QCOMPARE(importChooser->property("title").toString(), QStringLiteral("Choose Kit definition file"));
        QCOMPARE(importChooser->property("nameFilters").toStringList(),
                 (QStringList{"Quelto kit definition (*.zip)", "All files (*)"}));

        QTemporaryDir folder;
        const QUrl folderUrl = QUrl::fromLocalFile(folder.path());
        QVERIFY(QMetaObject::invokeMethod(page, "exportTo", Q_ARG(QVariant, folderUrl)));
        QTRY_VERIFY(rig->shownTexts().contains("Kits exported to: " + folderUrl.toString()));
        const QStringList archives = QDir(folder.path()).entryList({"KitsExport_*.zip"}, QDir::Files);
        QCOMPARE(archives.size(), 1);

        notePlayers();
        for (const Player& player : players)
            model->deleteKitByIdQML(player.id);
        for (const Player& player : players)
            QTRY_VERIFY(itemWith(root(), "playerRow", "kitId", player.id) == nullptr);
        const QUrl archiveUrl = QUrl::fromLocalFile(folder.filePath(archives.first()));
        QVERIFY(QMetaObject::invokeMethod(page, "importFrom", Q_ARG(QVariant, archiveUrl)));
        QTRY_VERIFY(rig->shownTexts().contains("Kits imported from file: " + archiveUrl.toString()));
        for (const Player& player : players) {
            QQuickItem* row = nullptr;
            QTRY_VERIFY((row = itemWith(root(), "playerRow", "kitId", player.id)) != nullptr);
            for (auto a = player.attributes.cbegin(); a != player.attributes.cend(); ++a)
                QCOMPARE(model->getKitAttributeQML(player.id, a.key()), a.value());
            QCOMPARE(model->getDataByID(player.id, DecaKitModel::KitShinLeftSerial).toString(), player.leftShin);
        }
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // ---- measurement without places -----------------------------------------------------

    void measurementWithoutPlacesCannotStart()
    {
        QCOMPARE(kits()->getPlacesModel()->rowCount(), 0);
        QQuickItem* screen = openMeasurementScreen();
        QVERIFY(screen);
        QVERIFY(rig->type(rig->findItem("measurementNameField"), "Friday"));
        QTRY_VERIFY(rig->findItemByText("No places defined!"));
        QVERIFY(!rig->findItem("placeMenu")->isVisible());
        QVERIFY(!rig->findItem("startButton")->isVisible());
        QVERIFY(!shown("action_Test"));
        leaveScreen("faldrinMeasurementDetails");
    }

    // ---- places and anchors ------------------------------------------------------------

    void placeCreateSetUpAndAnchors()
    {
        // A player with both shins, listed under the pitch and later in the
        // session.
        DecaKitModel* model = kits();
        playerId = model->createKitQML();
        model->setKitAttributeQML(playerId, DecaKit::ATTR_KIT_NAME, "Bo");
        model->setKitAttributeQML(playerId, DecaKit::ATTR_PLAYER_NUMBER, "7");
        model->setKitAttributeQML(playerId, DecaKit::ATTR_TEAM, "1");
        model->setDataByID(playerId, hex(kTagLeft), DecaKitModel::KitShinLeftSerial);
        model->setDataByID(playerId, hex(kTagRight), DecaKitModel::KitShinRightSerial);
        QVERIFY(showTab(4));
        QTRY_VERIFY(rig->findItem("newPlaceButton"));
        QVERIFY(rig->click(rig->findItem("newPlaceButton")));
        QTRY_VERIFY(rig->findItem("placeNameField") && rig->findItem("placeNameField")->isVisible());
        QCOMPARE(kits()->getPlacesModel()->rowCount(), 1);
        // "Ok" waits for a name.
        QTRY_VERIFY(openPopup("placeNameDialog"));
        QVERIFY(!openPopup("placeNameDialog")->property("positiveButton").value<QQuickItem*>()->isEnabled());
        QVERIFY(rig->type(rig->findItem("placeNameField"), "Home Ground"));
        QVERIFY(answer("placeNameDialog", true));
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = rig->findItem("placeCard")) != nullptr);
        placeId = card->property("placeId").toString();
        QCOMPARE(childNamed(card, "placeName")->property("text").toString(), QStringLiteral("Home Ground"));
        QVERIFY(rig->click(card));
        QVERIFY(pushedScreen("decaKitScreen"));

        // The set-up: size and the three menus, remembered in the settings.
        QTRY_VERIFY(rig->findItem("action_Edit"));
        QVERIFY(rig->click(rig->findItem("action_Edit")));
        QTRY_VERIFY(rig->findItem("placeWidthField") && rig->findItem("placeWidthField")->isVisible());
        QVERIFY(rig->type(rig->findItem("placeWidthField"), "100"));
        QVERIFY(rig->type(rig->findItem("placeHeightField"), "60"));
        QVERIFY(QMetaObject::invokeMethod(rig->findItem("payloadMenu"), "activated", Q_ARG(int, 2)));
        QVERIFY(QMetaObject::invokeMethod(rig->findItem("roundTimeMenu"), "activated", Q_ARG(int, 3)));
        QVERIFY(QMetaObject::invokeMethod(rig->findItem("decaConfigMenu"), "activated", Q_ARG(int, 17)));
        rig->findItem("payloadMenu")->setProperty("currentIndex", 2);
        rig->findItem("roundTimeMenu")->setProperty("currentIndex", 3);
        rig->findItem("decaConfigMenu")->setProperty("currentIndex", 17);
        QVERIFY(answer("placeSetupDialog", true));
        DecaPlace* place = kits()->getPlacesModel()->getPlaceByID(Helper::quint64FromHexString(placeId));
        QVERIFY(place);
        QTRY_COMPARE(place->getDecaPlaceSize(), QSizeF(100, 60));
        QCOMPARE(place->getDecaPlaceConfig(), QStringLiteral("17: 6M8_64_256_CH5"));
        QCOMPARE(place->getDecaPlaceRoundTime(), QStringLiteral("3: 40Hz"));
        QCOMPARE(place->getPlacePalyoadConfig(), QStringLiteral("2: 9 Axis Raw Data"));
        QVERIFY(place->getRecordUWBStats());
        QueltoHelper* helper = QueltoHelper::getInstance();
        QCOMPARE(helper->getSetting("Network/lastPayloadSelect").toInt(), 2);
        QCOMPARE(helper->getSetting("Network/lastDecaRoundTimeIndex").toInt(), 3);
        QCOMPARE(helper->getSetting("Network/lastDecaMode").toInt(), 17);
        // Opened again: empty size fields, the remembered entries.
        QVERIFY(rig->click(rig->findItem("action_Edit")));
        QTRY_VERIFY(rig->findItem("placeWidthField")->isVisible());
        QCOMPARE(rig->findItem("placeWidthField")->property("text").toString(), QString());
        QCOMPARE(rig->findItem("placeWidthField")->property("placeholderText").toString(), QStringLiteral("100"));
        QCOMPARE(rig->findItem("decaConfigMenu")->property("currentIndex").toInt(), 17);
        QCOMPARE(rig->findItem("roundTimeMenu")->property("currentIndex").toInt(), 3);
        QCOMPARE(rig->findItem("payloadMenu")->property("currentIndex").toInt(), 2);
        QVERIFY(answer("placeSetupDialog", false));
        QTRY_VERIFY(openPopups(root()).isEmpty());
        QCOMPARE(place->getDecaPlaceSize(), QSizeF(100, 60));

        // Anchors: the anchor at position 1, the time master at 7.
        const QList<QPair<int, quint64>> assignments{{1, kAnchor}, {7, kTimeMaster}};
        for (const auto& assignment : assignments) {
            QQuickItem* slot = itemWith(root(), "anchorSlot", "position", assignment.first);
            QVERIFY(slot);
            QVERIFY(rig->click(childNamed(slot, "addAnchor")));
            QQuickItem* offered = nullptr;
            QTRY_VERIFY((offered = itemWith(root(), "selectableDevice", "serial", hex(assignment.second))) != nullptr);
            QVERIFY(rig->click(offered));
            QTRY_COMPARE(device(assignment.second)->colour, quint32(0x0000FF));
            QVERIFY(answer("anchorSelection", true));
            QTRY_VERIFY(itemWith(root(), "decaAnchor", "serial", hex(assignment.second)) != nullptr);
        }
        QCOMPARE(place->getAnchors().size(), 2);
        QQuickItem* timeMaster = itemWith(root(), "decaAnchor", "serial", hex(kTimeMaster));
        QQuickItem* bottomCentre = itemWith(root(), "anchorSlot", "position", 5);
        QCOMPARE(timeMaster->property("position").toInt(), 7);
        QCOMPARE(timeMaster->x(), bottomCentre->x());
        // 90 dp in the interface scale of the window.
        QQuickItem* pitchView = rig->findItem("decaKitView");
        const double dp = pitchView->property("slotSize").toDouble() / 56.0;
        QCOMPARE(bottomCentre->y() - timeMaster->y(), 90.0 * dp);
        QQuickItem* anchor = itemWith(root(), "decaAnchor", "serial", hex(kAnchor));
        QCOMPARE(anchor->position(), itemWith(root(), "anchorSlot", "position", 1)->position());
        QTRY_COMPARE(childNamed(anchor, "anchorPower")->property("text").toString(), QStringLiteral("Power: 70%"));
        QCOMPARE(childNamed(anchor, "anchorPing")->property("text").toString(), QStringLiteral("Ping: 13ms"));
        QCOMPARE(childNamed(timeMaster, "anchorIcon")->property("name").toString(),
                 QStringLiteral("device/timemaster"));
        QCOMPARE(rig->findItem("placeDimensions")->property("text").toString(), QStringLiteral("100 x 60m"));
        const QImage shot = rig->screenshot("place_with_anchors");
        QVERIFY(ScreenRig::hasSeveralColours(shot));

        // Removing asks first.
        QVERIFY(rig->click(childNamed(anchor, "removeAnchor")));
        QTRY_VERIFY(rig->findItemByText("Remove assignment"));
        QVERIFY(answer("removeAnchorDialog", true));
        QTRY_VERIFY(itemWith(root(), "decaAnchor", "serial", hex(kAnchor)) == nullptr);
        QCOMPARE(place->getAnchors().size(), 1);
        QQuickItem* slot = itemWith(root(), "anchorSlot", "position", 1);
        QVERIFY(rig->click(childNamed(slot, "addAnchor")));
        QQuickItem* offered = nullptr;
        QTRY_VERIFY((offered = itemWith(root(), "selectableDevice", "serial", hex(kAnchor))) != nullptr);
        QVERIFY(rig->click(offered));
        QVERIFY(answer("anchorSelection", true));
        QTRY_COMPARE(place->getAnchors().size(), 2);
        leaveScreen("decaKitScreen");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // ---- measurement --------------------------------------------------------------------

    void measurementStartLiveAndStop()
    {
        QVERIFY(!placeId.isEmpty());
        DecaKitModel* model = kits();
        QVERIFY(!playerId.isEmpty());

        QQuickItem* screen = openMeasurementScreen();
        QVERIFY(screen);
        QCOMPARE(screen->property("title").toString(), QStringLiteral("New Measurement"));
        QTRY_VERIFY(rig->findItem("placeMenu")->isVisible());
        QVERIFY(!rig->findItemByText("No places defined!"));
        QVERIFY(!rig->findItem("startButton")->isVisible());
        QVERIFY(rig->type(rig->findItem("measurementNameField"), "Friday"));
        QTRY_VERIFY(rig->findItem("startButton")->isVisible());
        QCOMPARE(rig->findItem("placeConfigText")->property("text").toString(), QStringLiteral("17: 6M8_64_256_CH5"));
        QVERIFY(scrollAndClick(rig->findItem("selectAllPlayers")));
        QTRY_VERIFY(model->getDataByID(playerId, DecaKitModel::KitSelectedRole).toBool());
        // Stop waits for a measurement.
        QVERIFY(!rig->findItem("action_Stop")->isEnabled());

        LiveController* live = rig->application()->getLiveController();
        auto* stats = qobject_cast<DecaNetworkStatsModel*>(
            rig->engine()->rootContext()->contextProperty("decaNetworkStatsModel").value<QObject*>());
        QVERIFY(stats);
        for (const auto& d : devices)
            d->clearCounters();
        QVERIFY(rig->click(rig->findItem("startButton")));
        QTRY_VERIFY(screen->property("exists").toBool());
        session = qobject_cast<Measurement*>(screen->property("activeMeasurement").value<QObject*>());
        QVERIFY(session);
        QCOMPARE(session->getLabel(), QStringLiteral("Friday"));
        QCOMPARE(session->getMeasurementType(), int(QueltoHelper::FALDRIN));
        QVERIFY(rig->application()->getMeasurementController()->getMeasurementOnHostById(session->getMeasurementID()));
        QCOMPARE(session->getStartTime(), session->getStopTime());
        QCOMPARE(screen->property("title").toString(), QStringLiteral("Measurement Friday"));
        QVERIFY(!rig->findItem("measurementNameField")->isEnabled());
        QVERIFY(!rig->findItem("startButton")->isVisible());
        // The snackbar fades in and shows for 2 s: its text is read, not its display.
        QCOMPARE(rig->window()->findChild<QObject*>("snackbar")->property("text").toString(),
                 QStringLiteral("Measurement Friday started"));
        // Live: the stream, the live positioning and the statistics run.
        QVERIFY(screen->property("liveMode").toBool());
        QTRY_VERIFY(live->running());
        QVERIFY(stats->timer()->isActive());
        QVERIFY(rig->logLines().filter(QRegularExpression("with processor: 1792$")).size() == 1);
        // The set-up reached the place's anchors; the player's tags belong to
        // the measurement.
        for (quint64 serial : {kAnchor, kTimeMaster}) {
            QTRY_COMPARE(featureRequests(*device(serial), INDEX_FEATURE_SAMPLE), QList<bool>{true});
            QTRY_COMPARE(device(serial)->measurementId, session->getMeasurementID());
        }
        QVERIFY(session->getDeviceSerialsInMeasurement().contains(kTagLeft));
        QVERIFY(session->getDeviceSerialsInMeasurement().contains(kTagRight));
        QCOMPARE(kits("kitInMeasurementModel")->rowCount(), 1);
        QTRY_VERIFY(rig->findItem("networkStats") && rig->findItem("networkStats")->isVisible());
        QVERIFY(rig->findItem("decaTag"));
        // The time bar streams; the periodic state queries rest (the set-up's
        // own delayed query too).
        QObject* timeBar = screen->property("timeBar").value<QObject*>();
        QVERIFY(timeBar);
        QVERIFY(timeBar->property("liveMode").toBool());
        QCOMPARE(devicesAskedAtRefreshTick(), 0);

        // The live view at the 100 ms rate for a few seconds: CPU time noted.
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(3000);
        fprintf(stdout, "Live view CPU: %.2f s in %.2f s wall\n", cpuSeconds() - cpuBefore, wall.elapsed() / 1000.0);
        rig->findItem("measurementArea")->setProperty("contentY", 0);
        const QImage shot = rig->screenshot("live_measurement");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        for (const char* text : {"Measurement Friday", "Deca Config", "17: 6M8_64_256_CH5", "Name:", "Home Ground"})
            QVERIFY2(rig->shownTexts().contains(text), text);
        scrollTo(rig->findItem("networkStats"));
        rig->screenshot("live_network_statistics");
        for (const char* text : {"Stat", "A1", "A6"})
            QVERIFY2(rig->shownTexts().contains(text), text);

        // Stop: once, with its time kept; live mode off, each of its steps
        // undone once.
        const int stopsBefore = rig->logLines().filter("DONE STOPPPING NETWORKSTATS").size();
        const auto streamOffs = [this](quint64 serial) {
            return featureRequests(*device(serial), INDEX_FEATURE_LIVE_USB).count(false);
        };
        const int anchorStreamOffs = streamOffs(kAnchor);
        const int masterStreamOffs = streamOffs(kTimeMaster);
        QVERIFY(rig->findItem("action_Stop")->isEnabled());
        QTRY_VERIFY(QDateTime::currentDateTime() > session->getStartTime());
        QVERIFY(rig->click(rig->findItem("action_Stop")));
        QTRY_VERIFY(!screen->property("liveMode").toBool());
        QTRY_VERIFY(!live->running());
        QVERIFY(!stats->timer()->isActive());
        QTRY_COMPARE(featureRequests(*device(kAnchor), INDEX_FEATURE_SAMPLE), (QList<bool>{true, false}));
        QTRY_COMPARE(featureRequests(*device(kAnchor), INDEX_FEATURE_RECORD), QList<bool>{false});
        const QDateTime stoppedAt = session->getStopTime();
        QVERIFY(stoppedAt > session->getStartTime());
        QTRY_VERIFY(!rig->findItem("action_Stop")->isEnabled());
        QTRY_COMPARE(rig->findItem("measurementNameField")->property("text").toString(), QStringLiteral("Friday"));
        QCOMPARE(rig->logLines().filter("DONE STOPPPING NETWORKSTATS").size(), stopsBefore + 1);
        QTRY_VERIFY(idle(live));
        // The anchor's stream is switched off once; the time master streams none.
        QTRY_COMPARE(streamOffs(kAnchor), anchorStreamOffs + 1);
        QCOMPARE(streamOffs(kTimeMaster), masterStreamOffs);
        QVERIFY(!timeBar->property("liveMode").toBool());
        // The stopped session's time bar is drawn in place of the live view.
        QTRY_VERIFY(rig->findItem("timeBarHolder")->isVisible());
        // The state refresh is back: a tick asks every device.
        QCOMPARE(devicesAskedAtRefreshTick(), int(devices.size()));

        // Leaving the stopped screen undoes nothing a second time.
        leaveScreen("faldrinMeasurementDetails");
        QCOMPARE(rig->logLines().filter("DONE STOPPPING NETWORKSTATS").size(), stopsBefore + 1);
        QTRY_VERIFY(idle(live));
        QCOMPARE(streamOffs(kAnchor), anchorStreamOffs + 1);
        QCOMPARE(streamOffs(kTimeMaster), masterStreamOffs);

        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Without the mend a second "Stop" stopped the devices again and moved
    // the stored stop time: "Stop" is disabled once stopped, also when the
    // measurement is opened again.
    void secondStopKeepsTheStopTime()
    {
        QPointer<Measurement> twice = startAndStopSession("Twice", false);
        QVERIFY(twice);
        SetupController* setup = rig->application()->getSetupController();
        const QDateTime stoppedAt = twice->getStopTime();
        const int recordOffs = featureRequests(*device(kAnchor), INDEX_FEATURE_RECORD).size();
        QTRY_VERIFY(QDateTime::currentDateTime() > stoppedAt);
        // The user sees "Stop" still in its place, drawn disabled, and
        // presses it once more.
        QQuickItem* stop = rig->findItem("action_Stop");
        QVERIFY(stop && stop->isVisible());
        QVERIFY(!stop->isEnabled());
        QVERIFY(rig->click(stop));
        QTRY_VERIFY(setup->numberOfScheduledMessages() == 0 && setup->numberOfActiveMessages() == 0);
        QCOMPARE(twice->getStopTime(), stoppedAt);
        QCOMPARE(featureRequests(*device(kAnchor), INDEX_FEATURE_RECORD).size(), recordOffs);

        leaveScreen("faldrinMeasurementDetails");
        QVERIFY(openMeasurementScreen(twice));
        QTRY_VERIFY(rig->logLines().filter("selected measurement (name/id): Twice/").size() >= 2);
        QVERIFY(!rig->findItem("action_Stop")->isEnabled());
        QCOMPARE(twice->getStopTime(), stoppedAt);
        leaveScreen("faldrinMeasurementDetails");
    }

    void uploadProcessExport()
    {
        QVERIFY(!playerId.isEmpty());
        QVERIFY(startAndStopSession("Upload", true));
        UploadController* upload = rig->application()->getUploadController();
        // The tags' allocation tables are read first.
        const auto tableReads = [this](quint64 serial) { return device(serial)->count("<GetFlashPage>"); };
        const int askedLeft = tableReads(kTagLeft);
        const int askedRight = tableReads(kTagRight);
        const int askedAnchor = tableReads(kAnchor);
        QVERIFY(rig->click(rig->findItem("action_Upload")));
        QTRY_VERIFY(openPopup("uploadDialog"));
        QTRY_VERIFY(rig->findItemByText("Uploading"));
        QTRY_VERIFY(rig->findItemByText("Speed:"));
        QVERIFY(dialogShown("uploadDialog"));
        rig->screenshot("upload_dialog");
        // The upload reaches both tags of the player, not the anchors.
        QTRY_VERIFY(tableReads(kTagLeft) > askedLeft);
        QTRY_VERIFY(tableReads(kTagRight) > askedRight);
        QCOMPARE(tableReads(kAnchor), askedAnchor);
        // "Abort" (or "Done" once ended) closes it with nothing left queued.
        QVERIFY(answer("uploadDialog", false));
        QTRY_VERIFY(upload->getPendingUploads().isEmpty() && upload->getActiveUploads().isEmpty());
        QVERIFY(rig->click(rig->findItem("action_Process")));
        QTRY_VERIFY(rig->findItemByText("Deca Position"));
        closeDialogs();
        QVERIFY(rig->click(rig->findItem("action_Export")));
        QTRY_VERIFY_WITH_TIMEOUT(QDir(QueltoHelper::getInstance()->getBasePath() + "/Exports").exists(), 20000);
        // The export's dialog closes itself once the files are written; until
        // then it holds the screen, back button included, as for a user.
        QTRY_VERIFY_WITH_TIMEOUT(openPopup("dialogIO") == nullptr, 20000);
        leaveScreen("faldrinMeasurementDetails");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // ---- a recorded match ---------------------------------------------------------------

    // The pitch fully equipped (anchors at positions 1..6 and the time
    // master) and set up from the place screen with the player selected:
    // every device takes its UWB identifier.
    void fullPitchSetUpGivesEachDeviceItsIdentifier()
    {
        QVERIFY(!placeId.isEmpty() && !playerId.isEmpty());
        DecaKitModel* model = kits();
        DecaPlace* place = model->getPlacesModel()->getPlaceByID(Helper::quint64FromHexString(placeId));
        QVERIFY(place);
        for (int position = 2; position <= 6; ++position)
            model->getPlacesModel()->addAnchorToPlace(placeId, hex(anchorAt(position)), position);
        QCOMPARE(place->getAnchors().size(), 7);
        // A selection made elsewhere does not count: the screen's players
        // list starts with none selected.
        model->setDataByID(playerId, true, DecaKitModel::KitSelectedRole);
        QVERIFY(showTab(4));
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = itemWith(root(), "placeCard", "placeId", placeId)) != nullptr);
        QVERIFY(rig->click(card));
        QQuickItem* screen = pushedScreen("decaKitScreen");
        QVERIFY(screen);
        for (int position = 1; position <= 6; ++position)
            QTRY_VERIFY(itemWith(root(), "decaAnchor", "serial", hex(anchorAt(position))) != nullptr);
        QVERIFY(!model->getDataByID(playerId, DecaKitModel::KitSelectedRole).toBool());
        // The player is chosen below the pitch (the "Players" page lists the
        // player too, without selection).
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = itemWith(screen, "playerRow", "kitId", playerId)) != nullptr);
        QQuickItem* selected = childNamed(row, "playerSelected");
        QVERIFY(selected && selected->isVisible() && !selected->property("checked").toBool());
        QVERIFY(scrollAndClick(selected));
        QTRY_VERIFY(model->getDataByID(playerId, DecaKitModel::KitSelectedRole).toBool());
        QVERIFY(rig->click(rig->findItem("action_Edit")));
        QVERIFY(dialogShown("placeSetupDialog"));
        QVERIFY(scrollAndClick(rig->findItem("setupPlaceButton")));
        QTRY_COMPARE(rig->findItem("setupResult")->property("text").toString(), QStringLiteral("OK"));
        QVERIFY(answer("placeSetupDialog", true));
        SetupController* setup = rig->application()->getSetupController();
        QTRY_VERIFY_WITH_TIMEOUT(idle(setup), 60000);
        // The devices report their identifiers at the next state query.
        setup->requestAllDeviceState();
        for (int position = 1; position <= 6; ++position)
            QTRY_COMPARE(record(anchorAt(position))->getDecaEUI(), quint64(position) * 256);
        QTRY_COMPARE(record(kTimeMaster)->getDecaEUI(), quint64(255));
        auto* player = qobject_cast<DecaKit*>(model->getKitByID(Helper::quint64FromHexString(playerId)));
        QVERIFY(player);
        const auto tagIdentifiers = [player] {
            QList<quint64> identifiers;
            for (QueltoteDevice* tag : player->getTags())
                identifiers << tag->getDecaEUI();
            std::sort(identifiers.begin(), identifiers.end());
            return identifiers;
        };
        QTRY_COMPARE(tagIdentifiers(), (QList<quint64>{1, 2}));
        QCOMPARE(record(kTagLeft)->getDecaEUI() + record(kTagRight)->getDecaEUI(), quint64(3));
        QTRY_VERIFY(idle(setup));
        const QImage shot = rig->screenshot("pitch_with_six_anchors");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        leaveScreen("decaKitScreen");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

private:
    // The heat map of the recorded walk. The pitch of 100 x 60 m is drawn
    // at the 18 pixels per metre that fit a kit's 2,000,000 pixels, so each
    // position is counted at pixel (18 (50 + x), 18 (60 - y)) and painted as
    // a spot of 0.15 m (2 pixels) around it: the pixel of every position
    // shows colour, the pitch away from the walk none. On screen the opened
    // marker fades the map in to opacity 0.6 over the pitch.
    void checkHeatMap(quint64 kitId, const QPair<QList<quint32>, QList<QList<double>>>& positions)
    {
        auto* player = qobject_cast<DecaKit*>(kits("kitInMeasurementModel")->getKitByID(kitId));
        QVERIFY(player);
        const QImage heat = player->getHeatmap();
        QCOMPARE(heat.size(), QSize(1800, 1080));
        QImage saved;
        QVERIFY(saved.load(player->heatmapFileName(), "PNG"));
        QCOMPARE(saved.convertToFormat(QImage::Format_ARGB32), heat.convertToFormat(QImage::Format_ARGB32));
        const auto pixelOf = [](const QList<double>& at) {
            return QPoint(int(std::trunc(18 * (50 + at.value(0)))), int(std::trunc(18 * (60 - at.value(1)))));
        };
        for (int i = 0; i < positions.first.size(); ++i) {
            const QPoint p = pixelOf(positions.second.at(i));
            QVERIFY2(
                qAlpha(heat.pixel(p)) > 0,
                qPrintable(QString("round %1 at pixel (%2, %3)").arg(positions.first.at(i)).arg(p.x()).arg(p.y())));
        }
        for (const QPoint& far : {QPoint(90, 90), QPoint(1710, 90), QPoint(90, 990), QPoint(1710, 990)})
            QCOMPARE(qAlpha(heat.pixel(far)), 0);

        // On screen: the marker opened, the map faded in; the colour of the
        // pitch changes along the walk and nowhere far from it.
        QQuickItem* marker = rig->findItem("decaTag");
        QQuickItem* map = rig->findItem("heatmap");
        QQuickItem* picture = rig->findItem("pitchPicture");
        QVERIFY(marker && map && picture);
        QTRY_VERIFY(map->property("image").value<QImage>().size() == heat.size());
        scrollTo(picture);
        QVERIFY(!map->isVisible());
        const QImage before = rig->screenshot("recorded_match_pitch");
        QVERIFY(rig->click(marker));
        QTRY_COMPARE(map->opacity(), 0.6);
        const QImage after = rig->screenshot("recorded_match_heat_map");
        // The marker, its name and its open box (still growing, perhaps)
        // cover part of the pitch.
        const QRectF box = marker->mapRectToScene(marker->childrenRect() | marker->boundingRect());
        const QRectF covered = box.adjusted(-box.width(), -box.height(), box.width(), box.height());
        // The map is scaled to the picture's height without smoothing and
        // centred in it, as the picture is.
        const double scale = std::floor(map->height()) / heat.height();
        const double left = qMax(0.0, map->width() / 2 - std::floor((std::round(heat.width() * scale) - 1) / 2));
        const auto screenPoint = [&](const QPoint& pixel) {
            return map->mapToScene(QPointF(left + (pixel.x() + 0.5) * scale, (pixel.y() + 0.5) * scale)).toPoint();
        };
        // Scaled down, the trail of 2-pixel spots keeps some of its pixels:
        // a change within 2 pixels of the point counts.
        const auto changedAround = [&](const QPoint& at) {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (before.pixel(at + QPoint(dx, dy)) != after.pixel(at + QPoint(dx, dy)))
                        return true;
            return false;
        };
        const QRect inside = after.rect().adjusted(2, 2, -2, -2);
        int checked = 0;
        for (int i = positions.first.size() / 8; i < positions.first.size(); i += positions.first.size() / 8) {
            const QPoint at = screenPoint(pixelOf(positions.second.at(i)));
            if (covered.contains(at) || !inside.contains(at))
                continue;
            QVERIFY2(
                changedAround(at),
                qPrintable(
                    QString("round %1 at (%2, %3) of the window").arg(positions.first.at(i)).arg(at.x()).arg(at.y())));
            ++checked;
        }
        QVERIFY2(checked >= 4, qPrintable(QString::number(checked)));
        // The anchors' cards stand on the pitch's corners and edges; their
        // state icons may change between the two pictures.
        QList<QRectF> cards;
        for (QQuickItem* card : itemsNamed(root(), "decaAnchor"))
            cards << card->mapRectToScene(card->boundingRect()).adjusted(-3, -3, 3, 3);
        const auto onCard = [&cards](const QPoint& at) {
            return std::any_of(cards.begin(), cards.end(), [at](const QRectF& r) { return r.contains(at); });
        };
        int farChecked = 0;
        for (const QPoint& far :
             {QPoint(90, 90), QPoint(1710, 990), QPoint(300, 300), QPoint(1500, 950), QPoint(300, 900)}) {
            const QPoint at = screenPoint(far);
            if (covered.contains(at) || !inside.contains(at) || onCard(at))
                continue;
            QVERIFY2(!changedAround(at), qPrintable(QString("(%1, %2) of the window").arg(at.x()).arg(at.y())));
            ++farChecked;
        }
        QVERIFY2(farChecked >= 2, qPrintable(QString::number(farChecked)));
        QVERIFY(rig->click(marker));
        QTRY_VERIFY(!map->isVisible());
    }

    // The export of the recorded match: the player's file with the walk, a
    // file per shin with what its tag recorded and its positions, a file per
    // anchor with its time stamps; every number as stored, to 3 decimals.
    void checkExport(Measurement* match, quint64 kitId, const std::vector<std::unique_ptr<SyntheticRecording>>& shins)
    {
        const QString folder = QueltoHelper::getInstance()->getExportPath();
        QDir(folder).removeRecursively();
        QSignalSpy exported(match, &Measurement::allExportsDone);
        QVERIFY(rig->click(rig->findItem("action_Export")));
        QTRY_VERIFY_WITH_TIMEOUT(exported.count() >= 1, 60000);
        QCOMPARE(exported.count(), 1); // once, after the last file
        closeDialogs();
        // A file per anchor of the pitch, named by the anchor's label as the
        // export sees it.
        auto* players = qobject_cast<DecaKitModel*>(match->getKitInMeasurementModel());
        DecaPlace* pitch = players ? players->getPlacesModel()->getSelectedPlace() : nullptr;
        QVERIFY(pitch);
        QStringList expected{"Derby_Bo.csv", "Derby_Bo-LeftShin.csv", "Derby_Bo-RightShin.csv"};
        QString firstAnchorFile;
        QStringList labels;
        for (QueltoteDevice* anchor : pitch->getAnchors()) {
            if (anchor->getDeviceRole() != QueltoteDevice::ROLE_ANCHOR)
                continue;
            labels << anchor->getDeviceLabel();
            expected << "Derby_" + Helper::SanitizeFileName(anchor->getDeviceLabel()) + ".csv";
            if (anchor->getSerial() == kAnchor)
                firstAnchorFile = expected.last();
        }
        QCOMPARE(labels.size(), 6);
        labels.removeDuplicates();
        QVERIFY2(labels.size() == 6, qPrintable(labels.join('|')));
        std::sort(expected.begin(), expected.end());
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name), expected);

        // A file's rows by sample number, and the columns of a track in it.
        struct File
        {
            QStringList header;
            QHash<quint32, QStringList> rows;
        };
        const auto read = [&](const QString& name, quint64 owner, File* file) {
            PythonCsvCheck check;
            // A tab unless the user chose another.
            const QVariant separator = QueltoHelper::getInstance()->getSetting("Exporter/exportSeparationChar");
            check.separator = separator.isValid() ? separator.toString() : QStringLiteral("\t");
            check.decimals = 3;
            check.allowEmptyLines = true;
            const PythonCsvResult csv = readCsvWithPython(folder + name, check);
            QVERIFY2(csv.ok, qPrintable(name + ": " + csv.error));
            QCOMPARE(csv.meta.value(5).value(1), hex(owner));
            const int number = csv.header.indexOf(QStringLiteral("SampleNr"));
            QVERIFY2(number >= 0, qPrintable(csv.header.join('|')));
            file->header = csv.header;
            for (const QStringList& row : csv.rows) {
                if (!row.isEmpty())
                    file->rows.insert(row.at(number).toUInt(), row);
            }
        };
        const auto columnsOf = [](const File& file, Track* track) {
            QStringList labels;
            if (track->getType() == Scalar)
                labels << track->getLabel() + " [" + track->getUnit() + "]";
            const QString prefix = track->getLabel().isEmpty() ? QString() : track->getLabel() + " ";
            for (int c = 0; track->getType() != Scalar && c < track->getVectorLength(); ++c)
                labels << prefix + track->getVectorLabel(c) + " [" + track->getVectorUnit(quint8(c)) + "]";
            QList<int> columns;
            for (const QString& label : qAsConst(labels)) {
                int column = -1;
                for (int h = 0; h < file.header.size() && column < 0; ++h)
                    column = file.header.at(h).trimmed() == label ? h : -1;
                columns << column;
            }
            return columns;
        };
        // The file read into `into`, and every sample of the owner's tracks at
        // its row, as stored.
        const auto compareWithTracks = [&](const QString& name, quint64 owner, const QList<Track::TrackIDs>& ids,
                                           File* into) {
            read(name, owner, into);
            if (QTest::currentTestFailed())
                return;
            const File& file = *into;
            TrackList* list = match->getTrackList(owner);
            QVERIFY(list);
            for (Track::TrackIDs id : ids) {
                Track* track = list->getTrackById(id, false);
                QVERIFY2(track, qPrintable(QString::number(id)));
                const QList<int> columns = columnsOf(file, track);
                QVERIFY2(!columns.isEmpty() && !columns.contains(-1),
                         qPrintable(name + ": " + QString::number(id) + " in " + file.header.join('|')));
                QList<quint32> numbers;
                QList<QList<double>> values;
                if (track->getType() == Scalar) {
                    const auto samples = track->getScalarSamplePairs();
                    numbers = samples.first;
                    for (double v : samples.second)
                        values << QList<double>{v};
                } else {
                    const auto samples = track->getVectorSamplePairs();
                    numbers = samples.first;
                    values = samples.second;
                }
                QVERIFY2(numbers.size() > 350, qPrintable(name + ": " + QString::number(numbers.size())));
                for (int i = 0; i < numbers.size(); ++i) {
                    const QStringList row = file.rows.value(numbers.at(i));
                    QVERIFY2(!row.isEmpty(), qPrintable(QString("%1: no row %2").arg(name).arg(numbers.at(i))));
                    for (int c = 0; c < columns.size(); ++c)
                        QCOMPARE(row.value(columns.at(c)).trimmed(), QString::number(values.at(i).value(c), 'f', 3));
                }
            }
        };

        // The player: the walk as computed.
        File player;
        compareWithTracks("Derby_Bo.csv", kitId, {Track::DW1000_3DPOSITION}, &player);
        if (QTest::currentTestFailed())
            return;
        // The shins: their tags' positions as computed, and every
        // acceleration as the simulated tag recorded it.
        for (const auto& shin : shins) {
            const QString name = shin->deviceSerial() == kTagLeft ? "Derby_Bo-LeftShin.csv" : "Derby_Bo-RightShin.csv";
            File file;
            compareWithTracks(name, shin->deviceSerial(), {Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG}, &file);
            if (QTest::currentTestFailed())
                return;
            TrackList* list = match->getTrackList(shin->deviceSerial());
            for (int t = 0; t < shin->tracks().size(); ++t) {
                Track* track = list->getTrackById(shin->tracks().at(t).id, false);
                QVERIFY(track);
                const QList<int> columns = columnsOf(file, track);
                QCOMPARE(columns.size(), 1);
                QVERIFY2(columns.first() >= 0, qPrintable(name + ": " + file.header.join('|')));
                for (quint32 n = 0; n < 400; ++n)
                    QCOMPARE(file.rows.value(n).value(columns.first()).trimmed(),
                             QString::number(shin->expectedValues(t, n, track).first(), 'f', 3));
            }
        }
        // The first anchor: its time stamps, senders and sequence numbers as
        // uploaded.
        File anchor;
        compareWithTracks(firstAnchorFile, kAnchor, {Track::DW1000_TOA}, &anchor);
    }

private slots:
    // A match recorded on the devices: each anchor holds the time stamps of
    // the blinks it heard, each tag its accelerations. "Upload" stores them,
    // "Deca Position" turns them into the player's walk.
    void recordedMatchUploadedAndProcessed()
    {
        QVERIFY(!playerId.isEmpty());
        QueltoHelper* helper = QueltoHelper::getInstance();
        helper->setSetting("FADLRIN/UploadAnchors", true);
        const auto restore = qScopeGuard([helper] { helper->setSetting("FADLRIN/UploadAnchors", false); });
        QPointer<Measurement> match = startAndStopSession("Derby", true);
        QVERIFY(match);
        const quint64 id = match->getMeasurementID();
        QCOMPARE(match->getKitIDsInMeasurement().size(), 1);
        const quint64 kitId = match->getKitIDsInMeasurement().first();

        // The devices' flash: the recording after its header page at block
        // 20, listed in the allocation table.
        UwbMatchGenerator game(walkAcrossThePitch());
        const auto store = [](SimulatedDevice* d, const SyntheticRecording& recording) {
            const FlashAddress start(0, 20, 0);
            const FlashAddress stop = recording.writeTo(d->flash(), start);
            writeAllocationTable(d->flash(),
                                 {matEntry(recording.measurementId(), start.toQuint32(), stop.toQuint32())});
        };
        for (int position = 1; position <= 6; ++position) {
            const QList<UwbMatchGenerator::Blink> blinks = game.blinks().value(quint8(position));
            QVERIFY(blinks.size() > 1000);
            SyntheticRecording toa(id, anchorAt(position));
            toa.addTrack(Track::DW1000_TOA);
            toa.values = [blinks](int, quint32 n) {
                const UwbMatchGenerator::Blink& b = blinks.at(int(n - blinks.first().sampleNumber));
                return QList<qint64>{b.stamp, b.sender, b.rawSeq};
            };
            toa.generate(blinks.size(), blinks.first().sampleNumber);
            store(device(anchorAt(position)), toa);
        }
        std::vector<std::unique_ptr<SyntheticRecording>> shins;
        for (quint64 serial : {kTagLeft, kTagRight}) {
            shins.emplace_back(new SyntheticRecording(id, serial));
            for (Track::TrackIDs track : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
                shins.back()->addTrack(track);
            shins.back()->generate(400);
            store(device(serial), *shins.back());
        }

        // Upload: the tags and the pitch's devices; the dialog closes itself.
        QVERIFY(rig->click(rig->findItem("action_Upload")));
        QTRY_VERIFY(openPopup("uploadDialog"));
        QList<quint64> uploadedFrom{kTagLeft, kTagRight, kTimeMaster};
        for (int position = 1; position <= 6; ++position)
            uploadedFrom << anchorAt(position);
        for (quint64 serial : uploadedFrom)
            QTRY_VERIFY2_WITH_TIMEOUT(match->isDeviceUploaded(serial), qPrintable(hex(serial)), 60000);
        UploadController* upload = rig->application()->getUploadController();
        QTRY_VERIFY(upload->getPendingUploads().isEmpty() && upload->getActiveUploads().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(openPopup("uploadDialog") == nullptr, 60000);
        // Stored as recorded: every time stamp, sender and sequence number.
        for (int position = 1; position <= 6; ++position) {
            const QList<UwbMatchGenerator::Blink> blinks = game.blinks().value(quint8(position));
            TrackList* list = match->getTrackList(anchorAt(position));
            Track* toa = list ? list->getTrackById(Track::DW1000_TOA, false) : nullptr;
            QVERIFY2(toa, qPrintable(QString("anchor %1").arg(position)));
            const auto stored = toa->getVectorSamplePairs();
            QCOMPARE(stored.first.size(), blinks.size());
            for (int i : {0, blinks.size() / 2, blinks.size() - 1}) {
                const UwbMatchGenerator::Blink& b = blinks.at(i);
                QCOMPARE(stored.first.at(i), b.sampleNumber);
                QCOMPARE(stored.second.at(i), (QList<double>{double(b.stamp), double(b.sender), double(b.rawSeq)}));
            }
        }
        for (const auto& shin : shins) {
            TrackList* list = match->getTrackList(shin->deviceSerial());
            QVERIFY(list);
            for (int t = 0; t < shin->tracks().size(); ++t) {
                Track* track = list->getTrackById(shin->tracks().at(t).id, false);
                QVERIFY(track);
                QCOMPARE(track->getNumberOfSamples(), quint64(400));
                for (quint32 n : {0u, 123u, 399u}) {
                    bool exact = false;
                    bool inexact = false;
                    QCOMPARE(track->getScalarSample(n, &exact, &inexact, 0, Track::Left, nullptr),
                             shin->expectedValues(t, n, track).first());
                    QVERIFY(exact);
                }
            }
        }

        // Processing.
        QSignalSpy processed(match.data(), &Measurement::signalProcessingComplete);
        QVERIFY(rig->click(rig->findItem("action_Process")));
        QQuickItem* choice = nullptr;
        QTRY_VERIFY((choice = rig->findItem("processorChoice_0")) != nullptr && choice->isVisible());
        QCOMPARE(choice->property("text").toString(), QStringLiteral("Deca Position"));
        QVERIFY(dialogShown("processorChooser"));
        QVERIFY(rig->click(choice));
        QTRY_VERIFY_WITH_TIMEOUT(processed.count() == 1, 60000);
        closeDialogs();
        // The player's positions follow the walk: each within 30 cm of the
        // line, each where the player was a third of a second before (the
        // smoothing's median and mean reach 6.5 rounds ahead), from one end
        // of the walk to the other.
        TrackList* playerTracks = match->getTrackList(kitId);
        Track* walk = playerTracks ? playerTracks->getTrackById(Track::DW1000_3DPOSITION, false) : nullptr;
        QVERIFY(walk);
        const auto positions = walk->getVectorSamplePairs();
        QVERIFY2(positions.first.size() > 350, qPrintable(QString::number(positions.first.size())));
        const double period = double(UwbMatchGenerator::kTicksPerPeriod) / UwbMatchGenerator::kTicksPerSecond;
        for (int i = 0; i < positions.first.size(); ++i) {
            const quint32 round = positions.first.at(i);
            const QList<double>& at = positions.second.at(i);
            const QVector3D truth = walkCentre(game.sendTime(1, round) + 6.5 * period);
            const QString where = QString("round %1: (%2, %3), walked (%4, %5)")
                                      .arg(round)
                                      .arg(at.value(0))
                                      .arg(at.value(1))
                                      .arg(truth.x())
                                      .arg(truth.y());
            QVERIFY2(offTheWalk(at.value(0), at.value(1)) < 0.3, qPrintable(where));
            if (game.sendTime(1, round) > 1.0 && game.sendTime(1, round) < kWalkSeconds - 1.0)
                QVERIFY2(std::hypot(at.value(0) - truth.x(), at.value(1) - truth.y()) < 0.3, qPrintable(where));
        }
        QVERIFY2(positions.second.first().value(0) < -28.0,
                 qPrintable(QString::number(positions.second.first().value(0))));
        QVERIFY2(positions.second.last().value(0) > 28.0,
                 qPrintable(QString::number(positions.second.last().value(0))));

        checkHeatMap(kitId, positions);
        if (QTest::currentTestFailed())
            return;
        checkExport(match, kitId, shins);
        if (QTest::currentTestFailed())
            return;

        derby = match;
        leaveScreen("faldrinMeasurementDetails");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The debugging replay overwrites anchor data: hidden unless
    // "ExpertMode" reads "true", and it asks first.
    void testActionOnlyForExpertsAndConfirmed_data()
    {
        QTest::addColumn<QString>("expertMode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("default") << QString() << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("True") << "True" << false;
        QTest::newRow("true") << "true" << true;
    }
    void testActionOnlyForExpertsAndConfirmed()
    {
        QFETCH(QString, expertMode);
        QFETCH(bool, shown);
        QVERIFY(session);
        QueltoHelper* helper = QueltoHelper::getInstance();
        if (expertMode.isNull())
            writeRawSetting("ExpertMode", QVariant());
        else
            helper->setSetting("ExpertMode", expertMode);
        QQuickItem* screen = openMeasurementScreen(session);
        QVERIFY(screen);
        QTRY_VERIFY(rig->findItem("action_Stop"));
        QCOMPARE(this->shown("action_Test"), shown);
        if (shown) {
            QQuickItem* action = rig->findItem("action_Test");
            QVERIFY(rig->click(action));
            QTRY_VERIFY(rig->findItemByText("Replay recorded log"));
            QVERIFY(answer("testConfirmation", false));
            QTRY_VERIFY(openPopups(root()).isEmpty());
        }
        helper->setSetting("ExpertMode", "false");
        leaveScreen("faldrinMeasurementDetails");
    }

    // An existing measurement replays the stored positions along its time
    // line.
    void timeBarMovesThePlayers()
    {
        QVERIFY(session);
        // Positions of the player: x = n - 50, y = n / 2 over samples 0..99.
        Track* track = session->AddTrackFromID(Helper::quint64FromHexString(playerId), Track::DW1000_3DPOSITION, 0);
        QVERIFY(track);
        Track::SampleRun run;
        track->prepareSampleRun(run);
        for (quint32 n = 0; n < 100; ++n) {
            run.numbers.append(n);
            const double xyz[3] = {double(n) - 50.0, n / 2.0, 0.0};
            for (int i = 0; i < run.stride; ++i)
                run.values.append(i < 3 ? xyz[i] : 0.0);
        }
        track->storeSampleRun(run);
        track->saveAndReleaseData();
        QVERIFY(session->saveToDisk());

        QQuickItem* screen = openMeasurementScreen(session);
        QVERIFY(screen);
        QTRY_VERIFY(rig->logLines().filter("selected measurement (name/id): Friday/").size() >= 1);
        QObject* timeBar = screen->property("timeBar").value<QObject*>();
        QVERIFY(timeBar);
        QTRY_COMPARE(timeBar->property("maxSampleNumber").toInt(), 99);
        QQuickItem* marker = nullptr;
        QTRY_VERIFY((marker = rig->findItem("decaTag")) != nullptr);
        // The time bar's step buttons, as the user moves along the time
        // line a sample at a time to sample 50, the marker followed after
        // each click.
        QQuickItem* forward = childNamed(screen, "stepForwardButton");
        QQuickItem* backward = childNamed(screen, "stepBackButton");
        QVERIFY(forward && backward);
        scrollTo(forward);
        for (int step = 0; step < 120 && marker->property("locX").toDouble() != 0.0; ++step) {
            const double from = marker->property("locX").toDouble();
            QQuickItem* button = from < 0.0 || !backward->isEnabled() ? forward : backward;
            QVERIFY(rig->click(button));
            QTRY_VERIFY(marker->property("locX").toDouble() != from);
        }
        // x 0, y 25 on a 100 x 60 m pitch.
        QCOMPARE(marker->property("locY").toDouble(), 25.0);
        QQuickItem* picture = rig->findItem("pitchPicture");
        QCOMPARE(marker->x() + marker->width() / 2, picture->width() / 2);
        QVERIFY(rig->click(childNamed(screen, "skipToEndButton")));
        QTRY_COMPARE(marker->property("locX").toDouble(), 49.0);
        // A click opens the marker: coordinates and the player's heat map.
        QQuickItem* heat = rig->findItem("heatmap");
        QVERIFY(heat);
        QVERIFY(!heat->isVisible());
        scrollTo(marker);
        QVERIFY(rig->click(marker));
        QTRY_COMPARE(rig->findItem("tagX")->property("text").toString(), QStringLiteral("X: 49.00m"));
        QCOMPARE(rig->findItem("tagY")->property("text").toString(), QStringLiteral("Y: 49.50m"));
        QTRY_VERIFY(heat->isVisible() && heat->opacity() > 0.5);
        QVERIFY(heat->inherits("ImageItem"));
        rig->screenshot("replayed_positions");
        leaveScreen("faldrinMeasurementDetails");
        QCOMPARE(kits("kitInMeasurementModel")->rowCount(), 0);
    }

    void placeChoiceIsRemembered()
    {
        QueltoHelper::getInstance()->setSetting("Network/lastDecaPlace", 0);
        kits()->createPlaceQML("Away Ground");
        QQuickItem* screen = openMeasurementScreen();
        QVERIFY(screen);
        QQuickItem* menu = rig->findItem("placeMenu");
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->property("count").toInt(), 2);
        // Picked in the drop-down's list by a click: the places in name
        // order, the first ("Away Ground") chosen, the second picked.
        scrollTo(menu);
        QVERIFY(rig->click(menu));
        auto* popup = menu->property("popup").value<QObject*>();
        QTRY_VERIFY(popup->property("opened").toBool());
        auto* list = popup->property("contentItem").value<QQuickItem*>();
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = shownTextIn(list, "Home Ground")) != nullptr);
        QVERIFY(rig->click(row));
        QTRY_VERIFY(!popup->property("visible").toBool());
        QTRY_COMPARE(QueltoHelper::getInstance()->getSetting("Network/lastDecaPlace").toInt(), 1);
        QTRY_COMPARE(textOf("placeNameText"), QStringLiteral("Home Ground"));
        leaveScreen("faldrinMeasurementDetails");
        screen = openMeasurementScreen();
        QVERIFY(screen);
        QTRY_COMPARE(rig->findItem("placeMenu")->property("currentIndex").toInt(), 1);
        QCOMPARE(rig->findItem("placeMenu")->property("displayText").toString(), QStringLiteral("Home Ground"));
        leaveScreen("faldrinMeasurementDetails");
    }

    // ---- tagger ---------------------------------------------------------------------------

    // The recorded match opened from the list: the side panel of its plot
    // is the ball-contact tagger. Keys 1, 2 and 3, each pressed at the next
    // sample of the time bar, store the three reviews on the match's player
    // at those samples; key 4 stores nothing. Nothing in the program made
    // the tagger, and the time bar's device "0" took no annotation.
    void taggerStoresReviewsOfTheOpenedMatch()
    {
        QVERIFY2(derby, "the recorded match is made by recordedMatchUploadedAndProcessed");
        const QString player = derby->getFirstKitIdInMeasurementString();
        derby->deleteAllUserAnnotations(player, Track::USER_TAG_ONE);
        QVERIFY(showTab(0));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = rig->findItem("measurementRow_" + derby->getMeasurementIDString())) != nullptr);
        QVERIFY(scrollAndClick(row));
        QQuickItem* screen = pushedScreen("faldrinMeasurementDetails");
        QVERIFY(screen);
        QQuickItem* tagger = nullptr;
        QTRY_VERIFY((tagger = rig->findItem("footballTagger")) != nullptr && tagger->isVisible());
        scrollTo(tagger);
        for (const char* text : {"Tagging", "(1) Ballcontact - Correct", "(2) Ballcontact - False Positive",
                                 "(3) Ballcontact - False Negative"})
            QTRY_VERIFY2(rig->shownTexts().contains(text), text);
        QVERIFY(!shown("taggerIdle"));
        rig->screenshot("tagger");

        // A press in the time bar picks a sample and gives the plot the keys.
        QObject* timeBar = screen->property("timeBar").value<QObject*>();
        QVERIFY(timeBar);
        QVERIFY(scrollAndClick(rig->findItem("previewMouseArea")));
        QTRY_VERIFY(timeBar->property("centerSampleNumber").toInt() > 0);
        QList<int> tagged;
        for (Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4}) {
            const int before = timeBar->property("centerSampleNumber").toInt();
            QVERIFY(rig->click(rig->findItem("stepForwardButton")));
            QTRY_COMPARE(timeBar->property("centerSampleNumber").toInt(), before + 1);
            tagged << before + 1;
            QTest::keyClick(rig->window(), key);
        }
        const QVariantList annotations = derby->getAnnotationsQml(player, Track::USER_TAG_ONE);
        const QStringList evaluations{"Correct", "False Positive", "False Negative"};
        QCOMPARE(annotations.size(), evaluations.size());
        for (int i = 0; i < evaluations.size(); ++i) {
            const QVariantMap entry = annotations.at(i).toMap();
            QCOMPARE(entry.value("sampleNumber").toInt(), tagged.at(i));
            QCOMPARE(entry.value("type").toString(), QStringLiteral("BallContact"));
            QCOMPARE(entry.value("evaluation").toString(), evaluations.at(i));
        }
        leaveScreen("faldrinMeasurementDetails");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // ---- location screen ----------------------------------------------------------------

    // "Delete" asks with the place's name: "Cancel" keeps the place and the
    // screen, "Delete" removes the place with its file and leaves the
    // screen. An anchor's removal cancelled keeps the anchor.
    void deletingALocationAsksFirst()
    {
        DecaKitModel* model = kits();
        const QString id = model->createPlaceQML("Training Ground");
        DecaPlace* place = model->getPlacesModel()->getPlaceByID(Helper::quint64FromHexString(id));
        QVERIFY(place);
        model->getPlacesModel()->addAnchorToPlace(id, hex(kAnchor), 3);
        QVERIFY(place->saveToDisk());
        const QString file = place->getAbsoluteFileName();
        QTRY_VERIFY(QFileInfo::exists(file));
        QVERIFY(showTab(4));
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = itemWith(root(), "placeCard", "placeId", id)) != nullptr);
        QVERIFY(rig->click(card));
        QQuickItem* screen = pushedScreen("decaKitScreen");
        QVERIFY(screen);
        QCOMPARE(screen->property("title").toString(), QStringLiteral("Training Ground"));

        QQuickItem* anchor = nullptr;
        QTRY_VERIFY((anchor = itemWith(root(), "decaAnchor", "serial", hex(kAnchor))) != nullptr);
        QVERIFY(rig->click(childNamed(anchor, "removeAnchor")));
        QVERIFY(dialogShown("removeAnchorDialog"));
        for (const char* text :
             {"Remove assignment", "Do you really want to remove the assigned anchor position?\nAnchor 3"})
            QVERIFY2(rig->shownTexts().contains(text), text);
        QVERIFY(answer("removeAnchorDialog", false));
        QCOMPARE(place->getAnchors().size(), 1);
        QVERIFY(itemWith(root(), "decaAnchor", "serial", hex(kAnchor)));

        QVERIFY(rig->click(rig->findItem("action_Delete")));
        QVERIFY(dialogShown("deletePlaceDialog"));
        QVERIFY(rig->shownTexts().contains("Delete Location"));
        QVERIFY(rig->shownTexts().contains(
            "Are you sure to delete the following location configuration?\nTraining Ground"));
        rig->screenshot("delete_location_dialog");
        QVERIFY(answer("deletePlaceDialog", false));
        QVERIFY(model->getPlacesModel()->getPlaceByID(Helper::quint64FromHexString(id)));
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(pushedScreen("decaKitScreen"), screen);

        QVERIFY(rig->click(rig->findItem("action_Delete")));
        QVERIFY(answer("deletePlaceDialog", true));
        QTRY_VERIFY(rig->findItem("decaKitScreen") == nullptr);
        QVERIFY(model->getPlacesModel()->getPlaceByID(Helper::quint64FromHexString(id)) == nullptr);
        QTRY_VERIFY(!QFileInfo::exists(file));
        QTRY_VERIFY(itemWith(root(), "placeCard", "placeId", id) == nullptr);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // "Setup Place" shows "OK" in green while every device of the place is
    // online and "Fail" in red once one is not, without a request to any
    // of them.
    void placeSetUpFailsWithAnAnchorOffline()
    {
        WifiReceiver* receiver = rig->application()->getInterfaceManager()->getWifiReceiver();
        // An anchor of this test's own on a bridge of its own, to take off line.
        constexpr quint64 kSpare = 0xFA0A;
        SimulatedDevice spare(kSpare);
        spare.features = quint64(1) << INDEX_FEATURE_DECA_ROLE;
        BridgeSimulator bridge(QHostAddress(QStringLiteral("127.0.0.4")));
        QVERIFY(bridge.openData(receiver->dataPort(), &spare));
        QTRY_VERIFY_WITH_TIMEOUT(record(kSpare) && record(kSpare)->getOnline(), 20000);
        QTRY_COMPARE(int(record(kSpare)->getDeviceRole()), int(QueltoteDevice::ROLE_ANCHOR));

        DecaKitModel* model = kits();
        const QString id = model->createPlaceQML("Cup Ground");
        const auto removePlace = qScopeGuard([this, id] { kits()->deletePlaceQML(id); });
        model->getPlacesModel()->addAnchorToPlace(id, hex(kSpare), 1);
        model->getPlacesModel()->addAnchorToPlace(id, hex(kTimeMaster), 7);
        QVERIFY(showTab(4));
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = itemWith(root(), "placeCard", "placeId", id)) != nullptr);
        QVERIFY(rig->click(card));
        QVERIFY(pushedScreen("decaKitScreen"));
        QVERIFY(rig->click(rig->findItem("action_Edit")));
        QVERIFY(dialogShown("placeSetupDialog"));
        QQuickItem* result = rig->findItem("setupResult");
        QCOMPARE(result->property("text").toString(), QString());

        SetupController* setup = rig->application()->getSetupController();
        QVERIFY(scrollAndClick(rig->findItem("setupPlaceButton")));
        QTRY_COMPARE(result->property("text").toString(), QStringLiteral("OK"));
        QCOMPARE(result->property("color").value<QColor>(), QColor("green"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(setup), 60000);
        QTRY_COMPARE(spare.decaEUI, quint64(256));

        bridge.closeData(0);
        QTRY_VERIFY(!record(kSpare)->getOnline());
        device(kTimeMaster)->clearCounters();
        spare.clearCounters();
        result->setProperty("text", QString());
        QVERIFY(scrollAndClick(rig->findItem("setupPlaceButton")));
        QTRY_COMPARE(result->property("text").toString(), QStringLiteral("Fail"));
        QCOMPARE(result->property("color").value<QColor>(), QColor("red"));
        QVERIFY(rig->logLines().filter("fail, all devices need to be online for setup").size() >= 1);
        QTRY_VERIFY(idle(setup));
        QCOMPARE(changeRequests(*device(kTimeMaster)), 0);
        QCOMPARE(spare.requests().size(), 0);
        rig->screenshot("setup_failed");
        QVERIFY(answer("placeSetupDialog", false));
        leaveScreen("decaKitScreen");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(FaldrinScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_FaldrinScreens.moc"
