// A new MERLA user's whole way through the program, on the real application
// with a kit's two simulated devices on pseudo-terminals whose clocks run
// with the wall clock, driven only by clicks and keys on what is shown: a
// kit made on the kits page from the two devices, a measurement named and
// saved with it, the person's details entered, the kit initialized, the
// recording stopped, uploaded and processed by the measurement's tiles, the
// results opened by the kit's eye (dashboard and detailed data), exported by
// the export tile and the measurement deleted from the list. Each step is
// checked where the user would see it (texts and pixels drawn) and where it
// lands (files).
#include "support/TryTimeouts.h"
#include "Gui/DialogDriver.h"
#include "MerlaScreens.h"
#include "QueltoHelper.h"
#include "support/OrvelPlotPage.h"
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
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QString kKit = QStringLiteral("Kit Alpha");
const QString kName = QStringLiteral("Journey");
// Long enough for the processing's epochs and a minute class to be drawn.
constexpr qint64 kRecordMs = 12000;
constexpr qint64 kStepsPer2s = 4;
// Two steps a second for a person of the default 170 cm.
constexpr double kWalkingSpeed = (1.675 * 2 - 1.464) * 0.925;

bool shown(const QQuickItem* item)
{
    return item != nullptr && item->isVisible() && item->opacity() > 0;
}

QQuickWindow* resultWindow()
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(w);
            quick != nullptr && quick->objectName() == "plotterWindow" && quick->isVisible())
            return quick;
    return nullptr;
}

// Texts drawn by visible items below the root.
void collectTexts(QQuickItem* root, QStringList* texts)
{
    if (!shown(root))
        return;
    const QString text = root->property("text").toString();
    if (!text.isEmpty())
        *texts << text;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        collectTexts(child, texts);
}

} // namespace

class MerlaJourneyTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    std::unique_ptr<DeviceRecorder> recorders[2];
    // The devices' clocks follow the wall clock while they record.
    QTimer deviceClock;
    QElapsedTimer wall;
    qint64 advanced = 0;

    QQuickItem* item(const QString& name) const
    {
        for (QQuickItem* found : itemsNamed(rig->window()->contentItem(), name))
            if (found->isVisible())
                return found;
        return nullptr;
    }
    QObject* object(const QString& name) const { return merlaObject(rig->window()->contentItem(), name); }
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
    QQuickItem* details() const { return rig->findItem("merlaMeasurementDetails"); }
    QObject* progress() const { return rig->window()->findChild<QObject*>("dialogIO"); }
    QQuickItem* kitRow() const { return details() ? merlaChild(details(), "kitRow_" + kKit) : nullptr; }
    QString kitState() const
    {
        QQuickItem* text = kitRow() ? merlaChild(kitRow(), "kitStateText") : nullptr;
        return text ? text->property("text").toString() : QString();
    }
    QString where() const { return "kit " + kitState() + "; shown: " + rig->shownTexts().join(" | "); }

    bool clickTab(const QString& title)
    {
        QQuickItem* tab = nullptr;
        if (!QTest::qWaitFor([&] { return (tab = item("tab_" + title)) != nullptr; }, 60000) || !rig->click(tab))
            return false;
        return QTest::qWaitFor([tab] { return tab->property("checked").toBool(); }, 60000);
    }

    // A role of the kit configuration: "Select", the device's row in the
    // selection, its "Ok"; the configuration comes back with the device.
    bool assign(const QString& role, quint64 serial)
    {
        QQuickItem* select = merlaChild(inPopup("kitConfiguration", "roleRow_" + role), "roleButton");
        if (select == nullptr || select->property("text").toString() != "Select" || !rig->click(select))
            return false;
        if (!QTest::qWaitFor([this] { return opened("deviceSelection"); }, 60000))
            return false;
        QQuickItem* row = nullptr;
        if (!QTest::qWaitFor([&] { return (row = inPopup("deviceSelection", "unassignedDevice_" + hexText(serial))); },
                             60000)
            || !rig->click(row))
            return false;
        if (!rig->click(button("deviceSelection", "positiveButton")))
            return false;
        return QTest::qWaitFor(
            [&] {
                QQuickItem* name = merlaChild(inPopup("kitConfiguration", "roleRow_" + role), "roleName");
                return opened("kitConfiguration") && name && name->property("text").toString() == hexText(serial);
            },
            60000);
    }

    // The start day picked in the calendar (its month shown first); the
    // screen keeps the planned time of day.
    bool pickStartDay(const QDate& day)
    {
        QQuickItem* edit = merlaChild(item("startDateField"), "editButton");
        if (edit == nullptr || !rig->click(edit)
            || !QTest::qWaitFor([this] { return opened("datePickerDialog"); }, 60000))
            return false;
        if (day.month() != QDate::currentDate().month()
            && !rig->click(inPopup("datePickerDialog", "previousMonth")))
            return false;
        QQuickItem* cell = nullptr;
        const QString text = QString::number(day.day());
        const auto find = [&] {
            auto* content = object("datePickerDialog")->property("contentItem").value<QQuickItem*>();
            if (content == nullptr)
                return false;
            QList<QQuickItem*> items{content->parentItem()};
            for (int i = 0; i < items.size(); ++i) {
                QQuickItem* candidate = items.at(i);
                if (candidate->isVisible() && candidate->inherits("QQuickText")
                    && candidate->property("text").toString() == text)
                    cell = candidate;
                items += candidate->childItems();
            }
            return cell != nullptr;
        };
        if (!QTest::qWaitFor(find, 30000) || !rig->click(cell))
            return false;
        return rig->click(button("datePickerDialog", "positiveButton"))
               && QTest::qWaitFor([this] { return !object("datePickerDialog")->property("visible").toBool(); }, 30000);
    }

    void runDeviceClocks()
    {
        wall.start();
        advanced = 0;
        connect(&deviceClock, &QTimer::timeout, this, [this] {
            const qint64 now = wall.elapsed();
            for (auto& recorder : recorders)
                recorder->advance(now - advanced);
            advanced = now;
        });
        deviceClock.start(100);
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startMerlaScreens(&why, {kMerlaHip, kMerlaBackpack},
                                {{"ShowAllDeviceTypes", true}, {"Interfaces/DeviceStateRefreshInterval", 200}});
        QVERIFY2(rig, qPrintable(why));
        for (int i = 0; i < 2; ++i) {
            recorders[i] = std::make_unique<DeviceRecorder>(*rig->device(i));
            // As a sensor writes them: its counts and steps once per 2-s
            // epoch, a walk of two steps a second.
            QMap<quint32, qint64> steps;
            QMap<quint32, qint64> counts;
            for (quint32 n = 0; n <= 600 * 64; n += 128) {
                steps.insert(n, kStepsPer2s);
                counts.insert(n, 300);
            }
            recorders[i]->chosenSamples.insert(Track::DSP_MERLA_STEPS_TARGET, steps);
            recorders[i]->chosenSamples.insert(Track::DSP_MERLA_COUNTS_X_TARGET, counts);
        }
        // The user plugs the kit's two sensors in.
        QVERIFY(rig->plugInDevice(0));
        QVERIFY(rig->plugInDevice(1));
    }

    void cleanupTestCase()
    {
        deviceClock.stop();
        if (QQuickWindow* window = resultWindow())
            window->close();
        // The kit list owns no kit object: the kits made are deleted once
        // the application has gone.
        QList<QPointer<Kit>> kits;
        if (rig && rig->application()) {
            auto* model = qobject_cast<MerlaKitModel*>(
                rig->engine()->rootContext()->contextProperty("kitModel").value<QObject*>());
            for (int row = 0; model != nullptr && row < model->rowCount(); ++row)
                kits << model->getKitByIndex(row);
        }
        rig.reset();
        for (const QPointer<Kit>& kit : qAsConst(kits))
            delete kit.data();
        for (auto& recorder : recorders)
            recorder.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    void kitMeasurementRecordProcessPlotExportDelete()
    {
        // A kit from the two devices, on the kits page.
        QVERIFY(clickTab(QStringLiteral("Kits")));
        QTRY_VERIFY(rig->shownTexts().contains("No Kits defined"));
        QVERIFY(rig->click(item("newKitButton")));
        QTRY_VERIFY(opened("kitConfiguration"));
        QVERIFY(rig->type(inPopup("kitConfiguration", "kitLabelField"), kKit));
        QVERIFY2(assign("hip", kMerlaHip), qPrintable(rig->shownTexts().join(" | ")));
        QVERIFY2(assign("backpack", kMerlaBackpack), qPrintable(rig->shownTexts().join(" | ")));
        rig->screenshot("kit_configured");
        QVERIFY(rig->click(button("kitConfiguration", "positiveButton")));
        QTRY_VERIFY(!object("kitConfiguration")->property("visible").toBool());
        QTRY_VERIFY(item("kitRow_" + kKit) != nullptr);
        QVERIFY(rig->shownTexts().contains(kKit));

        // A new measurement with that kit: named, saved.
        QVERIFY(clickTab(QStringLiteral("Measurements")));
        QTRY_VERIFY(item("newMeasurementButton"));
        QVERIFY(rig->click(item("newMeasurementButton")));
        QTRY_VERIFY(shown(details()) && qFuzzyIsNull(details()->x()));
        QTRY_VERIFY(rig->shownTexts().contains("New Measurement"));
        QVERIFY(rig->type(item("measurementLabelField"), kName));
        // The kit's devices are online: the kit is offered and chosen.
        QTRY_VERIFY(kitRow() && merlaChild(kitRow(), "kitSelectBox")->property("checked").toBool());
        QTRY_VERIFY(item("saveButton") && item("saveButton")->isEnabled());
        QVERIFY(rig->click(item("saveButton")));
        QTRY_VERIFY(rig->shownTexts().contains("Kits in measurement (1 Kit)"));
        QTRY_COMPARE(details()->property("title").toString(), kName);
        rig->screenshot("measurement_saved");

        // The person: age and weight in the kit's details.
        QVERIFY(rig->click(merlaChild(kitRow(), "soldierDetailsButton")));
        QTRY_VERIFY(opened("soldierDetails"));
        QVERIFY(rig->type(merlaChild(inPopup("soldierDetails", "field_getAge"), "valueField"), "31"));
        QVERIFY(rig->type(merlaChild(inPopup("soldierDetails", "field_getWeight"), "valueField"), "82"));
        QVERIFY(rig->click(inPopup("soldierDetails", "femaleButton")));
        QVERIFY(rig->click(button("soldierDetails", "positiveButton")));
        QTRY_VERIFY(!object("soldierDetails")->property("visible").toBool());

        // The planned start (today 06:00 by default) moved to yesterday, so
        // that it has passed at any hour: "Initialize" then starts now.
        const QDate yesterday = QDate::currentDate().addDays(-1);
        QVERIFY2(pickStartDay(yesterday), qPrintable(where()));
        QTRY_COMPARE(merlaChild(item("startDateField"), "value")->property("text").toString(),
                     yesterday.toString("dd.MM.yy"));

        // Initialize: the kit records from now on.
        QTRY_VERIFY2(item("initializeButton") && item("initializeButton")->isEnabled(), qPrintable(where()));
        QVERIFY(rig->click(item("initializeButton")));
        QTRY_VERIFY(opened("initializeKitsDialog"));
        QQuickItem* initialize = button("initializeKitsDialog", "positiveButton");
        QTRY_VERIFY2(initialize->isEnabled(), qPrintable(where()));
        QCOMPARE(initialize->property("text").toString(), QStringLiteral("Initialize 1 Kits"));
        QVERIFY(rig->click(initialize));
        QTRY_VERIFY(rig->findItemByText("Measurement " + kName + " started"));
        QTRY_VERIFY_WITH_TIMEOUT(rig->device(0)->count("<StoreSettings>") >= 1
                                     && rig->device(1)->count("<StoreSettings>") >= 1,
                                 60000);
        runDeviceClocks();
        QTRY_VERIFY_WITH_TIMEOUT(recorders[0]->isRecording() && recorders[1]->isRecording(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(kitState() == "Running", qPrintable(where()), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(item("tileRecording")->property("stateStatus").toInt(),
                                  int(Measurement::STATUS_COMPLETELY), 60000);
        rig->screenshot("recording");

        // Stop, once the devices have recorded a while by their clocks.
        const auto recordedMs = [this](int i) {
            const DeviceRecorder& r = *recorders[i];
            const int last = r.recordingCount() - 1;
            return last < 0 ? 0 : qint64(r.samplesRecorded(last)) * 1000 / r.recording(last).baseFrequency();
        };
        QTRY_VERIFY_WITH_TIMEOUT(recordedMs(0) >= kRecordMs && recordedMs(1) >= kRecordMs, kRecordMs + 60000);
        QVERIFY(rig->click(item("tileStop")));
        QTRY_VERIFY_WITH_TIMEOUT(!recorders[0]->isRecording() && !recorders[1]->isRecording(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(kitState() == "Stopped", qPrintable(where()), 60000);
        deviceClock.stop();

        // Upload: the tile collects the data; the dialog closes once done.
        QQuickItem* upload = item("tileUpload");
        QTRY_VERIFY(upload->property("active").toBool());
        QVERIFY(rig->click(upload));
        QTRY_VERIFY2_WITH_TIMEOUT(kitState() == "Uploaded", qPrintable(where()), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!object("dialogUploading")->property("visible").toBool(), 30000);
        QTRY_COMPARE(upload->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY));

        // Process: the tile runs the processing; its dialog says it is done.
        QQuickItem* process = item("tileProcess");
        QTRY_VERIFY(process->property("active").toBool());
        QVERIFY(rig->click(process));
        QTRY_VERIFY_WITH_TIMEOUT(rig->shownTexts().contains("All processings done"), 120000);
        QTRY_VERIFY2_WITH_TIMEOUT(kitState() == "Processed", qPrintable(where()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!object("dialogProcessing")->property("visible").toBool(), 30000);
        rig->screenshot("processed");

        // The results: the kit's eye opens the window; the dashboard shows
        // today's row and the total, and the person entered.
        QQuickItem* eye = nullptr;
        QTRY_VERIFY((eye = merlaChild(kitRow(), "visualizeButton")) && shown(eye) && eye->isEnabled());
        QVERIFY(rig->click(eye));
        QPointer<QQuickWindow> results;
        QTRY_VERIFY_WITH_TIMEOUT((results = resultWindow()) != nullptr, 60000);
        QVERIFY(QTest::qWaitForWindowExposed(results, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(shown(merlaChild(results->contentItem(), "summaryRow_1")), 60000);
        QStringList texts;
        collectTexts(results->contentItem(), &texts);
        const QString today = QDate::currentDate().toString("dd.MM.yy");
        QVERIFY2(texts.contains(today) && texts.contains("Total"), qPrintable(texts.join(" | ")));
        QTRY_COMPARE(merlaChild(results->contentItem(), "ageValue")->property("text").toString(),
                     QStringLiteral("31 years"));
        QCOMPARE(merlaChild(results->contentItem(), "genderValue")->property("text").toString(),
                 QStringLiteral("Female"));
        rig->screenshot("dashboard", results);
        // The figures of the recording's seconds: the distance of a walk that
        // long (3915819 m, with the steps of every sample each taken for two
        // seconds), the active time within it (a whole ten-minute block was
        // counted), the detailed data's axis over it (0 to 1000000).
        Measurement* recorded =
            qobject_cast<Measurement*>(details()->property("activeMeasurement").value<QObject*>());
        QVERIFY(recorded);
        const double seconds = recorded->getStartTime().msecsTo(recorded->getStopTime()) / 1000.0;
        QVERIFY2(seconds > 0 && seconds < 120, qPrintable(QString::number(seconds)));
        QQuickItem* total = merlaChild(results->contentItem(), "summaryRow_1");
        QVERIFY(total);
        QStringList totalTexts;
        collectTexts(total, &totalTexts);
        const QStringList distances = totalTexts.filter(QRegularExpression("^\\d+ m$"));
        QVERIFY2(distances.size() == 1, qPrintable(totalTexts.join(" | ")));
        const double metres = distances.first().chopped(2).toDouble();
        QVERIFY2(metres > 0 && metres <= (seconds + 2) * kWalkingSpeed + 1,
                 qPrintable(distances.first() + " in " + QString::number(seconds) + " s"));
        const QStringList active = totalTexts.filter(QRegularExpression("^\\d+h \\d+m$"));
        QVERIFY2(active.size() == 2, qPrintable(totalTexts.join(" | ")));
        for (const QString& time : active) {
            const QRegularExpressionMatch hm = QRegularExpression("^(\\d+)h (\\d+)m$").match(time);
            QVERIFY2(hm.captured(1).toInt() * 60 + hm.captured(2).toInt() <= std::ceil(seconds / 60),
                     qPrintable(time + " in " + QString::number(seconds) + " s"));
        }

        // The detailed data: the short minute's class drawn as its bar (a few
        // pixels wide at the window's default range) in the plot.
        QQuickItem* detailTab = merlaChild(results->contentItem(), "detailedDataTab");
        QVERIFY(detailTab);
        QVERIFY(rig->click(detailTab));
        QQuickItem* chart = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((chart = merlaChild(results->contentItem(), "detailChart")) && shown(chart), 60000);
        const QRect area = chart->mapRectToScene(chart->property("plotArea").toRectF()).toRect();
        PixelExtent drawn;
        const bool barDrawn = QTest::qWaitFor(
            [&] { return (drawn = pixelsOf(results->grabWindow(), area, QColor("slategray"))).pixels > 0; }, 60000);
        rig->screenshot("detailed_data", results);
        QVERIFY2(barDrawn, qPrintable(drawn.describe(QColor("slategray"), area)));
        // The sample axis drawn under the plot spans the recording.
        QObject* axis = chart->property("xAxisSample").value<QObject*>();
        QVERIFY(axis);
        const double recordedSamples = seconds * 64;
        QTRY_VERIFY2(axis->property("min").toDouble() >= -1
                         && axis->property("max").toDouble() <= recordedSamples + 128
                         && axis->property("max").toDouble() - axis->property("min").toDouble()
                                >= recordedSamples / 2,
                     qPrintable(QString("axis %1..%2 for %3 samples")
                                    .arg(axis->property("min").toDouble())
                                    .arg(axis->property("max").toDouble())
                                    .arg(recordedSamples)));
        results->close();
        QTRY_VERIFY(results.isNull() || !results->isVisible());

        // Export: the tile's dialog writes the chosen files for the kit.
        const QString exports = QueltoHelper::getInstance()->getExportPath();
        QDir(exports).removeRecursively();
        QQuickItem* exportTile = item("tileExport");
        QTRY_VERIFY(exportTile->property("active").toBool());
        QVERIFY(rig->click(exportTile));
        QTRY_VERIFY(opened("merlaExportDialog"));
        for (const char* box : {"export60sBox", "exportDailyBox"})
            if (!inPopup("merlaExportDialog", box)->property("checked").toBool())
                QVERIFY(rig->click(inPopup("merlaExportDialog", box)));
        rig->screenshot("export");
        QVERIFY(rig->click(button("merlaExportDialog", "positiveButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!progress()->property("visible").toBool(), 120000);
        // One folder per export, a sub-folder per kind of file.
        const auto written = [&exports] {
            QStringList found;
            QDirIterator it(exports, {"*.csv"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
            return found;
        };
        QStringList files;
        QTRY_VERIFY2_WITH_TIMEOUT((files = written()).size() == 2, qPrintable(exports + ": " + files.join(' ')), 60000);
        QVERIFY2(files.filter("_60s.csv").size() == 1 && files.filter("_daily.csv").size() == 1,
                 qPrintable(files.join(' ')));
        for (const QString& name : qAsConst(files)) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll().count('\n') >= 2, qPrintable(name));
        }

        // Delete: back on the list, the finished row's delete asks with the
        // name; "Delete" removes the row and the files.
        Measurement* m = qobject_cast<Measurement*>(details()->property("activeMeasurement").value<QObject*>());
        QVERIFY(m);
        const QString id = m->getMeasurementIDString();
        const QString folder = QueltoHelper::getInstance()->getDataPath() + id;
        QVERIFY(QFileInfo::exists(folder));
        QQuickItem* back = item("actionBarBack");
        QVERIFY(rig->click(back));
        QTRY_VERIFY_WITH_TIMEOUT(details() == nullptr && !progress()->property("visible").toBool(), 120000);
        QQuickItem* remove = nullptr;
        QTRY_VERIFY((remove = item("deleteMeasurement_" + id)) != nullptr);
        QVERIFY(rig->click(remove));
        QTRY_VERIFY(opened("deleteMeasurementDialog"));
        QCOMPARE(inPopup("deleteMeasurementDialog", "deleteMeasurementLabel")->property("text").toString(), kName);
        rig->screenshot("delete");
        QVERIFY(rig->click(button("deleteMeasurementDialog", "positiveButton")));
        QTRY_VERIFY(item("measurementRow_" + id) == nullptr);
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(MerlaJourneyTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaJourney.moc"
