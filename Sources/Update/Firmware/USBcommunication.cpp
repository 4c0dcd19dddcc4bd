/*
 * Sends one firmware image to a bootloader over a serial port, driven by port signals and timers.
 * The constructor loads the image, opens the port and starts asking for readiness; readFromUSB
 * then moves `phase` forward as answers arrive and decides what is written next. SendPacket and
 * SendLastPacket build their frame in `Packet`, resend repeats it, and fail is the common end for
 * errors from the timers, the port and the writes. The creator has to connect to `failed` before
 * it returns to the event loop, because a port that cannot be opened is reported from there.
 */
#include "Update/Firmware/USBcommunication.h"

#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QUrl>
#include <array>

// Before C++17 a static constexpr member needs such a definition once it is bound to a reference;
// from C++17 on the lines are redundant but allowed.
constexpr int USBcommunication::kPacketSize;
constexpr int USBcommunication::kFrameSize;
constexpr char USBcommunication::kAck;
constexpr char USBcommunication::kNak;
constexpr char USBcommunication::kPad;
constexpr int USBcommunication::kMaxResends;
constexpr int USBcommunication::kDefaultReadyTimeoutMs;

namespace {

const QByteArray kReady = QByteArrayLiteral("ready");
const QByteArray kStart = QByteArrayLiteral("C");
const QByteArray kWaitingForCommand = QByteArrayLiteral("BootLoader waiting for command\r\n");
const QByteArray kReset = QByteArrayLiteral("Reset\r\n");
// Longer than any text answer, so a split answer always fits.
constexpr int kReceiveKeep = 64;

// Runs the bitwise CRC for each possible top byte, so crc16Xmodem needs one lookup per data byte.
// For i = 1 the value 0x0100 reaches 0x8000 after seven shifts; the eighth drops the top bit and
// XORs the polynomial, so entry 1 is 0x1021.
constexpr std::array<quint16, 256> makeXmodemTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<quint16, 256> kXmodemTable = makeXmodemTable();

// Bounds the buffer while waiting for a text. The end is what must survive, since the next read
// may complete an answer begun there: of 100 bytes the first 36 go.
void keepTail(QByteArray& buffer)
{
    if (buffer.size() > kReceiveKeep)
        buffer = buffer.right(kReceiveKeep);
}

} // namespace

USBcommunication::USBcommunication(const QString& port, const QString& imageFile, QObject* parent)
    : QObject(parent)
    , portName(port)
{
    QString path = imageFile;
    if (path.contains(QLatin1String("file://")))
        path = QUrl(imageFile).toLocalFile();
    InputFile.setFileName(path);
    if (!InputFile.open(QIODevice::ReadOnly)) {
        qDebug() << "Firmware file not found.";
        return;
    }
    CryptedFirmware = InputFile.readAll();
    InputFile.close();
    if (CryptedFirmware.isEmpty()) {
        qDebug() << "Firmware file invalid.";
        return;
    }

    qDebug().noquote() << QStringLiteral(" Starting update for device on port: ") + portName;
    ackTimeOut.setInterval(1000);
    downloadInitTimer.setInterval(1000);
    rebootTimeOut.setInterval(rebootIntervalMs);
    readyDeadline.setSingleShot(true);
    readyDeadline.setInterval(kDefaultReadyTimeoutMs);
    connect(&ackTimeOut, &QTimer::timeout, this, &USBcommunication::ackTimeout);
    connect(&downloadInitTimer, &QTimer::timeout, this, &USBcommunication::checkForDeviceReady);
    connect(&rebootTimeOut, &QTimer::timeout, this, &USBcommunication::rebootTimeout);
    connect(&readyDeadline, &QTimer::timeout, this, &USBcommunication::readyTimedOut);

    serPort = new QSerialPort(this);
    serPort->setPortName(portName);
    connect(serPort, &QSerialPort::readyRead, this, &USBcommunication::readFromUSB);
    // Set before the port is opened: fail ignores the Idle phase, so an open error would otherwise
    // never be reported.
    phase = Phase::WaitingReady;
    if (!serPort->open(QIODevice::ReadWrite)) {
        const QString why = QStringLiteral("cannot open the port: ") + serPort->errorString();
        // Reported once the creator has connected to `failed`.
        QTimer::singleShot(0, this, [this, why] { fail(why); });
        return;
    }
    // Errors from here on end the transfer (a vanished port among them).
    connect(serPort, &QSerialPort::errorOccurred, this, &USBcommunication::portError);
    downloadInitTimer.start();
    readyDeadline.start();
}

USBcommunication::~USBcommunication()
{
    rebootTimeOut.stop();
    if (serPort != nullptr) {
        // Silences the port first, so that closing it during the delete calls no slot of this
        // half-destroyed object.
        closePort();
        delete serPort;
        serPort = nullptr;
    }
    qDebug().noquote() << QStringLiteral("destroy usb update communication for ") + portName;
}

// Starts from 0 and reflects nothing, as CRC-16/XMODEM requires: the text "123456789" gives
// 0x31C3. The quint8 cast keeps bytes of 0x80 and above from being sign-extended.
quint16 USBcommunication::crc16Xmodem(const char* data, int size)
{
    quint16 crc = 0;
    for (int i = 0; i < size; ++i)
        crc = quint16((crc << 8) ^ kXmodemTable[((crc >> 8) ^ quint8(data[i])) & 0xFF]);
    return crc;
}

// Only the low byte of the number goes into the frame, followed by its complement, so numbering
// wraps at 256: packet 300 carries 44 and 211. Four header bytes, 128 data bytes and the CRC, high
// byte first, make the 134 bytes. A short block is padded before the CRC is taken, so the CRC
// covers the padding too. Oversized data gives an empty array.
QByteArray USBcommunication::composeXModemPacket(quint32 number, const QByteArray& data, bool last)
{
    if (data.size() > kPacketSize) {
        qDebug() << "Data Packet for composeXModemPacket too big.";
        return QByteArray();
    }
    QByteArray block = data;
    block.append(kPacketSize - data.size(), kPad);
    const quint8 low = quint8(number & 0xFF);
    const quint16 crc = crc16Xmodem(block);
    QByteArray frame;
    frame.reserve(kFrameSize);
    frame.append(char(0x00));
    frame.append(char(last ? 0x04 : 0x01));
    frame.append(char(low));
    frame.append(char(quint8(255 - low)));
    frame.append(block);
    frame.append(char(crc >> 8));
    frame.append(char(crc & 0xFF));
    return frame;
}

void USBcommunication::setAckTimeout(int ms)
{
    ackTimeOut.setInterval(ms);
}

// The constructor has usually started this timer already; starting it again makes the new interval
// count from now.
void USBcommunication::setReadyQueryInterval(int ms)
{
    if (downloadInitTimer.isActive())
        downloadInitTimer.start(ms);
    else
        downloadInitTimer.setInterval(ms);
}

void USBcommunication::setReadyTimeout(int ms)
{
    if (readyDeadline.isActive())
        readyDeadline.start(ms);
    else
        readyDeadline.setInterval(ms);
}

void USBcommunication::checkForDeviceReady()
{
    if (serPort != nullptr)
        serPort->write("t");
}

void USBcommunication::readFromUSB()
{
    if (serPort == nullptr)
        return;
    const QByteArray chunk = serPort->readAll();
    if (chunk.isEmpty())
        return;

    switch (phase) {
    case Phase::WaitingReady: {
        received += chunk;
        const int at = received.indexOf(kReady);
        if (at < 0) {
            keepTail(received);
            return;
        }
        downloadInitTimer.stop();
        readyDeadline.stop();
        // Drops everything up to and including "ready" but keeps what follows, because the start
        // request may already be in it.
        received.remove(0, at + kReady.size());
        phase = Phase::WaitingStart;
        serPort->write("u");
        // A "C" may have come in the same read.
        if (!received.contains(kStart))
            return;
        received.clear();
        phase = Phase::Sending;
        SendPacket();
        return;
    }
    case Phase::WaitingStart:
        received += chunk;
        if (!received.contains(kStart)) {
            keepTail(received);
            return;
        }
        received.clear();
        phase = Phase::Sending;
        SendPacket();
        return;
    case Phase::Sending:
        // One-byte answers: only the first byte of a read counts.
        if (chunk.at(0) == kAck) {
            // The packet is accepted: the resend budget starts afresh for the next one, and the
            // number moves on before the next frame is built.
            ackTimeOut.stop();
            resends = 0;
            ++packetNumber;
            if (isLastPacket)
                SendLastPacket();
            else
                SendPacket();
        } else if (chunk.at(0) == kNak) {
            qDebug().noquote() << QStringLiteral("Repeat packet: ") + QString::number(packetNumber);
            resend("refused");
        }
        return;
    case Phase::EndSent:
        received += chunk;
        if (received.contains(kWaitingForCommand)) {
            qDebug() << "Transfer done.";
            transferDone = false;
            received.clear();
            phase = Phase::Restarting;
            // setRebootInterval only stores its value; it takes effect here. The restart command
            // is then repeated at each tick until "Reset" arrives or the port vanishes.
            rebootTimeOut.start(rebootIntervalMs);
            return;
        }
        // A refused end frame is sent again, or the bootloader would wait
        // for ever; any other answer is ignored here.
        if (chunk.at(0) == kNak) {
            received.clear();
            resend("end frame refused");
            return;
        }
        keepTail(received);
        return;
    case Phase::Restarting:
        received += chunk;
        if (!received.contains(kReset)) {
            keepTail(received);
            return;
        }
        rebootTimeOut.stop();
        received.clear();
        phase = Phase::Closed;
        closePort();
        return;
    case Phase::Idle:
    case Phase::Closed:
    case Phase::Failed:
        return;
    }
}

// Packet numbers start at 1, so packet n covers the bytes from (n - 1) * 128. With a 300-byte
// image, packet 3 starts at 256, and 3 * 128 = 384 reaches the size, which marks it as the last;
// its 44 bytes are padded. The progress counts whole packets, so that one reports 1.28. The ack
// timer starts only if the write has not already ended the transfer.
void USBcommunication::SendPacket()
{
    const qint64 size = CryptedFirmware.size();
    emit progress(portName, double(kPacketSize) * packetNumber / double(size));
    const qint64 start = qint64(packetNumber - 1) * kPacketSize;
    if (qint64(packetNumber) * kPacketSize >= size)
        isLastPacket = true;
    Packet = composeXModemPacket(packetNumber, CryptedFirmware.mid(int(start), kPacketSize), false);
    writePacket();
    if (phase == Phase::Sending)
        ackTimeOut.start();
}

// The end frame takes the number after the last data packet and a block of pure padding. The phase
// changes before the write, because a failing write sets Failed and that must not be overwritten.
void USBcommunication::SendLastPacket()
{
    Packet = composeXModemPacket(packetNumber, QByteArray(kPacketSize, kPad), true);
    phase = Phase::EndSent;
    resends = 0;
    writePacket();
    transferDone = true;
    qDebug().noquote() << QStringLiteral("Sent last packet. ") + QString::number(packetNumber);
}

// Counts repeats of the current packet, so a packet goes out at most 11 times: once, then 10
// resends. In EndSent the stored frame is written again; a data packet is rebuilt, which also
// restarts its ack timer.
void USBcommunication::resend(const char* why)
{
    if (resends >= kMaxResends) {
        fail(QStringLiteral("packet %1 %2 after %3 resends").arg(packetNumber).arg(QLatin1String(why)).arg(resends));
        return;
    }
    ++resends;
    if (phase == Phase::EndSent)
        writePacket();
    else
        SendPacket();
}

void USBcommunication::writePacket()
{
    if (serPort == nullptr || serPort->write(Packet) != Packet.size())
        fail(QStringLiteral("cannot write packet %1").arg(packetNumber));
}

void USBcommunication::ackTimeout()
{
    qDebug() << "timeout waiting for ack from device, send packet again.";
    resend("unanswered");
}

void USBcommunication::rebootTimeout()
{
    qDebug() << "Reboot timer: Reboot device";
    if (serPort != nullptr)
        serPort->write("r");
}

void USBcommunication::readyTimedOut()
{
    fail(QStringLiteral("no \"ready\" from the bootloader"));
}

// A read or write timeout does not mean the port is lost, so it leaves the transfer running.
void USBcommunication::portError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    // The image is in and the restart was asked for: a device that restarts
    // takes its port with it, often before "Reset" is read here.
    if (phase == Phase::Restarting) {
        rebootTimeOut.stop();
        phase = Phase::Closed;
        closePort();
        return;
    }
    fail(QStringLiteral("port error: ") + serPort->errorString());
}

// Only cuts off the port's signals. The port itself is released when the destructor deletes it.
void USBcommunication::closePort()
{
    qDebug().noquote() << QStringLiteral("Close USB Port ") + (serPort != nullptr ? serPort->portName() : portName);
    if (serPort != nullptr)
        serPort->blockSignals(true);
}

// Later calls return at once, for instance when a failed write is reported by both portError and
// writePacket. SendPacket still reads `phase` after this returns, so a receiver connected directly
// to `failed` must not delete the object inside its slot; deleteLater is the way.
void USBcommunication::fail(const QString& why)
{
    if (phase == Phase::Failed || phase == Phase::Closed || phase == Phase::Idle)
        return;
    phase = Phase::Failed;
    ackTimeOut.stop();
    downloadInitTimer.stop();
    rebootTimeOut.stop();
    readyDeadline.stop();
    // No answer is processed any more; the port closes with the object.
    if (serPort != nullptr)
        serPort->blockSignals(true);
    qCWarning(quUpdate).noquote() << "Bootloader transfer on port" << portName << "ended:" << why;
    emit failed(portName);
}
