#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

class AppController;
class FlashAddress;
class QThread;

// Base of every exchange with a sensor device: the wire frame, the
// per-device message numbers, the matching of an answer to its request, the
// retry timer and the big-endian codec. A message never touches a link: it
// composes bytes and parses bytes; its owner writes and offers frames.
//
// Frame: "<msg>", number byte, command tag, payload, "</msg>\r\n".
class Message : public QObject
{
    Q_OBJECT
public:
    static const QByteArray kStartStreamToken; // "<msg>"
    static const QByteArray kEndStreamToken;   // "</msg>\r\n"
    static constexpr int maxStreamDataBufferSize = 2048;

    explicit Message(quint64 deviceSerial = 0);
    // A message addressed to a link rather than a device (serial 0).
    explicit Message(const QString& interfaceIdentifier);

    // The order of these virtual operations is part of the class: keep it.
    ~Message() override;
    virtual void Init();
    virtual bool tryToParse(const QByteArray& data);
    virtual bool tryToParseBody(const QByteArray& data, int Start, int End);
    virtual bool tryToParseResponseData(const QByteArray& data, int Start, int End);
    virtual bool matchesExpectedLength(int Start, int End);
    virtual int iterationsNeeded();
    virtual int iterationsLeft();
    virtual void reset();
    virtual void BeforeComposeHook() = 0;
    virtual void successfullyParsedHook();
    virtual void failedToParseHook();
    virtual void messageFailedHook();
    virtual void messageTimeoutHook();
    virtual void disposalHook();
    virtual bool reschedule();
public slots:
    virtual bool tryToParseStream(const QByteArray& data);
public:
    virtual bool expectsMoreResponses();

    QByteArray Compose();

    void setSerial(quint64 serial) { deviceSerial = serial; }
    quint64 getDeviceSerial() const { return deviceSerial; }
    QString getInterfaceIdentifier() const { return Identifier; }
    QString getCommandToken() const;
    quint8 getMessageNumber() const { return messageNumber; }
    QByteArray getResponseToken() const { return responseToken; }
    int getExpectedDataLength() const { return expectedDataLength; }

    void setController(AppController* owner) { controller = owner; }
    AppController* getController() const { return controller; }

    void setIsARetry(bool retry) { isARetry = retry; }
    void startRetryTimer();
    // On the message's own thread.
    bool retryTimerRunning() const { return retryTimer.isActive(); }
    void setRetryTime(quint32 ms);
    quint32 retryTime() const { return retryTimeMs; }

    bool done() const { return isDone; }
    void setDone(bool value) { isDone = value; }
    bool failed() const { return isFailed; }
    bool wantsToRetry() const { return doRetry; }
    bool wantsToAbort() const { return abortFlag; }
    bool slotsConnected() const { return isSlotsConnected; }
    void setSlotsConnected(bool value) { isSlotsConnected = value; }

    void registerWorkerThread(QThread* thread, const QString& name);
    // Keeps at most the newest maxStreamDataBufferSize bytes. Callers that
    // cut frames from the buffer on another thread hold bufferMutex.
    void appendToMessageBuffer(const QByteArray& data);
    void answerReceived();
    quint16 GetAnswerTime();
    double answerSizeInkBytes() const;
    double getDataRate();

    // ---- codec ---------------------------------------------------------------
    // Big-endian reads at `offset`. When fewer bytes remain than the width,
    // `ok` becomes false, 0 is returned and `offset` stays; otherwise `ok`
    // becomes true and `offset` moves past the bytes read. `ok` may be null.
    static quint8 parseUInt8(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint16 parseUInt16(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint32 parseUInt32(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint64 parseUInt64(const QByteArray& data, quint64& offset, bool* ok = nullptr);
    static quint64 parseUnsigned5Bytes(const QByteArray& data, quint64& offset, bool* ok = nullptr);

    // scale x the big-endian integer of `width` bytes at `offset`.
    // Widths 1, 2, 3, 4 and 8 are two's complement when `isSigned`; width 5
    // is always unsigned. Any other width decodes nothing: 0 is returned,
    // `ok` becomes false and, so that the fields behind it are still read
    // from the right bytes, `offset` moves past the declared width when the
    // data holds it (it stays otherwise).
    static double parseScalarValue(quint8 width, bool isSigned, double scale, const QByteArray& data, quint64& offset,
                                   bool* ok = nullptr);

    // 16 bytes of Latin-1 text cut at the first NUL; "-" and `ok` false when
    // fewer than 16 bytes remain.
    static QString parseFirmware(const QByteArray& data, quint64& offset, bool* ok = nullptr);

    // Write big-endian into payLoad at `index` (growing it when needed) and
    // advance `index`.
    void composeUInt8(quint8 value, int& index);
    void composeUInt16(quint16 value, int& index);
    void composeUInt32(quint32 value, int& index);
    void composeUInt64(quint64 value, int& index);
    // payLoad becomes the 4-byte wire form of the address (unit, block, page).
    void AddressToPayLoad(const FlashAddress& address);
    // payLoad becomes start then stop, 8 bytes.
    void AddressRangeToPayLoad(const FlashAddress& start, const FlashAddress& stop);

    // True when `stream` holds offset + len + 2 bytes and the two bytes after
    // the `len` bytes at `offset` are their CRC-16/ARC, high byte first.
    static bool checkCRC(const QByteArray& stream, quint64 offset, quint16 len);

signals:
    void messageDone(qulonglong deviceSerial);
    void messageFailed(qulonglong deviceSerial);
    void messageTimeout(qulonglong deviceSerial);
    void messageAborted(qulonglong deviceSerial);

public slots:
    void timedOut();
    void abort() { abortFlag = true; }

protected:
    quint8 messageNumber = 0;
    QByteArray commandToken;
    QByteArray payLoad;
    QString Identifier;
    quint64 deviceSerial = 0;
    int expectedDataLength = 0;
    QByteArray responseToken;
    QByteArray responseTokenNOK;
    bool isDone = false;
    bool doReschedule = false;
    QTimer retryTimer;
    quint32 retryTimeMs = 3000;
    quint16 retryCounter = 0;
    quint16 maxRetries = 20;
    bool doRetry = false;
    bool isFailed = false;
    bool isSlotsConnected = false;
    QString Description;
    quint16 answerTime = 65535;
    quint64 startTimeStamp = 0;
    bool abortFlag = false;
    AppController* controller = nullptr;
    QMutex parseMutex;
    QMutex bufferMutex;
    QByteArray MessageDataBuffer;
    QThread* workerThread = nullptr;
    bool isARetry = false;

    // Next message number of each device, shared by every owner in the
    // process. Composition (controllers' thread) and page parsing (upload
    // walker threads) both move it: only through the two operations below,
    // which take messageNumberMutex.
    static QMap<quint64, quint8> messageNumberPerDevice;
    static QMutex messageNumberMutex;
    // The device's next number, and the counter moved past it.
    static quint8 takeMessageNumber(quint64 serial);
    // Moves the device's counter one number on.
    static void advanceMessageNumber(quint64 serial);
    static bool hasMessageNumber(quint64 serial);

private:
    // A "<NOK>" frame answering this message: its end tag index, or -1.
    int shortNegativeFrameEnd(const QByteArray& data, int start) const;
    void logDeviceError(const QByteArray& data, int codeIndex, int End) const;
    // The retry timer may live on another thread than the parse.
    void restartRetryTimer();
    void stopRetryTimer();

    static bool readBigEndian(const QByteArray& data, quint64& offset, int width, quint64& value);
    static quint64 readUnsigned(const QByteArray& data, quint64& offset, int width, bool* ok);
};
