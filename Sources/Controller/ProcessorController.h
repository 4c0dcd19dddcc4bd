#pragma once

#include <QObject>

// Runs the signal processors over measurements and kits. For now it holds the
// version table the kits compare their processed versions with.
class ProcessorController : public QObject
{
    Q_OBJECT
public:
    explicit ProcessorController(QObject* parent = nullptr);
    ~ProcessorController() override;

    // The version of a processor id; 0 for an id without a version.
    static double getProcessorVersion(int id);
};
