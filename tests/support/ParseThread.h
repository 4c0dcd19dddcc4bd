#pragma once

#include <QThread>

namespace quelto::test {

// A controller's parse thread for listening parsers: running from
// construction, stopped and waited for when it goes, also when a test
// fails half-way.
class ParseThread : public QThread
{
public:
    ParseThread() { start(); }
    ~ParseThread() override
    {
        quit();
        wait();
    }
};

} // namespace quelto::test
