// The per-device message counter moved from two threads at once: requests
// composed on the controllers' thread while an upload walker's thread moves
// it on for every page.
#include "MessageProbe.h"
#include "support/MessageZoo.h"
#include "support/TestRegistry.h"

#include <QLoggingCategory>
#include <QThread>
#include <QtTest>
#include <atomic>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class MessageNumberingTest : public QObject
{
    Q_OBJECT
private slots:
    // Unlocked, the two threads lost counts (and raced on the map).
    void counterMovedFromTwoThreadsLostNumbers()
    {
        const quint64 serial = freshSerial();
        const int perThread = 20000;
        std::atomic<int> ready{0};
        QLoggingCategory::setFilterRules(QStringLiteral("qu.Testing.debug=false"));
        QThread* composer = QThread::create([&] {
            MessageProbe probe(serial);
            ++ready;
            while (ready.load() < 2) {}
            for (int i = 0; i < perThread; ++i)
                probe.Compose();
        });
        QThread* walker = QThread::create([&] {
            ++ready;
            while (ready.load() < 2) {}
            for (int i = 0; i < perThread; ++i)
                MessageProbe::advanceCounter(serial);
        });
        composer->start();
        walker->start();
        QVERIFY(composer->wait(60000));
        QVERIFY(walker->wait(60000));
        delete composer;
        delete walker;
        QLoggingCategory::setFilterRules(QString());

        MessageProbe next(serial);
        const QByteArray frame = next.Compose();
        QCOMPARE(quint8(frame.at(5)), quint8((2 * perThread) % 256));
    }
};

QUELTO_TEST_CLASS(MessageNumberingTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MessageNumbering.moc"
