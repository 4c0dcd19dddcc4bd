// Cost of reading a folder listing of the WebDAV server: a canned depth-1
// multistatus answer of 1000 and 10000 members parsed into sorted items.
// Figures: ms per listing and µs per item, beside a plain XML parse of the
// same bytes as the baseline (ratio = listing / plain parse); the goal is a
// cost linear in the number of items.
//
// Synchronisation runs against the loopback WebDAV server (apache2), each
// case in a process of its own:
// - kits (100 and 1000 small ones): all uploaded, a run without changes, all
//   downloaded into an empty kit folder; wall time, requests, ms per object,
//   beside the same files sent or fetched one by one with the bare client
//   (ratio = run / bare transfers). Goals: the run without changes sends only
//   PROPFINDs and one GET per description, no PUT; the time per object stays
//   flat from 100 to 1000.
// - one measurement of 100 MB: upload and download in MB/s and the growth
//   of the peak resident memory (goal below 50 MB: bodies are streamed from
//   and to files), beside a bare PUT / GET of the same archive.
#include "BenchEnvironment.h"
#include "CloudSyncRig.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

QByteArray listing(int items)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">"
                     "<d:response><d:href>/remote.php/webdav/Data/</d:href><d:propstat><d:prop>"
                     "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                     "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    // Names in a scrambled order, so the sort has work to do.
    for (int i = 0; i < items; ++i) {
        const int n = int((quint64(i) * 7919u) % quint64(items));
        const bool folder = n % 10 == 0;
        const QByteArray name =
            (n % 3 ? "Kit " : "measurement_") + QByteArray::number(n, 16) + (folder ? "/" : (n % 2 ? ".json" : ".zip"));
        xml += "<d:response><d:href>/remote.php/webdav/Data/" + QUrl::toPercentEncoding(QString::fromLatin1(name), "/")
               + "</d:href><d:propstat><d:prop><d:getlastmodified>Tue, 02 Mar 2021 17:04:05 GMT</d:getlastmodified>"
               + (folder ? QByteArray("<d:resourcetype><d:collection/></d:resourcetype>")
                         : "<d:getcontentlength>" + QByteArray::number(n * 1000)
                               + "</d:getcontentlength><d:resourcetype/>")
               + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    xml += "</d:multistatus>";
    return xml;
}

void BM_parseListing(benchmark::State& state)
{
    const int items = int(state.range(0));
    const QByteArray xml = listing(items);
    QWebdavDirParser parser;
    for (auto _ : state) {
        parser.parseListing("/remote.php/webdav", "/Data/", xml);
        if (parser.getList().size() != items) {
            state.SkipWithError("wrong number of items");
            return;
        }
    }
    state.counters["items"] = items;
    state.counters["us_per_item"] =
        benchmark::Counter(double(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_parseListing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_plainXmlParse(benchmark::State& state)
{
    const QByteArray xml = listing(int(state.range(0)));
    for (auto _ : state) {
        QDomDocument doc;
        benchmark::DoNotOptimize(doc.setContent(xml, true));
    }
}
BENCHMARK(BM_plainXmlParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One line per size: listing, plain parse and their ratio.
void printSummary()
{
    for (int items : {1000, 10000}) {
        const QByteArray xml = listing(items);
        QWebdavDirParser parser;
        const int rounds = items >= 10000 ? 3 : 20;
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < rounds; ++r)
            parser.parseListing("/remote.php/webdav", "/Data/", xml);
        const double listingMs = double(t.nsecsElapsed()) / 1e6 / rounds;
        t.restart();
        for (int r = 0; r < rounds; ++r) {
            QDomDocument doc;
            doc.setContent(xml, true);
        }
        const double plainMs = double(t.nsecsElapsed()) / 1e6 / rounds;
        std::printf("listing of %5d items: %8.2f ms per listing, %6.2f us per item, plain XML parse %8.2f ms, "
                    "ratio %.2f (items read back: %d)\n",
                    items, listingMs, listingMs * 1000.0 / items, plainMs, listingMs / plainMs,
                    int(parser.getList().size()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int own = quelto::bench::runCasesInOwnProcesses(argc, argv);
    if (own >= 0)
        return own;
    quelto::bench::prepareEnvironment();
    quelto::bench::registerCloudSyncCases();
    QCoreApplication app(argc, argv);
    // The listing summary belongs to the listing cases, and never to a listing
    // of the case names.
    bool listingSummary = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith("--benchmark_list_tests")
            || (arg.startsWith("--benchmark_filter") && !arg.contains("Listing") && !arg.contains("XmlParse")))
            listingSummary = false;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (listingSummary)
        printSummary();
    benchmark::Shutdown();
    return 0;
}
