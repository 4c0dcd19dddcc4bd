#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

class Measurement;
class MqttLink;

// Publishes the live data of a LUPENTA recording to an MQTT broker
// ("Network/MQTTHost"; empty: nothing is published). Every
// "Network/MQTTrate" ms one message per track carries the samples that
// arrived since the previous one, on "<prefix>/<device serial>/<track id>";
// a retained "<prefix>/<host serial>/status" says "streaming" or "stopped",
// and "offline" when the connection is lost. The network runs on the link's
// own thread: a missing or slow broker never holds up the caller, and the
// recording goes on whatever the broker does.
class LiveStreamPublisher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusText READ getStatusText NOTIFY statusTextChanged)
public:
    explicit LiveStreamPublisher(QObject* parent = nullptr);
    ~LiveStreamPublisher() override;

    Q_INVOKABLE void setCurrentMeasurement(Measurement* measurement);
    Q_INVOKABLE void startStream();
    Q_INVOKABLE void stopStream();

    Measurement* getCurrentMeasurement() const { return current.data(); }
    bool isStreaming() const { return streaming; }
    // "Publishing to <host>", "Broker unreachable, retrying", ...; empty
    // while nothing is published.
    QString getStatusText() const { return statusText; }
    MqttLink* link() const { return mqtt; }

    // The samples of every track since the previous call, published now.
    void publishNewSamples();

signals:
    void statusTextChanged();

private:
    void linkStateChanged(int state, const QString& detail);
    void setStatusText(const QString& text);
    QString statusTopic() const;

    QPointer<Measurement> current;
    bool streaming = false;
    MqttLink* mqtt = nullptr;
    QTimer tick;
    QString host;
    QString prefix;
    QString statusText;
    int lastState = -1;
    // Per device serial and track id: the last sample number published.
    QHash<QPair<quint64, quint16>, quint32> lastSent;
};
