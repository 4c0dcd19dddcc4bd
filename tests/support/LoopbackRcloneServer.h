#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A second real WebDAV server on 127.0.0.1: `rclone serve webdav` (Debian
// package rclone) over one folder of the test's temporary tree, with basic
// authentication and the same root path, user and password as
// LoopbackWebDavServer, so a client set up for one reaches the other.
namespace quelto::test {

class LoopbackRcloneServer
{
public:
    LoopbackRcloneServer() = default;
    ~LoopbackRcloneServer();
    LoopbackRcloneServer(const LoopbackRcloneServer&) = delete;
    LoopbackRcloneServer& operator=(const LoopbackRcloneServer&) = delete;

    // False with errorString() when the server cannot run here (rclone
    // missing, no port): the test skips with that text.
    bool start();
    void stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    // The folder served at LoopbackWebDavServer::rootPath().
    QString davFolder() const;
    // What the server wrote, for a failing test's message.
    QString log() const { return m_log; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
    QString m_log;
};

} // namespace quelto::test
