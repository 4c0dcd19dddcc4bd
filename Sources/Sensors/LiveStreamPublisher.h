#pragma once

#include <QObject>
#include <QPointer>

class Measurement;

// Where the live data of a LUPENTA recording would be published. No
// publishing service is built in: a start only logs that none is
// configured, and nothing is sent anywhere.
class LiveStreamPublisher : public QObject
{
    Q_OBJECT
public:
    explicit LiveStreamPublisher(QObject* parent = nullptr);

    Q_INVOKABLE void setCurrentMeasurement(Measurement* measurement);
    Q_INVOKABLE void startStream();
    Q_INVOKABLE void stopStream();

    Measurement* getCurrentMeasurement() const { return current.data(); }
    bool isStreaming() const { return streaming; }

private:
    QPointer<Measurement> current;
    bool streaming = false;
};
