#pragma once

// Makes file permissions apply while it lives, also when the tests run as
// root (whose capabilities would pass any check): a test can then see a read
// fail on a file without read permission, a write fail in a read-only folder
// or a port refused. Capabilities are per thread on Linux: ThisThread drops
// them for the calling thread only; WholeProcess drops them for every thread
// of the process (the storage's pool and track threads, the link thread),
// for code under test that touches files away from the test's thread.
namespace quelto::test {

class ScopedFileAccessChecks
{
public:
    enum class Scope { ThisThread, WholeProcess };

    explicit ScopedFileAccessChecks(Scope scope = Scope::ThisThread);
    ~ScopedFileAccessChecks();
    ScopedFileAccessChecks(const ScopedFileAccessChecks&) = delete;
    ScopedFileAccessChecks& operator=(const ScopedFileAccessChecks&) = delete;

    // Whether permissions now apply (to this thread, or to every thread).
    bool active() const { return m_active; }

private:
    Scope m_scope;
    bool m_active = false;
    bool m_dropped = false;
    unsigned m_effective[2] = {0, 0};
};

} // namespace quelto::test
