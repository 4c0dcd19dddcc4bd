#pragma once

// The synchronisation cases of bench_cloud (CloudSyncCases.cpp), registered
// with Google Benchmark before the run.
namespace quelto::bench {
void registerCloudSyncCases();
}
