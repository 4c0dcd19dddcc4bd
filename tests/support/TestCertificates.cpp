/*
 * Builds a small certificate chain by running the openssl command and lets the process trust it
 * for a while. make() has to succeed before the certificates can be loaded, as the accessors read
 * the files it leaves in the folder. The loaded authority can then be handed to ScopedTrustedCa,
 * which adds it to the default TLS configuration and restores the former list when it goes out of
 * scope.
 */
#include "support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>

namespace quelto::test {

namespace {
bool runOpenssl(const QStringList& arguments, const QString& folder, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    // Openssl reports its errors on stderr; merged, they are part of the text that readAll() puts
    // into the message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    // Waits up to 10 seconds for the start and 60 for the end. The exit code is read last because
    // it means something only after a normal exit.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        if (error)
            *error =
                QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}
} // namespace

bool TestCertificates::make(const QString& folder, QString* error)
{
    m_folder = folder;
    QDir().mkpath(folder);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        if (error)
            *error = QStringLiteral("the openssl command is not installed");
        return false;
    }
    QFile ext(folder + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // The address is listed as a subject alternative name because TLS clients match the host
    // against these entries.
    ext.write("basicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Closing flushes the buffered text, which the signing step reads from disk in another
    // process.
    ext.close();
    // Elliptic-curve keys: made in milliseconds.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The order matters: the last command signs server.csr with ca.pem and ca.key, which the first
    // two produce. The chain stops at the first failure, so `error` keeps that command's output.
    // The keys are unencrypted (-nodes), so no command waits for a passphrase.
    return runOpenssl(QStringList{"req", "-x509"} + ecKey
                          + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                        "/CN=Quelto test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                        "keyUsage=critical,keyCertSign,cRLSign"},
                      folder, error)
           && runOpenssl(QStringList{"req"} + ecKey
                             + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                         folder, error)
           && runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                          "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                         folder, error);
}

// Gives a null certificate when the file is missing or holds none.
QSslCertificate TestCertificates::ca() const
{
    const QList<QSslCertificate> c = QSslCertificate::fromPath(caPath());
    return c.isEmpty() ? QSslCertificate() : c.first();
}

QSslCertificate TestCertificates::certificate() const
{
    const QList<QSslCertificate> c = QSslCertificate::fromPath(certificatePath());
    return c.isEmpty() ? QSslCertificate() : c.first();
}

ScopedTrustedCa::ScopedTrustedCa(const QSslCertificate& ca)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    m_previous = config.caCertificates();
    // Extends the present list instead of replacing it, so authorities trusted before stay
    // trusted. Configurations copied from the default earlier do not change.
    config.setCaCertificates(m_previous + QList<QSslCertificate>{ca});
    QSslConfiguration::setDefaultConfiguration(config);
}

// Puts back only the authority list and keeps other changes made to the default meanwhile. Nested
// objects must be destroyed in reverse order, or an outer list is restored too early.
ScopedTrustedCa::~ScopedTrustedCa()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(m_previous);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace quelto::test
