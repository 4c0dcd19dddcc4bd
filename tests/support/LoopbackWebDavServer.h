#pragma once

#include "support/TestCertificates.h"

#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A real WebDAV server on 127.0.0.1 for the tests: the Debian apache2 with
// mod_dav and mod_dav_fs, its own configuration, document root, user file
// and (for TLS) certificates in a folder of the test's temporary tree,
// serving one folder at "/remote.php/webdav". Started by a test class,
// stopped at its end (or when this object goes).
namespace quelto::test {

class LoopbackWebDavServer
{
public:
    enum class Auth { None, Basic, Digest };
    struct Options
    {
        Auth auth = Auth::Basic;
        bool tls = false;
    };

    explicit LoopbackWebDavServer(Auth auth = Auth::Basic, bool tls = false);
    ~LoopbackWebDavServer();
    LoopbackWebDavServer(const LoopbackWebDavServer&) = delete;
    LoopbackWebDavServer& operator=(const LoopbackWebDavServer&) = delete;

    // Limits every answer body to this many KiB per second (mod_ratelimit),
    // so a test can act while a download is under way; 0 (default): none.
    // Takes effect at the next start.
    void setDownloadRateLimit(int kibPerSecond) { m_rateLimit = kibPerSecond; }
    // False with errorString() when the server cannot run here (apache2
    // missing, openssl missing, no port): the test skips with that text.
    bool start();
    void stop();
    // Stops the server at once: it and its workers are killed (SIGKILL) in
    // the middle of whatever they answer.
    void kill();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    static QString rootPath() { return QStringLiteral("/remote.php/webdav"); }
    static QString user() { return QStringLiteral("quelto-test"); }
    static QString password() { return QStringLiteral("loopback only 7c1e"); }
    static QString realm() { return QStringLiteral("Quelto test"); }

    // The folder served at rootPath().
    QString davFolder() const;
    // Creates a file in the served folder, readable and writable by the server.
    bool putFile(const QString& relativePath, const QByteArray& content);
    const TestCertificates& certificates() const { return m_certificates; }
    QString errorLog() const;
    // Requests the server answered, as "METHOD /path" relative to nothing
    // (the full URL path), in the order they ended; the authentication
    // challenges (401) are left out.
    QStringList requests() const;
    void clearRequests();

private:
    bool startOnce(QString* bindFailure);
    bool writeConfiguration();
    bool writeUsers();
    void handOverToServer(const QString& path) const;

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    qint64 m_clearedAtUsec = 0; // requests begun before this are no longer listed
    std::unique_ptr<QProcess> m_process;
    TestCertificates m_certificates;
    quint16 m_port = 0;
    int m_rateLimit = 0;
    QString m_error;
    int m_uid = -1;
    int m_gid = -1;
    QString m_runUser;
    QString m_runGroup;
};

} // namespace quelto::test
