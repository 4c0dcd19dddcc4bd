#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// The dialogue with the bootloader of one device on one USB serial port: the
// image goes out in numbered 128-byte packets, each framed in 134 bytes with
// a CRC-16/XMODEM, then the end-of-transfer frame and the restart command.
// The image is sent as stored; the host never looks into it.
class USBcommunication : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPacketSize = 128;
    static constexpr int kFrameSize = 134;
    static constexpr char kAck = 0x06;
    static constexpr char kNak = 0x15;
    static constexpr char kPad = 0x1A;
    // One packet is sent at most this many times more before the transfer
    // is given up: a bootloader that keeps refusing would hold the run.
    static constexpr int kMaxResends = 10;
    static constexpr int kDefaultReadyTimeoutMs = 30000;

    USBcommunication(const QString& portName, const QString& imageFile, QObject* parent = nullptr);
    ~USBcommunication() override;

    static quint16 crc16Xmodem(const char* data, int size);
    static quint16 crc16Xmodem(const QByteArray& data) { return crc16Xmodem(data.constData(), data.size()); }
    static QByteArray composeXModemPacket(quint32 packetNumber, const QByteArray& data, bool last);

    // Shortened by tests; the defaults are the bootloader's pace.
    void setAckTimeout(int ms);
    void setReadyQueryInterval(int ms);
    void setReadyTimeout(int ms);
    void setRebootInterval(int ms) { rebootIntervalMs = ms; }

    QString port() const { return portName; }
    // False when the image was missing or empty: no port, no dialogue.
    bool isStarted() const { return phase != Phase::Idle; }
    bool isDone() const { return phase == Phase::Closed; }
    bool hasFailed() const { return phase == Phase::Failed; }

signals:
    void progress(QString Port, double Progress);
    // Added beside the progress: the transfer has ended without success.
    void failed(QString Port);

private slots:
    void readFromUSB();
    void ackTimeout();
    void checkForDeviceReady();
    void rebootTimeout();
    void portError(QSerialPort::SerialPortError error);
    void readyTimedOut();

private:
    enum class Phase { Idle, WaitingReady, WaitingStart, Sending, EndSent, Restarting, Closed, Failed };

    void SendPacket();
    void SendLastPacket();
    void resend(const char* why);
    void writePacket();
    void closePort();
    void fail(const QString& why);

    QSerialPort* serPort = nullptr;
    QTimer ackTimeOut;
    QTimer downloadInitTimer;
    QTimer rebootTimeOut;
    QByteArray Packet;
    quint32 packetNumber = 1;
    bool isLastPacket = false;
    bool transferDone = false;
    QByteArray CryptedFirmware;
    QFile InputFile;
    QString portName;

    // Answers collected across reads: a text answer may come in pieces.
    QByteArray received;
    QTimer readyDeadline;
    Phase phase = Phase::Idle;
    int resends = 0;
    int rebootIntervalMs = 500;
};
