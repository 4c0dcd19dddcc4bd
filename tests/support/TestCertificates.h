#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

// A certificate authority and a server certificate for 127.0.0.1, made at
// test time with the openssl command in a folder of the test. Nothing here is
// a secret of the product: the keys live and die with the test's folder.
namespace quelto::test {

class TestCertificates
{
public:
    // Makes ca.pem, server.pem and server.key in `folder`; false (and the
    // reason) when the openssl command is missing or fails.
    bool make(const QString& folder, QString* error = nullptr);

    QString caPath() const { return m_folder + "/ca.pem"; }
    QString certificatePath() const { return m_folder + "/server.pem"; }
    QString keyPath() const { return m_folder + "/server.key"; }
    QSslCertificate ca() const;
    QSslCertificate certificate() const;

private:
    QString m_folder;
};

// Trusts a certificate authority in this process only (the default TLS
// configuration), until destroyed.
class ScopedTrustedCa
{
public:
    explicit ScopedTrustedCa(const QSslCertificate& ca);
    ~ScopedTrustedCa();
    ScopedTrustedCa(const ScopedTrustedCa&) = delete;
    ScopedTrustedCa& operator=(const ScopedTrustedCa&) = delete;

private:
    QList<QSslCertificate> m_previous;
};

} // namespace quelto::test
