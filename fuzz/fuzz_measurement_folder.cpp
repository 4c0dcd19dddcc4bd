// A measurement folder whose records are cut short, swapped or moved away
// between load and save: no save may drop a chunk file or a track from a
// record (the check is in the body).
#include "FuzzEnvironment.h"
#include "support/MeasurementFolderFuzz.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareDeviceDataTarget(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 64)
        return 0;
    const QString broken =
        quelto::test::fuzzMeasurementFolder(QByteArray(reinterpret_cast<const char*>(bytes), int(size)));
    if (!broken.isEmpty()) {
        fprintf(stderr, "measurement folder: %s\n", qPrintable(broken));
        abort();
    }
    return 0;
}
