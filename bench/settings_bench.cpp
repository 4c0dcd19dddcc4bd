// Cost of one settings access, in microseconds, with a file of about 120
// keys. A read keeps the values of an unchanged file and checks the file
// once per read; BM_settingsObjectRead is what a read cost when each opened a
// settings object of its own (the baseline of BM_getSettingPlain).
#include "BenchEnvironment.h"
#include "Helper.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

constexpr int kGroups = 12;
constexpr int kKeysPerGroup = 10;

void fillSettings()
{
    Helper* helper = Helper::getInstance();
    helper->setCompanyAndProduct("Quelto", "Quelto");
    for (int g = 0; g < kGroups; ++g) {
        for (int k = 0; k < kKeysPerGroup; ++k) {
            const QString key = QString("Group%1/Key%2").arg(g).arg(k);
            // The kinds of value rotate with the key number: in each group keys 0, 4 and 8 are
            // numbers, 1, 5 and 9 booleans, 2 and 6 strings, 3 and 7 lists.
            switch (k % 4) {
            case 0:
                // Group3/Key4, for example, holds 4003.
                helper->setSetting(key, k * 1000 + g);
                break;
            case 1:
                helper->setSetting(key, (k + g) % 2 == 0);
                break;
            case 2:
                helper->setSetting(key, QString("value of %1").arg(key));
                break;
            default:
                helper->setSetting(key, QStringList{"a", "b", key});
                break;
            }
        }
    }
    helper->setSetting("Gui/GuiLanguage", "en");
    // The last argument asks for the enciphered form; the read in BM_getSettingEnciphered has to
    // pass the same flag.
    helper->setSetting("CloudSync/Password", "a cloud password", true);
}

void BM_getSettingPlain(benchmark::State& state)
{
    Helper* helper = Helper::getInstance();
    for (auto _ : state)
        benchmark::DoNotOptimize(helper->getSetting("Gui/GuiLanguage"));
    // The 2 stands for the language and the password, which are set outside the groups: 122 keys
    // in all.
    state.counters["keys"] = kGroups * kKeysPerGroup + 2;
}
BENCHMARK(BM_getSettingPlain)->Unit(benchmark::kMicrosecond);

void BM_settingsObjectRead(benchmark::State& state)
{
    for (auto _ : state) {
        // Format, scope and both names must lead to the file the helper uses, or the comparison
        // with BM_getSettingPlain means nothing.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto");
        benchmark::DoNotOptimize(settings.value("Gui/GuiLanguage"));
    }
    // Checked after the loop, so that it adds nothing to the measured time.
    if (QSettings(QSettings::IniFormat, QSettings::UserScope, "Quelto", "Quelto").value("Gui/GuiLanguage")
        != Helper::getInstance()->getSetting("Gui/GuiLanguage"))
        state.SkipWithError("the two reads differ");
}
BENCHMARK(BM_settingsObjectRead)->Unit(benchmark::kMicrosecond);

void BM_getSettingEnciphered(benchmark::State& state)
{
    Helper* helper = Helper::getInstance();
    for (auto _ : state)
        benchmark::DoNotOptimize(helper->getSetting("CloudSync/Password", true));
    state.counters["keys"] = kGroups * kKeysPerGroup + 2;
}
BENCHMARK(BM_getSettingEnciphered)->Unit(benchmark::kMicrosecond);

void BM_settingExists(benchmark::State& state)
{
    Helper* helper = Helper::getInstance();
    // This is the last key filled in, with group 11 of 0 to 11 and key 9 of 0 to 9. With smaller
    // constants the case would time a missing key instead.
    for (auto _ : state)
        benchmark::DoNotOptimize(helper->settingExists("Group11/Key9"));
}
BENCHMARK(BM_settingExists)->Unit(benchmark::kMicrosecond);

void BM_getBasePath(benchmark::State& state)
{
    Helper* helper = Helper::getInstance();
    for (auto _ : state)
        benchmark::DoNotOptimize(helper->getBasePath());
}
BENCHMARK(BM_getBasePath)->Unit(benchmark::kMicrosecond);

void BM_setSettingPlain(benchmark::State& state)
{
    Helper* helper = Helper::getInstance();
    // Counting up gives each pass of a run a new value, so none rewrites the value of the pass
    // before. No other case here reads this key.
    int i = 0;
    for (auto _ : state)
        helper->setSetting("Group0/Key0", ++i);
}
BENCHMARK(BM_setSettingPlain)->Unit(benchmark::kMicrosecond);

void BM_crc16Frame(benchmark::State& state)
{
    const QByteArray frame(state.range(0), 'q');
    // The length is passed as 16 bits, so frame sizes must stay at or below 65535; 65536 would
    // wrap to 0.
    for (auto _ : state)
        benchmark::DoNotOptimize(Helper::CRC16(frame.constData(), 0, quint16(frame.size())));
    // Lets the library report bytes per second, which makes the two frame sizes comparable.
    state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(BM_crc16Frame)->Arg(64)->Arg(4096);

} // namespace

int main(int argc, char** argv)
{
    quelto::bench::prepareEnvironment();
    QCoreApplication app(argc, argv);
    // The settings are filled once, before any case runs, as the cases share this process and its
    // file.
    fillSettings();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
