// A small host program built from the library, with an event loop of its
// own, so that a test sees the self-updater end the application and its
// exit status. It checks at once, updates automatically and runs until the
// updater program asks it to quit (or 60 s pass: exit status 3).
//
// Environment: QUELTO_STANDIN_HOST_KEY, QUELTO_STANDIN_UPDATER_KEY (the
// block names), QUELTO_TESTHOST_BUILD_DATE (the running build's date),
// QUELTO_TESTHOST_SIGNING_KEY (the test's public key, which this test
// program, not the product, adds to the trusted keys) and QUELTO_TESTHOST_CA
// (the test server's certificate authority).
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "Update/Signing/ReleaseKeys.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!ReleaseKeys::trustForTesting(qgetenv("QUELTO_TESTHOST_SIGNING_KEY")))
        return 4;
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(QString::fromLocal8Bit(qgetenv("QUELTO_TESTHOST_CA")));
    if (ca.isEmpty())
        return 5;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() + ca);
    QSslConfiguration::setDefaultConfiguration(tls);
    HostSoftwareUpdater facade(true);
    facade.setRunningBuildDate(QString::fromLocal8Bit(qgetenv("QUELTO_TESTHOST_BUILD_DATE")));
    facade.setSharedMemoryKeys(QString::fromLocal8Bit(qgetenv("QUELTO_STANDIN_HOST_KEY")),
                               QString::fromLocal8Bit(qgetenv("QUELTO_STANDIN_UPDATER_KEY")));
    facade.setPollInterval(20);
    QTimer::singleShot(0, &facade, &HostSoftwareUpdater::checkForUpdate);
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
