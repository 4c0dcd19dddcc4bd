// What the WiFi reporters drop first in their destructors: the connections
// of their own signals, not destroyed(); a receiver destroyed at the same
// time on its own thread no longer reads a half-destroyed reporter (the
// thread sanitizer build reports it when it does).
#include "support/TryTimeouts.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "SignalTeardown.h"
#include "support/TestRegistry.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>

namespace QUELTO_TEST_FILE {

namespace {

using Connect = std::function<QObject*(QObject* receiver, std::atomic<int>* reports)>;

// A sender of each kind, its report signal connected to the receiver.
Connect pingReporter()
{
    // The sender is made without a parent, because moveToThread() refuses an object that has one.
    // The caller takes over the pointer and must delete it.
    return [](QObject* receiver, std::atomic<int>* reports) -> QObject* {
        auto* sender = new WiFiPingReporter();
        // With the receiver as context object, the connection is recorded on both sides, so
        // destroying either one has to touch the other. That link is what the threaded test puts
        // under strain.
        QObject::connect(sender, &WiFiPingReporter::newPingTime, receiver,
                         [reports](QHostAddress, double) { ++*reports; });
        return sender;
    };
}
Connect rssiReporter()
{
    return [](QObject* receiver, std::atomic<int>* reports) -> QObject* {
        auto* sender = new WiFiRssiReporter(QStringLiteral("wlan9"));
        QObject::connect(sender, &WiFiRssiReporter::newLinkQuality, receiver, [reports](double) { ++*reports; });
        return sender;
    };
}

} // namespace

} // namespace QUELTO_TEST_FILE
// The macro specializes a template of the global namespace, so the test namespace is closed before
// it and reopened after. The test data column of type Connect needs this declaration.
Q_DECLARE_METATYPE(QUELTO_TEST_FILE::Connect)
namespace QUELTO_TEST_FILE {

class ReporterTeardownTest : public QObject
{
    Q_OBJECT
private slots:
    void ownSignalsAreDroppedAndDestroyedStillGoesOut()
    {
        auto* sender = new WiFiPingReporter();
        QObject receiver;
        int reports = 0;
        int destroyed = 0;
        // Sender and receiver live on the same thread, so the slots run inside emit and the
        // counters can be compared at once.
        connect(sender, &WiFiPingReporter::newPingTime, &receiver, [&reports] { ++reports; });
        connect(sender, &QObject::destroyed, &receiver, [&destroyed] { ++destroyed; });
        emit sender->newPingTime(QHostAddress::LocalHost, 1.0);
        QCOMPARE(reports, 1);
        // Called directly, while the sender is still whole: the second emit must leave reports at
        // 1, yet the delete must still bring destroyed to 1.
        dropOwnSignalConnections(sender);
        emit sender->newPingTime(QHostAddress::LocalHost, 1.0);
        QCOMPARE(reports, 1);
        delete sender;
        QCOMPARE(destroyed, 1);
    }

    void receiverDestroyedWithTheSenderReadsNoHalfDestroyedSender_data()
    {
        QTest::addColumn<Connect>("make");
        // clang-format off
        QTest::newRow("bridge ping reporter") << pingReporter();
        QTest::newRow("link quality reporter") << rssiReporter();
        // clang-format on
    }
    void receiverDestroyedWithTheSenderReadsNoHalfDestroyedSender()
    {
        QFETCH(Connect, make);
        // Whether the two destructors overlap is a matter of timing, so many pairs are tried.
        constexpr int kRounds = 200;
        QThread sendersThread;
        QThread receiversThread;
        sendersThread.start();
        receiversThread.start();
        std::atomic<int> reports{0};
        std::atomic<int> destroyed{0};
        for (int round = 0; round < kRounds; ++round) {
            auto* receiver = new QObject;
            QObject* sender = make(receiver, &reports);
            // destroyed() is emitted on the thread that deletes the object. The direct connection
            // counts it right there, hence the atomic counter; a queued call to the dying object
            // would be lost.
            for (QObject* object : {sender, receiver})
                connect(
                    object, &QObject::destroyed, object, [&destroyed] { ++destroyed; }, Qt::DirectConnection);
            // All connections are made before the move, while both objects still belong to this
            // thread. deleteLater() then posts to each object's new thread, so the two destructors
            // can run at the same time.
            sender->moveToThread(&sendersThread);
            receiver->moveToThread(&receiversThread);
            sender->deleteLater();
            receiver->deleteLater();
        }
        // 200 rounds with two objects each give 400. Both event loops must keep running until
        // then, so quit() comes after.
        QTRY_COMPARE_WITH_TIMEOUT(destroyed.load(), 2 * kRounds, 60000);
        sendersThread.quit();
        receiversThread.quit();
        // The QThread objects are locals, and destroying one that is still running aborts the
        // program.
        QVERIFY(sendersThread.wait(60000) && receiversThread.wait(60000));
        QCOMPARE(reports.load(), 0);
    }
};

QUELTO_TEST_CLASS(ReporterTeardownTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ReporterTeardown.moc"
