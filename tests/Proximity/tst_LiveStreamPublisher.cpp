/*
 * Streams the samples of a measurement through the live-stream publisher to a real mosquitto
 * broker and checks what a separate subscriber receives. Each test gets a fresh measurement with a
 * scalar and a vector track, and feed() extends both with values that follow from the sample
 * number, so a received message can be checked from its own numbers. Tests write the broker
 * settings before they start the stream. They also stop, freeze and restart the broker, and watch
 * the status text, the log and the link's counters for the publisher's reaction.
 */
#include "support/TryTimeouts.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "Sensors/LiveStreamPublisher.h"
#include "Sensors/MqttLink.h"
#include "SettingsDefaults.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/OwnedMeasurement.h"
#include "support/StorageThreads.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Appears in the data topics in hexadecimal without a prefix, as c0de0001.
constexpr quint64 kShirt = 0xC0DE0001;
constexpr quint64 kMeasurementId = 0x5A17;
// In UTC, so the times in the messages can be compared with fixed text in whatever time zone the
// test runs.
const QDateTime kStart(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

// A sawtooth from -10 to 39.75 that repeats after 200 samples; sample 10 gives -7.5. Steps of a
// quarter are exact in binary, so the values survive the way through JSON and can be compared with
// ==.
double ecgValue(quint32 n)
{
    return double(n % 200) * 0.25 - 10.0;
}

// Three different components, so swapped axes show up; sample 10 gives 10, -10 and 5. Halves are
// exact in binary and compare with ==.
QList<double> accValue(quint32 n)
{
    return {double(n), -double(n), double(n) * 0.5};
}

// The ECG topic, for example, is quelto/c0de0001/ followed by the track's number in decimal. The
// prefix is the default setting, which init() restores.
QString dataTopic(Track::TrackIDs id)
{
    return QStringLiteral("quelto/%1/%2").arg(QString::number(kShirt, 16)).arg(int(id));
}

// The status belongs to the host that publishes, so it carries the host's serial and not that of
// the shirt.
QString statusTopic()
{
    return QStringLiteral("quelto/%1/status").arg(QString::number(QueltoHelper::getInstance()->getMobileDeviceSerial(), 16));
}

// The sample numbers of every message on a topic, in arrival order, with
// the values checked against what the device sent.
QList<quint32> receivedNumbers(const QList<MqttSubscriber::Received>& messages, bool vector, QString* fault)
{
    // Faults are written but not cleared, and a later one replaces an earlier one. The caller
    // starts with an empty string; a fault seen in one pass of a repeated check stays until the
    // final one.
    QList<quint32> numbers;
    for (const MqttSubscriber::Received& m : messages) {
        // A payload that is not a JSON object gives an empty object, which then counts as a
        // message without samples.
        const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
        const QJsonArray samples = o.value("samples").toArray();
        if (samples.isEmpty())
            *fault = QStringLiteral("a message without samples");
        for (const QJsonValue& s : samples) {
            // Each sample is a pair of number and value. JSON numbers are read as doubles, which
            // hold every 32-bit number exactly.
            const auto n = quint32(s.toArray().at(0).toDouble());
            const QJsonValue value = s.toArray().at(1);
            if (vector) {
                // Comparing whole lists also catches a vector with too few or too many components.
                QList<double> got;
                for (const QJsonValue& v : value.toArray())
                    got << v.toDouble();
                if (got != accValue(n))
                    *fault = QStringLiteral("wrong vector at %1").arg(n);
            } else if (value.toDouble() != ecgValue(n)) {
                *fault = QStringLiteral("wrong value at %1: %2").arg(n).arg(value.toDouble());
            }
            numbers << n;
        }
    }
    return numbers;
}

// The upper end is left out: range(10, 13) is 10, 11, 12. It is empty when from is not below to.
QList<quint32> range(quint32 from, quint32 to)
{
    QList<quint32> r;
    for (quint32 n = from; n < to; ++n)
        r << n;
    return r;
}

} // namespace

// Holds the measurement that a test feeds and its publisher reads. The publishers are local to the
// tests, so they are gone before cleanup() frees the measurement.
class LiveStreamPublisherTest : public QObject
{
    Q_OBJECT

    OwnedMeasurement measurement;
    // Both tracks belong to the measurement and are valid until it is reset.
    Track* ecg = nullptr;
    Track* acc = nullptr;
    // The number of the next sample, which goes on from one feed() to the next and starts again
    // with a new measurement.
    quint32 fed = 0;

    // At 250 samples per second a sample lasts 4 ms. The counter is reset here too, because the
    // new tracks start empty.
    void makeMeasurement()
    {
        measurement.reset(new Measurement(nullptr, kMeasurementId));
        measurement->setSamplingRate(250);
        measurement->setStartTime(kStart);
        measurement->addDeviceToMeasurement(kShirt);
        ecg = measurement->AddTrackFromID(kShirt, Track::CC_ECG_CHANNEL_1, 0);
        acc = measurement->AddTrackFromID(kShirt, Track::MPU9250_ACC_XYZ_RAW, 0);
        fed = 0;
    }

    // What the shirt's stream would store: `count` samples on both tracks.
    void feed(quint32 count)
    {
        // i counts this call, fed goes on across calls: after feed(10), feed(25) stores the
        // samples 10 to 34. Both tracks get the same numbers.
        for (quint32 i = 0; i < count; ++i, ++fed) {
            ecg->addScalarSample(fed, ecgValue(fed));
            acc->AddVectorSample(fed, accValue(fed));
        }
    }

    // Must come before startStream(). The host given here is also the one that the status text
    // names.
    void useBroker(int port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        auto* h = QueltoHelper::getInstance();
        h->setSetting("Network/MQTTHost", host);
        h->setSetting("Network/MQTTPort", port);
    }

private slots:
    void initTestCase()
    {
        startStorageThreads();
        qRegisterMetaType<Measurement*>("Measurement*");
    }
    void init()
    {
        // Skipping in init() leaves out the test function itself, but cleanup() still runs and
        // must cope with a measurement that was not made.
        if (!MosquittoBroker::available())
            QSKIP("mosquitto is not installed (/usr/sbin/mosquitto)");
        resetSettings();
        setupDefaultSettings();
        makeMeasurement();
    }
    void cleanup()
    {
        // The tracks go with the measurement, so the two pointers are cleared right after it.
        measurement.reset();
        ecg = acc = nullptr;
    }

    void defaultsWrittenAtFirstStart()
    {
        auto* h = QueltoHelper::getInstance();
        QCOMPARE(h->getSetting("Network/MQTTHost").toString(), QString());
        QCOMPARE(h->getSetting("Network/MQTTPort").toInt(), 1883);
        QCOMPARE(h->getSetting("Network/MQTTUseTLS").toBool(), false);
        QCOMPARE(h->getSetting("Network/MQTTTopicPrefix").toString(), QString("quelto"));
        QCOMPARE(h->getSetting("Network/MQTTrate").toInt(), 100);
        // The password is on disk only enciphered.
        h->setSetting("Network/MQTTPassword", QStringLiteral("s3cret-Pass"), true);
        // The last argument must be true for reading as well as for writing, as it marks the
        // setting as enciphered.
        QCOMPARE(h->getSetting("Network/MQTTPassword", true).toString(), QString("s3cret-Pass"));
        QFile file(settingsFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray disk = file.readAll();
        // Finding the key first shows that the setting has reached the file; without this, a
        // missing password text would prove nothing.
        QVERIFY(disk.contains("MQTTPassword"));
        QVERIFY(!disk.contains("s3cret-Pass"));
    }

    void everySampleArrivesOnceInOrderWithTheDevicesValues_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("10 ms") << 10;
        QTest::newRow("100 ms") << 100;
    }
    // Sends 500 samples in small portions and expects each of them once, in order, on the topic of
    // its track. Samples stored before the start must not appear, so the numbers begin at 10.
    void everySampleArrivesOnceInOrderWithTheDevicesValues()
    {
        QFETCH(int, rate);
        MosquittoBroker broker;
        QString error;
        QVERIFY2(broker.start({}, &error), qPrintable(error));
        MqttSubscriber subscriber;
        // Subscribed before the stream starts, so that no message is missed. The pattern covers
        // the data topics and the status topic.
        QVERIFY(subscriber.subscribe(broker.port(), "quelto/#"));
        useBroker(broker.port());
        QueltoHelper::getInstance()->setSetting("Network/MQTTrate", rate);

        // Stored before the start: not live, not published.
        feed(10);
        LiveStreamPublisher publisher;
        publisher.setCurrentMeasurement(measurement.get());
        QElapsedTimer streaming;
        // Started before the stream and read after its stop, so the time is rather too long than
        // too short and the limit on the number of messages stays fair.
        streaming.start();
        publisher.startStream();
        QTRY_COMPARE(publisher.getStatusText(), QString("Publishing to 127.0.0.1"));
        // 20 rounds of 25 samples follow the 10 stored earlier, which makes the numbers 10 to 509.
        // The pauses spread them over several publishing intervals.
        for (int round = 0; round < 20; ++round) {
            feed(25);
            QTest::qWait(20);
        }
        publisher.stopStream();
        const qint64 elapsed = streaming.elapsed();

        for (auto [id, vector] : {std::pair{Track::CC_ECG_CHANNEL_1, false}, std::pair{Track::MPU9250_ACC_XYZ_RAW, true}}) {
            QString fault;
            // Waits for the count first; the next line then compares the numbers themselves, which
            // finds gaps, repeats and a wrong order.
            QTRY_COMPARE(receivedNumbers(subscriber.messagesOn(dataTopic(id)), vector, &fault).size(), 500);
            QCOMPARE(receivedNumbers(subscriber.messagesOn(dataTopic(id)), vector, &fault), range(10, 510));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            const auto all = subscriber.messagesOn(dataTopic(id));
            // At the rate: several messages, never more than the rate allows.
            QVERIFY2(all.size() >= 2, qPrintable(QString::number(all.size())));
            // One message per interval, with two to spare for the start and the stop: 450 ms at a
            // rate of 100 ms allows 4 + 2 = 6.
            QVERIFY2(all.size() <= elapsed / rate + 2, qPrintable(QString::number(all.size())));
            const QJsonObject first = QJsonDocument::fromJson(all.first().payload).object();
            QCOMPARE(first.value("measurement").toString(), QString("5a17"));
            QCOMPARE(first.value("track").toInt(), int(id));
            QCOMPARE(first.value("name").toString(), (vector ? acc : ecg)->getLabel());
            QCOMPARE(first.value("unit").toString(), (vector ? acc : ecg)->getUnit());
            // Sample 10 at 250 Hz: 40 ms after the start.
            QCOMPARE(first.value("t0").toString(), QString("2026-01-02T03:04:05.040Z"));
            QVERIFY(!all.first().retained);
        }
        const auto status = subscriber.messagesOn(statusTopic());
        QVERIFY(status.size() >= 2);
        QCOMPARE(status.first().payload, QByteArray("streaming"));
        QCOMPARE(status.last().payload, QByteArray("stopped"));
        QCOMPARE(publisher.getStatusText(), QString());
        // A later subscriber is told the last state.
        MqttSubscriber late;
        QVERIFY(late.subscribe(broker.port(), statusTopic()));
        QTRY_COMPARE(late.messages().size(), 1);
        QCOMPARE(late.messages().first().payload, QByteArray("stopped"));
        // The flag tells a state kept by the broker from one published just now, and this
        // subscriber came after the stream had stopped.
        QVERIFY(late.messages().first().retained);
    }

    void noHostPublishesNothingAndSaysSoOnce()
    {
        MosquittoBroker broker;
        QVERIFY(broker.start());
        MqttSubscriber subscriber;
        QVERIFY(subscriber.subscribe(broker.port(), "#"));
        // A running broker's port is set and the host is left at its empty default, so the missing
        // host is the one thing that keeps the publisher quiet.
        QueltoHelper::getInstance()->setSetting("Network/MQTTPort", broker.port());
        QueltoHelper::getInstance()->setSetting("Network/MQTTrate", 10);
        LogCapture log;
        LiveStreamPublisher publisher;
        publisher.setCurrentMeasurement(measurement.get());
        publisher.startStream();
        for (int round = 0; round < 10; ++round) {
            feed(25);
            QTest::qWait(20);
        }
        publisher.stopStream();
        QCOMPARE(log.count("No live-stream publisher configured", QtInfoMsg), 1);
        // Without a host the link must not be started at all, not merely send nothing.
        QVERIFY(!publisher.link()->isRunning());
        QCOMPARE(publisher.getStatusText(), QString());
        // A message sent now arrives after anything the publisher had sent.
        MqttLink probe;
        MqttLink::Config config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = broker.port();
        probe.start(config);
        probe.publish(QStringLiteral("probe"), QByteArrayLiteral("x"));
        // The subscriber listens to everything, so the probe being its single message shows that
        // the publisher sent none.
        QTRY_COMPARE(subscriber.messages().size(), 1);
        QCOMPARE(subscriber.messages().first().topic, QString("probe"));
    }

    // The broker is not there at the start, comes up, is killed mid-stream
    // and comes back: the program goes on and publishing resumes each time.
    void publishingResumesWhenTheBrokerComesAndComesBack()
    {
        MosquittoBroker broker;
        // Started once to get a port, then killed, so the publisher begins with a port at which
        // nobody answers.
        QVERIFY(broker.start());
        const int port = broker.port();
        broker.kill();
        useBroker(port);
        QueltoHelper::getInstance()->setSetting("Network/MQTTrate", 20);
        LogCapture log;
        LiveStreamPublisher publisher;
        publisher.setCurrentMeasurement(measurement.get());
        publisher.startStream();
        QTRY_COMPARE(publisher.getStatusText(), QString("Broker unreachable, retrying"));
        // Tried again, told once.
        QTRY_VERIFY(publisher.link()->connectAttempts() >= 2);
        // At least two attempts have failed by now, but the warning comes once for each outage and
        // not once for each attempt.
        QCOMPARE(log.count("is unreachable", QtWarningMsg), 1);
        // Stored while there is no connection; the samples 0 to 29 must be kept for later.
        feed(30);
        QVERIFY(broker.restart());
        MqttSubscriber subscriber;
        // Subscribed straight after the restart, before waiting for the publisher, because data
        // sent before the subscription would not reach this subscriber.
        QVERIFY(subscriber.subscribe(port, "quelto/#"));
        QTRY_COMPARE(publisher.getStatusText(), QString("Publishing to 127.0.0.1"));
        QCOMPARE(log.count("Publishing live data to the MQTT broker", QtInfoMsg), 1);
        // Held while the broker was away: the samples since the start arrive.
        QString fault;
        QTRY_COMPARE(receivedNumbers(subscriber.messagesOn(dataTopic(Track::CC_ECG_CHANNEL_1)), false, &fault),
                     range(0, 30));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        broker.kill();
        QTRY_COMPARE(publisher.getStatusText(), QString("Broker unreachable, retrying"));
        // The count covers the whole test: one warning for the outage at the start and one for
        // this one.
        QCOMPARE(log.count("is unreachable", QtWarningMsg), 2);
        QVERIFY(broker.restart());
        // A new subscriber, since the connection of the first one ended with the killed broker.
        MqttSubscriber again;
        QVERIFY(again.subscribe(port, "quelto/#"));
        QTRY_COMPARE(publisher.getStatusText(), QString("Publishing to 127.0.0.1"));
        feed(40);
        // Sample 69 is the last of the 40 that follow the first 30, so the list is complete once
        // it is there.
        QTRY_VERIFY(receivedNumbers(again.messagesOn(dataTopic(Track::CC_ECG_CHANNEL_1)), false, &fault).contains(69));
        const QList<quint32> after = receivedNumbers(again.messagesOn(dataTopic(Track::CC_ECG_CHANNEL_1)), false, &fault);
        // Compares from sample 30 on, so earlier samples arriving again do not matter. If 30 were
        // missing, the lists could not be equal and the check would fail.
        QCOMPARE(after.mid(after.indexOf(30)), range(30, 70));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        publisher.stopStream();
    }

    void loginIsCheckedAndARefusalReported_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << "pa55-Word" << true;
        QTest::newRow("wrong password") << "not-it" << false;
        QTest::newRow("no password") << "" << false;
    }
    // The broker demands a login, and the publisher tries it with the row's password. A refusal
    // must be told apart from an unreachable broker, logged once, and followed by further
    // attempts.
    void loginIsCheckedAndARefusalReported()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        MosquittoBroker broker;
        QString error;
        QVERIFY2(broker.start({"lupenta", "pa55-Word", {}, {}, {}}, &error), qPrintable(error));
        MqttSubscriber subscriber;
        // Logs in with the right password in every row, so an empty topic later means that the
        // publisher did not get through, not that nobody was listening.
        QVERIFY(subscriber.subscribe(broker.port(), "quelto/#", "lupenta", "pa55-Word"));
        useBroker(broker.port());
        auto* h = QueltoHelper::getInstance();
        h->setSetting("Network/MQTTUser", QStringLiteral("lupenta"));
        h->setSetting("Network/MQTTPassword", password, true);
        h->setSetting("Network/MQTTrate", 20);
        LogCapture log;
        LiveStreamPublisher publisher;
        publisher.setCurrentMeasurement(measurement.get());
        publisher.startStream();
        // Fed without waiting for the connection: the samples must arrive after an accepted login
        // and stay away after a refused one.
        feed(20);
        if (accepted) {
            QTRY_COMPARE(publisher.getStatusText(), QString("Publishing to 127.0.0.1"));
            QString fault;
            QTRY_COMPARE(receivedNumbers(subscriber.messagesOn(dataTopic(Track::CC_ECG_CHANNEL_1)), false, &fault),
                         range(0, 20));
            QCOMPARE(log.count("refused the login", QtWarningMsg), 0);
        } else {
            QTRY_COMPARE(publisher.getStatusText(), QString("Broker refused the login, retrying"));
            // Remembered after the refusal has been reported, so the next line waits for an
            // attempt that is certainly a later one.
            const int attempts = publisher.link()->connectAttempts();
            QTRY_VERIFY(publisher.link()->connectAttempts() > attempts); // tried again
            QCOMPARE(log.count("refused the login", QtWarningMsg), 1);
            QVERIFY(subscriber.messagesOn(dataTopic(Track::CC_ECG_CHANNEL_1)).isEmpty());
            QCOMPARE(log.count("Publishing live data to the MQTT broker", QtInfoMsg), 0);
        }
        publisher.stopStream();
    }

    void tlsBrokerIsCheckedAgainstTheGivenAuthority_data()
    {
        QTest::addColumn<bool>("giveCa");
        QTest::newRow("test authority given") << true;
        QTest::newRow("system authorities only") << false;
    }
    // The broker's certificate comes from an authority made for this test. The publisher must
    // connect when it is given that authority and must refuse the broker when it is not.
    void tlsBrokerIsCheckedAgainstTheGivenAuthority()
    {
        QFETCH(bool, giveCa);
        QTemporaryDir keys;
        TestCertificates certificates;
        QString error;
        // The certificates may be impossible to make on this machine, which says nothing about the
        // publisher, so the test is skipped and does not fail.
        if (!certificates.make(keys.path(), &error))
            QSKIP(qPrintable("no test certificates: " + error));
        MosquittoBroker broker;
        QVERIFY2(broker.start({{}, {}, certificates.caPath(), certificates.certificatePath(), certificates.keyPath()},
                              &error),
                 qPrintable(error));
        MqttSubscriber subscriber;
        // The subscriber gets the authority in both rows, so the rows differ in the publisher's
        // settings alone.
        QVERIFY(subscriber.subscribe(broker.port(), "quelto/#", {}, {}, certificates.caPath()));
        useBroker(broker.port());
        auto* h = QueltoHelper::getInstance();
        h->setSetting("Network/MQTTUseTLS", true);
        h->setSetting("Network/MQTTCaFile", giveCa ? certificates.caPath() : QString());
        h->setSetting("Network/MQTTrate", 20);
        LogCapture log;
        LiveStreamPublisher publisher;
        publisher.setCurrentMeasurement(measurement.get());
        publisher.startStream();
        feed(20);
        if (giveCa) {
            QTRY_COMPARE(publisher.getStatusText(), QString("Publishing to 127.0.0.1"));
            QString fault;
            QTRY_COMPARE(receivedNumbers(subscriber.messagesOn(dataTopic(Track::CC_ECG_CHANNEL_1)), false, &fault),
                         range(0, 20));
        } else {
            // A certificate that fails the check is reported as an unreachable broker, not as a
            // refused login.
            QTRY_COMPARE(publisher.getStatusText(), QString("Broker unreachable, retrying"));
            QCOMPARE(log.count("is unreachable", QtWarningMsg), 1);
            // Ten publishing intervals of 20 ms, time enough for data to show up if the publisher
            // did send any.
            QTest::qWait(200);
            QVERIFY(subscriber.messagesOn(dataTopic(Track::CC_ECG_CHANNEL_1)).isEmpty());
        }
        publisher.stopStream();
    }

    // A broker that stops reading: the queue keeps its bound, the oldest
    // messages go, and the loss is counted and told.
    void aBrokerThatStopsReadingCostsDroppedMessagesNotMemory()
    {
        MosquittoBroker broker;
        QVERIFY(broker.start());
        useBroker(broker.port());
        QueltoHelper::getInstance()->setSetting("Network/MQTTrate", 10);
        LogCapture log;
        LiveStreamPublisher publisher;
        // A small bound, set before the stream starts, so that the queue overflows after a short
        // time.
        publisher.link()->setCapacity(50);
        publisher.setCurrentMeasurement(measurement.get());
        publisher.startStream();
        QTRY_COMPARE(publisher.getStatusText(), QString("Publishing to 127.0.0.1"));
        // Frozen once the connection stands. Each turn of the wait below feeds another 2000
        // samples to both tracks before it looks at the counter, so the load goes on until more
        // than ten messages are dropped.
        broker.freeze();
        // Large messages fill the socket's buffers soon.
        QTRY_VERIFY_WITH_TIMEOUT((feed(2000), QTest::qWait(10), publisher.link()->droppedMessages() > 10), 20000);
        broker.thaw();
        // Told, but not once per message (once a minute).
        QTRY_VERIFY(log.count("live messages dropped", QtWarningMsg) >= 1);
        // Fewer warnings than dropped messages shows that one warning stands for several losses.
        QVERIFY(quint64(log.count("live messages dropped", QtWarningMsg)) < publisher.link()->droppedMessages());
        publisher.stopStream();
        // Dropping must not have replaced sending altogether: some messages did leave the link.
        QVERIFY(publisher.link()->sentMessages() > 0);
    }

};

QUELTO_TEST_CLASS(LiveStreamPublisherTest)

} // namespace QUELTO_TEST_FILE

#include "tst_LiveStreamPublisher.moc"
