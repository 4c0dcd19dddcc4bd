/*
 * Runs apache2 as a child process over a temporary folder that holds its configuration, logs, lock
 * database, user file and served tree. start() prepares that folder once, then calls startOnce()
 * with a fresh port for up to eight attempts, as long as the failure is a lost port. The access
 * log, in the format set by writeConfiguration(), is what requests() reads back. stop() and kill()
 * end the process but leave the folder, so the logs stay readable until the next start() or the
 * destructor.
 */
#include "support/LoopbackWebDavServer.h"

#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelto::test {

namespace {
const QString kApache = QStringLiteral("/usr/sbin/apache2");
const QString kModules = QStringLiteral("/usr/lib/apache2/modules");

// The system picks the port for a listener on port 0. The listener closes on return, which frees
// the port for the server but also for other processes; 0 reports failure.
quint16 pickFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.serverPort();
}

void allowTraversal(const QString& folder)
{
    QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ExeOther | QFileDevice::ExeGroup);
}
} // namespace

LoopbackWebDavServer::LoopbackWebDavServer(Auth auth, bool tls)
{
    m_options.auth = auth;
    m_options.tls = tls;
}

LoopbackWebDavServer::~LoopbackWebDavServer()
{
    stop();
}

QString LoopbackWebDavServer::davFolder() const
{
    return m_dir ? m_dir->path() + "/dav" : QString();
}

QStringList LoopbackWebDavServer::requests() const
{
    QStringList result;
    if (!m_dir)
        return result;
    const QList<QByteArray> lines = readFile(m_dir->path() + "/access.log").split('\n');
    for (const QByteArray& line : lines) {
        // A line "1700000000000000 GET /remote.php/webdav/a b.txt 200" splits into five parts. The
        // middle ones are joined again, so the result is "GET /remote.php/webdav/a b.txt".
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() < 4 || parts.last() == "401")
            continue;
        // The server logs a request after answering it, so a line of a
        // request made before the last clear can still arrive after it.
        if (parts.at(0).toLongLong() < m_clearedAtUsec)
            continue;
        result << QString::fromUtf8(parts.at(1) + ' ' + parts.mid(2, parts.size() - 3).join(' '));
    }
    return result;
}

void LoopbackWebDavServer::clearRequests()
{
    if (!m_dir)
        return;
    // In microseconds like the log's time field, and rounded down to the millisecond, so that a
    // request begun after this call is still listed.
    m_clearedAtUsec = QDateTime::currentMSecsSinceEpoch() * 1000;
    QFile log(m_dir->path() + "/access.log");
    if (log.open(QIODevice::ReadWrite))
        log.resize(0); // the server appends, so it goes on at the start
}

QString LoopbackWebDavServer::errorLog() const
{
    return m_dir ? QString::fromLocal8Bit(readFile(m_dir->path() + "/error.log")) : QString();
}

bool LoopbackWebDavServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Does nothing unless start() ran as root, since m_uid stays -1 otherwise. A failed change of
// owner gives a warning, and the caller goes on.
void LoopbackWebDavServer::handOverToServer(const QString& path) const
{
    if (m_uid >= 0 && ::chown(QFile::encodeName(path).constData(), uid_t(m_uid), gid_t(m_gid)) != 0)
        qWarning("Cannot hand %s over to the WebDAV server's user", qPrintable(path));
}

// Needs the folder made by start(), as davFolder() is empty before it. For "a/b/c.txt" the loop
// hands over dav/a/b, then dav/a, and ends at dav itself, which start() has already handed over.
bool LoopbackWebDavServer::putFile(const QString& relativePath, const QByteArray& content)
{
    const QString path = davFolder() + "/" + relativePath;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder) || !writeFile(path, content))
        return false;
    // Every folder below the served one and the file belong to the server.
    for (QString f = folder; f.startsWith(davFolder()) && f != davFolder(); f = QFileInfo(f).absolutePath())
        handOverToServer(f);
    handOverToServer(path);
    return true;
}

bool LoopbackWebDavServer::start()
{
    if (isRunning())
        return true;
    if (!QFileInfo(kApache).isExecutable()) {
        m_error = QStringLiteral("apache2 is not installed (Debian package apache2)");
        return false;
    }
    const QString testTree = quelto::test::rootPath();
    const QString base = testTree.isEmpty() ? QDir::tempPath() : testTree;
    // The folder of an earlier run is deleted here with its served files and logs, so test files
    // have to be put in place after start().
    m_dir = std::make_unique<QTemporaryDir>(base + "/webdav-XXXXXX");
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot make the server's folder");
        return false;
    }
    const QString dir = m_dir->path();
    for (const char* sub : {"dav", "lock", "run", "tls"})
        QDir().mkpath(dir + "/" + sub);

    // As root the server's workers run as an unprivileged user, which must
    // reach the served folder and its lock database.
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("www-data");
        if (!pw)
            pw = getpwnam("nobody");
        if (!pw) {
            m_error = QStringLiteral("no unprivileged user to run the server's workers");
            return false;
        }
        m_uid = int(pw->pw_uid);
        m_gid = int(pw->pw_gid);
        m_runUser = QString::fromLocal8Bit(pw->pw_name);
        const group* gr = getgrgid(pw->pw_gid);
        // A group without a name is written by its number, which Apache takes after a hash sign:
        // 33 becomes "#33".
        m_runGroup = gr ? QString::fromLocal8Bit(gr->gr_name) : QStringLiteral("#%1").arg(m_gid);
        // QTemporaryDir makes its folder for the owner alone, so the way to the served folder has
        // to be opened for the workers at both levels.
        allowTraversal(base);
        allowTraversal(dir);
        // The tls folder is left out: the parent process reads the certificate and key while it is
        // still root.
        for (const char* sub : {"dav", "lock", "run"})
            handOverToServer(dir + "/" + sub);
    }

    if (m_options.tls && !m_certificates.make(dir + "/tls", &m_error))
        return false;
    if (!writeUsers())
        return false;

    for (int attempt = 0; attempt < 8; ++attempt) {
        QString bindFailure;
        if (startOnce(&bindFailure))
            return true;
        // Without a bind message m_error already holds another cause, which a new port would not
        // cure.
        if (bindFailure.isEmpty())
            return false;
        // Another process took the port between the probe and the server's
        // bind: a new port.
    }
    m_error = QStringLiteral("no free port could be bound");
    return false;
}

bool LoopbackWebDavServer::writeUsers()
{
    const QString users = m_dir->path() + "/users";
    // The realm is part of the hash, so it has to match AuthName in the configuration, or the
    // right password is refused.
    if (m_options.auth == Auth::Digest) {
        // user:realm:MD5(user:realm:password), the format of htdigest.
        const QByteArray ha1 =
            QCryptographicHash::hash((user() + ":" + realm() + ":" + password()).toUtf8(), QCryptographicHash::Md5)
                .toHex();
        return writeFile(users, (user() + ":" + realm() + ":").toUtf8() + ha1 + "\n");
    }
    if (m_options.auth == Auth::Basic) {
        QProcess htpasswd;
        // With -i the password comes over standard input and stays out of the process list.
        htpasswd.start(QStringLiteral("htpasswd"), {"-c", "-i", "-m", users, user()});
        if (!htpasswd.waitForStarted(10000)) {
            m_error = QStringLiteral("htpasswd is not installed (Debian package apache2-utils)");
            return false;
        }
        htpasswd.write(password().toUtf8() + "\n");
        htpasswd.closeWriteChannel();
        if (!htpasswd.waitForFinished(30000) || htpasswd.exitCode() != 0) {
            m_error = QStringLiteral("htpasswd failed: ") + QString::fromLocal8Bit(htpasswd.readAllStandardError());
            return false;
        }
    }
    return true;
}

bool LoopbackWebDavServer::writeConfiguration()
{
    const QString dir = m_dir->path();
    QStringList modules{"mpm_event",   "authz_core", "authn_core", "authn_file", "auth_basic",
                        "auth_digest", "authz_user", "alias",      "dav",        "dav_fs"};
    if (m_options.tls)
        modules << "socache_shmcb"
                << "ssl";
    if (m_rateLimit > 0)
        modules << "env"
                << "ratelimit";
    QString c;
    c += QStringLiteral("ServerRoot \"%1\"\n").arg(dir);
    c += QStringLiteral("ServerName 127.0.0.1\n");
    c += QStringLiteral("Listen 127.0.0.1:%1\n").arg(m_port);
    c += QStringLiteral("PidFile \"%1/run/httpd.pid\"\n").arg(dir);
    c += QStringLiteral("DefaultRuntimeDir \"%1/run\"\n").arg(dir);
    c += QStringLiteral("ErrorLog \"%1/error.log\"\nLogLevel warn\n").arg(dir);
    // requests() takes these fields by position: begin time in microseconds, method, path, final
    // status. QString::arg() replaces the numbered %1 and leaves Apache's own percent fields
    // alone.
    c += QStringLiteral("CustomLog \"%1/access.log\" \"%{usec}t %m %U %>s\"\n").arg(dir);
    for (const QString& m : modules)
        c += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(m, kModules);
    // Filled when start() runs as root. Otherwise the workers keep the user of the test, since
    // Apache cannot switch users without root.
    if (!m_runUser.isEmpty())
        c += QStringLiteral("User %1\nGroup %2\n").arg(m_runUser, m_runGroup);
    // Two processes of 16 threads each make the 32 workers, so these numbers have to change
    // together.
    c += QStringLiteral("StartServers 1\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n"
                        "MinSpareThreads 4\nMaxSpareThreads 32\nThreadLimit 16\n");
    c += QStringLiteral("KeepAlive On\nTimeout 30\n");
    c += QStringLiteral("DocumentRoot \"%1/dav\"\n").arg(dir);
    c += QStringLiteral("DavLockDB \"%1/lock/DavLock\"\n").arg(dir);
    if (m_options.tls) {
        c += QStringLiteral("SSLEngine on\nSSLSessionCache none\n");
        c += QStringLiteral("SSLCertificateFile \"%1\"\n").arg(m_certificates.certificatePath());
        c += QStringLiteral("SSLCertificateKeyFile \"%1\"\n").arg(m_certificates.keyPath());
    }
    c += QStringLiteral("Alias %1 \"%2/dav\"\n").arg(rootPath(), dir);
    c += QStringLiteral("<Directory \"%1/dav\">\n").arg(dir);
    c += QStringLiteral("  Dav On\n  DavDepthInfinity On\n  Options None\n  AllowOverride None\n");
    if (m_rateLimit > 0)
        c += QStringLiteral("  SetOutputFilter RATE_LIMIT\n  SetEnv rate-limit %1\n").arg(m_rateLimit);
    // The users file named here was written by writeUsers() in the format of the same Auth value;
    // for None there is no such file.
    switch (m_options.auth) {
    case Auth::None:
        c += QStringLiteral("  Require all granted\n");
        break;
    case Auth::Basic:
        c += QStringLiteral("  AuthType Basic\n  AuthName \"%1\"\n  AuthBasicProvider file\n").arg(realm());
        c += QStringLiteral("  AuthUserFile \"%1/users\"\n  Require valid-user\n").arg(dir);
        break;
    case Auth::Digest:
        c += QStringLiteral("  AuthType Digest\n  AuthName \"%1\"\n  AuthDigestProvider file\n").arg(realm());
        c += QStringLiteral("  AuthDigestDomain %1/\n").arg(rootPath());
        c += QStringLiteral("  AuthUserFile \"%1/users\"\n  Require valid-user\n").arg(dir);
        break;
    }
    c += QStringLiteral("</Directory>\n");
    return writeFile(dir + "/httpd.conf", c.toUtf8());
}

// Makes one attempt on one port. On false, a filled bindFailure means the port was lost and a new
// attempt makes sense; an empty one means m_error holds the cause.
bool LoopbackWebDavServer::startOnce(QString* bindFailure)
{
    m_port = pickFreePort();
    if (m_port == 0) {
        m_error = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    // A bind message of the previous attempt would otherwise be found again below and taken for
    // one of this attempt.
    QFile::remove(m_dir->path() + "/error.log");
    if (!writeConfiguration()) {
        m_error = QStringLiteral("cannot write the server's configuration");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // FOREGROUND keeps the parent from detaching, so the QProcess and its process id stand for the
    // server itself.
    m_process->start(kApache, {"-f", m_dir->path() + "/httpd.conf", "-DFOREGROUND"});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("apache2 did not start: ") + m_process->errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        if (m_process->state() == QProcess::NotRunning) {
            // Early startup errors go to standard error and later ones to the error log, so both
            // are searched for the bind failure.
            const QString log = errorLog() + QString::fromLocal8Bit(m_process->readAll());
            if (log.contains(QLatin1String("Address already in use"))
                || log.contains(QLatin1String("could not bind"))) {
                *bindFailure = log;
                return false;
            }
            m_error = QStringLiteral("apache2 stopped at once: ") + log;
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
        if (probe.waitForConnected(250)) {
            probe.disconnectFromHost();
            return true;
        }
        // Waits for the server's process rather than for nothing: it ends
        // the wait at once when the server gives up.
        m_process->waitForFinished(50);
    }
    m_error = QStringLiteral("apache2 did not accept connections: ") + errorLog();
    stop();
    return false;
}

void LoopbackWebDavServer::kill()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    const qint64 pid = m_process->processId();
    // A parent that sees its workers die forks new ones, which outlive it
    // and go on answering: stop it first. Its workers are forks of it with
    // its command line, which names this server's own configuration.
    ::kill(pid_t(pid), SIGSTOP);
    // The command line in /proc separates its arguments with null bytes, so this path is compared
    // with whole arguments. Other apache2 processes on the machine run with another configuration
    // path and are spared.
    const QByteArray config = QFile::encodeName(m_dir->path() + "/httpd.conf");
    // Repeated until a pass finds no worker, 50 passes at most. A killed worker stays a zombie
    // because its stopped parent cannot collect it, but a zombie's command line reads as empty, so
    // it is not counted again.
    for (int pass = 0; pass < 50; ++pass) {
        int found = 0;
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 other = entry.toLongLong(&numeric);
            if (!numeric || other == pid)
                continue;
            if (readFile("/proc/" + entry + "/cmdline").split('\0').contains(config)) {
                ::kill(pid_t(other), SIGKILL);
                ++found;
            }
        }
        if (found == 0)
            break;
    }
    ::kill(pid_t(pid), SIGKILL);
    m_process->waitForFinished(5000);
    m_process.reset();
}

void LoopbackWebDavServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // terminate() sends SIGTERM, on which the Apache parent ends its workers itself; killing
        // the parent is the fallback after 15 seconds.
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

} // namespace quelto::test
