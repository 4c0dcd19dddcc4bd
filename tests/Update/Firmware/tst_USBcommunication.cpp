// The bootloader transfer against a simulated bootloader on a real
// pseudo-terminal: every frame checked byte for byte, the dialogue, and how
// the transfer ends when the bootloader misbehaves.
#include "support/TryTimeouts.h"
#include "Update/Firmware/USBcommunication.h"
#include "support/BootloaderSimulator.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// A frame as the wire format gives it, built here without the product's
// framing code; only the CRC helper is shared (checked on its own).
QByteArray frame(quint8 kind, quint32 number, const QByteArray& data)
{
    // Fills data up to 128 bytes, so it must hold no more than that; an empty array gives a block
    // made up wholly of 0x1A. The finished frame is 134 bytes: four of header, 128 of block, two
    // of CRC.
    QByteArray block = data;
    block.append(128 - data.size(), char(0x1A));
    // The CRC covers the filled block, 0x1A bytes included, but not the four header bytes.
    const quint16 crc = USBcommunication::crc16Xmodem(block);
    QByteArray f;
    f.append(char(0x00));
    f.append(char(kind));
    // Only the low byte of the number travels, followed by its complement. Number 300 gives 0x2C
    // (44) and then 0xD3 (211); number 256 gives 0x00 and 0xFF.
    f.append(char(number & 0xFF));
    f.append(char(255 - (number & 0xFF)));
    f.append(block);
    f.append(char(crc >> 8));
    f.append(char(crc & 0xFF));
    return f;
}

// Cuts the image into 128-byte packets numbered from 1, rounding up. For 129 bytes, (129 + 127) /
// 128 is 2, so the list holds two data frames and an end frame numbered 3.
QList<QByteArray> expectedFrames(const QByteArray& image)
{
    QList<QByteArray> frames;
    const int packets = (image.size() + 127) / 128;
    for (int n = 1; n <= packets; ++n)
        frames << frame(0x01, quint32(n), image.mid((n - 1) * 128, 128));
    // The end frame takes the next number after the data and, like them, carries a full block,
    // here of fill only.
    frames << frame(0x04, quint32(packets + 1), QByteArray());
    return frames;
}

// i * 7 alone would repeat every 256 bytes, so i / 256 shifts each such stretch by one: bytes 0,
// 128 and 256 are 0x00, 0x80 and 0x01. Swapped, lost or doubled packets therefore show up in the
// image comparison.
QByteArray patternImage(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 7 + i / 256) & 0xFF);
    return image;
}

// One simulated device with the directories it needs. Tests set the simulator's behaviour, plug it
// in and only then call start(). They declare the transfer after the bench, so it is destroyed
// first, while the simulator and the image file still exist.
struct Bench
{
    Bench()
        : ports(std::make_shared<ListedSerialPorts>())
        , sim(0x00A1B2C3D4E5F601ULL, ports, portDir.path())
    {
    }
    std::unique_ptr<USBcommunication> start(const QByteArray& image)
    {
        imagePath = fileDir.filePath(QStringLiteral("QueltoteFirmware_200101120000K2TE.bin"));
        writeFile(imagePath, image);
        auto transfer = std::make_unique<USBcommunication>(sim.portName(), imagePath);
        // Short intervals keep the dialogue quick, while the acknowledgement time-out stays long
        // enough that a busy machine rarely causes a resend. A test that needs other values sets
        // them on the returned transfer before it lets the event loop run.
        transfer->setReadyQueryInterval(10);
        transfer->setAckTimeout(1000);
        transfer->setRebootInterval(10);
        return transfer;
    }
    // Members are built in this order: sim takes both portDir's path and ports in its constructor,
    // so it has to stay below them. On destruction it also goes before the directory does.
    QTemporaryDir portDir;
    QTemporaryDir fileDir;
    std::shared_ptr<ListedSerialPorts> ports;
    BootloaderSimulator sim;
    QString imagePath;
};

} // namespace

// Qt Test runs each private slot as a test and first calls the slot of the same name ending in
// _data, if there is one, to fill its table of rows. The class has no data members, so no state
// passes between tests through it.
class USBcommunicationTest : public QObject
{
    Q_OBJECT
private slots:
    void crcIsXmodem()
    {
        // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits. frame() uses
        // the same helper, so a wrong CRC would cancel out in the frame comparisons and be noticed
        // only here.
        QCOMPARE(USBcommunication::crc16Xmodem(QByteArray("123456789")), quint16(0x31C3));
        QCOMPARE(USBcommunication::crc16Xmodem(QByteArray()), quint16(0));
    }

    void composeRefusesMoreThanOnePacket()
    {
        LogCapture log;
        // One byte over the limit gives an empty array and one log line, not a cut-off packet; 128
        // bytes, just below, is the largest size accepted.
        QVERIFY(USBcommunication::composeXModemPacket(1, QByteArray(129, 'a'), false).isEmpty());
        QCOMPARE(log.count(QStringLiteral("Data Packet for composeXModemPacket too big.")), 1);
        QCOMPARE(USBcommunication::composeXModemPacket(1, QByteArray(128, 'a'), false),
                 frame(0x01, 1, QByteArray(128, 'a')));
        // The last argument selects the end frame, kind 0x04 in place of 0x01. Number 300 also
        // checks the wrap to one byte, 0x2C.
        QCOMPARE(USBcommunication::composeXModemPacket(300, QByteArray(), true), frame(0x04, 300, QByteArray()));
    }

    void sendsTheImageFrameByFrame_data()
    {
        QTest::addColumn<int>("size");
        // clang-format off
        QTest::newRow("1 byte")         << 1;
        // Sizes on both sides of a packet boundary: 128 bytes must fill one packet without a
        // second one of pure fill, while 129 need a second packet for a single byte.
        QTest::newRow("128 bytes")      << 128;
        QTest::newRow("129 bytes")      << 129;
        QTest::newRow("256 bytes")      << 256;
        QTest::newRow("257 packets")    << 257 * 128 - 5; // packet 256 numbered 0x00
        // clang-format on
    }
    void sendsTheImageFrameByFrame()
    {
        QFETCH(int, size);
        Bench bench;
        QVERIFY(bench.sim.plugIn());
        const QByteArray image = patternImage(size);
        // Capturing begins before the transfer is built, so lines logged by its constructor are
        // counted as well.
        LogCapture log;
        auto transfer = bench.start(image);
        QSignalSpy progress(transfer.get(), &USBcommunication::progress);
        QSignalSpy failed(transfer.get(), &USBcommunication::failed);
        QTRY_VERIFY_WITH_TIMEOUT(transfer->isDone(), 30000);
        QCOMPARE(failed.count(), 0);

        BootloaderRecord got = bench.sim.record();
        // A resend after a late acknowledgement (a loaded machine) repeats
        // its frame and its progress; what matters is the sequence.
        got.frames.erase(std::unique(got.frames.begin(), got.frames.end()), got.frames.end());
        QList<double> values;
        for (const QList<QVariant>& emitted : progress) {
            QCOMPARE(emitted.at(0).toString(), bench.sim.portName());
            if (values.isEmpty() || values.last() != emitted.at(1).toDouble())
                values << emitted.at(1).toDouble();
        }
        const QList<QByteArray> expected = expectedFrames(image);
        // A failed QCOMPARE leaves the function, so the loop below can index got.frames without a
        // bounds check.
        QCOMPARE(got.frames.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(got.frames.at(i) == expected.at(i), qPrintable(QStringLiteral("frame %1 differs").arg(i)));
        // The header written out by hand, independent of frame(): 0x00, kind 0x01, number 1,
        // complement 0xFE.
        QVERIFY(got.frames.first().startsWith(QByteArray::fromHex("000101fe")));
        // Index 255 is packet 256, whose number wraps to 0x00 with complement 0xFF; mid(1, 3)
        // skips the leading 0x00. Only the 257-packet row, with 258 frames, gets here.
        if (expected.size() > 256)
            QCOMPARE(got.frames.at(255).mid(1, 3), QByteArray::fromHex("0100ff"));
        // Only the first size bytes count, because the last packet may carry fill after the image.
        QCOMPARE(got.image.left(size), image);
        QVERIFY(got.endReceived);
        QVERIFY(got.resetAnswered);

        // One distinct progress value per data packet and none for the end frame. The value is
        // bytes sent over image size with the fill counted, so it can pass 1: 129 bytes give about
        // 0.992 and then 1.984, and a single byte gives 128.
        const int packets = (size + 127) / 128;
        QCOMPARE(values.size(), packets);
        for (int n = 1; n <= packets; ++n)
            QCOMPARE(values.at(n - 1), 128.0 * n / size);
        // The dialogue: readiness, upload, frames, restart until "Reset".
        // "t" until "ready" is read (one more may cross the answer), then "u" once.
        QVERIFY2(QRegularExpression("^t+u").match(QString::fromLatin1(got.commands)).hasMatch(),
                 got.commands.constData());
        QVERIFY(got.commands.endsWith("r"));
        QCOMPARE(got.commands.count('u'), 1);
        QCOMPARE(log.count(QStringLiteral("Transfer done.")), 1);
        QCOMPARE(log.count(QStringLiteral("Sent last packet. %1").arg(packets + 1)), 1);
        QCOMPARE(log.count(QStringLiteral("Close USB Port ") + bench.sim.portName()), 1);
        QCOMPARE(log.count(QStringLiteral("Repeat packet: ")), 0);
        QCOMPARE(got.badFrames, 0);
    }

    void queriesReadinessUntilReady()
    {
        Bench bench;
        bench.sim.change([](BootloaderBehaviour& b) { b.readyAfterQueries = 3; });
        QVERIFY(bench.sim.plugIn());
        auto transfer = bench.start(patternImage(10));
        QTRY_VERIFY_WITH_TIMEOUT(transfer->isDone(), 10000);
        const QByteArray commands = bench.sim.record().commands;
        // At least three queries, not exactly three, since another "t" may go out before the
        // answer is read; "ttttu" passes too.
        QVERIFY2(QRegularExpression("^t{3,}u").match(QString::fromLatin1(commands)).hasMatch(), commands.constData());
    }

    void imageTheBootloaderAcceptsDespiteFaults_data()
    {
        QTest::addColumn<BootloaderBehaviour>("behaviour");
        QTest::addColumn<QString>("logged");
        // Frames beyond the four that a 300-byte image needs without faults; each resend counts as
        // one.
        QTest::addColumn<int>("extraFrames");
        BootloaderBehaviour split;
        split.splitAnswers = true;
        BootloaderBehaviour garbage;
        // The bytes after the ACK include 0x15, the NAK code, and the word "ready". Taking either
        // as an answer to the next frame would cause a resend or upset the dialogue, hence zero
        // extra frames in this row.
        garbage.garbageAfterAck = QByteArray::fromHex("15ff00") + "ready";
        BootloaderBehaviour naks;
        naks.naksToSend = 3;
        BootloaderBehaviour tenNaks;
        // Ten refusals are the most one frame survives: the first sending and ten resends make
        // eleven, and the last is accepted. The failure test below uses eleven NAKs for the other
        // side of this limit.
        tenNaks.naksToSend = 10;
        BootloaderBehaviour unanswered;
        unanswered.ignoreFrames = 2;
        BootloaderBehaviour endRefused;
        endRefused.naksForEnd = 2;
        // clang-format off
        QTest::newRow("answers split byte by byte") << split      << "Transfer done."  << 0;
        QTest::newRow("garbage after each ACK")     << garbage    << "Transfer done."  << 0;
        QTest::newRow("three NAKs")                 << naks       << "Repeat packet: 1" << 3;
        QTest::newRow("ten NAKs")                   << tenNaks    << "Repeat packet: 1" << 10;
        QTest::newRow("two frames unanswered")      << unanswered << "timeout waiting for ack from device, send packet again." << 2;
        QTest::newRow("end frame refused twice")    << endRefused << "Transfer done."  << 2;
        // clang-format on
    }
    void imageTheBootloaderAcceptsDespiteFaults()
    {
        QFETCH(BootloaderBehaviour, behaviour);
        QFETCH(QString, logged);
        QFETCH(int, extraFrames);
        Bench bench;
        bench.sim.change([&](BootloaderBehaviour& b) { b = behaviour; });
        QVERIFY(bench.sim.plugIn());
        const QByteArray image = patternImage(300);
        LogCapture log;
        auto transfer = bench.start(image);
        QSignalSpy failed(transfer.get(), &USBcommunication::failed);
        QTRY_VERIFY_WITH_TIMEOUT(transfer->isDone(), 30000);
        QCOMPARE(failed.count(), 0);
        const BootloaderRecord got = bench.sim.record();
        QCOMPARE(got.image.left(image.size()), image);
        // 300 bytes make three data frames and an end frame. Repeated frames are not collapsed
        // here, unlike in sendsTheImageFrameByFrame, because the number of resends is what is
        // being checked.
        QCOMPARE(got.frames.size(), 4 + extraFrames);
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    }

    // Without an end to resends, a refusing or vanished bootloader held the
    // firmware run for ever.
    void bootloaderThatNeverAcceptsHeldTheRunForEver_data()
    {
        QTest::addColumn<BootloaderBehaviour>("behaviour");
        QTest::addColumn<int>("framesSeen");
        QTest::addColumn<int>("ackMs"); // short only where the time-out is the point
        BootloaderBehaviour elevenNaks;
        elevenNaks.naksToSend = 11;
        BootloaderBehaviour silentAfterStart;
        silentAfterStart.ignoreFrames = 1000;
        BootloaderBehaviour endAlwaysRefused;
        endAlwaysRefused.naksForEnd = 1000;
        BootloaderBehaviour hangsUp;
        hangsUp.hangUpAfterFrames = 2;
        BootloaderBehaviour neverReady;
        neverReady.readyAfterQueries = 1000000;
        // clang-format off
        QTest::newRow("NAKs 11 times")        << elevenNaks       << 11     << 1000;
        QTest::newRow("no ACK at all")        << silentAfterStart << 11     << 20;
        QTest::newRow("end frame refused")    << endAlwaysRefused << 3 + 11 << 1000;
        QTest::newRow("closes its side")      << hangsUp          << 2      << 1000;
        QTest::newRow("never ready")          << neverReady       << 0      << 1000;
        // clang-format on
    }
    void bootloaderThatNeverAcceptsHeldTheRunForEver()
    {
        QFETCH(BootloaderBehaviour, behaviour);
        QFETCH(int, framesSeen);
        QFETCH(int, ackMs);
        Bench bench;
        bench.sim.change([&](BootloaderBehaviour& b) { b = behaviour; });
        QVERIFY(bench.sim.plugIn());
        LogCapture log;
        auto transfer = bench.start(patternImage(300));
        // Replaces the 1000 set by start() before the event loop runs. With 20, eleven unanswered
        // sendings are over in about 220 ms.
        transfer->setAckTimeout(ackMs);
        transfer->setReadyTimeout(500);
        QSignalSpy failed(transfer.get(), &USBcommunication::failed);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        QCOMPARE(failed.at(0).at(0).toString(), bench.sim.portName());
        QVERIFY(transfer->hasFailed());
        QVERIFY(!transfer->isDone());
        QCOMPARE(log.count(QStringLiteral("Bootloader transfer on port"), QtWarningMsg), 1);
        // The simulator reads on its own thread, maybe behind: the count it
        // reaches, and nothing more goes out once the transfer has ended.
        QTRY_COMPARE(bench.sim.record().frames.size(), framesSeen);
        // In the row with the 20 ms time-out this spans five time-outs, long enough for a stray
        // resend to reach the simulator.
        QTest::qWait(100);
        QCOMPARE(bench.sim.record().frames.size(), framesSeen);
        QCOMPARE(failed.count(), 1);
    }

    // The port of a restarting device vanishes, often before its "Reset"
    // is read: that ends the transfer done, not failed.
    void portGoneWhileRestartingCountsAsDone()
    {
        Bench bench;
        bench.sim.change([](BootloaderBehaviour& b) { b.silentRestart = true; });
        QVERIFY(bench.sim.plugIn());
        const QByteArray image = patternImage(200);
        auto transfer = bench.start(image);
        QSignalSpy failed(transfer.get(), &USBcommunication::failed);
        QTRY_VERIFY_WITH_TIMEOUT(transfer->isDone(), 10000);
        QCOMPARE(failed.count(), 0);
        // Being done is not enough by itself: the image must have arrived in full before the port
        // went away.
        QCOMPARE(bench.sim.record().image.left(image.size()), image);
    }

    void missingOrEmptyImageOpensNoPort_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("logged");
        QTest::newRow("missing") << false << "Firmware file not found.";
        QTest::newRow("empty") << true << "Firmware file invalid.";
    }
    void missingOrEmptyImageOpensNoPort()
    {
        QFETCH(bool, exists);
        QFETCH(QString, logged);
        Bench bench;
        QVERIFY(bench.sim.plugIn());
        const QString path = bench.fileDir.filePath(QStringLiteral("fw.bin"));
        if (exists)
            QVERIFY(writeFile(path, QByteArray()));
        LogCapture log;
        // Built directly, since start() would write an image file. The path is passed as a file
        // URL here and as a plain path elsewhere, so the constructor has to take both forms.
        USBcommunication transfer(bench.sim.portName(), QUrl::fromLocalFile(path).toString());
        QSignalSpy progress(&transfer, &USBcommunication::progress);
        QSignalSpy failed(&transfer, &USBcommunication::failed);
        // Checked before any event is processed: the file is examined during construction.
        QCOMPARE(log.count(logged), 1);
        QVERIFY(!transfer.isStarted());
        // Delivers whatever the constructor may have queued, so that the zero counts below also
        // cover delayed signals.
        QCoreApplication::processEvents();
        QCOMPARE(progress.count(), 0);
        QCOMPARE(failed.count(), 0);
        QVERIFY(bench.sim.record().commands.isEmpty());
        QCOMPARE(log.count(QStringLiteral(" Starting update for device on port: ")), 0);
    }

    void portThatCannotBeOpenedFails()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fw.bin"));
        QVERIFY(writeFile(path, "image"));
        USBcommunication transfer(dir.filePath(QStringLiteral("ttyNowhere")), path);
        QSignalSpy failed(&transfer, &USBcommunication::failed);
        // The spy is attached after construction, so the failure has to come later, from the event
        // loop that QTRY_COMPARE runs; a signal emitted inside the constructor would be missed.
        QTRY_COMPARE(failed.count(), 1);
    }

    // Asserts nothing about the outcome: a round may end done, failed or still in progress, in
    // which case the transfer is destroyed midway.
    void arbitraryAnswersNeverCrashTheTransfer()
    {
        // The fixed seed gives the same sequence of random draws on each run, though their timing
        // against the transfer can still vary.
        QRandomGenerator random(4711);
        for (int round = 0; round < 20; ++round) {
            Bench bench;
            bench.sim.change([](BootloaderBehaviour& b) { b.silent = true; });
            QVERIFY(bench.sim.plugIn());
            auto transfer = bench.start(patternImage(1000));
            // Five milliseconds lets acknowledgement time-outs fall among the random chunks. The
            // ready time-out is far longer than the 60 waits of 2 ms nominally take, about 120 ms,
            // so a late "ready" does not normally end the round.
            transfer->setAckTimeout(5);
            transfer->setReadyTimeout(2000);
            QSignalSpy failed(transfer.get(), &USBcommunication::failed);
            // Real answers mixed into random bytes, so every phase is reached.
            const QList<QByteArray> words{
                "ready",     "C",   "\x06", "\x15",       "BootLoader waiting for command\r\n",
                "Reset\r\n", "rea", "dy",   "\x06garbage"};
            for (int i = 0; i < 60 && failed.isEmpty() && !transfer->isDone(); ++i) {
                QByteArray chunk;
                // About half the chunks are whole or split answers; the others are 1 to 199 random
                // bytes, as the upper bound is exclusive.
                if (random.bounded(2) == 0)
                    chunk = words.at(int(random.bounded(words.size())));
                else
                    for (int n = int(random.bounded(1, 200)); n > 0; --n)
                        chunk.append(char(random.bounded(256)));
                bench.sim.sendRaw(chunk);
                QTest::qWait(2);
            }
        }
    }
};

QUELTO_TEST_CLASS(USBcommunicationTest)

} // namespace QUELTO_TEST_FILE

#include "tst_USBcommunication.moc"
