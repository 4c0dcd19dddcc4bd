#pragma once

#include "Test/TestCase.h"

#include <QPointer>

class Measurement;

// Generates a week-long MERLA measurement of synthetic samples for the first
// kit of the kit model and stores it.
class TestBigDataProcessing : public TestCase
{
    Q_OBJECT
public:
    // Seven days at 64 samples per second.
    static constexpr quint32 defaultSampleCount = 38707200;

    explicit TestBigDataProcessing(QObject* parent = nullptr, TestController* testController = nullptr);

    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcBigDataMERLA; }

    // Fewer samples for tests; the case's figure stays defaultSampleCount.
    void setSampleCount(quint32 count) { sampleCount = count; }
    Measurement* getActiveMeasurement() const { return activeMeasurement; }

private:
    QPointer<Measurement> activeMeasurement;
    quint32 sampleCount = defaultSampleCount;
};
