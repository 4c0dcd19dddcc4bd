#include "Controller/ProcessorController.h"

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
