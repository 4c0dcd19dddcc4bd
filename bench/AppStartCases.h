#pragma once

// The start of the program per edition, each in a fresh process: the time
// from the process's start to the first frame drawn of its main window, and
// its resident memory once it is idle, beside a bare toolkit window started
// the same way.
namespace quelto::bench {

// In a process started by a case: runs the program's start (or the bare
// window) until SIGTERM and returns its exit code. -1 in any other process.
int runMeasuredStart(int argc, char** argv);

// Registers one case per edition.
void registerStartCases();

} // namespace quelto::bench
