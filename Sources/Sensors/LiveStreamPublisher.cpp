#include "Sensors/LiveStreamPublisher.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "QueltoHelper.h"
#include "Sensors/MqttLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
constexpr int kMinimumRateMs = 10;
constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

QString setting(const char* key, bool enciphered = false)
{
    return QueltoHelper::getInstance()->getSetting(QLatin1String(key), enciphered).toString();
}
} // namespace

LiveStreamPublisher::LiveStreamPublisher(QObject* parent)
    : QObject(parent)
    , mqtt(new MqttLink(this))
{
    // The rate is a promise to the subscribers: never faster than set.
    tick.setTimerType(Qt::PreciseTimer);
    connect(&tick, &QTimer::timeout, this, &LiveStreamPublisher::publishNewSamples);
    connect(mqtt, &MqttLink::stateChanged, this,
            [this](MqttLink::State state, const QString& detail) { linkStateChanged(int(state), detail); });
    connect(mqtt, &MqttLink::messagesDropped, this, [](quint64 total) {
        qCWarning(quLive).noquote() << "The MQTT broker takes less than is published:" << total
                                    << "live messages dropped so far";
    });
}

LiveStreamPublisher::~LiveStreamPublisher()
{
    tick.stop();
    mqtt->stop();
}

void LiveStreamPublisher::setCurrentMeasurement(Measurement* measurement)
{
    current = measurement;
}

QString LiveStreamPublisher::statusTopic() const
{
    return prefix + QLatin1Char('/') + hex(QueltoHelper::getInstance()->getMobileDeviceSerial())
           + QStringLiteral("/status");
}

void LiveStreamPublisher::startStream()
{
    if (streaming)
        return;
    streaming = true;
    host = setting("Network/MQTTHost").trimmed();
    if (host.isEmpty()) {
        qCInfo(quLive).noquote() << "No live-stream publisher configured: the live data of"
                                 << (current ? hex(current->getMeasurementID()) : QStringLiteral("none"))
                                 << "is not published";
        return;
    }
    prefix = setting("Network/MQTTTopicPrefix");
    MqttLink::Config config;
    config.host = host;
    config.useTls = QueltoHelper::getInstance()->getSetting(QStringLiteral("Network/MQTTUseTLS")).toBool();
    config.port = QueltoHelper::getInstance()->getSetting(QStringLiteral("Network/MQTTPort")).toInt();
    if (config.port <= 0 || config.port > 65535)
        config.port = kPlainPort;
    // The plain default with TLS on means the TLS default.
    if (config.useTls && config.port == kPlainPort)
        config.port = kTlsPort;
    config.caFile = setting("Network/MQTTCaFile");
    config.user = setting("Network/MQTTUser");
    config.password = setting("Network/MQTTPassword", true);
    config.clientId = QStringLiteral("quelto-") + hex(QueltoHelper::getInstance()->getMobileDeviceSerial());
    config.willTopic = statusTopic();
    config.willPayload = QByteArrayLiteral("offline");
    config.birthTopic = config.willTopic;
    config.birthPayload = QByteArrayLiteral("streaming");

    // Samples already in the measurement were published before, or are not live.
    lastSent.clear();
    if (current) {
        for (quint64 serial : current->getDeviceSerialsInMeasurement()) {
            TrackList* list = current->getTrackListConst(serial);
            if (list == nullptr)
                continue;
            for (Track* track : list->getAllTracks()) {
                if (track != nullptr && track->getNumberOfSamples() > 0)
                    lastSent.insert({serial, quint16(track->getTrackId())}, track->getMaxSampleNumber());
            }
        }
    }
    lastState = -1;
    mqtt->start(config);
    const int rate = QueltoHelper::getInstance()->getSetting(QStringLiteral("Network/MQTTrate")).toInt();
    tick.start(qMax(kMinimumRateMs, rate));
    setStatusText(tr("Connecting to %1").arg(host));
    qCInfo(quLive).noquote() << "Publishing the live data of"
                             << (current ? hex(current->getMeasurementID()) : QStringLiteral("none")) << "to" << host
                             << "port" << config.port << (config.useTls ? "over TLS" : "");
}

void LiveStreamPublisher::stopStream()
{
    if (!streaming)
        return;
    streaming = false;
    if (tick.isActive()) {
        tick.stop();
        publishNewSamples();
        mqtt->stop(statusTopic(), QByteArrayLiteral("stopped"));
        setStatusText(QString());
    }
    qCInfo(quLive) << "Live-stream publishing stopped";
}

void LiveStreamPublisher::publishNewSamples()
{
    Measurement* measurement = current.data();
    if (measurement == nullptr)
        return;
    const QString measurementId = hex(measurement->getMeasurementID());
    const QDateTime start = measurement->getStartTime();
    const double rate = measurement->getSamplingRate();
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        TrackList* list = measurement->getTrackListConst(serial);
        if (list == nullptr)
            continue;
        for (Track* track : list->getAllTracks()) {
            if (track == nullptr || track->getNumberOfSamples() == 0)
                continue;
            const TrackType type = track->getType();
            if (type != Scalar && type != Vector)
                continue;
            const QPair<quint64, quint16> key{serial, quint16(track->getTrackId())};
            const auto seen = lastSent.constFind(key);
            const quint32 from = seen == lastSent.constEnd() ? track->getMinSampleNumber() : seen.value() + 1;
            const quint32 to = track->getMaxSampleNumber();
            if (seen != lastSent.constEnd() && seen.value() >= to)
                continue;
            QJsonArray samples;
            QList<quint32> numbers;
            if (type == Scalar) {
                const auto pairs = track->getScalarSamplePairs(from, to);
                numbers = pairs.first;
                for (int i = 0; i < numbers.size(); ++i)
                    samples.append(QJsonArray{double(numbers.at(i)), pairs.second.at(i)});
            } else {
                const auto pairs = track->getVectorSamplePairs(from, to);
                numbers = pairs.first;
                for (int i = 0; i < numbers.size(); ++i) {
                    QJsonArray values;
                    for (double v : pairs.second.at(i))
                        values.append(v);
                    samples.append(QJsonArray{double(numbers.at(i)), values});
                }
            }
            if (numbers.isEmpty())
                continue;
            lastSent.insert(key, numbers.last());
            QDateTime t0 = start;
            if (rate > 0 && t0.isValid())
                t0 = t0.addMSecs(qint64(double(numbers.first()) * 1000.0 / rate));
            const QJsonObject message{
                {QStringLiteral("measurement"), measurementId},
                {QStringLiteral("track"), int(track->getTrackId())},
                {QStringLiteral("name"), track->getLabel()},
                {QStringLiteral("unit"), track->getUnit()},
                {QStringLiteral("samples"), samples},
                {QStringLiteral("t0"), t0.toUTC().toString(Qt::ISODateWithMs)},
            };
            mqtt->publish(prefix + QLatin1Char('/') + hex(serial) + QLatin1Char('/') + QString::number(key.second),
                          QJsonDocument(message).toJson(QJsonDocument::Compact));
        }
    }
}

void LiveStreamPublisher::linkStateChanged(int state, const QString& detail)
{
    if (!streaming)
        return;
    // Connecting between two failures is no change for the user.
    if (state == MqttLink::Connecting)
        return;
    const bool changed = state != lastState;
    lastState = state;
    switch (MqttLink::State(state)) {
    case MqttLink::Connected:
        setStatusText(tr("Publishing to %1").arg(host));
        if (changed)
            qCInfo(quLive).noquote() << "Publishing live data to the MQTT broker" << host;
        break;
    case MqttLink::Refused:
        setStatusText(tr("Broker refused the login, retrying"));
        if (changed)
            qCWarning(quLive).noquote() << "The MQTT broker" << host << "refused the login:" << detail
                                        << "- retrying";
        break;
    case MqttLink::Unreachable:
        setStatusText(tr("Broker unreachable, retrying"));
        if (changed)
            qCWarning(quLive).noquote() << "The MQTT broker" << host << "is unreachable:" << detail << "- retrying";
        break;
    default:
        break;
    }
}

void LiveStreamPublisher::setStatusText(const QString& text)
{
    if (statusText == text)
        return;
    statusText = text;
    emit statusTextChanged();
}
