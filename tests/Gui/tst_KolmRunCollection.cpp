// A KOLM run after its end on the real application with two simulated foot
// sensors on pseudo-terminals: stop and collection reconnect the kit first,
// the upload is processed at once and the ground contacts are plotted; a
// finished run of an earlier version gets its splits in today's form; a
// foot that comes online shows its colour and identifies itself.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KolmKit.h"
#include "Datalayer/KolmKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/QueltoteDevice.h"
#include "Datalayer/Track.h"
#include "FirmwareCommon/FirmwareEnums.h"
#include "KolmScreens.h"
#include "Quelto.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <functional>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kLeft = 0x0f00713aULL;
constexpr quint64 kRight = 0x0f00713bULL;

using Contacts = KolmContacts;

// The contacts a foot sensor's upload left in a measurement: its three
// ground-contact tracks saved, the sensor counted as uploaded.
void storeUploadedContacts(Measurement* m, quint64 serial, const QMap<quint32, qint64>& contacts)
{
    m->addDeviceToMeasurement(serial);
    const auto store = [&](Track::TrackIDs id, const std::function<double(quint32, qint64)>& value) {
        Track* track = m->AddTrackFromID(serial, id, 0);
        Track::SampleRun run;
        track->prepareSampleRun(run);
        for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
            run.numbers.append(it.key());
            run.values.append(value(it.key(), it.value()));
        }
        track->storeSampleRun(run);
        track->saveAndReleaseData();
    };
    store(Track::DSP_GROUND_CONTACT_TIME, [](quint32, qint64 ms) { return double(ms); });
    store(Track::DSP_GROUND_CONTACT_TIME_TIME, [](quint32 sample, qint64) { return double(sample); });
    store(Track::DSP_GROUND_CONTACT_STATE, [](quint32, qint64) { return 1.0; });
    m->addUploadedDevice(serial);
}

QMap<quint32, double> scalars(Track* track)
{
    QMap<quint32, double> out;
    if (track == nullptr)
        return out;
    const StoredSamples samples = storedSamples(track);
    for (int i = 0; i < samples.numbers.size(); ++i)
        out.insert(samples.numbers.at(i), samples.values.at(i).value(0));
    return out;
}

} // namespace

class KolmRunCollectionTest : public QObject, public KolmScreens
{
    Q_OBJECT

    Contacts contacts;

    SimulatedDevice* foot(int index) const { return rig->device(index); }
    DeviceManager* registry() const { return rig->application()->getDeviceManager(); }
    bool online(quint64 serial) const { return registry()->getDeviceOnline(serial); }

    // Waits until this much wall time has passed since the timer started:
    // the run's marks must lie apart for the averages between them.
    static bool waitUntilElapsed(const QElapsedTimer& timer, qint64 ms)
    {
        return QTest::qWaitFor([&] { return timer.elapsed() >= ms; }, int(ms) + 5000);
    }

    static QStringList tagsSince(const SimulatedDevice* device, int from)
    {
        QStringList tags;
        const QList<SimulatedDevice::Request>& all = device->requests();
        for (int i = from; i < all.size(); ++i)
            tags << QString::fromLatin1(all.at(i).tag);
        return tags;
    }

    static bool recordSwitchedOff(const SimulatedDevice::Request& r)
    {
        // "<SetFeature>": the feature's index, then on (1) or off (0).
        return r.tag == "<SetFeature>" && r.payload.size() >= 2 && quint8(r.payload.at(0)) == INDEX_FEATURE_RECORD
               && r.payload.at(r.payload.size() - 1) == 0;
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY(start(kLeft, {kRight}));
        // Half an hour: the run's marks lie wherever a loaded machine puts them.
        contacts = runnersContacts(1800000);
        recordContacts(*recorders.at(0), contacts.left);
        recordContacts(*recorders.at(1), contacts.right);
    }

    void cleanup()
    {
        if (!rig || !rig->window())
            return;
        if (!leaveScreens())
            return;
        for (int i = 0; i < 2; ++i) {
            if (!rig->isDevicePluggedIn(i))
                QVERIFY(rig->plugInDevice(i));
        }
        for (quint64 serial : {kLeft, kRight}) {
            registry()->tryConnectToDevice(serial);
            QTRY_VERIFY_WITH_TIMEOUT(online(serial), 20000);
        }
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase() { finish(); }

    // Initialize drops both links once the sensors record. After the end,
    // "Stop" connects the kit again before it switches recording off, and
    // "Finalize" uploads; the run is then processed without a further click
    // and its ground contacts are plotted between the first and the last
    // split, with the splits beside the plot.
    void stopAndFinalizeReconnectUploadProcessAndPlot()
    {
        const QString athlete = kits()->createKitQML("Ida", kolmHex(kLeft), kolmHex(kRight));
        QVERIFY(openNewRun());
        QQuickItem* first = runItem("tileInitialize");
        QTRY_COMPARE_WITH_TIMEOUT(first->property("hoverText").toString(), QString("Initialize"), 15000);
        QTRY_VERIFY(first->property("active").toBool());
        // The sensors' own contacts are enough; no raw data.
        QVERIFY(rig->click(runItem("recordRawData")));
        QTRY_VERIFY(!runItem("recordRawData")->property("checked").toBool());
        // The set-up's requests and answers take seconds each on a loaded
        // machine: the screen's own wait must not give up before they are done.
        runScreen()->setProperty("startTimeout", 240000);
        QVERIFY(rig->click(first));
        QTRY_VERIFY_WITH_TIMEOUT(rig->logLines().join('\n').contains("Kit is running!! disconnecting..."), 120000);
        auto* m = runScreen()->property("activeMeasurement").value<Measurement*>();
        QVERIFY(m);
        const QString kitId = runScreen()->property("kitID").toString();
        QVERIFY(!kitId.isEmpty());
        Q_UNUSED(athlete)
        QTRY_VERIFY_WITH_TIMEOUT(!online(kLeft) && !online(kRight), 20000);
        QVERIFY(foot(0)->recordsAt(foot(0)->clockMs()) && foot(1)->recordsAt(foot(1)->clockMs()));
        // The runner leaves with the sensors: out of reach, no link, until
        // the screen connects them again.
        QVERIFY(rig->unplugDevice(0) && rig->unplugDevice(1));
        QTRY_VERIFY_WITH_TIMEOUT(!online(kLeft) && !online(kRight), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 15000);
        // Longer than 20 s, so that a loaded machine does not give up connecting.
        runScreen()->setProperty("connectTimeout", 300);

        // Start, two splits and the end, 1.2 s apart.
        QElapsedTimer run;
        QQuickItem* second = runItem("tileStartRun");
        QTRY_VERIFY(second->property("active").toBool());
        QVERIFY(rig->click(second));
        run.start();
        QTRY_COMPARE(runScreen()->property("splitsModel").toList().size(), 1);
        for (int split = 1; split <= 2; ++split) {
            QVERIFY(waitUntilElapsed(run, 1200 * split));
            QVERIFY(rig->click(second));
            QTRY_COMPARE(runScreen()->property("splitsModel").toList().size(), split + 1);
        }
        QVERIFY(waitUntilElapsed(run, 3600));
        QVERIFY(rig->click(runItem("tileEndRun")));
        QTRY_COMPARE(runScreen()->property("splitsModel").toList().size(), 4);

        // The sensors recorded all the while, on their own clocks.
        const qint64 recordedMs = m->getStartTime().msecsTo(QDateTime::currentDateTime()) + 2000;
        recorders.at(0)->advance(recordedMs);
        recorders.at(1)->advance(recordedMs);

        // "Stop" with both sensors away: the screen connects and waits.
        QObject* connecting = runScreen()->findChild<QObject*>("connectTimer");
        QVERIFY(connecting);
        QQuickItem* stop = runItem("tileStop");
        QTRY_VERIFY(stop->property("active").toBool());
        rig->screenshot("before_stop");
        QVERIFY(rig->click(stop));
        QTRY_VERIFY(connecting->property("running").toBool());
        QVERIFY(foot(0)->recordsAt(foot(0)->clockMs()) && foot(1)->recordsAt(foot(1)->clockMs()));
        const int leftFrom = foot(0)->requests().size();
        const int rightFrom = foot(1)->requests().size();
        QVERIFY(rig->plugInDevice(0) && rig->plugInDevice(1));
        QTRY_VERIFY_WITH_TIMEOUT(!foot(0)->recordsAt(foot(0)->clockMs()) && !foot(1)->recordsAt(foot(1)->clockMs()),
                                 60000);
        QVERIFY(!connecting->property("running").toBool());
        // Connected first: each sensor was identified on its new link
        // before recording was switched off.
        for (const auto& [device, from] : {std::pair{foot(0), leftFrom}, std::pair{foot(1), rightFrom}}) {
            const QStringList tags = tagsSince(device, from);
            const QList<SimulatedDevice::Request>& all = device->requests();
            int off = -1;
            for (int i = from; i < all.size() && off < 0; ++i)
                if (recordSwitchedOff(all.at(i)))
                    off = i - from;
            QVERIFY2(off >= 0, qPrintable(tags.join(' ')));
            QVERIFY2(tags.mid(0, off).contains("<GetSerial>"), qPrintable(tags.join(' ')));
        }
        QTRY_COMPARE_WITH_TIMEOUT(stop->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY), 20000);
        QVERIFY(m->getStopTime() > m->getStartTime());

        // "Finalize" with the left sensor away: the upload waits for it.
        QVERIFY(rig->unplugDevice(0));
        QTRY_VERIFY_WITH_TIMEOUT(!online(kLeft), 20000);
        QQuickItem* finalize = runItem("tileFinalize");
        QTRY_VERIFY(finalize->property("active").toBool());
        QVERIFY(rig->click(finalize));
        QTRY_VERIFY(connecting->property("running").toBool());
        QVERIFY(!m->isDeviceUploaded(kLeft) && !m->isDeviceUploaded(kRight));
        QVERIFY(rig->plugInDevice(0));
        QTRY_VERIFY_WITH_TIMEOUT(runScreen()->property("isMeasurementFinished").toBool(), 60000);
        QVERIFY(m->isDeviceUploaded(kLeft) && m->isDeviceUploaded(kRight));

        // Uploaded: every contact the sensors recorded is stored.
        const auto recorded = [&](const QMap<quint32, qint64>& all) {
            QMap<quint32, double> out;
            for (auto it = all.cbegin(); it != all.cend(); ++it)
                if (it.key() < quint32(recordedMs))
                    out.insert(it.key(), double(it.value()));
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(runScreen()->property("processed").toBool(), 60000);
        QCOMPARE(scalars(m->getDeviceTrack(kLeft, Track::DSP_GROUND_CONTACT_TIME)), recorded(contacts.left));
        QCOMPARE(scalars(m->getDeviceTrack(kRight, Track::DSP_GROUND_CONTACT_TIME)), recorded(contacts.right));

        // Processed: the contacts of the run, from its start to its end.
        const QVariantList splits = runScreen()->property("splitsModel").toList();
        const quint32 runFrom = splits.first().toMap().value("sample").toUInt();
        const quint32 runTo = splits.last().toMap().value("sample").toUInt();
        const auto inRun = [&](const QMap<quint32, qint64>& all) {
            QMap<quint32, double> out;
            for (auto it = all.cbegin(); it != all.cend(); ++it)
                if (it.key() >= runFrom && it.key() <= runTo)
                    out.insert(it.key(), double(it.value()));
            return out;
        };
        const quint64 kit = kitId.toULongLong(nullptr, 16);
        const QMap<quint32, double> leftInRun = inRun(contacts.left);
        QVERIFY(leftInRun.size() >= 4);
        QCOMPARE(scalars(m->getDeviceTrack(kit, Track::DSP_GROUND_CONTACT_TIME_LEFT)), leftInRun);
        QCOMPARE(scalars(m->getDeviceTrack(kit, Track::DSP_GROUND_CONTACT_TIME_RIGHT)), inRun(contacts.right));
        Track* averages = m->getDeviceTrack(kit, Track::DSP_SPLIT_BASED_AVERAGES);
        QVERIFY(averages);
        // The whole run, then Start - 1, 1 - 2 and 2 - End.
        QCOMPARE(averages->getNumberOfSamples(), quint64(4));

        // The plot: both feet's contacts as points, the splits beside it.
        QObject* plot = runScreen()->property("plot").value<QObject*>();
        QVERIFY(plot);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 15000);
        QCOMPARE(plot->property("minSampleNumber").toUInt(), runFrom);
        QCOMPARE(plot->property("maxSampleNumber").toUInt(), runTo);
        auto* column = plot->property("content").value<QQuickItem*>();
        QVERIFY(column);
        QTRY_COMPARE(column->childItems().size(), 1);
        QQuickItem* bars = column->childItems().first();
        QCOMPARE(bars->property("title").toString(), QString("Ground Contact Time"));
        const QVariantList series = bars->property("createdSeries").toList();
        QTRY_VERIFY_WITH_TIMEOUT(series.at(0).value<QObject*>()->property("count").toInt() > 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(series.at(2).value<QObject*>()->property("count").toInt() > 0, 15000);
        QObject* section = plot->property("sidebarAnnotationsSection").value<QObject*>();
        QCOMPARE(section->property("title").toString(), QString("Splits"));
        QVERIFY(section->property("visible").toBool());
        QTRY_VERIFY(rig->findItem("plotSplit_3"));
        auto* report = plot->property("customButton").value<QQuickItem*>();
        QVERIFY(report && report->isVisible());
        QCOMPARE(report->property("text").toString(), QString("Report"));
        QVERIFY(!runItem("runTiles")->isVisible());
        rig->screenshot("ground_contact_plot");

        QVERIFY(rig->click(report));
        QTRY_VERIFY(rig->findItemByText("KOLM Stride Analysis - Report"));
        QTRY_VERIFY(rig->findItemByText("Split 1 - Split 2"));
        rig->screenshot("report_of_run");
    }

    // A finished run of an earlier version: no run times, its marks named
    // otherwise. Opened, it takes the measurement's start and stop as run
    // times and shows Start, 1, 2, End.
    void finishedRunOfEarlierVersionGetsTodaysSplits()
    {
        const quint64 id = 0xe11;
        Measurement* m = controller()->addMeasurementOnHost(id);
        m->setLabel("Jon");
        m->setMeasurementType(3);
        m->setSamplingRate(1000);
        const QDateTime start(QDate(2023, 3, 4), QTime(9, 0, 0));
        m->setStartTime(start);
        m->setStopTime(start.addSecs(30));
        KolmKit athlete(0x4a11ULL);
        athlete.setKitAttribute(KolmKit::ATTR_KIT_NAME, QStringLiteral("Jon"));
        athlete.setKitAttribute(KolmKit::ATTR_LEFT_SERIAL, kolmHex(kLeft));
        athlete.setKitAttribute(KolmKit::ATTR_RIGHT_SERIAL, kolmHex(kRight));
        athlete.setKitAttribute(KolmKit::ATTR_KIT_STATE, int(KolmKit::STATE_UPLOADED));
        Kit* copy = m->copyKitToMeasurement(&athlete);
        QVERIFY(copy);
        const QString kitId = kolmHex(copy->getID());
        // clang-format off
        const QList<QPair<quint32, QVariantMap>> marks{
            {1000,  {{"text", "Go"},      {"time", ""}}},
            {8000,  {{"text", "Split 1"}, {"time", "00:07.00"}}},
            {15500, {{"text", "lap"},     {"time", "00:14.50"}}},
            {21000, {{"text", "Split 3"}, {"time", "00:20.00"}}},
            {29000, {{"text", "Ziel"},    {"time", ""}}},
        };
        // clang-format on
        for (const auto& mark : marks)
            m->insertUserAnnotation(copy->getID(), Track::USER_TAG_ONE, mark.first, mark.second);
        // Collected then: both sensors' contacts are stored.
        const Contacts earlier = runnersContacts(30000);
        storeUploadedContacts(m, kLeft, earlier.left);
        storeUploadedContacts(m, kRight, earlier.right);
        QVERIFY(m->saveAllTrackLists());
        m->saveToDisk();

        QVERIFY(showTab(0));
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = rig->findItem("runRow_" + kolmHex(id))) != nullptr);
        QVERIFY(rig->click(row));
        QTRY_VERIFY_WITH_TIMEOUT(runScreen() != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(runScreen()->property("splitsModel").toList().size(), 5, 15000);
        QStringList texts, times;
        QList<quint32> samples;
        for (const QVariant& s : runScreen()->property("splitsModel").toList()) {
            texts << s.toMap().value("text").toString();
            times << s.toMap().value("time").toString();
            samples << s.toMap().value("sample").toUInt();
        }
        QCOMPARE(texts, (QStringList{"Start", "1", "lap", "3", "End"}));
        QCOMPARE(times, (QStringList{"00:00.00", "00:07.00", "00:14.50", "00:20.00", "00:30.00"}));
        QCOMPARE(samples, (QList<quint32>{1000, 8000, 15500, 21000, 29000}));
        const QString runStart = QString::number(Measurement::ATTR_KOLM_RUN_START_TIME);
        const QString runStop = QString::number(Measurement::ATTR_KOLM_RUN_STOP_TIME);
        QCOMPARE(m->getAttribute(runStart, QVariant()).toDateTime(), start);
        QCOMPARE(m->getAttribute(runStop, QVariant()).toDateTime(), start.addSecs(30));
        // Stored so: read back after the screen has gone.
        QCOMPARE(m->getAnnotationsQml(kitId, Track::USER_TAG_ONE).first().toMap().value("text").toString(),
                 QString("Start"));
        QCOMPARE(runItem("stopwatch")->property("text").toString(), QString("00:30.00"));
        // Collected before: processed again on opening, then plotted.
        QTRY_VERIFY_WITH_TIMEOUT(runScreen()->property("processed").toBool(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 15000);
        QTRY_VERIFY(rig->findItem("plotSplit_4"));
        // Every split line whole inside the side panel.
        for (int i = 0; i <= 4; ++i) {
            QQuickItem* line = rig->findItem(QStringLiteral("plotSplit_%1").arg(i));
            QQuickItem* list = line->parentItem()->parentItem();
            QCOMPARE(line->width(), list->width());
            for (QQuickItem* text : line->findChildren<QQuickItem*>())
                if (text->property("truncated").isValid())
                    QVERIFY2(!text->property("truncated").toBool(), qPrintable(text->property("text").toString()));
        }
        // The next run's button leaves the splits and the plot readable.
        QQuickItem* next = rig->findItem("newRunOfAthlete");
        QVERIFY(next->isVisible());
        const QRectF nextArea = next->mapRectToScene(QRectF(0, 0, next->width(), next->height()));
        QQuickItem* splits = rig->findItem("plotSplit_4")->parentItem()->parentItem();
        QVERIFY(!nextArea.intersects(splits->mapRectToScene(QRectF(0, 0, splits->width(), splits->height()))));
        QVERIFY(nextArea.bottom() <= runItem("runPlotHolder")->mapRectToScene(QRectF(0, 0, 1, 1)).top());
        rig->screenshot("earlier_run");
    }

    // A foot that comes online on the run screen lights in its side's colour
    // and identifies itself.
    void footComingOnlineShowsItsColourAndIdentifies()
    {
        kits()->createKitQML("Kai", kolmHex(kLeft), kolmHex(kRight));
        QVERIFY(openNewRun());
        QTRY_COMPARE_WITH_TIMEOUT(runItem("tileInitialize")->property("hoverText").toString(), QString("Initialize"),
                                  15000);
        for (int side = 0; side < 2; ++side) {
            const quint64 serial = side == 0 ? kLeft : kRight;
            const quint32 colour = side == 0 ? 0x00FF22 : 0xFF00FF;
            // Out of reach first: nothing can reach the sensor until it is
            // back, so what it shows then comes from its coming online.
            QVERIFY(rig->unplugDevice(side));
            QTRY_VERIFY_WITH_TIMEOUT(!online(serial), 20000);
            foot(side)->colour = 0;
            foot(side)->features &= ~(quint64(1) << INDEX_FEATURE_LED_IDENTIFY);
            QVERIFY(rig->plugInDevice(side));
            QTRY_VERIFY_WITH_TIMEOUT(online(serial), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(foot(side)->colour, colour, 15000);
            QTRY_VERIFY_WITH_TIMEOUT((foot(side)->features >> INDEX_FEATURE_LED_IDENTIFY) & 1, 15000);
        }
    }
};

QUELTO_TEST_CLASS(KolmRunCollectionTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmRunCollection.moc"
