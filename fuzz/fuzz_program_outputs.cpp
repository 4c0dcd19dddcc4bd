// Arbitrary bytes as the output of "ping", "ip link show" and "iwconfig",
// cut at the first NUL as the reporters read it: no crash, and results in range.
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "FuzzEnvironment.h"

#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    quelto::fuzz::prepareOnce(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > 1 << 20)
        return 0;
    QByteArray data(reinterpret_cast<const char*>(bytes), int(size));
    const int nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    const QString text = QString::fromLocal8Bit(data);
    const double mean = WiFiPingReporter::meanReplyTime(text);
    if (std::isnan(mean) || mean < 0)
        abort();
    const QString name = WiFiRssiReporter::interfaceNameIn(text);
    if (!name.isEmpty() && (!name.startsWith(QLatin1String("wl")) || !text.contains(name)))
        abort();
    const double level = WiFiRssiReporter::signalLevelIn(text);
    if (std::isnan(level) || level < 0)
        abort();
    return 0;
}
