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
    quint32 getSampleCount() const { return sampleCount; }
    // Test-only setting read when the case is made, so a run of the built
    // program can lower the count: a whole number from 1 up to
    // defaultSampleCount; anything else (or no entry) keeps the default.
    static constexpr const char* sampleCountKey = "SelfTest/LoadingTimesSampleCount";
    // The storage-timing file in the data folder.
    static QString ioTestFilePath();

private:
    quint32 sampleCount = defaultSampleCount;
};
