// The result window of a processed MERLA kit on the real application, reached
// as a user reaches it: the measurement's row on the measurements page, then
// the kit's eye on the measurement screen. A week recorded at the devices'
// own rate and processed by the MERLA processor is shown in the dashboard (a
// row per day and the total, the trend, a day without heart rate, the
// person's values, the heart-rate explanation) and in the detailed data (its
// series, the "Invalid HR" spans), and a single day whose trend axis spans
// the day before to the day after.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "MerlaScreens.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/MerlaWeek.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtTest>
#include <cstdio>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kWeekId = 0x5e1;
constexpr quint64 kDayId = 0x5e2;
const QString kWeekLabel = QStringLiteral("Recorded week");
const QString kDayLabel = QStringLiteral("Recorded day");
const QString kHip = QString::number(MerlaWeek::kHip, 16);

// Lets the charts draw a few frames before a picture.
void settle(QQuickWindow* window)
{
    for (int frame = 0; frame < 3; ++frame) {
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        if (!swapped.wait(2000))
            break;
    }
}

// The result windows the screens have shown.
QList<QQuickWindow*> resultWindows()
{
    QList<QQuickWindow*> found;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->objectName() == "plotterWindow")
            found << quick;
    return found;
}

bool shown(const QQuickItem* item)
{
    return item != nullptr && item->isVisible() && item->opacity() > 0;
}

// Texts drawn by visible items below the root, in tree order.
void collectTexts(QQuickItem* root, QStringList* texts)
{
    if (!shown(root))
        return;
    const QVariant text = root->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        *texts << text.toString();
    for (QQuickItem* child : root->childItems())
        collectTexts(child, texts);
}

QStringList textsBelow(QQuickItem* root)
{
    QStringList texts;
    collectTexts(root, &texts);
    return texts;
}

} // namespace

class MerlaVisualizationTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<ScreenRig> rig;
    Measurement* week = nullptr;
    Measurement* day = nullptr;
    QPointer<QQuickWindow> window;

    QQuickItem* details() const { return rig->findItem("merlaMeasurementDetails"); }

    // Back to the measurements page by the action bar's back button.
    bool leaveMeasurementScreen()
    {
        if (details() == nullptr)
            return true;
        QQuickItem* back = nullptr;
        for (QQuickItem* item : itemsNamed(rig->window()->contentItem(), "actionBarBack"))
            back = item->isVisible() ? item : back;
        if (!rig->click(back))
            return false;
        QObject* progress = rig->window()->findChild<QObject*>("dialogIO");
        return QTest::qWaitFor(
            [this, progress] { return details() == nullptr && progress && !progress->property("visible").toBool(); },
            120000);
    }

    // As a user: the measurement's row on the measurements page, then, once
    // the measurement screen has loaded it, the eye of its processed kit.
    // The result window that opens; null (with what was shown) when none.
    QQuickWindow* openResults(const QString& label)
    {
        if (!leaveMeasurementScreen()) {
            qWarning("the measurement screen stays open");
            return nullptr;
        }
        if (!QTest::qWaitFor([&] { return rig->findItemByText(label) != nullptr; }, 60000)
            || !rig->click(rig->findItemByText(label))) {
            qWarning("%s not listed; shown: %s", qPrintable(label), qPrintable(rig->shownTexts().join(" | ")));
            return nullptr;
        }
        QObject* progress = rig->window()->findChild<QObject*>("dialogIO");
        if (!QTest::qWaitFor(
                [&] {
                    return shown(details()) && details()->property("measurementLoaded").toBool() && progress
                           && !progress->property("visible").toBool();
                },
                120000)) {
            qWarning("the measurement screen did not load; shown: %s", qPrintable(rig->shownTexts().join(" | ")));
            return nullptr;
        }
        QQuickItem* eye = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    eye = childNamed(details(), "visualizeButton");
                    return shown(eye) && eye->isEnabled();
                },
                60000)) {
            qWarning("no eye to press; shown: %s", qPrintable(rig->shownTexts().join(" | ")));
            return nullptr;
        }
        const QList<QQuickWindow*> before = resultWindows();
        if (!rig->click(eye))
            return nullptr;
        QQuickWindow* opened = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    for (QQuickWindow* w : resultWindows())
                        if (!before.contains(w) && w->isVisible())
                            opened = w;
                    return opened != nullptr;
                },
                60000)) {
            qWarning("the eye opened no result window; log: %s", qPrintable(rig->logLines().mid(-20).join('\n')));
            return nullptr;
        }
        window = opened;
        if (!QTest::qWaitForWindowExposed(opened, 10000))
            return nullptr;
        return opened;
    }

    QQuickItem* item(const QString& name) const { return window ? childNamed(window->contentItem(), name) : nullptr; }

    // The text drawn by a label of the result window.
    QString text(const QString& name) const
    {
        QQuickItem* label = item(name);
        return shown(label) ? label->property("text").toString() : QString();
    }

    QObject* dashboard() const { return item("dashboard"); }
    QObject* pie(const char* name) const { return dashboard()->property(name).value<QObject*>(); }

    // The rows of the summary table as drawn: one list of cell texts per row.
    int drawnRows() const
    {
        int count = 0;
        while (shown(item(QStringLiteral("summaryRow_%1").arg(count))))
            ++count;
        return count;
    }
    QStringList columnTitles() const
    {
        QQuickItem* range = nullptr;
        QQuickItem* card = item("weeklySummaryCard");
        for (QQuickItem* found : itemsNamed(card, QString()))
            if (found->property("text").toString() == "Range")
                range = found;
        return range ? textsBelow(range->parentItem()) : QStringList();
    }
    // The cell of the row (0 = the first day) below the column's title.
    QString cell(int row, const QString& column) const
    {
        const QStringList cells = textsBelow(item(QStringLiteral("summaryRow_%1").arg(row)));
        const int at = columnTitles().indexOf(column);
        return at < 0 ? QStringLiteral("<no column %1>").arg(column) : cells.value(at);
    }
    bool rowHighlighted(int row) const
    {
        return item(QStringLiteral("summaryRow_%1").arg(row))->property("color").value<QColor>().alpha() > 0;
    }

    // Scrolls the cards by the mouse wheel, as a user would, until the card
    // stands at the top of the view (or the view ends).
    bool scrollTo(const QString& card)
    {
        QQuickItem* view = item("dashboardCards");
        QQuickItem* target = item(card);
        if (!view || !target)
            return false;
        const QPointF centre = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        for (int step = 0; step < 200; ++step) {
            const qreal top = target->mapToItem(view, QPointF(0, 0)).y();
            if (top >= -1 && top <= view->height() / 4)
                return true;
            const bool atEnd = view->property("atYEnd").toBool();
            if (top > 0 && atEnd)
                return true;
            const int delta = top > 0 ? -120 : 120;
            QWheelEvent wheel(centre, window->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(window.data(), &wheel);
            QTest::qWaitFor([view] { return !view->property("moving").toBool(); }, 5000);
        }
        return false;
    }

    // The devices' data stands with the measurement, as an upload leaves
    // it: the measurement screen sends a kit whose devices are not marked
    // uploaded back to be uploaded.
    static void markUploaded(Measurement* m)
    {
        m->addUploadedDevice(MerlaWeek::kHip);
        m->addUploadedDevice(MerlaWeek::kBackpack);
        m->saveToDisk();
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startMerlaScreens(&why);
        QVERIFY2(rig, qPrintable(why));
        MeasurementController* controller = rig->application()->getMeasurementController();

        week = controller->addMeasurementOnHost(kWeekId);
        QVERIFY(week);
        week->setLabel(kWeekLabel);
        MerlaWeek::Options weekOptions;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(MerlaWeek::record(week, weekOptions));
        markUploaded(week);
        const qint64 recorded = clock.restart();
        QVERIFY(MerlaWeek::process(week));
        std::fprintf(stderr, "week recorded in %lld ms, processed in %lld ms\n", static_cast<long long>(recorded),
                     static_cast<long long>(clock.elapsed()));

        day = controller->addMeasurementOnHost(kDayId);
        QVERIFY(day);
        day->setLabel(kDayLabel);
        MerlaWeek::Options dayOptions;
        dayOptions.start = QDateTime(QDate(2026, 5, 20), QTime(6, 0));
        dayOptions.days = 1;
        dayOptions.daysWithoutHeartRate = {};
        dayOptions.pressure = false;
        QVERIFY(MerlaWeek::record(day, dayOptions));
        markUploaded(day);
        QVERIFY(MerlaWeek::process(day));
    }

    void cleanup()
    {
        // The user closes the result window.
        if (window)
            window->close();
        QTRY_VERIFY(!window || !window->isVisible());
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        if (rig)
            QVERIFY(leaveMeasurementScreen());
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // The eye of a processed kit on the measurement screen opened no window
    // and logged nothing.
    void weekDashboardShowsEveryDayTheTotalAndTheTrend()
    {
        QElapsedTimer clock;
        clock.start();
        QQuickWindow* w = openResults(kWeekLabel);
        QVERIFY(w);
        QTRY_COMPARE(drawnRows(), 8);
        settle(w);
        std::fprintf(stderr, "dashboard of the week shown after %lld ms\n", static_cast<long long>(clock.elapsed()));
        QCOMPARE(w->title(), QString("Quelto MERLA Visualization"));
        QCOMPARE(text("plotterWindowTitle"), QString("Quelto MERLA Visualization"));

        // Pressure was recorded: the climb of the march shows.
        QVERIFY2(columnTitles().contains("Altitude Diff"), qPrintable(columnTitles().join(" | ")));
        QCOMPARE(cell(7, "Range"), QString("Total"));
        QVERIFY(rowHighlighted(7));
        QVERIFY(!rowHighlighted(0));
        QVERIFY(textsBelow(item("hourlyCard")).contains("Hourly Statistics Total"));
        // The fourth day had no belt: no heart rate either way.
        QCOMPARE(cell(3, "HR Min"), QString(" - "));
        QCOMPARE(cell(3, "HR Max"), QString(" - "));
        for (int d : {0, 1, 2, 4, 5, 6}) {
            QVERIFY2(cell(d, "HR Max").endsWith(" bpm"), qPrintable(QString::number(d)));
            QCOMPARE(cell(d, "Range"), QDate(2026, 5, 4).addDays(d).toString("dd.MM.yy"));
            // An hour walking and one marching each day: 5 or 6 km a day.
            QVERIFY(cell(d, "Distance").endsWith(" m"));
        }
        QVERIFY(cell(7, "Energy").endsWith(" kJ"));
        QVERIFY2(cell(0, "Altitude Diff").startsWith(QString::fromUtf8("\u2191")),
                 qPrintable(cell(0, "Altitude Diff")));

        // One trend point per day, one tick per day, three hours of margin:
        // the axis the trend chart draws.
        QObject* axis = dashboard()->property("trendAxis").value<QObject*>();
        QVERIFY(axis);
        QCOMPARE(axis->property("tickCount").toInt(), 7);
        const QDateTime firstNoon(QDate(2026, 5, 4), QTime(12, 0));
        QCOMPARE(axis->property("min").toDateTime(), firstNoon.addSecs(-3 * 3600));
        QCOMPARE(axis->property("max").toDateTime(), firstNoon.addDays(6).addSecs(3 * 3600));

        // The person's values beside the cards.
        QCOMPARE(text("genderValue"), QString("Female"));
        QCOMPARE(text("ageValue"), QString("28 years"));
        QCOMPARE(text("weightValue"), QString("64 kg"));
        QCOMPARE(text("heightValue"), QString("170 cm"));
        QVERIFY(text("reeValue").endsWith(" kJ/min"));
        QVERIFY2(pie("zonePie")->property("size").toDouble() > 0,
                 qPrintable(QJsonDocument::fromVariant(dashboard()->property("zoneValues")).toJson()));
        rig->screenshot("dashboard_week", w);

        // A day without heart rate hides its zone pie; the detailed view
        // follows to cover that day.
        QVERIFY(rig->click(item("summaryRow_3")));
        QTRY_VERIFY(textsBelow(item("hourlyCard")).contains("Hourly Statistics 07.05.26"));
        QVERIFY(rowHighlighted(3));
        QCOMPARE(pie("zonePie")->property("size").toDouble(), 0.0);
        QVERIFY(pie("timePie")->property("size").toDouble() > 0);
        const QVariantMap samples = dashboard()->property("summary").toMap().value("samples").toMap();
        const QVariantList rows = dashboard()->property("summaryRows").toList();
        const QVariantMap range = samples.value(rows.value(3).toMap().value("key").toString()).toMap();
        QObject* detail = item("detailDataPlot")->property("plotterController").value<QObject*>();
        QVERIFY(detail);
        QCOMPARE(detail->property("detailRangeLength").toInt(),
                 range.value("to").toInt() - range.value("from").toInt());
        settle(w);
        rig->screenshot("dashboard_day_without_heart_rate", w);
        QVERIFY(rig->click(item("summaryRow_1")));
        QTRY_VERIFY(pie("zonePie")->property("size").toDouble() > 0);

        QVERIFY(scrollTo("hourlyCard"));
        settle(w);
        rig->screenshot("dashboard_hourly_and_activities", w);
        QVERIFY(scrollTo("hrAnalysisCard"));
        settle(w);
        rig->screenshot("dashboard_heart_rate_card", w);
        QVERIFY(rig->click(item("hrInfoButton")));
        auto info = [this] { return dashboard()->property("hrInfoDialog").value<QObject*>(); };
        QTRY_VERIFY(info() && info()->property("opened").toBool());
        QTRY_VERIFY(textsBelow(w->contentItem()).contains("Heart Rate Analysis"));
        const QStringList drawn = textsBelow(w->contentItem());
        const QStringList explanation = drawn.filter(QRegularExpression("^Training Zones are calculated individually"));
        QCOMPARE(explanation.size(), 1);
        QVERIFY(explanation.first().endsWith("Maximum:\t90-100%"));
        rig->screenshot("heart_rate_explanation", w);
    }

    void singleDayTrendRunsFromTheDayBeforeToTheDayAfter()
    {
        QQuickWindow* w = openResults(kDayLabel);
        QVERIFY(w);
        QTRY_COMPARE(drawnRows(), 2);
        QObject* axis = dashboard()->property("trendAxis").value<QObject*>();
        QVERIFY(axis);
        const QDateTime noon(QDate(2026, 5, 20), QTime(12, 0));
        QCOMPARE(axis->property("tickCount").toInt(), 3);
        QCOMPARE(axis->property("min").toDateTime(), noon.addSecs(-27 * 3600));
        QCOMPARE(axis->property("max").toDateTime(), noon.addSecs(27 * 3600));
        settle(w);
        rig->screenshot("dashboard_single_day", w);
    }

    void detailedDataShowsItsSeriesAndInvalidHeartRateSpans_data()
    {
        QTest::addColumn<bool>("expert");
        QTest::addColumn<QStringList>("series");
        QTest::newRow("user") << false << QStringList{"Activities", "Total Energy", "Heart Rate", "Resting Heart Rate"};
        QTest::newRow("expert") << true
                                << QStringList{"Activities",     "Total Energy", "Heart Rate", "Resting Heart Rate",
                                               "Heart Rate Raw", "Counts",       "Speed"};
    }
    void detailedDataShowsItsSeriesAndInvalidHeartRateSpans()
    {
        QFETCH(bool, expert);
        QFETCH(QStringList, series);
        // The settings file as the expert switch leaves it; the result
        // window reads it when it opens.
        QueltoHelper::getInstance()->setSetting("ExpertMode", expert ? "true" : "false");
        QVERIFY(week->replaceUserAnnotationsQml(kHip, Track::USER_TAG_ONE, {}));
        QQuickWindow* w = openResults(kWeekLabel);
        QVERIFY(w);
        QVERIFY(rig->click(item("detailedDataTab")));
        QObject* plot = item("detailDataPlot");
        QTRY_VERIFY(shown(item("detailDataPlot")));
        QStringList names;
        QList<QObject*> made;
        for (const QVariant& s : plot->property("createdSeries").toList()) {
            made << s.value<QObject*>();
            names << made.last()->property("name").toString();
        }
        QCOMPARE(names, series);
        // The processed tracks fill the view.
        for (int i = 0; i < 3; ++i)
            QTRY_VERIFY2(made.at(i)->property("count").toInt() > 0, qPrintable(names.at(i)));

        // The preview bar shows the total energy over the whole week.
        QObject* controller = plot->property("plotterController").value<QObject*>();
        QVERIFY(controller);
        QObject* bar = controller->property("plotterBar").value<QObject*>();
        QVERIFY(bar);
        QCOMPARE(bar->property("maxSampleNumber").toInt(), (7 * 86400 - 6 * 3600 - 3600) * 64);
        QTRY_COMPARE(bar->property("previewTrackSeries").toList().size(), 1);
        QVERIFY(!bar->property("usePlayerControls").toBool());

        QVERIFY(rig->click(item("addInvalidHrButton")));
        QTRY_VERIFY(shown(item("invalidHr_0")));
        QVERIFY(rig->click(item("addInvalidHrButton")));
        QTRY_VERIFY(shown(item("invalidHr_1")));
        QCOMPARE(text("invalidHr_1"), QString("2: 10000 (2400)"));
        // Stored with the measurement.
        const QVariantList spans = week->getAnnotationsQml(kHip, Track::USER_TAG_ONE);
        QCOMPARE(spans.size(), 2);
        QCOMPARE(spans.at(1).toMap().value("sampleNumber").toUInt(), 10000u);
        QCOMPARE(spans.at(1).toMap().value("length").toInt(), 2400);
        QTRY_COMPARE(controller->property("centerSampleNumber").toInt(), 10000);
        QVERIFY(rig->click(item("invalidHr_0")));
        QTRY_COMPARE(controller->property("centerSampleNumber").toInt(), 0);
        settle(w);
        rig->screenshot("detailed_data", w);
        QueltoHelper::getInstance()->setSetting("ExpertMode", "false");
    }
};

QUELTO_TEST_CLASS(MerlaVisualizationTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaVisualization.moc"
