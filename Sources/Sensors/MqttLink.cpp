/*
 * Runs a mosquitto client on a thread of its own and feeds it from a bounded queue. Callers append
 * under the mutex; the network thread takes messages out, hands them to the library and drives the
 * socket by calling mosquitto_loop in short turns. The library's callbacks fire inside those turns
 * and only set fields that the same thread reads afterwards. The stop flag, the last words and the
 * queue are shared under the mutex, while counters and state are atomics that can be read without
 * it.
 */
#include "Sensors/MqttLink.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {
// Waits between attempts run 1000, 2000, 4000, 8000, 16000, 32000 ms; the next doubling to 64000
// is cut to 60000 and stays there.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 60000;
constexpr int kConnackWaitMs = 10000;
constexpr int kKeepAliveSeconds = 30;
// Handed to the library per turn while it has nothing left to write: keeps
// its own queue (which has no bound) short, so a broker that stops reading
// fills ours, which drops.
constexpr int kBatch = 64;
constexpr qint64 kDropReportMs = 60000;

void initialiseLibrary()
{
    // The library's initialisation is global to the process, so several links share one call, even
    // when they are started from different threads.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString describe(int rc)
{
    // For this code the cause is in errno, so describe must be called before anything else can
    // overwrite it.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}
} // namespace

struct MqttCallbacks
{
    static void onConnect(mosquitto*, void* self, int rc) { static_cast<MqttLink*>(self)->connackCode = rc; }
    static void onDisconnect(mosquitto*, void* self, int rc)
    {
        // Zero: our own leaving.
        if (rc != 0)
            static_cast<MqttLink*>(self)->connectionLost = true;
    }
};

MqttLink::MqttLink(QObject* parent)
    : QObject(parent)
{
    // stateChanged is emitted on the network thread; a queued delivery to another thread can copy
    // the argument only if its type is registered under this name.
    qRegisterMetaType<MqttLink::State>("MqttLink::State");
}

MqttLink::~MqttLink()
{
    // The thread uses this object's members, so it has to end before they are destroyed. No last
    // words are given here; an owner that wants them sent calls stop itself first.
    stop();
}

bool MqttLink::isRunning() const
{
    return thread != nullptr && thread->isRunning();
}

void MqttLink::start(const Config& config)
{
    // After this no network thread exists, so the fields below can be reset without racing it.
    // Messages left from an earlier run are discarded.
    stop();
    initialiseLibrary();
    {
        QMutexLocker lock(&mutex);
        stopRequested = false;
        lastTopic.clear();
        lastWords.clear();
        queue.clear();
    }
    dropped = 0;
    sent = 0;
    attempts = 0;
    lastDropReport = -1;
    currentState = Idle;
    // The configuration is copied into the thread, so later changes by the caller have no effect
    // until the next start.
    thread = QThread::create([this, config] { run(config); });
    thread->setObjectName(QStringLiteral("mqttLinkThread"));
    thread->start();
}

void MqttLink::stop(const QString& topic, const QByteArray& words)
{
    // Without a thread the last words are ignored. Start and stop belong on a thread other than
    // the network one: a directly connected receiver of stateChanged runs there and would wait for
    // itself.
    if (thread == nullptr)
        return;
    {
        QMutexLocker lock(&mutex);
        stopRequested = true;
        lastTopic = topic.toUtf8();
        lastWords = words;
        // Ends a retry pause at once; otherwise the caller could wait up to 60 seconds.
        wake.wakeAll();
    }
    // A name lookup cannot be interrupted; the thread ends after it.
    thread->wait();
    delete thread;
    thread = nullptr;
    currentState = Idle;
}

void MqttLink::setCapacity(int messages)
{
    QMutexLocker lock(&mutex);
    // At least one: with a capacity of zero, the loop in publish would pop from an empty queue.
    capacity = qMax(1, messages);
}

void MqttLink::publish(const QString& topic, const QByteArray& payload, bool retain)
{
    bool report = false;
    quint64 total = 0;
    {
        QMutexLocker lock(&mutex);
        // A loop, because the capacity may have been lowered since. With 10 queued and a capacity
        // of 4, seven are dropped and the new message makes four.
        while (int(queue.size()) >= capacity) {
            queue.pop_front();
            total = ++dropped;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // The first drop after a start is reported at once, as the time is still -1; later
            // ones are only counted until a minute has passed.
            if (lastDropReport < 0 || now - lastDropReport >= kDropReportMs) {
                lastDropReport = now;
                report = true;
            }
        }
        queue.push_back({topic.toUtf8(), payload, retain});
    }
    // Emitted after the lock is released, because a directly connected receiver may call back into
    // this link and the mutex is not recursive.
    if (report)
        emit messagesDropped(total);
}

bool MqttLink::pause(int milliseconds)
{
    QMutexLocker lock(&mutex);
    // One deadline for the whole pause, so an early wake-up without a stop request resumes waiting
    // for the rest only.
    QDeadlineTimer deadline(milliseconds);
    while (!stopRequested && !deadline.hasExpired())
        wake.wait(&mutex, deadline);
    return !stopRequested;
}

void MqttLink::enterState(State state, const QString& detail)
{
    // Stored before the signal goes out, so a receiver that asks state() sees the new value.
    currentState = state;
    emit stateChanged(state, detail);
}

bool MqttLink::connectOnce(mosquitto* mosq, const Config& config, QString* why, bool* refused)
{
    *refused = false;
    ++attempts;
    // Minus one means no answer yet; the broker's codes start at zero, which is acceptance.
    connackCode = -1;
    connectionLost = false;
    // Returns before the broker has answered; the handshake is carried on by the loop turns below.
    int rc = mosquitto_connect_async(mosq, config.host.toUtf8().constData(), config.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        *why = describe(rc);
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (connackCode < 0) {
        {
            QMutexLocker lock(&mutex);
            if (stopRequested)
                return false;
        }
        rc = mosquitto_loop(mosq, 100, 1);
        // An error in the same turn as the answer does not count here: a refusing broker closes
        // the connection, and its own code explains more than the lost socket.
        if (rc != MOSQ_ERR_SUCCESS && connackCode < 0) {
            *why = describe(rc);
            return false;
        }
        if (waited.elapsed() > kConnackWaitMs) {
            *why = QStringLiteral("no answer from the broker");
            return false;
        }
    }
    if (connackCode != 0) {
        *refused = true;
        *why = QString::fromUtf8(mosquitto_connack_string(connackCode));
        return false;
    }
    return true;
}

void MqttLink::sendQueued(mosquitto* mosq)
{
    // While the library still has bytes to write, messages stay in our queue, where the capacity
    // applies.
    if (mosquitto_want_write(mosq))
        return;
    for (int i = 0; i < kBatch; ++i) {
        Message message;
        {
            QMutexLocker lock(&mutex);
            if (queue.empty())
                return;
            message = std::move(queue.front());
            queue.pop_front();
        }
        // Called without the lock, so publish does not wait for the library. Quality of service 0:
        // no acknowledgement is awaited, and sent counts messages handed over, not delivered.
        const int rc = mosquitto_publish(mosq, nullptr, message.topic.constData(), message.payload.size(),
                                         message.payload.constData(), 0, message.retain);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Back to the front: sent once the connection is back.
            QMutexLocker lock(&mutex);
            // If publish filled the gap meanwhile, the queue is one over its capacity until the
            // next publish trims it from the front.
            queue.push_front(std::move(message));
            return;
        }
        ++sent;
    }
}

void MqttLink::run(Config config)
{
    // With a null id and a clean session the library makes up an id itself. The object is passed
    // along as the pointer the callbacks get back.
    mosquitto* mosq = mosquitto_new(config.clientId.isEmpty() ? nullptr : config.clientId.toUtf8().constData(),
                                    true, this);
    if (mosq == nullptr) {
        enterState(Unreachable, QStringLiteral("the MQTT client could not be made"));
        return;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, &MqttCallbacks::onConnect);
    mosquitto_disconnect_callback_set(mosq, &MqttCallbacks::onDisconnect);
    if (!config.user.isEmpty())
        mosquitto_username_pw_set(mosq, config.user.toUtf8().constData(),
                                  config.password.isEmpty() ? nullptr : config.password.toUtf8().constData());
    // The will travels in the connect packet, so it has to be set before the first attempt.
    if (!config.willTopic.isEmpty())
        mosquitto_will_set(mosq, config.willTopic.toUtf8().constData(), config.willPayload.size(),
                           config.willPayload.constData(), 1, true);
    if (config.useTls) {
        const QByteArray caFile = config.caFile.toLocal8Bit();
        const int rc = mosquitto_tls_set(mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                                         caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        // Ends the thread without a retry; the state stays Unreachable until the next stop or
        // start.
        if (rc != MOSQ_ERR_SUCCESS) {
            enterState(Unreachable, QStringLiteral("TLS could not be set up: ") + describe(rc));
            mosquitto_destroy(mosq);
            return;
        }
    }

    int retryMs = kFirstRetryMs;
    bool connected = false;
    while (true) {
        {
            QMutexLocker lock(&mutex);
            if (stopRequested)
                break;
        }
        if (!connected) {
            enterState(Connecting, QString());
            QString why;
            bool refused = false;
            // Also false when a stop was asked for during the attempt; the pause below then
            // returns at once and the loop ends.
            if (!connectOnce(mosq, config, &why, &refused)) {
                mosquitto_disconnect(mosq);
                enterState(refused ? Refused : Unreachable, why);
                if (!pause(retryMs))
                    break;
                retryMs = qMin(retryMs * 2, kLastRetryMs);
                continue;
            }
            connected = true;
            // A connection that succeeds starts the doubling anew, so the first wait after a later
            // loss is one second again.
            retryMs = kFirstRetryMs;
            if (!config.birthTopic.isEmpty())
                mosquitto_publish(mosq, nullptr, config.birthTopic.toUtf8().constData(), config.birthPayload.size(),
                                  config.birthPayload.constData(), 1, true);
            enterState(Connected, QString());
        }
        sendQueued(mosq);
        // Waits up to 10 ms for the socket, which also bounds how long a newly queued message lies
        // before the next sendQueued on an idle connection.
        const int rc = mosquitto_loop(mosq, 10, 1);
        if (rc != MOSQ_ERR_SUCCESS || connectionLost) {
            connected = false;
            mosquitto_disconnect(mosq);
            enterState(Unreachable, rc != MOSQ_ERR_SUCCESS ? describe(rc) : QStringLiteral("connection lost"));
            if (!pause(retryMs))
                break;
            retryMs = qMin(retryMs * 2, kLastRetryMs);
        }
    }

    if (connected) {
        // What is queued, then the last words; the broker gets a moment to
        // take them before the clean leave (which drops the will).
        QByteArray topic;
        QByteArray words;
        {
            QMutexLocker lock(&mutex);
            topic = lastTopic;
            words = lastWords;
        }
        QElapsedTimer flushing;
        flushing.start();
        // Up to 3 seconds go to the queue; the last words share the same timer and may use it up
        // to 4, so a slow broker still leaves them about a second.
        while (flushing.elapsed() < 3000) {
            bool empty = false;
            {
                QMutexLocker lock(&mutex);
                empty = queue.empty();
            }
            // Both must be empty: a message taken from the queue may still be waiting inside the
            // library.
            if (empty && !mosquitto_want_write(mosq))
                break;
            sendQueued(mosq);
            if (mosquitto_loop(mosq, 10, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        if (!topic.isEmpty()) {
            int mid = 0;
            mosquitto_publish(mosq, &mid, topic.constData(), words.size(), words.constData(), 0, true);
            while (mosquitto_want_write(mosq) && flushing.elapsed() < 4000) {
                if (mosquitto_loop(mosq, 10, 1) != MOSQ_ERR_SUCCESS)
                    break;
            }
        }
        // The disconnect packet may need further turns to get out; ten turns of 10 ms limit that
        // to about 100 ms.
        mosquitto_disconnect(mosq);
        for (int i = 0; i < 10 && mosquitto_want_write(mosq); ++i)
            mosquitto_loop(mosq, 10, 1);
    }
    mosquitto_destroy(mosq);
    // Set directly, so the regular end of the thread emits no stateChanged.
    currentState = Idle;
}
