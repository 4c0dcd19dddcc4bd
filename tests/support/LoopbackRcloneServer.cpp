/*
 * Runs rclone as a child process that serves one temporary folder over WebDAV. start() makes the
 * folder, launches the process, takes the port from its output and then proves it with a TCP
 * connection. stop() ends the process but keeps the folder and the collected log, so both can
 * still be read until the next start() or the destructor.
 */
#include "support/LoopbackRcloneServer.h"

#include "support/LoopbackWebDavServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>

namespace quelto::test {

LoopbackRcloneServer::~LoopbackRcloneServer()
{
    stop();
}

QString LoopbackRcloneServer::davFolder() const
{
    return m_dir ? m_dir->path() + "/dav" : QString();
}

bool LoopbackRcloneServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool LoopbackRcloneServer::start()
{
    if (isRunning())
        return true;
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        m_error = QStringLiteral("rclone is not installed (Debian package rclone)");
        return false;
    }
    const QString testTree = quelto::test::rootPath();
    // Replacing the pointer deletes the folder of an earlier run with its contents, so served
    // files do not outlive a restart.
    m_dir = std::make_unique<QTemporaryDir>((testTree.isEmpty() ? QDir::tempPath() : testTree) + "/rclone-XXXXXX");
    if (!m_dir->isValid() || !QDir().mkpath(davFolder())) {
        m_error = QStringLiteral("cannot make the server's folder");
        return false;
    }
    m_log.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Port 0: the server binds a free port itself and names it in its
    // start line, so no other process can take it between probe and bind.
    // Its own (absent) configuration file keeps it off the user's.
    m_process->start(rclone, {"serve", "webdav", davFolder(), "--config", m_dir->path() + "/rclone.conf", "--addr",
                              "127.0.0.1:0", "--baseurl", LoopbackWebDavServer::rootPath(), "--user",
                              LoopbackWebDavServer::user(), "--pass", LoopbackWebDavServer::password()});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("rclone did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    const QRegularExpression started(QStringLiteral("started on https?://127\\.0\\.0\\.1:(\\d+)/"));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        m_process->waitForReadyRead(100);
        // Output is collected rather than matched piece by piece, since one read may end in the
        // middle of the start line.
        m_log += QString::fromLocal8Bit(m_process->readAll());
        // Checked after the read, so that what a failing process wrote becomes part of the error
        // text.
        if (m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("rclone stopped at once: ") + m_log;
            m_process.reset();
            return false;
        }
        const QRegularExpressionMatch match = started.match(m_log);
        if (!match.hasMatch())
            continue;
        m_port = quint16(match.captured(1).toUInt());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
        if (probe.waitForConnected(5000)) {
            probe.disconnectFromHost();
            return true;
        }
        // The port is named but takes no connection. More output would not help, so this shares
        // the timeout's path, which stops the process.
        break;
    }
    m_error = QStringLiteral("rclone did not accept connections: ") + m_log;
    stop();
    return false;
}

void LoopbackRcloneServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // The QProcess holds the unread output, so it has to be fetched before the reset destroys it.
    m_log += QString::fromLocal8Bit(m_process->readAll());
    m_process.reset();
}

} // namespace quelto::test
