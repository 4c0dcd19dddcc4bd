#include "support/FileAccessChecks.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quelto::test {

namespace {
constexpr unsigned bit(int capability)
{
    return 1u << (capability % 32);
}
// The capabilities that let a process pass file permission checks.
constexpr unsigned kFileOverrides = bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH) | bit(CAP_FOWNER);

bool readCaps(__user_cap_data_struct data[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool writeCaps(__user_cap_data_struct data[2])
{
    // The raw call: it changes the calling thread only.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}
} // namespace

ScopedFileAccessChecks::ScopedFileAccessChecks()
{
    __user_cap_data_struct data[2] = {};
    if (!readCaps(data))
        return;
    m_effective[0] = data[0].effective;
    m_effective[1] = data[1].effective;
    if ((data[0].effective & kFileOverrides) == 0) {
        m_active = true; // nothing to drop
        return;
    }
    data[0].effective &= ~kFileOverrides;
    if (writeCaps(data)) {
        m_dropped = true;
        m_active = true;
    }
}

ScopedFileAccessChecks::~ScopedFileAccessChecks()
{
    if (!m_dropped)
        return;
    __user_cap_data_struct data[2] = {};
    if (!readCaps(data))
        return;
    data[0].effective = m_effective[0];
    data[1].effective = m_effective[1];
    writeCaps(data);
}

} // namespace quelto::test
