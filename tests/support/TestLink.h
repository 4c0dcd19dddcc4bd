#pragma once

#include "Communication/RemoteInterface.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <atomic>

// An in-process device link for the interface manager's tests. It lives on
// the manager's real link worker thread once registered; its type and rank
// are the test's choice. The test makes it connect, disconnect or receive a
// chunk (carried out on the link's own thread, as a real port reports), and
// reads what was written to it.
namespace quelto::test {

class TestLink : public RemoteInterface
{
    Q_OBJECT
public:
    TestLink(const QString& identifier, int type, int rank);

    // Commands, queued to the link's thread.
    void connectNow();
    void disconnectNow();
    void receive(const QByteArray& chunk);

    QList<QByteArray> writes() const;

    bool doConnect(bool connectBurst) override;
    void doDisconnect() override;
    void write(QByteArray Message) override;
    int Rank() override { return rank; }
    QString identifier() override { return id; }
    bool isConnected() override { return connected.load(); }
    int type() override { return linkType; }
    void closePort() override { ++closePortCalls; }
    qint64 bytesAvailable() override { return 0; }
    void init() override;

    std::atomic<int> initCount{0};
    std::atomic<int> connectRequests{0};
    std::atomic<int> burstRequests{0};
    std::atomic<int> disconnectRequests{0};
    std::atomic<int> closePortCalls{0};
    std::atomic<bool> connected{false};

signals:
    void wrote(QByteArray bytes);

private:
    const QString id;
    const int linkType;
    const int rank;
    mutable QMutex writesMutex;
    QList<QByteArray> written;
};

} // namespace quelto::test
