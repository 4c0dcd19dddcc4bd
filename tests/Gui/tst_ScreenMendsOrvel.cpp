// What a user of the ORVEL edition met on the running program and what the
// screens now do instead, driven only by clicks and hovering on visible
// items and checked on what is drawn: the measurement list's track icons,
// "Synchronize" without cloud credentials, the action bar's tooltips.
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Communication/Network/CloudSync.h"
#include "Quelto.h"
#include "ScreenMends.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/TryTimeouts.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The picture an icon draws (its source), or "" when it draws none.
QString drawnPicture(QQuickItem* icon)
{
    for (QQuickItem* child : icon->childItems())
        if (child->inherits("MaterialPicture") && child->isVisible())
            return child->property("source").toUrl().toString();
    return QString();
}

// The part of a window grab an item covers.
QImage partOf(const QImage& grab, QQuickItem* item)
{
    const qreal ratio = grab.devicePixelRatio();
    const QRectF inScene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRect pixels(qRound(inScene.x() * ratio), qRound(inScene.y() * ratio), qRound(inScene.width() * ratio),
                       qRound(inScene.height() * ratio));
    return grab.copy(pixels);
}

// A loopback port nothing listens on.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The text of the tooltip shown in the window, "" when none is.
QString shownToolTip(QQuickWindow* window)
{
    return quelto::test::shownToolTip(window->contentItem());
}

} // namespace

class ScreenMendsOrvelTest : public QObject
{
    Q_OBJECT

    static constexpr quint64 kDevice = 0x0e1a;
    std::unique_ptr<ScreenRig> rig;

    MeasurementController* controller() const { return rig->application()->getMeasurementController(); }

    void stop()
    {
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }
    // The program started on this process's isolated session, the list of
    // measurements shown.
    bool start()
    {
        ScreenRig::Options options;
        // The cloud is on, its address a closed loopback port.
        options.settings.insert("CloudSync/Enabled", "true");
        options.settings.insert("CloudSync/AddressFTPport", cloudPort);
        rig = std::make_unique<ScreenRig>(options);
        if (!rig->start()) {
            qWarning("%s", qPrintable(rig->failure()));
            return false;
        }
        return rig->waitUntilStartProgressGone()
               && QTest::qWaitFor([this] { return rig->findItem("measurementsPage") != nullptr; },
                                  QUELTO_TRY_TIMEOUT_MS);
    }
    quint16 cloudPort = 0;

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        cloudPort = closedPort();
        QVERIFY(start());
    }

    void cleanupTestCase() { stop(); }

    // A stored measurement with an accelerometer, a gyroscope and a
    // magnetometer track: its row draws three different icons, each its
    // sensor's own (the list's role gives the ids as texts, which the icon
    // choice did not match, so all three were the generic one).
    void listRowDrewThreeGenericTrackIcons()
    {
        // Made whole before it is listed, as a measurement read from the
        // session at start: the row reads the tracks once.
        Measurement* m = controller()->generateMeasurementOnHost();
        QVERIFY(m);
        m->setLabel("Three sensors");
        m->setSamplingRate(100);
        m->setStartTime(QDateTime::currentDateTime().addSecs(-60));
        m->setStopTime(QDateTime::currentDateTime());
        m->addDeviceToMeasurement(kDevice);
        for (Track::TrackIDs track : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_GYR_X_RAW, Track::MPU9250_MAG_X_RAW}) {
            Track* made = m->AddTrackFromID(kDevice, track, 0);
            QVERIFY(made);
            made->addScalarSample(0, 1.0);
        }
        m->saveToDisk();
        controller()->addMeasurementOnHostToList(m);

        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = rig->findItem("measurementRow_" + m->getMeasurementIDString())) != nullptr);
        QList<QQuickItem*> icons;
        QTRY_COMPARE((icons = itemsNamed(row, "trackIcon")).size(), 3);
        QStringList pictures;
        for (QQuickItem* icon : icons)
            pictures << drawnPicture(icon);
        QCOMPARE(pictures, (QStringList{"qrc:/qml/icons/sensor/accelerometer.svg", "qrc:/qml/icons/sensor/gyro.svg",
                                        "qrc:/qml/icons/sensor/compass.svg"}));

        const QImage grab = rig->screenshot("track_icons");
        QVERIFY(!grab.isNull());
        QList<QImage> drawn;
        for (QQuickItem* icon : icons) {
            drawn << partOf(grab, icon);
            QVERIFY2(ScreenRig::hasSeveralColours(drawn.last()), "an icon draws nothing");
        }
        QVERIFY2(drawn.at(0) != drawn.at(1), "accelerometer and gyroscope drawn alike");
        QVERIFY2(drawn.at(1) != drawn.at(2), "gyroscope and magnetometer drawn alike");
        QVERIFY2(drawn.at(0) != drawn.at(2), "accelerometer and magnetometer drawn alike");
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // "Synchronize" in the synchronization dialog without a cloud user name
    // or password did nothing the user could see; it says what is missing
    // and where it is entered. With both typed into the session chooser a
    // run starts (and meets the closed port of the cloud's address).
    void synchronizeWithoutCredentialsDidNothing_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("refused");
        // clang-format off
        QTest::newRow("neither")       << ""    << ""       << true;
        QTest::newRow("user only")     << "ada" << ""       << true;
        QTest::newRow("password only") << ""    << "secret" << true;
        QTest::newRow("both")          << "ada" << "secret" << false;
        // clang-format on
    }
    void synchronizeWithoutCredentialsDidNothing()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, refused);
        QVERIFY(enterCloudCredentials(*rig, user, password));
        const QString why = QStringLiteral("Synchronization needs your cloud user name and password. Enter them "
                                           "under \"Credentials\" in \"Session\" of the action bar, then "
                                           "synchronize again.");
        const int refusedConnections = rig->logLines().filter("Connection refused").size();

        // The stand-in "ping" reaches the cloud host: the action is offered.
        QQuickItem* action = nullptr;
        QTRY_VERIFY((action = rig->findItem("action_Synchronization")) != nullptr && action->isEnabled());
        QVERIFY(rig->click(action));
        QTRY_VERIFY(shownPopup(rig->window(), "synchronizationDialog") != nullptr);
        QVERIFY(!rig->shownTexts().contains(why));
        QQuickItem* sync = rig->findItem("syncButton");
        QVERIFY(sync != nullptr && sync->isVisible());
        QVERIFY(rig->click(sync));
        if (refused) {
            QTRY_VERIFY(rig->shownTexts().contains(why));
            rig->screenshot("refused");
        } else {
            QTRY_VERIFY(rig->logLines().filter("Connection refused").size() > refusedConnections);
            QTRY_VERIFY(!rig->application()->getCloudSync()->getStateString().contains("Sync:"));
            QVERIFY(!rig->shownTexts().contains(why));
        }
        QVERIFY(answerDialog(*rig, "synchronizationDialog", true));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // Every icon-only action of the main action bar said nothing on hover
    // (only an action given a tooltip would have); a hover now shows what
    // each does.
    void iconOnlyActionSaidNothingOnHover_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("tooltip");
        // clang-format off
        QTest::newRow("sync")     << "action_Synchronization" << "Synchronize measurements, kits and devices with the cloud";
        QTest::newRow("session")  << "action_Session"         << "Choose the session folder and enter the cloud credentials";
        QTest::newRow("settings") << "action_Settings"        << "Change the settings of this program";
        QTest::newRow("version")  << "action_Version Info"    << "Show the version of this program";
        QTest::newRow("overflow") << "actionBarOverflow"      << "More actions";
        // clang-format on
    }
    void iconOnlyActionSaidNothingOnHover()
    {
        QFETCH(QString, button);
        QFETCH(QString, tooltip);
        QQuickWindow* window = rig->window();
        QQuickItem* item = nullptr;
        // The cloud's action is enabled once the stand-in "ping" reached its host.
        QTRY_VERIFY((item = rig->findItem(button)) != nullptr && item->isVisible() && item->isEnabled());
        QVERIFY(rig->waitUntilStill(item, QUELTO_TRY_TIMEOUT_MS));
        QCOMPARE(shownToolTip(window), QString());
        QTest::mouseMove(window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        // The cloud's tip goes on with the last run's outcome on a line of
        // its own (a run ran above); its first line says what it does.
        QTRY_COMPARE(shownToolTip(window).section('\n', 0, 0), tooltip);
        rig->screenshot("tooltip");
        // Away from the bar the tip goes again.
        QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 4));
        QTRY_COMPARE(shownToolTip(window), QString());
    }
};

QUELTO_TEST_CLASS(ScreenMendsOrvelTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScreenMendsOrvel.moc"
