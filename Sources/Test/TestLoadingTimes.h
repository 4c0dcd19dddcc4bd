#pragma once

#include "Test/TestCase.h"

// Times ten million samples on their way into memory, into a file and back,
// in three storage forms: a map, two lists and raw byte records.
class TestLoadingTimes : public TestCase
{
    Q_OBJECT
public:
    static constexpr quint32 defaultSampleCount = 10000000;

    explicit TestLoadingTimes(QObject* parent = nullptr, TestController* testController = nullptr);

    bool checkPreconditions() override;
    void run() override;
    int Id() override { return TcLoadingTimes; }

    // Fewer samples for tests; the case's figure stays defaultSampleCount.
    void setSampleCount(quint32 count) { sampleCount = count; }
    // The storage-timing file in the data folder.
    static QString ioTestFilePath();

private:
    quint32 sampleCount = defaultSampleCount;
};
