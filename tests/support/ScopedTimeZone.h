#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <time.h>

namespace quelto::test {

// Sets the zone of local time for this process (the TZ variable) while it
// lives, and puts the previous one back.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const QByteArray& tz)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had;
    QByteArray m_previous;
};

} // namespace quelto::test
