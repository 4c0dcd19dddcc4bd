#include "Controller/ProcessorController.h"

#include <QDebug>
#include <QFutureInterface>

ProcessorController::ProcessorController(QObject* parent)
    : QObject(parent)
{
}

ProcessorController::~ProcessorController() = default;

double ProcessorController::getProcessorVersion(int id)
{
    switch (id) {
    case 1536:
        return 1.01;
    case 257:
        return 1.024;
    default:
        return 0.0;
    }
}

QFuture<void> ProcessorController::processMeasurement(quint64 measurementId, quint16 processorId, bool liveMode,
                                                      bool forceProcess, QString kitString)
{
    qDebug().noquote().nospace() << "processMeasurement: no processing started for measurement "
                                 << QString::number(measurementId, 16) << " with processor " << processorId << " (live "
                                 << liveMode << ", force " << forceProcess << ", kit \"" << kitString << "\")";
    QFutureInterface<void> nothing;
    nothing.reportStarted();
    nothing.reportCanceled();
    nothing.reportFinished();
    return nothing.future();
}
