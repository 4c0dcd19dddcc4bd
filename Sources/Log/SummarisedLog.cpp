#include "Log/SummarisedLog.h"

SummarisedLog::SummarisedLog(std::function<void(int)> writeLine, int periodMs, QObject* parent)
    : QObject(parent)
    , write(std::move(writeLine))
{
    period.setSingleShot(true);
    period.setInterval(periodMs);
    connect(&period, &QTimer::timeout, this, &SummarisedLog::periodEnded);
}

SummarisedLog::~SummarisedLog()
{
    // What the last period counted is not lost.
    writeCounted();
}

void SummarisedLog::add()
{
    ++counted;
    if (period.isActive())
        return;
    writeCounted();
    period.start();
}

void SummarisedLog::periodEnded()
{
    // A quiet period ends the summary; the next event is written at once.
    if (counted == 0)
        return;
    writeCounted();
    period.start();
}

void SummarisedLog::writeCounted()
{
    if (counted == 0)
        return;
    const int n = counted;
    counted = 0;
    write(n);
}
