#pragma once

class QThread;

// The storage model's worker threads, started as the application object
// starts them: "TrackThread" registered with the object factory and
// "TrackChunkRegistry" registered with the chunk registry. Started once per
// process; they are stopped and waited for when the application ends.
namespace quelto::test {

void startStorageThreads();
QThread* trackThread();
QThread* registryThread();

// Returns when both threads have handled everything posted to them before
// the call (queued calls, deferred deletions), the track thread first.
void flushStorageThreads();
// The same for the track thread alone (the registry's may be held busy).
void flushTrackThread();

// Lets the pool and both threads finish what earlier tests left them (tasks,
// queued calls, deferred deletions, also deletions that post others).
void drainStorageThreads();

// For a test class's cleanupTestCase: lets the pool and both threads finish
// what the class left them (tasks, queued calls, deferred deletions) and
// quiets debug lines, so that no storage thread logs into the test logger
// while it is torn down at the end of the run. Does nothing before start.
void settleStorageThreads();

} // namespace quelto::test
