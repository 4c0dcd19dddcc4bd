#pragma once

// Once per fuzz process: a private HOME (no real settings are touched), the
// protocol's debug chatter off, and a QCoreApplication.
namespace quelto::fuzz {
void prepareOnce(int* argc, char*** argv);
}
