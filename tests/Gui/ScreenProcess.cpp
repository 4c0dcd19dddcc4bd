// The screen tests drive the whole application in this process: before any
// thread exists, the process moves into a network namespace of its own with
// only loopback, so nothing the application sends can leave the machine.
// Tests that need it skip with the reason when this failed.
#include "support/NetworkNamespace.h"

namespace {
[[maybe_unused]] const bool enteredOwnNamespace = quelto::test::NetworkNamespace::enterFreshNamespace();
} // namespace
