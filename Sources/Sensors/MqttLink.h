#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <deque>

class QThread;
struct mosquitto;

// One MQTT 3.1.1 connection to a broker, run on a network thread of its own
// ("mqttLinkThread"): the caller only queues messages and never waits on
// the network. A lost or refused connection is tried again after 1 s,
// doubling to 60 s. The queue is bounded: when the broker takes less than
// is queued, the oldest messages are dropped and counted.
class MqttLink : public QObject
{
    Q_OBJECT
public:
    struct Config
    {
        QString host;
        int port = 1883;
        bool useTls = false;
        // Empty: the system's trusted authorities.
        QString caFile;
        QString user;
        QString password;
        QString clientId;
        QString willTopic;
        QByteArray willPayload;
        // Published retained at every connection (the will's counterpart).
        QString birthTopic;
        QByteArray birthPayload;
    };

    enum State {
        Idle,
        Connecting,
        Connected,
        Unreachable, // no connection or a lost one; retrying
        Refused,     // the broker refused the login; retrying
    };
    Q_ENUM(State)

    static constexpr int kDefaultCapacity = 4096;

    explicit MqttLink(QObject* parent = nullptr);
    ~MqttLink() override;

    // Starts the network thread; a running link is stopped first.
    void start(const Config& config);
    // Sends what is queued and `lastWords` (retained) when connected, leaves
    // the broker and ends the thread. Waits at most a few seconds.
    void stop(const QString& lastTopic = QString(), const QByteArray& lastWords = QByteArray());
    bool isRunning() const;

    void publish(const QString& topic, const QByteArray& payload, bool retain = false);
    void setCapacity(int messages);
    quint64 droppedMessages() const { return dropped.load(); }
    quint64 sentMessages() const { return sent.load(); }
    State state() const { return currentState.load(); }
    int connectAttempts() const { return attempts.load(); }

signals:
    // From the network thread; `detail` says why for the failures.
    void stateChanged(MqttLink::State state, const QString& detail);
    // Once per minute at most while messages are dropped.
    void messagesDropped(quint64 total);

private:
    struct Message
    {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
    };

    void run(Config config);
    bool connectOnce(mosquitto* mosq, const Config& config, QString* why, bool* refused);
    void sendQueued(mosquitto* mosq);
    // Waits on the stop flag; false when asked to stop.
    bool pause(int milliseconds);
    void enterState(State state, const QString& detail);

    QThread* thread = nullptr;
    mutable QMutex mutex;
    QWaitCondition wake;
    std::deque<Message> queue;
    int capacity = kDefaultCapacity;
    bool stopRequested = false;
    QByteArray lastTopic;
    QByteArray lastWords;
    std::atomic<quint64> dropped{0};
    std::atomic<quint64> sent{0};
    std::atomic<State> currentState{Idle};
    std::atomic<int> attempts{0};
    qint64 lastDropReport = -1;
    // Set by the library's callbacks on the network thread.
    int connackCode = -1;
    bool connectionLost = false;

    friend struct MqttCallbacks;
};

Q_DECLARE_METATYPE(MqttLink::State)
