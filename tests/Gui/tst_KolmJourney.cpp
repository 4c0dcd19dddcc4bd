// A new KOLM user's whole way through the program, on the real application
// with two simulated foot sensors on pseudo-terminals whose clocks run with
// the wall clock, driven only by clicks and keys on what is shown: "Connect"
// before any athlete says why, an athlete made with both sensors, a run
// initialized, started, split and ended, the recording stopped and collected
// by the tiles, processed, its report opened from the plot and saved as an
// image, the run exported and deleted from the runs list. Each step is
// checked where the user would see it (texts drawn) and where it lands
// (files).
#include "support/TryTimeouts.h"
#include "Gui/DialogDriver.h"
#include "KolmScreens.h"
#include "QueltoHelper.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kLeft = 0x0f00713aULL;
constexpr quint64 kRight = 0x0f00713bULL;
const QString kAthlete = QStringLiteral("Lena");
// The run's marks lie this far apart at least, so that each stretch
// between two of them holds steps of both feet.
constexpr qint64 kSplitMs = 1200;

// The stopwatch's "mm:ss.cc" in ms, -1 when it reads otherwise.
qint64 stopwatchMs(const QString& text)
{
    const QRegularExpressionMatch m = QRegularExpression("^(\\d+):(\\d\\d)\\.(\\d\\d)$").match(text);
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toLongLong() * 60000 + m.captured(2).toLongLong() * 1000 + m.captured(3).toLongLong() * 10;
}

// Texts drawn below an item, in the order of its items.
void collectTexts(QQuickItem* root, QStringList* texts)
{
    if (root == nullptr || !root->isVisible())
        return;
    if (root->inherits("QQuickText"))
        *texts << root->property("text").toString();
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        collectTexts(child, texts);
}

} // namespace

class KolmJourneyTest : public QObject, public KolmScreens
{
    Q_OBJECT

    KolmContacts contacts;
    // The sensors' clocks follow the wall clock.
    QTimer deviceClock;
    QElapsedTimer wall;
    qint64 advanced = 0;

    QQuickItem* shownItem(const QString& name) const
    {
        for (QQuickItem* found : itemsNamed(rig->window()->contentItem(), name))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    // A dialog by name: the window's own, or one a page made and holds.
    QObject* object(const QString& name) const
    {
        if (QObject* found = findObject(*rig, name))
            return found;
        return heldBelow(rig->window()->contentItem(), name);
    }
    static QObject* heldBelow(QQuickItem* root, const QString& name)
    {
        if (root == nullptr)
            return nullptr;
        if (QObject* held = root->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
            return held;
        const QList<QQuickItem*> children = root->childItems();
        for (QQuickItem* child : children)
            if (QObject* found = heldBelow(child, name))
                return found;
        return nullptr;
    }
    bool opened(const QString& popup) const
    {
        QObject* dialog = object(popup);
        return dialog != nullptr && dialog->property("opened").toBool();
    }
    QQuickItem* inPopup(const QString& popup, const QString& name) const { return popupItem(object(popup), name); }
    QQuickItem* button(const QString& popup, const char* which) const
    {
        QObject* dialog = object(popup);
        return dialog != nullptr ? dialog->property(which).value<QQuickItem*>() : nullptr;
    }
    bool tileComplete(const QString& name) const
    {
        QQuickItem* tile = runItem(name);
        return tile != nullptr && tile->property("stateStatus").toInt() == int(Measurement::STATUS_COMPLETELY);
    }
    QString where() const { return "shown: " + rig->shownTexts().join(" | "); }

    // A foot of the athlete configuration: "Select", the sensor's row, "Ok".
    bool assign(const QString& side, quint64 serial)
    {
        QQuickItem* select = inPopup("athleteConfiguration", side + "SensorButton");
        if (select == nullptr || !rig->click(select))
            return false;
        QQuickItem* row = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    return opened("sensorSelection")
                           && (row = inPopup("sensorSelection", "sensorRow_" + kolmHex(serial)));
                },
                60000)
            || !rig->click(row) || !rig->click(button("sensorSelection", "positiveButton")))
            return false;
        return QTest::qWaitFor(
            [&] {
                QQuickItem* name = inPopup("athleteConfiguration", side + "SensorName");
                return opened("athleteConfiguration") && name != nullptr
                       && name->property("text").toString() == kolmHex(serial);
            },
            60000);
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY(start(kLeft, {kRight}));
        // Half an hour of steps: the run lies wherever a loaded machine puts it.
        contacts = runnersContacts(1800000);
        recordContacts(*recorders.at(0), contacts.left);
        recordContacts(*recorders.at(1), contacts.right);
        wall.start();
        connect(&deviceClock, &QTimer::timeout, this, [this] {
            const qint64 now = wall.elapsed();
            for (auto& recorder : recorders)
                recorder->advance(now - advanced);
            advanced = now;
        });
        deviceClock.start(100);
    }

    void cleanupTestCase()
    {
        deviceClock.stop();
        // The athlete list owns no kit object: the athletes made are deleted
        // once the application has gone.
        QList<QPointer<Kit>> athletes;
        if (rig && rig->application())
            for (int row = 0; row < kits()->rowCount(); ++row)
                athletes << kits()->getKitByIndex(row);
        finish();
        for (const QPointer<Kit>& kit : qAsConst(athletes))
            delete kit.data();
    }

    void athleteRunCollectReportExportDelete()
    {
        // "Connect" before there is any athlete says what to do first.
        QVERIFY(openNewRun());
        QQuickItem* first = runItem("tileInitialize");
        QVERIFY(first);
        QCOMPARE(first->property("hoverText").toString(), QStringLiteral("Connect"));
        QVERIFY(rig->click(first));
        QTRY_VERIFY(rig->shownTexts().contains(QStringLiteral("No athlete chosen")));
        QVERIFY(rig->shownTexts().contains(QStringLiteral(
            "There is no athlete yet. Create one on the \"Athletes\" page with the foot sensors he wears, then "
            "choose him here.")));
        QObject* explanation = nullptr;
        for (QObject* popup : openPopups(rig->window()->contentItem()))
            explanation = popup;
        QVERIFY(explanation);
        QVERIFY(rig->click(explanation->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
        QVERIFY(rig->click(shownItem("actionBarBack")));
        QTRY_VERIFY(runScreen() == nullptr);

        // The athlete with both sensors.
        QVERIFY(showTab(1));
        QTRY_VERIFY(shownItem("newAthleteButton"));
        QVERIFY(rig->click(shownItem("newAthleteButton")));
        QTRY_VERIFY(opened("athleteConfiguration"));
        QVERIFY(rig->type(inPopup("athleteConfiguration", "athleteNameField"), kAthlete));
        QVERIFY2(assign("left", kLeft), qPrintable(where()));
        QVERIFY2(assign("right", kRight), qPrintable(where()));
        rig->screenshot("athlete");
        QVERIFY(rig->click(button("athleteConfiguration", "positiveButton")));
        QTRY_VERIFY(openPopups(rig->window()->contentItem()).isEmpty());
        QTRY_VERIFY(rig->shownTexts().contains(kAthlete));

        // The run: the athlete is chosen, "Initialize" starts both sensors.
        // The sensors' own ground contacts are all the report needs.
        QVERIFY(openNewRun());
        QTRY_VERIFY(rig->shownTexts().contains(kAthlete));
        first = runItem("tileInitialize");
        QTRY_COMPARE_WITH_TIMEOUT(first->property("hoverText").toString(), QStringLiteral("Initialize"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(first->property("active").toBool(), 60000);
        QVERIFY(rig->click(runItem("recordRawData")));
        QTRY_VERIFY(!runItem("recordRawData")->property("checked").toBool());
        QVERIFY(rig->click(first));
        QTRY_VERIFY(rig->findItemByText("Measurement " + kAthlete + " Run 1 started"));
        QTRY_VERIFY2_WITH_TIMEOUT(tileComplete("tileInitialize"), qPrintable(where()), 60000);
        QVERIFY(recorders[0]->isRecording() && recorders[1]->isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 60000);

        // Start, two splits and the end, each by the stopwatch a while after
        // the one before.
        QQuickItem* second = runItem("tileStartRun");
        QTRY_VERIFY(second->property("active").toBool());
        QVERIFY(rig->click(second));
        QTRY_COMPARE(second->property("hoverText").toString(), QStringLiteral("Add Split"));
        QQuickItem* stopwatch = runItem("stopwatch");
        const auto runFor = [stopwatch](qint64 ms) {
            return QTest::qWaitFor([&] { return stopwatchMs(stopwatch->property("text").toString()) >= ms; },
                                   QUELTO_TRY_SCALE * int(ms + 30000));
        };
        for (int split = 1; split <= 2; ++split) {
            QVERIFY(runFor(kSplitMs * split));
            QVERIFY(rig->click(second));
            QTRY_VERIFY(shownItem(QStringLiteral("splitLine_%1").arg(split)));
        }
        QVERIFY(runFor(kSplitMs * 3));
        QVERIFY(rig->click(runItem("tileEndRun")));
        QTRY_COMPARE(runItem("stopwatchMode")->property("text").toString(), QStringLiteral("(Pause)"));
        QTRY_VERIFY(shownItem(QStringLiteral("splitLine_3")));
        QVERIFY2(shownItem("splitLine_3")->property("text").toString().startsWith("End"),
                 qPrintable(shownItem("splitLine_3")->property("text").toString()));
        rig->screenshot("run_ended");

        // Stop and collect: the tiles reconnect the sensors first.
        QVERIFY(rig->click(runItem("tileStop")));
        QTRY_VERIFY2_WITH_TIMEOUT(tileComplete("tileStop"), qPrintable(where()), 60000);
        QVERIFY(!recorders[0]->isRecording() && !recorders[1]->isRecording());
        QVERIFY(rig->click(runItem("tileFinalize")));
        // Collected, the run is processed and its plot shown with "Report".
        QQuickItem* report = nullptr;
        QTRY_VERIFY2_WITH_TIMEOUT((report = rig->findItemByText("Report")) != nullptr && report->isVisible(),
                                  qPrintable(where()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 60000);
        rig->screenshot("processed");

        // The report: the run's splits and the feet's contact times of the
        // whole run, between the shortest and the longest the sensors
        // measured; "Export" saves its image.
        QVERIFY(rig->click(report));
        QTRY_VERIFY(opened("dialogReport"));
        QTRY_VERIFY(rig->shownTexts().contains("KOLM Stride Analysis - Report"));
        for (const char* text : {"Results", "Split 1", "Finish"})
            QVERIFY2(rig->shownTexts().contains(text), qPrintable(QString(text) + "; " + where()));
        const auto contactTimes = [this] {
            QStringList texts;
            collectTexts(inPopup("dialogReport", "gctTable"), &texts);
            return texts;
        };
        QStringList table;
        int whole = -1;
        QTRY_VERIFY((whole = (table = contactTimes()).indexOf("Start - Finish")) >= 0 && table.size() >= whole + 4);
        const double left = table.at(whole + 2).toDouble();
        const double right = table.at(whole + 3).toDouble();
        QVERIFY2(left >= 170 && left <= 192 && right >= 180 && right <= 198, qPrintable(table.join(" | ")));
        const QDir working = QDir::current();
        const QStringList imagesBefore = working.entryList({"Report_KOLM_*.png"}, QDir::Files);
        QVERIFY(rig->click(inPopup("dialogReport", "reportExport")));
        QStringList images;
        QTRY_VERIFY_WITH_TIMEOUT(
            (images = working.entryList({"Report_KOLM_*.png"}, QDir::Files)).size() == imagesBefore.size() + 1, 60000);
        for (const QString& name : qAsConst(images)) {
            if (imagesBefore.contains(name))
                continue;
            QVERIFY2(name.startsWith("Report_KOLM_" + kAthlete + "_"), qPrintable(name));
            QVERIFY(ScreenRig::hasSeveralColours(QImage(working.filePath(name))));
            QFile::remove(working.filePath(name));
        }
        QVERIFY(rig->click(inPopup("dialogReport", "reportClose")));
        QTRY_VERIFY(!opened("dialogReport"));

        // Export: the run's action writes its files, the contacts among them.
        auto* m = runScreen()->property("activeMeasurement").value<Measurement*>();
        QVERIFY(m);
        const QString id = m->getMeasurementIDString();
        const QString exports = QueltoHelper::getInstance()->getExportPath();
        QDir(exports).removeRecursively();
        QVERIFY(rig->click(barAction(*rig, QStringLiteral("Export"))));
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = object(QStringLiteral("dialogExport"))) != nullptr
                    && dialog->property("opened").toBool());
        // All tracks of a device in one file.
        QQuickItem* single = popupItem(dialog, QStringLiteral("exportSingleFile"));
        QVERIFY(single);
        if (!single->property("checked").toBool())
            QVERIFY(rig->click(single));
        QTRY_VERIFY(single->property("checked").toBool());
        rig->screenshot("export");
        QSignalSpy done(m, &Measurement::allExportsDone);
        QVERIFY(rig->click(dialog->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!progressDialog()->property("visible").toBool(), 30000);
        // A folder for the run, a file for the athlete's kit with its name.
        QStringList files;
        for (QDirIterator it(exports, {"*.csv"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            files << it.next();
        QVERIFY2(!files.isEmpty(), qPrintable(exports));
        bool named = false;
        for (const QString& name : qAsConst(files)) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            named = named || QString::fromUtf8(file.readAll()).contains(QRegularExpression("Athlete:\\W+" + kAthlete));
        }
        QVERIFY2(named, qPrintable(files.join(' ')));

        // Delete from the runs list, asked with the athlete's name.
        const QString folder = QueltoHelper::getInstance()->getDataPath() + id;
        QVERIFY(QFileInfo::exists(folder));
        QVERIFY(rig->click(shownItem("actionBarBack")));
        QTRY_VERIFY_WITH_TIMEOUT(runScreen() == nullptr && !progressDialog()->property("visible").toBool(), 60000);
        QQuickItem* remove = nullptr;
        QTRY_VERIFY((remove = shownItem("deleteRun_" + id)) != nullptr);
        QVERIFY(rig->click(remove));
        QTRY_VERIFY(opened("deleteRunDialog"));
        QCOMPARE(inPopup("deleteRunDialog", "deleteRunLabel")->property("text").toString(), kAthlete);
        QVERIFY(rig->click(button("deleteRunDialog", "positiveButton")));
        QTRY_VERIFY(shownItem("runRow_" + id) == nullptr);
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(KolmJourneyTest)

} // namespace QUELTO_TEST_FILE

#include "tst_KolmJourney.moc"
