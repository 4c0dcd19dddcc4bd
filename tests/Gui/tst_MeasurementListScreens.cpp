// The measurement list and the shared measurement dialogs on the real
// application, each opened by the screen that opens it for a user: opening a
// measurement's detail screen, deleting from the list and the disk, the
// export dialog's settings and files, the date and label filter (KOLM's runs
// page), the processor and video choosers (the plotter chooser is met on the
// plot page, tst_PlotterOnScreens).
#include "support/TryTimeouts.h"
#include "Gui/DialogDriver.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VideoMapping.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kDevice = 0xd0e1ULL;

const char kDetailScreen[] = R"(import QtQuick 2.15
import Material 0.3
Page {
    objectName: "detailScreen"
    property var activeMeasurement: null
    title: activeMeasurement ? activeMeasurement.LabelText : "New measurement"
    Label { anchors.centerIn: parent; text: "Details of " + parent.title }
}
)";

} // namespace

class MeasurementListScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;

    MeasurementController* controller() const { return rig->application()->getMeasurementController(); }

    // `expert`: the expert switch as the user left it in the settings (the
    // details screen's "Export" and "Process" are expert actions).
    bool startOnMeasurements(bool expert = false)
    {
        ScreenRig::Options options;
        if (expert)
            options.settings.insert("ExpertMode", "true");
        rig = std::make_unique<ScreenRig>(options);
        if (!rig->start())
            return false;
        // The start's storage reload shows the progress dialog over the page.
        if (!rig->waitUntilStartProgressGone())
            return false;
        return QTest::qWaitFor([this] { return rig->findItem("measurementsPage") != nullptr; }, 10000);
    }

    // A stored measurement with a pressure and a temperature track on one
    // device.
    Measurement* addMeasurement(quint64 id, const QString& label, const QDateTime& start)
    {
        Measurement* m = controller()->addMeasurementOnHost(id);
        m->setLabel(label);
        m->setSamplingRate(10);
        m->setStartTime(start);
        m->setStopTime(start.addSecs(65));
        m->addDeviceToMeasurement(kDevice);
        m->AddTrackFromID(kDevice, Track::MS5637_PRESS, 0)->addScalarSample(1, 1);
        m->AddTrackFromID(kDevice, Track::MS5637_TEMP, 0)->addScalarSample(2, 2);
        m->saveToDisk();
        return m;
    }

    // True once the popup has finished opening, its enter transition
    // included, so a screenshot shows it whole.
    static bool waitOpened(QObject* popup)
    {
        return popup != nullptr && QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }, 30000);
    }

    // The popup an item is shown in.
    static QObject* popupShowing(QQuickItem* item)
    {
        for (QQuickItem* up = item; up != nullptr; up = up->parentItem())
            if (up->inherits("QQuickPopupItem"))
                return up->parent();
        return nullptr;
    }

    // The popup made from a dialog's file, wherever the dialog keeps it.
    QObject* popupNamed(QObject* dialog, const char* name) const
    {
        if (dialog->objectName() == QLatin1String(name))
            return dialog;
        return dialog->findChild<QObject*>(QLatin1String(name));
    }

    // Every text is shown by a visible item; the failure names the missing ones.
    QString missingTexts(const QStringList& texts) const
    {
        const QStringList shown = rig->shownTexts();
        QStringList missing;
        for (const QString& text : texts)
            if (!shown.contains(text))
                missing << text;
        return missing.join(", ");
    }

    // The item's centre is drawn: inside every clipping item around it (a
    // row scrolled below a list's end is "on screen" by its place alone).
    static bool inView(QQuickItem* item)
    {
        if (item == nullptr || !item->isVisible())
            return false;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem())
            if (up->clip() && !up->mapRectToScene(QRectF(0, 0, up->width(), up->height())).contains(centre))
                return false;
        return true;
    }

    // Turns the mouse wheel over the list holding the item, as the user
    // does, until the item is drawn; false when the list ends first.
    bool wheelIntoView(QQuickItem* item)
    {
        QQuickItem* view = item;
        while (view != nullptr && !view->inherits("QQuickFlickable"))
            view = view->parentItem();
        if (view == nullptr)
            return inView(item);
        QQuickWindow* window = view->window();
        const QPointF centre = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        for (int step = 0; step < 50; ++step) {
            if (inView(item) && !view->property("moving").toBool())
                return true;
            const qreal top = item->mapToItem(view, QPointF(0, 0)).y();
            QWheelEvent wheel(centre, window->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, top > 0 ? -120 : 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(window, &wheel);
            (void)QTest::qWaitFor([view] { return !view->property("moving").toBool(); }, 5000);
        }
        return inView(item);
    }

    QQuickItem* overlayItem(const QString& name) const
    {
        const QList<QQuickItem*> all = itemsNamed(rig->window()->contentItem(), name);
        return all.isEmpty() ? nullptr : all.first();
    }

    bool stackIdle() const
    {
        QObject* stack = rig->window()->property("pageStack").value<QObject*>();
        return stack != nullptr && !stack->property("busy").toBool();
    }

    // The measurement's details screen, opened by a click on its list row as
    // the user opens it; null when it did not open.
    QQuickItem* openDetails(Measurement* m)
    {
        const QString name = "measurementRow_" + m->getMeasurementIDString();
        // The list remakes its rows when its model changes: looked up anew
        // until a click takes.
        const bool clicked = QTest::qWaitFor(
            [&] {
                QQuickItem* row = rig->findItem(name);
                return row != nullptr && rig->click(row);
            },
            QUELTO_TRY_TIMEOUT_MS);
        QQuickItem* details = nullptr;
        const bool opened = clicked && QTest::qWaitFor(
                                           [&] {
                                               details = rig->findItem("orvelMeasurementDetails");
                                               return details != nullptr
                                                      && details->property("activeMeasurement").value<Measurement*>()
                                                             == m
                                                      && stackIdle();
                                           },
                                           QUELTO_TRY_TIMEOUT_MS);
        return opened ? details : nullptr;
    }

    // The back arrow of the shown screen's bar.
    bool clickBack()
    {
        QQuickItem* back = nullptr;
        for (QQuickItem* item : itemsNamed(rig->window()->contentItem(), "actionBarBack"))
            if (item->isVisible())
                back = item;
        return rig->click(back);
    }

    // The dialog of that name once a screen has opened it; null when none did.
    QObject* shownDialog(const QString& name) const
    {
        QObject* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QObject* popup : openPopups(rig->window()->contentItem()))
                    if (popup->objectName() == name)
                        found = popup;
                return found != nullptr;
            },
            QUELTO_TRY_TIMEOUT_MS);
        return found;
    }

    // The details screen's action opens its dialog on the measurement shown.
    QObject* openFromDetails(Measurement* m, const QString& action, const QString& dialogName)
    {
        if (openDetails(m) == nullptr || !rig->click(barAction(*rig, action)))
            return nullptr;
        return shownDialog(dialogName);
    }

    // The KOLM edition on its runs page: its filter button opens the date
    // and label filter (the one screen that offers it).
    bool startOnRuns()
    {
        ScreenRig::Options options;
        options.edition = 3;
        // The program writes these defaults at start, the rig does not.
        options.settings.insert("dateFormat", "dd.MM.yy");
        options.settings.insert("timeFormat", "hh:mm:ss");
        rig = std::make_unique<ScreenRig>(options);
        if (!rig->start() || !rig->waitUntilStartProgressGone())
            return false;
        return QTest::qWaitFor([this] { return rig->findItem("runsPage") != nullptr; }, QUELTO_TRY_TIMEOUT_MS);
    }

    // The filter as the runs page's filter button opens it; null when it
    // did not open.
    QObject* openRunsFilter()
    {
        if (!rig->click(rig->findItem("runsFilterButton")))
            return nullptr;
        QObject* dialog = shownDialog("dialogFilterMeasurements");
        return waitOpened(dialog) ? dialog : nullptr;
    }

    // The athletes of the runs the runs page draws, sorted.
    QStringList shownRuns() const
    {
        QStringList labels;
        for (QQuickItem* label : itemsNamed(rig->findItem("runsPage"), "runAthlete"))
            if (inView(label))
                labels << label->property("text").toString();
        labels.sort();
        return labels;
    }

private slots:
    void cleanup()
    {
        // Exports and saves still running reach the application's objects.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // A row opens the edition's detail screen with that measurement, the
    // floating button opens it without one; a detail screen that does not
    // exist is logged and nothing is pushed.
    void rowsOpenTheDetailScreen()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnMeasurements(), qPrintable(rig->failure()));
        QTRY_VERIFY(rig->findItemByText("No measurements yet"));
        QVERIFY(rig->click(rig->findItem("noMeasurementsInfo")));
        QTRY_VERIFY(rig->findItemByText("This list will display all your measurements."));
        rig->screenshot("empty_list_explanation");
        QVERIFY(rig->click(rig->findItemByText("Close")));

        addMeasurement(0xa1, "Sprint A", QDateTime(QDate(2024, 3, 4), QTime(9, 30)));
        addMeasurement(0xa2, "Sprint B", QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
        QTRY_VERIFY(rig->findItem("measurementRow_a2"));
        QTRY_VERIFY(rig->findItemByText("No measurements yet") == nullptr);
        QVERIFY(rig->shownTexts().contains("1 device"
                                           "s"));
        QVERIFY(rig->shownTexts().contains("1 minute 5 seconds "));
        const QImage shot = rig->screenshot("measurement_list");
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        for (const char* text : {"Sprint A", "Sprint B", "From", "To"})
            QVERIFY2(rig->shownTexts().contains(text), text);

        QObject* stack = rig->window()->property("pageStack").value<QObject*>();
        QVERIFY(stack);
        const int depth = stack->property("depth").toInt();
        // The program's own ORVEL detail screen opens with the row's measurement.
        QVERIFY(rig->click(rig->findItem("measurementRow_a1")));
        QTRY_VERIFY(rig->logLines().join('\n').contains(
            "open measurement details qrc:/qml/Screens/ORVEL/MeasurementDetails.qml"));
        QTRY_COMPARE(stack->property("depth").toInt(), depth + 1);
        QTRY_VERIFY(rig->findItem("orvelMeasurementDetails"));
        QCOMPARE(rig->findItem("orvelMeasurementDetails")
                     ->property("activeMeasurement")
                     .value<Measurement*>()
                     ->getMeasurementID(),
                 quint64(0xa1));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY(clickBack());
        QTRY_COMPARE(stack->property("depth").toInt(), depth);
        QTRY_VERIFY(!stack->property("busy").toBool());

        // A detail screen that does not exist is logged and nothing is pushed.
        QTemporaryDir missing;
        rig->findItem("measurementsPage")
            ->setProperty("screensBase", QUrl::fromLocalFile(missing.path() + "/").toString());
        QVERIFY(rig->click(rig->findItem("measurementRow_a1")));
        QTRY_VERIFY(rig->logLines().join('\n').contains("Error:"));
        QCOMPARE(stack->property("depth").toInt(), depth);

        // The folder can hold a stand-in screen.
        QTemporaryDir screens;
        QDir().mkpath(screens.path() + "/ORVEL");
        writeFile(screens.path() + "/ORVEL/MeasurementDetails.qml", kDetailScreen);
        rig->findItem("measurementsPage")
            ->setProperty("screensBase", QUrl::fromLocalFile(screens.path() + "/").toString());
        QVERIFY(rig->click(rig->findItem("measurementRow_a1")));
        QTRY_COMPARE(stack->property("depth").toInt(), depth + 1);
        QQuickItem* details = rig->findItem("detailScreen");
        QVERIFY(details);
        auto* shown = details->property("activeMeasurement").value<Measurement*>();
        QVERIFY(shown);
        QCOMPARE(shown->getMeasurementID(), quint64(0xa1));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY(clickBack());
        QTRY_COMPARE(stack->property("depth").toInt(), depth);

        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY(rig->click(rig->findItem("newMeasurementButton")));
        QTRY_COMPARE(stack->property("depth").toInt(), depth + 1);
        QTRY_VERIFY(rig->findItem("detailScreen"));
        QVERIFY(rig->findItem("detailScreen")->property("activeMeasurement").value<QObject*>() == nullptr);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // "Delete" in the list's dialog removes the measurement from the list and
    // its record and folder from the disk; the last one leaves the empty row.
    void deleteRemovesFromListAndDisk()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnMeasurements(), qPrintable(rig->failure()));
        Measurement* m = addMeasurement(0xb7, "Jump", QDateTime(QDate(2024, 3, 4), QTime(9, 30)));
        const QString record = QueltoHelper::getInstance()->getDataPath() + "b7.nxm";
        QTRY_VERIFY(QFile::exists(record));
        QVERIFY(m->saveAllTrackLists());
        const QString folder = QueltoHelper::getInstance()->getDataPath() + "b7";
        QVERIFY(QDir(folder).exists());
        QTRY_VERIFY(rig->findItem("deleteMeasurement_b7"));
        QVERIFY(rig->click(rig->findItem("deleteMeasurement_b7")));
        QTRY_VERIFY(rig->findItemByText("Delete Measurement"));
        QVERIFY(rig->shownTexts().contains("Are you sure to delete the following measurement?"));
        QVERIFY(rig->shownTexts().contains("Jump"));
        QVERIFY(waitOpened(popupShowing(rig->findItemByText("Delete Measurement"))));
        rig->screenshot("delete_measurement");
        QVERIFY(rig->click(rig->findItemByText("Delete")));
        QTRY_VERIFY(rig->findItemByText("No measurements yet"));
        QVERIFY(rig->findItem("measurementRow_b7") == nullptr);
        QVERIFY(controller()->getMeasurementOnHostById(0xb7) == nullptr);
        QTRY_VERIFY(!QFile::exists(record));
        QVERIFY(!QDir(folder).exists());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void exportStoresChoicesAndWritesFiles_data()
    {
        QTest::addColumn<bool>("separate");
        QTest::addColumn<bool>("single");
        QTest::addColumn<bool>("tab");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<int>("files");
        // clang-format off
        QTest::newRow("tab, one file")            << false << true  << true  << false << 1;
        QTest::newRow("comma, separate, fixed")   << true  << false << false << true  << 2;
        QTest::newRow("comma, both")              << true  << true  << false << false << 3;
        // clang-format on
    }

    // The choices become the settings at "Export", a tab as a tab
    // character, and the export writes its CSV files into the session.
    void exportStoresChoicesAndWritesFiles()
    {
        QFETCH(bool, separate);
        QFETCH(bool, single);
        QFETCH(bool, tab);
        QFETCH(bool, fixed);
        QFETCH(int, files);
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnMeasurements(true), qPrintable(rig->failure()));
        writeRawSetting("Exporter/exportSeparateCSVFiles", "true");
        writeRawSetting("Exporter/exportSingleCSVFile", "false");
        writeRawSetting("Exporter/exportFixedWidth", "false");
        writeRawSetting("Exporter/exportSeparationChar", ",");
        Measurement* m = addMeasurement(0xc3, "Export me", QDateTime(QDate(2024, 3, 4), QTime(9, 30)));
        // Opened by the details screen's "Export" on the measurement it shows.
        QObject* dialog = openFromDetails(m, "Export", "dialogExport");
        QVERIFY(dialog);
        QTRY_VERIFY(rig->findItemByText("Export Measurement"));
        // The stored choices are loaded on opening.
        QVERIFY(overlayItem("exportSeparateFiles")->property("checked").toBool());
        QVERIFY(!overlayItem("exportSingleFile")->property("checked").toBool());
        QVERIFY(overlayItem("exportComma")->property("checked").toBool());
        QCOMPARE(dialog->property("selectedDevices").toStringList(), QStringList{"d0e1"});
        QCOMPARE(dialog->property("selectedTracks").toStringList().size(), 2);
        QVERIFY(waitOpened(dialog));
        rig->screenshot("export_dialog");
        // Each section header's buttons sit beside its expand arrow, not under it.
        for (const char* section : {"exportTracks", "exportDevices"}) {
            const QList<QQuickItem*> expand =
                itemsNamed(overlayItem(QString(section) + "Section"), "menuCollapserExpand");
            QCOMPARE(expand.size(), 1);
            QQuickItem* none = overlayItem(QString(section) + "None");
            const qreal noneRight = none->mapToScene(QPointF(none->width(), 0)).x();
            const qreal expandLeft = expand.first()->mapToScene(QPointF(0, 0)).x();
            QVERIFY2(noneRight <= expandLeft,
                     qPrintable(QString("%1: %2 > %3").arg(section).arg(noneRight).arg(expandLeft)));
        }

        auto setChecked = [this](const char* name, bool checked) {
            QQuickItem* box = overlayItem(name);
            if (box->property("checked").toBool() != checked)
                QVERIFY(rig->click(box));
            QCOMPARE(box->property("checked").toBool(), checked);
        };
        setChecked("exportSeparateFiles", separate);
        setChecked("exportSingleFile", single);
        setChecked("exportFixedWidth", fixed);
        QVERIFY(rig->click(overlayItem(tab ? "exportTab" : "exportComma")));

        const QString exports = QueltoHelper::getInstance()->getExportPath();
        QSignalSpy done(m, &Measurement::allExportsDone);
        // The dialog's own "Export", not the screen's action of that name.
        QQuickItem* exportButton = dialog->property("positiveButton").value<QQuickItem*>();
        QCOMPARE(exportButton->property("text").toString(), QStringLiteral("Export"));
        QVERIFY(rig->click(exportButton));
        QTRY_COMPARE(readRawSetting("Exporter/exportSeparationChar").toString(), tab ? QString("\t") : QString(","));
        QCOMPARE(readRawSetting("Exporter/exportSeparateCSVFiles").toString(), separate ? "true" : "false");
        QCOMPARE(readRawSetting("Exporter/exportSingleCSVFile").toString(), single ? "true" : "false");
        QCOMPARE(readRawSetting("Exporter/exportFixedWidth").toString(), fixed ? "true" : "false");
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        QCOMPARE(QDir(exports).entryList({"*.csv"}, QDir::Files).size(), files);
        QVERIFY(exports.startsWith(QueltoHelper::getInstance()->getBasePath()));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // With no file box checked the snackbar asks for one and nothing is
    // written or exported.
    void exportWithoutFilesAsksForOne()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnMeasurements(true), qPrintable(rig->failure()));
        writeRawSetting("Exporter/exportSeparateCSVFiles", "false");
        writeRawSetting("Exporter/exportSingleCSVFile", "false");
        writeRawSetting("Exporter/exportSeparationChar", ",");
        Measurement* m = addMeasurement(0xc4, "Nothing", QDateTime(QDate(2024, 3, 4), QTime(9, 30)));
        QObject* dialog = openFromDetails(m, "Export", "dialogExport");
        QVERIFY(dialog);
        QTRY_VERIFY(rig->findItemByText("Export Measurement"));
        QVERIFY(rig->click(overlayItem("exportTab")));
        QQuickItem* exportButton = dialog->property("positiveButton").value<QQuickItem*>();
        QCOMPARE(exportButton->property("text").toString(), QStringLiteral("Export"));
        QVERIFY(rig->click(exportButton));
        QTRY_VERIFY(rig->findItem("snackbar")->property("opened").toBool());
        QTRY_COMPARE(rig->findItem("snackbar")->property("text").toString(),
                     QStringLiteral("Please select at least one file to export!"));
        QCOMPARE(readRawSetting("Exporter/exportSeparationChar").toString(), QStringLiteral(","));
        QVERIFY(QDir(QueltoHelper::getInstance()->getExportPath()).entryList({"*.csv"}, QDir::Files).isEmpty());
    }

    void filterKeepsTodayOrThisWeek_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("week");
        QTest::addColumn<QStringList>("kept");
        // Measurements start on Sunday 3 March 23:00, Monday 4 March 00:30,
        // Wednesday 6 March 08:00 and Sunday 10 March 07:00 (2024).
        const QDateTime monday(QDate(2024, 3, 4), QTime(12, 0));
        const QDateTime wednesday(QDate(2024, 3, 6), QTime(12, 0));
        const QDateTime sunday(QDate(2024, 3, 10), QTime(12, 0));
        // clang-format off
        QTest::newRow("today, Wednesday")    << wednesday << false << QStringList{"Wed", "Sun after"};
        QTest::newRow("this week, Monday")   << monday    << true  << QStringList{"Mon", "Wed", "Sun after"};
        QTest::newRow("this week, Sunday")   << sunday    << true  << QStringList{"Mon", "Wed", "Sun after"};
        QTest::newRow("today, Sunday")       << sunday    << false << QStringList{"Sun after"};
        // clang-format on
    }

    // "Today" filters from the day's midnight; "This Week" from Monday 00:00,
    // which on a Sunday is six days before, not the next day.
    void filterKeepsTodayOrThisWeek()
    {
        QFETCH(QDateTime, now);
        QFETCH(bool, week);
        QFETCH(QStringList, kept);
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnRuns(), qPrintable(rig->failure()));
        addMeasurement(0xe1, "Sun before", QDateTime(QDate(2024, 3, 3), QTime(23, 0)));
        addMeasurement(0xe2, "Mon", QDateTime(QDate(2024, 3, 4), QTime(0, 30)));
        addMeasurement(0xe3, "Wed", QDateTime(QDate(2024, 3, 6), QTime(8, 0)));
        addMeasurement(0xe4, "Sun after", QDateTime(QDate(2024, 3, 10), QTime(7, 0)));
        QTRY_COMPARE(shownRuns(), (QStringList{"Mon", "Sun after", "Sun before", "Wed"}));
        QObject* dialog = openRunsFilter();
        QVERIFY(dialog);
        // The clock the filter counts from; the screen leaves it unset (now).
        dialog->setProperty("referenceDate", now);
        QVERIFY(rig->findItemByText("Filter Runs"));
        QVERIFY(rig->click(overlayItem("filterByDate")));
        QVERIFY(rig->click(overlayItem(week ? "filterThisWeek" : "filterToday")));
        rig->screenshot("filter_dialog");
        QVERIFY(rig->click(rig->findItemByText("Apply")));
        QStringList expected = kept;
        expected.sort();
        QTRY_COMPARE(shownRuns(), expected);

        // Unchecked, the date filter is gone again.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(openRunsFilter(), dialog);
        QVERIFY(overlayItem("filterByDate")->property("checked").toBool());
        QVERIFY(rig->click(overlayItem("filterByDate")));
        QVERIFY(rig->click(rig->findItemByText("Apply")));
        QTRY_COMPARE(shownRuns().size(), 4);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The label filter offers each label once and keeps exactly that label.
    void filterByAthleteKeepsThatLabel()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnRuns(), qPrintable(rig->failure()));
        addMeasurement(0xf1, "Anna", QDateTime(QDate(2024, 3, 4), QTime(8, 0)));
        addMeasurement(0xf2, "Ben", QDateTime(QDate(2024, 3, 4), QTime(9, 0)));
        addMeasurement(0xf3, "Anna", QDateTime(QDate(2024, 3, 4), QTime(10, 0)));
        QTRY_COMPARE(shownRuns(), (QStringList{"Anna", "Anna", "Ben"}));
        QVERIFY(openRunsFilter());
        QVERIFY(rig->findItemByText("Filter by Athlete"));
        QVERIFY(rig->click(overlayItem("filterByAthlete")));
        // The drop-down's list offers each label once; "Anna" is picked in
        // it by a click.
        QQuickItem* field = overlayItem("filterAthlete");
        QVERIFY(rig->click(field));
        auto* popup = field->property("popup").value<QObject*>();
        QTRY_VERIFY(popup->property("opened").toBool());
        // The drop-down's rows are menu items (buttons).
        const auto entries = [popup]() {
            QList<QQuickItem*> found;
            QList<QQuickItem*> items{popup->property("contentItem").value<QQuickItem*>()};
            for (int i = 0; i < items.size(); ++i) {
                QQuickItem* candidate = items.at(i);
                if (candidate == nullptr)
                    continue;
                if (candidate->inherits("QQuickAbstractButton") && inView(candidate))
                    found << candidate;
                items += candidate->childItems();
            }
            return found;
        };
        const auto texts = [&entries]() {
            QStringList shown;
            for (QQuickItem* entry : entries())
                shown << entry->property("text").toString();
            shown.sort();
            return shown;
        };
        QTRY_COMPARE(texts(), (QStringList{"Anna", "Ben"}));
        QQuickItem* anna = nullptr;
        for (QQuickItem* entry : entries())
            if (entry->property("text").toString() == QLatin1String("Anna"))
                anna = entry;
        QVERIFY(rig->click(anna));
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(field->property("currentText").toString(), QStringLiteral("Anna"));
        QVERIFY(rig->click(rig->findItemByText("Apply")));
        QTRY_COMPARE(shownRuns(), (QStringList{"Anna", "Anna"}));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The details screen's "Process" opens the chooser on the measurement it
    // shows; "Madgwick Quaternions" runs that processor on it, the progress
    // dialog shown: its orientation track is written, no other algorithm's.
    void processorChooserOfTheDetailsScreenProcessesTheShownMeasurement()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnMeasurements(true), qPrintable(rig->failure()));
        Measurement* m = addMeasurement(0x9a, "Processed", QDateTime(QDate(2024, 3, 4), QTime(8, 0)));
        // Still, with the earth's pull on z: what the orientation filters need.
        for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                   Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                   Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP}) {
            Track* track = m->AddTrackFromID(kDevice, id, 0);
            for (quint32 n = 0; n < 40; ++n)
                track->addScalarSample(n, id == Track::MPU9250_ACC_Z_RAW ? 1.0 : 0.0);
        }
        m->saveToDisk();
        const QString device = QString::number(kDevice, 16);
        QVERIFY(!m->hasDeviceTrack(device, Track::DSP_QUAT_MADGWICK));
        QSignalSpy processed(m, &Measurement::signalProcessingComplete);

        QObject* dialog = openFromDetails(m, "Process", "processorChooser");
        QVERIFY(dialog);
        QVERIFY(waitOpened(dialog));
        const QStringList entries{"StrideLength",        "Goniometry",
                                  "Madgwick Quaternions", "Mahony Quaternions",
                                  "Accelerometer EarthReferenced", "Magnetometer Compensation"};
        QStringList shown;
        for (int i = 0; overlayItem("processorChoice_" + QString::number(i)); ++i)
            shown << overlayItem("processorChoice_" + QString::number(i))->property("text").toString();
        QCOMPARE(shown, entries);
        rig->screenshot("processor_chooser");
        const QString missing = missingTexts(QStringList{"Available Processors", "Cancel"} + entries);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // The progress dialog is shown; the real run may close it again at
        // once, so its showing is counted rather than looked for.
        QObject* progress = rig->window()->findChild<QObject*>("dialogIO");
        QVERIFY(progress);
        QSignalSpy progressShown(progress, SIGNAL(aboutToShow()));
        QVERIFY(rig->click(overlayItem("processorChoice_2")));
        QTRY_VERIFY(progressShown.count() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(processed.count() >= 1, 60000);
        QTRY_VERIFY(m->hasDeviceTrack(device, Track::DSP_QUAT_MADGWICK));
        QVERIFY(!m->hasDeviceTrack(device, Track::DSP_QUAT_MAHONY));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // FALDRIN's details screen, opened from its list, offers its own
    // processings in "Process"; "Ball detection" runs the football
    // processor on the measurement shown, the progress dialog shown. (KOLM's
    // "Process" processes the run at once, without a chooser: no KOLM
    // screen opens it.)
    void faldrinProcessorChooserRunsTheChoiceOnTheShownMeasurement()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        ScreenRig::Options options;
        options.edition = 2;
        rig = std::make_unique<ScreenRig>(options);
        QVERIFY2(rig->start(), qPrintable(rig->failure()));
        QVERIFY(rig->waitUntilStartProgressGone());
        QTRY_VERIFY(rig->findItem("measurementsPage"));
        Measurement* m = addMeasurement(0x9b, "Match", QDateTime(QDate(2024, 3, 4), QTime(18, 0)));
        QSignalSpy processed(m, &Measurement::signalProcessingComplete);

        const QString row = "measurementRow_" + m->getMeasurementIDString();
        QVERIFY(QTest::qWaitFor(
            [&] {
                QQuickItem* item = rig->findItem(row);
                return item != nullptr && inView(item) && rig->click(item);
            },
            QUELTO_TRY_TIMEOUT_MS));
        QTRY_VERIFY(rig->findItem("faldrinMeasurementDetails") != nullptr
                    && rig->findItem("faldrinMeasurementDetails")->property("activeMeasurement").value<Measurement*>()
                           == m
                    && stackIdle());
        QVERIFY(rig->click(barAction(*rig, "Process")));
        QObject* dialog = shownDialog("processorChooser");
        QVERIFY(waitOpened(dialog));
        const QStringList entries{"Deca Position", "Deca Speed", "Detect Sprints", "Ball detection"};
        QStringList shown;
        for (int i = 0; overlayItem("processorChoice_" + QString::number(i)); ++i)
            shown << overlayItem("processorChoice_" + QString::number(i))->property("text").toString();
        QCOMPARE(shown, entries);
        rig->screenshot("faldrin_processor_chooser");
        const QString missing = missingTexts(QStringList{"Available Processors", "Cancel"} + entries);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));

        QObject* progress = rig->window()->findChild<QObject*>("dialogIO");
        QVERIFY(progress);
        QSignalSpy progressShown(progress, SIGNAL(aboutToShow()));
        QVERIFY(rig->click(rig->findItemByText("Ball detection")));
        QTRY_VERIFY(progressShown.count() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(processed.count() >= 1, 60000);
        QTRY_VERIFY(rig->logLines().join('\n').contains("Unlocked Football processor"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // A file chosen in the chooser becomes a video mapping of the
    // measurement; a row's delete icon removes it.
    void videoAssignerStoresTheChosenFile()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QVERIFY2(startOnMeasurements(), qPrintable(rig->failure()));
        Measurement* m = addMeasurement(0x7a, "Filmed", QDateTime(QDate(2024, 3, 4), QTime(8, 0)));
        const QString films = QueltoHelper::getInstance()->getBasePath() + "Films";
        QVERIFY(QDir().mkpath(films));
        const QString video = films + "/jump.mp4";
        writeFile(video, "not really a film");
        // Opened by the details screen's "AssignVideo" on the measurement it
        // shows; the chooser starts in the session folder and the user opens
        // "Films".
        QObject* dialog = openFromDetails(m, "AssignVideo", "videoAssigner");
        QVERIFY(dialog);
        QVERIFY(waitOpened(dialog));
        QVERIFY(rig->findItemByText("Video Mappings"));
        QVERIFY(rig->click(overlayItem("addVideoMapping")));
        QVERIFY(waitOpened(popupNamed(dialog, "chooseVideoDialog")));
        QObject* chooser = popupNamed(dialog, "chooseVideoDialog");
        QCOMPARE(chooser->property("folder").toUrl().toLocalFile() + "Films", films);
        // The session folder lists more folders than the chooser's list
        // shows at once: "Films" is below its end until the user scrolls.
        QTRY_VERIFY(rig->findItemByText("Films"));
        QVERIFY(wheelIntoView(rig->findItemByText("Films")));
        QVERIFY(rig->click(rig->findItemByText("Films")));
        QTRY_COMPARE(chooser->property("folder").toUrl(), QUrl::fromLocalFile(films));
        QTRY_VERIFY(inView(rig->findItemByText("jump.mp4")));
        rig->screenshot("choose_video");
        QString missing = missingTexts({"Choose Video", "jump.mp4", "Open", "Cancel"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(rig->click(rig->findItemByText("jump.mp4")));
        QVERIFY(rig->click(rig->findItemByText("Open")));
        QTRY_COMPARE(m->getVideoMappings().value<QList<QObject*>>().size(), 1);
        QCOMPARE(m->getVideoMappings().value<QList<QObject*>>().first()->property("videoFileName").toString(),
                 QStringLiteral("jump.mp4"));
        QTRY_VERIFY(rig->findItemByText("File: jump.mp4"));
        QVERIFY(rig->logLines().join('\n').contains("assigning video files: " + QUrl::fromLocalFile(video).toString()));
        // The chooser has closed: only the mappings are left.
        QTRY_VERIFY(!popupNamed(dialog, "chooseVideoDialog")->property("visible").toBool());
        QVERIFY(rig->waitUntilStill(rig->findItemByText("File: jump.mp4"), 30000));
        rig->screenshot("video_mappings");
        missing = missingTexts({"Video Mappings", "File: jump.mp4", "Done"});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(rig->findItemByText("Choose Video") == nullptr);
        QVERIFY(rig->click(overlayItem("deleteVideoMapping_0")));
        QTRY_COMPARE(m->getVideoMappings().value<QList<QObject*>>().size(), 0);
        QVERIFY(rig->logLines().join('\n').contains("user wants to delete video item 0"));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(MeasurementListScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MeasurementListScreens.moc"
