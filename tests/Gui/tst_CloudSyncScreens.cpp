// What the user sees of a cloud run, on the real program driven by clicks:
// the synchronization dialog and the bar's cloud action after runs against
// real WebDAV servers on loopback (apache with mod_dav, over HTTP and over
// HTTPS with a certificate of a private authority) and a fault server of the
// test's own; the settings dialog's word on plain HTTP; trusting exactly one
// server certificate.
#include "support/TryTimeouts.h"
#include "Gui/DialogDriver.h"
#include "Gui/ScreenMends.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"
#include "Quelto.h"
#include "support/HttpCaptureServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackWebDavServer.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QCryptographicHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr int kRunTimeout = 90000;

// Glyphs of the icon font the cloud action draws.
const QString kCloudQueue = QString(QChar(0xe2c2));
const QString kCloudDone = QString(QChar(0xe2bf));
const QString kSyncProblem = QString(QChar(0xe629));

// A multistatus answer listing `folder` (an href path) and its sub-folders.
QByteArray davListing(const QString& folder, const QStringList& dirs)
{
    const auto entry = [](const QString& href) {
        return "<D:response><D:href>" + QUrl::toPercentEncoding(href, "/")
               + "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
                 "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + entry(folder);
    for (const QString& dir : dirs)
        xml += entry(folder + dir + "/");
    return xml + "</D:multistatus>";
}

// The text of a dialog's item while it is shown; "" otherwise.
QString shownText(QObject* dialog, const char* name)
{
    QQuickItem* item = popupItem(dialog, name);
    return item != nullptr && item->isVisible() ? item->property("text").toString() : QString();
}

// The glyph a button's icon draws.
QString drawnGlyph(QQuickItem* button)
{
    QList<QQuickItem*> items{button};
    for (int i = 0; i < items.size(); ++i) {
        QQuickItem* item = items.at(i);
        if (item->inherits("QQuickText") && item->isVisible() && !item->property("text").toString().isEmpty())
            return item->property("text").toString();
        items += item->childItems();
    }
    return QString();
}

bool matches(const QString& text, const QString& pattern)
{
    return QRegularExpression(pattern).match(text).hasMatch();
}

QString fingerprint(const QSslCertificate& certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

} // namespace

class CloudSyncScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackWebDavServer> plainServer;
    std::unique_ptr<ScreenRig> rig;
    // A WebDAV server of the test's own that lists the session's folders and
    // answers every upload with 507.
    HttpCaptureServer fullServer;
    QString session;

    QQuickWindow* window() const { return rig->window(); }

    // Where the program finds its cloud: the address has no screen, it is
    // the installation's setting.
    void pointCloudAt(quint16 port)
    {
        Helper::getInstance()->setSetting("CloudSync/AddressFTP", "127.0.0.1:" + QString::number(port));
    }

    QObject* openSyncDialog()
    {
        QObject* dialog = findObject(*rig, "synchronizationDialog");
        return openByAction(*rig, "Synchronization", dialog) ? dialog : nullptr;
    }

    // Clicks "Synchronize" in the open dialog and waits until it shows the
    // run's outcome matching the pattern; the shown text.
    QString synchronize(QObject* dialog, const QString& pattern)
    {
        QQuickItem* button = popupItem(dialog, "syncButton");
        if (button == nullptr || !button->isVisible() || !rig->click(button))
            return QStringLiteral("<no Synchronize to click>");
        QString shown;
        (void)QTest::qWaitFor(
            [&] {
                shown = shownText(dialog, "syncLastRun");
                return matches(shown, pattern);
            },
            kRunTimeout);
        // A good run ends with the session reloaded, under the program's
        // progress dialog; the user waits until it has gone.
        if (!rig->waitUntilStartProgressGone())
            return QStringLiteral("<progress dialog stays>");
        return shown;
    }

    // The tooltip of the bar's cloud action, as a hover shows it.
    QString cloudTooltip()
    {
        QQuickItem* action = rig->findItem("action_Synchronization");
        if (action == nullptr || !rig->waitUntilStill(action, QUELTO_TRY_TIMEOUT_MS))
            return QStringLiteral("<no cloud action>");
        QTest::mouseMove(window(), action->mapToScene(QPointF(action->width() / 2, action->height() / 2)).toPoint());
        QString tip;
        (void)QTest::qWaitFor([&] { return !(tip = shownToolTip(window()->contentItem())).isEmpty(); }, 20000);
        QTest::mouseMove(window(), QPoint(window()->width() / 2, window()->height() - 4));
        (void)QTest::qWaitFor([&] { return shownToolTip(window()->contentItem()).isEmpty(); }, 20000);
        return tip;
    }

    // Answers the open synchronization dialog with "Done"; says what stood
    // in the way when it stays.
    bool closeSyncDialog()
    {
        if (answerDialog(*rig, "synchronizationDialog", true))
            return true;
        QObject* dialog = findObject(*rig, "synchronizationDialog");
        auto* done = dialog ? dialog->property("positiveButton").value<QQuickItem*>() : nullptr;
        qWarning("sync dialog stays: opened %d visible %d, Done at %s visible %d enabled %d",
                 dialog ? dialog->property("opened").toBool() : -1, dialog ? dialog->property("visible").toBool() : -1,
                 done ? qPrintable(QString("%1,%2 %3x%4").arg(done->mapToScene(QPointF()).x()).arg(done->mapToScene(QPointF()).y()).arg(done->width()).arg(done->height())) : "none",
                 done ? done->isVisible() : -1, done ? done->isEnabled() : -1);
        rig->screenshot("dialog_stays");
        return false;
    }

    QString cloudGlyph() const
    {
        QQuickItem* action = rig->findItem("action_Synchronization");
        return action != nullptr ? drawnGlyph(action) : QString();
    }

    // Switches "Use Secure Connection" in the settings dialog and closes it.
    bool switchSecureConnection(bool on, bool* warned)
    {
        QObject* settings = findObject(*rig, "dialogSettings");
        if (!openByAction(*rig, "Settings", settings))
            return false;
        QQuickItem* secure = rig->findItem("secureSwitch");
        if (secure == nullptr || secure->property("checked").toBool() == on || !rig->click(secure))
            return false;
        if (!QTest::qWaitFor([&] { return secure->property("checked").toBool() == on; }, QUELTO_TRY_TIMEOUT_MS))
            return false;
        const QString warning = QStringLiteral("Without a secure connection your cloud user name and password travel "
                                               "unencrypted: anyone on the network path can read them.");
        *warned = QTest::qWaitFor([&] { return rig->shownTexts().contains(warning); }, on ? 0 : QUELTO_TRY_TIMEOUT_MS);
        if (!on)
            rig->screenshot("plain_http_warning");
        return answerDialog(*rig, "dialogSettings", true);
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        plainServer = std::make_unique<LoopbackWebDavServer>(LoopbackWebDavServer::Auth::Basic, false);
        if (!plainServer->start())
            QSKIP(qPrintable("No loopback WebDAV server: " + plainServer->errorString()));
        ScreenRig::Options options;
        options.settings.insert("CloudSync/Enabled", "true");
        rig = std::make_unique<ScreenRig>(options);
        QVERIFY2(rig->start(), qPrintable(rig->failure()));
        QVERIFY(rig->waitUntilStartProgressGone());
        session = Helper::getInstance()->getSessionName();

        fullServer.setHandler([this](const CapturedRequest& request) {
            const QString path = QUrl::fromPercentEncoding(request.target);
            const QString relative = path.mid(LoopbackWebDavServer::rootPath().size());
            if (request.method == "PUT")
                return CannedReply::withStatus(507, "full");
            if (request.method == "PROPFIND") {
                if (relative == "/")
                    return CannedReply::multistatus(davListing(path, {session}));
                if (relative == "/" + session + "/")
                    return CannedReply::multistatus(davListing(path, {"Kits", "Devices", "Data"}));
                return CannedReply::multistatus(davListing(path, {}));
            }
            return CannedReply::withStatus(404, "not here");
        });
        QVERIFY(fullServer.listen());

        // One measurement of this session to synchronize.
        MeasurementController* measurements = rig->application()->getMeasurementController();
        Measurement* m = measurements->generateMeasurementOnHost();
        QVERIFY(m);
        m->setLabel("Cloud run");
        m->setStartTime(QDateTime::currentDateTime().addSecs(-60));
        m->setStopTime(QDateTime::currentDateTime());
        m->saveToDisk();
        measurements->addMeasurementOnHostToList(m);

        QVERIFY(enterCloudCredentials(*rig, LoopbackWebDavServer::user(), LoopbackWebDavServer::password()));
        // The stand-in "ping" reaches the host: the cloud action is offered.
        QQuickItem* action = nullptr;
        QTRY_VERIFY((action = rig->findItem("action_Synchronization")) != nullptr && action->isEnabled());
        QCOMPARE(cloudGlyph(), kCloudQueue);
    }

    void cleanupTestCase()
    {
        rig.reset();
        plainServer.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // With "Use Secure Connection" off nothing said that the password goes
    // in clear, and a good run left the same "Cloud idle" as a failed one.
    // The settings say it, every run over HTTP warns once in the log, and
    // the dialog and the cloud action show the good run's outcome.
    void plainHttpWasSilentAndAGoodRunLookedLikeAnyOther()
    {
        LogCapture log;
        bool warned = false;
        QVERIFY(switchSecureConnection(false, &warned));
        QVERIFY(warned);
        QCOMPARE(Helper::getInstance()->getSetting("CloudSync/UseHTTPS").toString(), QString("false"));
        pointCloudAt(plainServer->port());

        QObject* dialog = openSyncDialog();
        QVERIFY(dialog);
        const QString good = QStringLiteral("^Last sync \\d\\d:\\d\\d: 1 synced$");
        const QString shown = synchronize(dialog, good);
        QVERIFY2(matches(shown, good), qPrintable(shown));
        QVERIFY(plainServer->requests().filter(QRegularExpression("^PUT .*/Data/[0-9a-f]+\\.zip$")).size() == 1);
        QVERIFY(!popupItem(dialog, "certificateSection")->isVisible());
        rig->screenshot("good_run");
        // Once for the run; neither closing the settings nor the readiness
        // checks repeat it.
        QCOMPARE(log.count("travel unencrypted", QtWarningMsg), 1);
        QCOMPARE(log.count("Last sync ", QtWarningMsg), 0);

        QVERIFY(closeSyncDialog());

        QCOMPARE(cloudGlyph(), kCloudDone);
        const QString tip = cloudTooltip();
        QVERIFY2(matches(tip, "^Synchronize measurements, kits and devices with the cloud\nLast sync \\d\\d:\\d\\d: "),
                 qPrintable(tip));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // A server out of space took the upload with 507 and the run still
    // ended in "Cloud idle". The dialog and the action say what failed, and
    // the log has it as a warning.
    void failedRunLookedLikeSuccess()
    {
        LogCapture log;
        pointCloudAt(fullServer.port());
        QObject* dialog = openSyncDialog();
        QVERIFY(dialog);
        const QString failed =
            QStringLiteral("^Last sync \\d\\d:\\d\\d: 1 of 1 failed: server answered 507 Insufficient Storage");
        const QString shown = synchronize(dialog, failed);
        QVERIFY2(matches(shown, failed), qPrintable(shown));
        QCOMPARE(popupItem(dialog, "syncLastRun")->property("color").value<QColor>(), QColor("#d32f2f"));
        QVERIFY(!fullServer.requests().isEmpty());
        QCOMPARE(fullServer.requests().last().method, QByteArray("PUT"));
        rig->screenshot("failed_run");
        QCOMPARE(log.count(shown, QtWarningMsg), 1);
        QVERIFY(closeSyncDialog());

        QCOMPARE(cloudGlyph(), kSyncProblem);
        const QString tip = cloudTooltip();
        QVERIFY2(tip.endsWith("\n" + shown), qPrintable(tip));
    }

    // A server with a certificate of its own could only be used over plain
    // HTTP. Its refused certificate is shown (fingerprint, subject,
    // validity), one click trusts exactly it, and the next run goes through.
    void privateCertificateCouldNotBeTrusted()
    {
        QVERIFY(Helper::getInstance()->getSetting("CloudSync/TrustedCertificateSha256").toString().isEmpty());
        LoopbackWebDavServer tlsServer(LoopbackWebDavServer::Auth::Basic, true);
        QVERIFY2(tlsServer.start(), qPrintable(tlsServer.errorString()));
        bool warned = true;
        QVERIFY(switchSecureConnection(true, &warned));
        QVERIFY(!warned);
        pointCloudAt(tlsServer.port());

        QObject* dialog = openSyncDialog();
        QVERIFY(dialog);
        const QString refused = QStringLiteral("^Last sync \\d\\d:\\d\\d failed: certificate refused: ");
        QString shown = synchronize(dialog, refused);
        QVERIFY2(matches(shown, refused), qPrintable(shown));
        const QSslCertificate certificate = tlsServer.certificates().certificate();
        QTRY_COMPARE(shownText(dialog, "certificateFingerprint"), fingerprint(certificate));
        const QStringList texts = rig->shownTexts();
        QVERIFY2(texts.contains("The server's certificate is not trusted by this computer."), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains("Subject: 127.0.0.1"), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains("Issued by: Quelto test CA"), qPrintable(texts.join('|')));
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm");
        const QString validity = QStringLiteral("Valid from %1 UTC to %2 UTC")
                                     .arg(certificate.effectiveDate().toUTC().toString(format),
                                          certificate.expiryDate().toUTC().toString(format));
        QVERIFY2(texts.contains(validity), qPrintable(texts.join('|')));
        QVERIFY(tlsServer.requests().isEmpty());
        rig->screenshot("refused_certificate");
        QVERIFY(closeSyncDialog());
        QCOMPARE(cloudGlyph(), kSyncProblem);
        QVERIFY2(cloudTooltip().endsWith("\n" + shown), qPrintable(shown));

        dialog = openSyncDialog();
        QVERIFY(dialog);
        QVERIFY(rig->click(popupItem(dialog, "trustCertificateButton")));
        QTRY_VERIFY(!shownText(dialog, "certificateTrusted").isEmpty());
        QVERIFY(!popupItem(dialog, "trustCertificateButton")->isVisible());
        QCOMPARE(Helper::getInstance()->getSetting("CloudSync/TrustedCertificateSha256").toString(),
                 fingerprint(certificate));
        const QString good = QStringLiteral("^Last sync \\d\\d:\\d\\d: 1 synced$");
        shown = synchronize(dialog, good);
        QVERIFY2(matches(shown, good), qPrintable(shown));
        QVERIFY(!popupItem(dialog, "certificateSection")->isVisible());
        QVERIFY(tlsServer.requests().filter(QRegularExpression("^PUT .*/Data/[0-9a-f]+\\.zip$")).size() == 1);
        QVERIFY(closeSyncDialog());
        QCOMPARE(cloudGlyph(), kCloudDone);
    }

    // The trust holds for that one certificate only: a server showing
    // another one (a new key, as after a swap) is refused again, its new
    // fingerprint shown and the change named; the trusted one stays stored.
    void changedCertificateIsRefusedAgain()
    {
        const QString trusted = Helper::getInstance()->getSetting("CloudSync/TrustedCertificateSha256").toString();
        QVERIFY(!trusted.isEmpty());
        LoopbackWebDavServer swapped(LoopbackWebDavServer::Auth::Basic, true);
        QVERIFY2(swapped.start(), qPrintable(swapped.errorString()));
        const QString changed = fingerprint(swapped.certificates().certificate());
        QVERIFY(changed != trusted);
        pointCloudAt(swapped.port());

        QObject* dialog = openSyncDialog();
        QVERIFY(dialog);
        const QString refused = QStringLiteral("^Last sync \\d\\d:\\d\\d failed: certificate refused: ");
        const QString shown = synchronize(dialog, refused);
        QVERIFY2(matches(shown, refused), qPrintable(shown));
        QTRY_COMPARE(shownText(dialog, "certificateFingerprint"), changed);
        QVERIFY(rig->shownTexts().contains("The server's certificate has changed since you trusted it. Do not trust "
                                           "the new one unless you know why it changed."));
        QVERIFY(popupItem(dialog, "trustCertificateButton")->isVisible());
        QVERIFY(swapped.requests().isEmpty());
        rig->screenshot("changed_certificate");
        QCOMPARE(Helper::getInstance()->getSetting("CloudSync/TrustedCertificateSha256").toString(), trusted);
        QVERIFY(closeSyncDialog());
        QCOMPARE(cloudGlyph(), kSyncProblem);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(CloudSyncScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_CloudSyncScreens.moc"
