/*
 * Runs a real MQTT broker as a child process and watches its traffic with a second client. The
 * broker class writes a configuration into its temporary folder, starts the program and reports
 * success once the port accepts a TCP connection. The subscriber lets libmosquitto work on a
 * network thread, whose callbacks store messages and the confirmation under a mutex that the
 * reading methods take as well. The first launch has to go through start(), because restart()
 * needs the port chosen there.
 */
#include "support/MosquittoBroker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <mosquitto.h>

#include <csignal>
#include <mutex>
#include <unistd.h>

namespace quelto::test {

namespace {
const QString kBrokerProgram = QStringLiteral("/usr/sbin/mosquitto");
const QString kPasswordProgram = QStringLiteral("/usr/bin/mosquitto_passwd");

// Listening on port 0 makes the system pick an unused port. The probe closes when it goes out of
// scope, which lets the broker bind the same number. A result of 0 means that no port could be
// had.
int freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A finished TCP handshake is enough. No MQTT is spoken, so the check works the same for listeners
// with passwords or TLS.
bool acceptsConnections(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

void initialiseClientLibrary()
{
    // The library has to be initialised before its other functions are used, and that call is not
    // thread-safe. The flag lets any number of subscribers ask for it.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}
} // namespace

MosquittoBroker::MosquittoBroker()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker()
{
    // A broker left frozen by a test is woken before it is ended.
    thaw();
    kill();
}

bool MosquittoBroker::available()
{
    return QFileInfo(kBrokerProgram).isExecutable();
}

bool MosquittoBroker::start(const Options& options, QString* error)
{
    m_options = options;
    // 0 stands for no port yet. A later start with other options keeps the port, while a failed
    // search is tried again.
    if (m_port == 0)
        m_port = freeLoopbackPort();
    return restart(error);
}

bool MosquittoBroker::restart(QString* error)
{
    // The old broker must be gone before a new one can bind the same port.
    kill();
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_dir.isValid() || m_port == 0)
        return fail(QStringLiteral("no folder or no free port"));
    QByteArray config;
    config += "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
    config += "persistence false\n";
    config += "log_dest stderr\n";
    config += "log_type error\nlog_type warning\nlog_type notice\n";
    // As root the broker would switch to its own user, who cannot read
    // the test's folder.
    if (geteuid() == 0)
        config += "user root\n";
    // These settings belong to the listener named before them, so they have to follow its line.
    if (!m_options.caFile.isEmpty()) {
        config += "cafile " + m_options.caFile.toLocal8Bit() + "\n";
        config += "certfile " + m_options.certificateFile.toLocal8Bit() + "\n";
        config += "keyfile " + m_options.keyFile.toLocal8Bit() + "\n";
    }
    if (m_options.user.isEmpty()) {
        config += "allow_anonymous true\n";
    } else {
        const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
        // The password tool is run without its option to create a file, so an empty one must
        // exist. Removing the old file first keeps users of an earlier configuration out.
        QFile::remove(passwords);
        QFile(passwords).open(QIODevice::WriteOnly);
        const int rc = QProcess::execute(kPasswordProgram,
                                         {QStringLiteral("-b"), passwords, m_options.user, m_options.password});
        // Also covers a tool that could not be started (-2) or that crashed (-1).
        if (rc != 0)
            return fail(QStringLiteral("mosquitto_passwd failed"));
        config += "allow_anonymous false\n";
        config += "password_file " + passwords.toLocal8Bit() + "\n";
    }
    const QString configPath = m_dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return fail(QStringLiteral("config not written"));
    // Writes out the buffered text before the broker reads the file.
    file.close();
    // Ends with the test even when the test is killed.
    const QString setpriv = QStringLiteral("/usr/bin/setpriv");
    // setpriv replaces itself with the broker, so the process id stays the same and the signals
    // sent by freeze() and thaw() reach the broker itself.
    if (QFileInfo(setpriv).isExecutable())
        m_process.start(setpriv, {QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"),
                                  kBrokerProgram, QStringLiteral("-c"), configPath});
    else
        m_process.start(kBrokerProgram, {QStringLiteral("-c"), configPath});
    if (!m_process.waitForStarted(5000))
        return fail(QStringLiteral("broker did not start"));
    // A started process is not yet a listening one, so the port is tried again and again, with 20
    // ms between tries, for about ten seconds.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running)
            return fail(QStringLiteral("broker ended: ") + QString::fromLocal8Bit(m_process.readAll()));
        if (acceptsConnections(m_port))
            return true;
        QThread::msleep(20);
    }
    return fail(QStringLiteral("broker does not listen"));
}

void MosquittoBroker::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
    // Output is gathered when a broker is killed and adds up over restarts, so output() holds
    // nothing from one that is still running.
    m_output += m_process.readAll();
}

void MosquittoBroker::freeze()
{
    // The state matters: without a process the id is 0, and a signal sent to 0 would stop the
    // test's whole process group.
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void MosquittoBroker::thaw()
{
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

QByteArray MosquittoBroker::output() const
{
    return m_output;
}

MqttSubscriber::MqttSubscriber()
{
    initialiseClientLibrary();
    // With a null id and a clean session the library makes up a client id, so several subscribers
    // do not push each other off the broker. The last argument comes back as self in the
    // callbacks.
    m_mosq = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::onMessage);
    mosquitto_subscribe_callback_set(m_mosq, &MqttSubscriber::onSubscribe);
}

MqttSubscriber::~MqttSubscriber()
{
    // The order counts: loop_stop without force waits for the network thread, which ends only
    // after a disconnect. Only then may the client be destroyed.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

bool MqttSubscriber::subscribe(int port, const QString& topic, const QString& user, const QString& password,
                               const QString& caFile)
{
    // Credentials and TLS have to be set before connecting, as they are used while the connection
    // is made.
    if (!user.isEmpty())
        mosquitto_username_pw_set(m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
    if (!caFile.isEmpty())
        mosquitto_tls_set(m_mosq, caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr);
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
        return false;
    if (mosquitto_subscribe(m_mosq, nullptr, topic.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    // The confirmation arrives on the network thread. The lock is released before each sleep, so
    // that the callback can set the flag.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_subscribed)
                return true;
        }
        QThread::msleep(10);
    }
    return false;
}

void MqttSubscriber::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    // The library frees the message after the callback, so topic and payload are copied. The
    // length is passed because a payload may contain zero bytes.
    Received received{QString::fromUtf8(message->topic),
                      QByteArray(static_cast<const char*>(message->payload), message->payloadlen), message->retain};
    QMutexLocker lock(&subscriber->m_mutex);
    subscriber->m_received.append(received);
}

void MqttSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto* subscriber = static_cast<MqttSubscriber*>(self);
    QMutexLocker lock(&subscriber->m_mutex);
    subscriber->m_subscribed = true;
}

QList<MqttSubscriber::Received> MqttSubscriber::messages() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QList<MqttSubscriber::Received> MqttSubscriber::messagesOn(const QString& topic) const
{
    QList<Received> found;
    // messages() takes the lock and returns a copy. Locking here as well would deadlock, since the
    // mutex is not recursive.
    for (const Received& r : messages())
        if (r.topic == topic)
            found.append(r);
    return found;
}

void MqttSubscriber::clear()
{
    // Drops the collected messages only; the subscription goes on.
    QMutexLocker lock(&m_mutex);
    m_received.clear();
}

} // namespace quelto::test
