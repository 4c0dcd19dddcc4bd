// The test executables' main, kept apart from the test support library: the
// device simulator, the benchmarks and the fuzz replays have a main of their
// own and take other objects of that library.
#include "support/TestRegistry.h"

int main(int argc, char** argv)
{
    return quelto::test::runTests(argc, argv);
}
