#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// A log line for an event any peer can repeat at will (a connection
// accepted, refused, gone silent): the first one is written at once, the
// ones after it within a period are only counted and written as one line
// with their count when the period ends (or when this goes). A flood of
// such events costs one line a period, never one each.
class SummarisedLog : public QObject
{
public:
    // `write` gets the count of events the line stands for.
    explicit SummarisedLog(std::function<void(int)> write, int periodMs = 60000, QObject* parent = nullptr);
    ~SummarisedLog() override;

    void add();
    // Counted, not yet written.
    int pending() const { return counted; }

private:
    void periodEnded();
    void writeCounted();

    std::function<void(int)> write;
    QTimer period;
    int counted = 0;
};
