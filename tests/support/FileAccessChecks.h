#pragma once

// Makes the calling thread subject to file permissions while it lives, also
// when the tests run as root (whose capabilities would pass any check): a
// test can then see a write fail in a read-only folder. Capabilities are per
// thread on Linux, so the other threads of the process keep theirs.
namespace quelto::test {

class ScopedFileAccessChecks
{
public:
    ScopedFileAccessChecks();
    ~ScopedFileAccessChecks();
    ScopedFileAccessChecks(const ScopedFileAccessChecks&) = delete;
    ScopedFileAccessChecks& operator=(const ScopedFileAccessChecks&) = delete;

    // Whether permissions now apply to this thread.
    bool active() const { return m_active; }

private:
    bool m_active = false;
    bool m_dropped = false;
    unsigned m_effective[2] = {0, 0};
};

} // namespace quelto::test
