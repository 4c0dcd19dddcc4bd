#pragma once

#include "Test/TestCase.h"

#include <QHash>
#include <QSet>

class Measurement;

// Runs the MERLA processor ten times over every measurement on the host and
// waits until every run has reported its end.
class TestProcess : public TestCase
{
    Q_OBJECT
public:
    static constexpr int repetitions = 10;

    explicit TestProcess(QObject* parent = nullptr, TestController* testController = nullptr);

    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcManyProcessings; }

    quint16 started() const { return measurementsProcessStarted; }
    quint16 succeeded() const { return measurementsProcessedSuccess; }
    quint16 failed() const { return measurementsProcessedFail; }

public slots:
    void measurementProcessed(Measurement* measurement);
    // A run reported failure; its completion signal, which follows, is not
    // counted again.
    void measurementProcessingFailed(Measurement* measurement);

private:
    void checkResult();

    quint16 measurementsProcessStarted = 0;
    quint16 measurementsProcessedSuccess = 0;
    quint16 measurementsProcessedFail = 0;
    QSet<Measurement*> connected;
    // Failed runs per measurement whose completion is still to come.
    QHash<Measurement*, int> failedAwaitingCompletion;
};
