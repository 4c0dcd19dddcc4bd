/*
 * Keeps a streaming flag and the current measurement, and writes a log line when the flag changes;
 * a repeated start or stop does nothing.
 */
#include "Sensors/LiveStreamPublisher.h"

#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"

LiveStreamPublisher::LiveStreamPublisher(QObject* parent)
    : QObject(parent)
{
}

void LiveStreamPublisher::setCurrentMeasurement(Measurement* measurement)
{
    current = measurement;
}

void LiveStreamPublisher::startStream()
{
    if (streaming)
        return;
    streaming = true;
    // The id is logged in hexadecimal; a measurement deleted meanwhile has cleared the QPointer
    // and is logged as "none".
    qCInfo(quLive).noquote() << "No live-stream publisher configured: the live data of"
                             << (current ? QString::number(current->getMeasurementID(), 16) : QStringLiteral("none"))
                             << "is not published";
}

void LiveStreamPublisher::stopStream()
{
    if (!streaming)
        return;
    streaming = false;
    qCInfo(quLive) << "Live-stream publishing stopped";
}
