#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

struct mosquitto;
struct mosquitto_message;

namespace quelto::test {

// Debian's mosquitto broker run as a plain program on a free port of
// 127.0.0.1, with a configuration written into a folder of its own. Never
// the system's service or its port.
class MosquittoBroker
{
public:
    struct Options
    {
        // Empty: anonymous clients are let in.
        QString user;
        QString password;
        // All three: the listener speaks TLS only.
        QString caFile;
        QString certificateFile;
        QString keyFile;
    };

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    static bool available();
    // The port is chosen at the first start and kept by a restart.
    bool start(const Options& options = Options(), QString* error = nullptr);
    bool restart(QString* error = nullptr);
    void kill();
    // SIGSTOP / SIGCONT: a broker that stops reading, then reads again.
    void freeze();
    void thaw();
    int port() const { return m_port; }
    QString folder() const { return m_dir.path(); }
    QByteArray output() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    Options m_options;
    int m_port = 0;
    QByteArray m_output;
};

// A subscriber over libmosquitto on its own network thread, collecting
// every message of the topics it subscribed.
class MqttSubscriber
{
public:
    struct Received
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    MqttSubscriber();
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Connects and subscribes; true once the broker confirmed the
    // subscription.
    bool subscribe(int port, const QString& topic, const QString& user = QString(),
                   const QString& password = QString(), const QString& caFile = QString());
    QList<Received> messages() const;
    QList<Received> messagesOn(const QString& topic) const;
    void clear();

private:
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);

    mosquitto* m_mosq = nullptr;
    mutable QMutex m_mutex;
    QList<Received> m_received;
    bool m_subscribed = false;
};

} // namespace quelto::test
