// The result window of a processed MERLA kit on the real application: a
// week recorded at the devices' own rate and processed by the MERLA
// processor, shown in the dashboard (a row per day and the total, the
// trend, a day without heart rate, the person's values, the heart-rate
// explanation) and in the detailed data (its series, the "Invalid HR" spans),
// and a single day whose trend axis spans the day before to the day after.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/MerlaWeek.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QJSValue>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <cstdio>
#include <memory>

using namespace quelto::test;

namespace {

constexpr quint64 kWeekId = 0x5e1;
constexpr quint64 kDayId = 0x5e2;
const QString kKit = QString::number(MerlaWeek::kKit, 16);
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

} // namespace

class MerlaVisualizationTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<ScreenRig> rig;
    Measurement* week = nullptr;
    Measurement* day = nullptr;
    std::unique_ptr<QObject> window;

    QQuickWindow* openWindow(Measurement* m)
    {
        if (!rig->application()->getKitInMeasurementModel()->loadKitsForMeasurement(m))
            return nullptr;
        auto* component = rig->window()->property("plotterWindowComponent").value<QQmlComponent*>();
        if (!component) {
            qWarning("the main window made no result window component");
            return nullptr;
        }
        QQmlContext* context = qmlContext(rig->window()->findChild<QObject*>("commonScripts"));
        QObject* made = component->beginCreate(context);
        if (!made) {
            qWarning("%s", qPrintable(component->errorString()));
            return nullptr;
        }
        made->setProperty("measurementObj", QVariant::fromValue(m));
        made->setProperty("selectedKitID", kKit);
        component->completeCreate();
        window.reset(made);
        auto* w = qobject_cast<QQuickWindow*>(made);
        if (w && !QTest::qWaitForWindowExposed(w, 10000))
            return nullptr;
        return w;
    }

    QQuickItem* item(const QString& name) const
    {
        auto* w = qobject_cast<QQuickWindow*>(window.get());
        return w ? itemsNamed(w->contentItem(), name).value(0) : nullptr;
    }

    QObject* dashboard() const { return item("dashboard"); }
    QObject* pie(const char* name) const { return dashboard()->property(name).value<QObject*>(); }

    QVariantList rows() const { return dashboard()->property("summaryRows").toList(); }

    static QVariantMap row(const QVariantList& rows, int i) { return rows.value(i).toMap(); }

private slots:
    void initTestCase()
    {
        ScreenRig::Options options;
        options.edition = int(QueltoHelper::MERLA);
        rig = std::make_unique<ScreenRig>(options);
        QUELTO_START_SCREENS(*rig);
        QVERIFY(rig->waitUntilStartProgressGone());
        MeasurementController* controller = rig->application()->getMeasurementController();

        week = controller->addMeasurementOnHost(kWeekId);
        QVERIFY(week);
        MerlaWeek::Options weekOptions;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(MerlaWeek::record(week, weekOptions));
        const qint64 recorded = clock.restart();
        QVERIFY(MerlaWeek::process(week));
        std::fprintf(stderr, "week recorded in %lld ms, processed in %lld ms\n", static_cast<long long>(recorded),
                     static_cast<long long>(clock.elapsed()));

        day = controller->addMeasurementOnHost(kDayId);
        QVERIFY(day);
        MerlaWeek::Options dayOptions;
        dayOptions.start = QDateTime(QDate(2026, 5, 20), QTime(6, 0));
        dayOptions.days = 1;
        dayOptions.daysWithoutHeartRate = {};
        dayOptions.pressure = false;
        QVERIFY(MerlaWeek::record(day, dayOptions));
        QVERIFY(MerlaWeek::process(day));
    }

    void cleanup()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        window.reset();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    void weekDashboardShowsEveryDayTheTotalAndTheTrend()
    {
        QElapsedTimer clock;
        clock.start();
        QQuickWindow* w = openWindow(week);
        QVERIFY(w);
        QTRY_COMPARE(rows().size(), 8);
        settle(w);
        std::fprintf(stderr, "dashboard of the week shown after %lld ms\n", static_cast<long long>(clock.elapsed()));
        QCOMPARE(w->title(), QString("Quelto MERLA Visualization"));

        const QVariantList all = rows();
        QCOMPARE(row(all, 7).value("range").toString(), QString("Total"));
        QCOMPARE(dashboard()->property("selectedRow").toInt(), 7);
        QCOMPARE(dashboard()->property("rangeText").toString(), QString("Total"));
        // The fourth day had no belt: no heart rate either way.
        QCOMPARE(row(all, 3).value("hrMin").toString(), QString(" - "));
        QCOMPARE(row(all, 3).value("hrMax").toString(), QString(" - "));
        for (int d : {0, 1, 2, 4, 5, 6}) {
            QVERIFY2(row(all, d).value("hrMax").toString().endsWith(" bpm"), qPrintable(QString::number(d)));
            QCOMPARE(row(all, d).value("range").toString(), QDate(2026, 5, 4).addDays(d).toString("dd.MM.yy"));
            // An hour walking and one marching each day: 5 or 6 km a day.
            QVERIFY(row(all, d).value("distance").toString().endsWith(" m"));
        }
        QVERIFY(row(all, 7).value("energy").toString().endsWith(" kJ"));
        // Pressure was recorded: the climb of the march shows.
        QVERIFY(dashboard()->property("hasAltitude").toBool());
        QVERIFY2(row(all, 0).value("altitude").toString().startsWith(QString::fromUtf8("\u2191")),
                 qPrintable(row(all, 0).value("altitude").toString()));

        // One trend point per day, one tick per day, three hours of margin.
        QObject* axis = dashboard()->property("trendAxis").value<QObject*>();
        QVERIFY(axis);
        QCOMPARE(axis->property("tickCount").toInt(), 7);
        const QDateTime firstNoon(QDate(2026, 5, 4), QTime(12, 0));
        QCOMPARE(axis->property("min").toDateTime(), firstNoon.addSecs(-3 * 3600));
        QCOMPARE(axis->property("max").toDateTime(), firstNoon.addDays(6).addSecs(3 * 3600));

        // The person's values beside the cards.
        QCOMPARE(item("genderValue")->property("text").toString(), QString("Female"));
        QCOMPARE(item("ageValue")->property("text").toString(), QString("28 years"));
        QCOMPARE(item("weightValue")->property("text").toString(), QString("64 kg"));
        QCOMPARE(item("heightValue")->property("text").toString(), QString("170 cm"));
        QVERIFY(item("reeValue")->property("text").toString().endsWith(" kJ/min"));
        QVERIFY2(pie("zonePie")->property("size").toDouble() > 0,
                 qPrintable(QJsonDocument::fromVariant(dashboard()->property("zoneValues")).toJson()));
        rig->screenshot("dashboard_week", w);

        // A day without heart rate hides its zone pie; the detailed view
        // follows to cover that day.
        QVERIFY(rig->click(item("summaryRow_3")));
        QTRY_COMPARE(dashboard()->property("rangeText").toString(), QString("07.05.26"));
        QCOMPARE(pie("zonePie")->property("size").toDouble(), 0.0);
        QVERIFY(pie("timePie")->property("size").toDouble() > 0);
        const QVariantMap samples = dashboard()->property("summary").toMap().value("samples").toMap();
        const QVariantMap range = samples.value(row(all, 3).value("key").toString()).toMap();
        QObject* detail = item("detailDataPlot")->property("plotterController").value<QObject*>();
        QVERIFY(detail);
        QCOMPARE(detail->property("detailRangeLength").toInt(),
                 range.value("to").toInt() - range.value("from").toInt());
        settle(w);
        rig->screenshot("dashboard_day_without_heart_rate", w);
        QVERIFY(rig->click(item("summaryRow_1")));
        QTRY_VERIFY(pie("zonePie")->property("size").toDouble() > 0);

        QQuickItem* cards = item("dashboardCards");
        cards->setProperty("contentY", item("hourlyCard")->y());
        settle(w);
        rig->screenshot("dashboard_hourly_and_activities", w);
        // Scrolled to the heart-rate card, as a user would.
        cards->setProperty("contentY", item("hrAnalysisCard")->y());
        settle(w);
        rig->screenshot("dashboard_heart_rate_card", w);
        QVERIFY(rig->click(item("hrInfoButton")));
        auto info = [this] { return dashboard()->property("hrInfoDialog").value<QObject*>(); };
        QTRY_VERIFY(info() && info()->property("opened").toBool());
        QCOMPARE(info()->property("title").toString(), QString("Heart Rate Analysis"));
        QVERIFY(info()->property("text").toString().startsWith("Training Zones are calculated individually"));
        QVERIFY(info()->property("text").toString().endsWith("Maximum:\t90-100%"));
        rig->screenshot("heart_rate_explanation", w);
    }

    void singleDayTrendRunsFromTheDayBeforeToTheDayAfter()
    {
        QQuickWindow* w = openWindow(day);
        QVERIFY(w);
        QTRY_COMPARE(rows().size(), 2);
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
        QueltoHelper::getInstance()->setSetting("ExpertMode", expert ? "true" : "false");
        QVERIFY(week->replaceUserAnnotationsQml(kHip, Track::USER_TAG_ONE, {}));
        QQuickWindow* w = openWindow(week);
        QVERIFY(w);
        QVERIFY(rig->click(item("detailedDataTab")));
        QObject* plot = item("detailDataPlot");
        QVERIFY(plot);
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
        QObject* bar = item("detailDataPlot")
                           ->property("plotterController")
                           .value<QObject*>()
                           ->property("plotterBar")
                           .value<QObject*>();
        QVERIFY(bar);
        QCOMPARE(bar->property("maxSampleNumber").toInt(), (7 * 86400 - 6 * 3600 - 3600) * 64);
        QTRY_COMPARE(bar->property("previewTrackSeries").toList().size(), 1);
        QVERIFY(!bar->property("usePlayerControls").toBool());

        QVERIFY(rig->click(item("addInvalidHrButton")));
        QTRY_VERIFY(item("invalidHr_0"));
        QVERIFY(rig->click(item("addInvalidHrButton")));
        const QVariantList spans = week->getAnnotationsQml(kHip, Track::USER_TAG_ONE);
        QCOMPARE(spans.size(), 2);
        QCOMPARE(spans.at(1).toMap().value("sampleNumber").toUInt(), 10000u);
        QCOMPARE(spans.at(1).toMap().value("length").toInt(), 2400);
        QTRY_VERIFY(item("invalidHr_1"));
        QCOMPARE(item("invalidHr_1")->property("text").toString(), QString("2: 10000 (2400)"));
        QObject* controller = item("detailDataPlot")->property("plotterController").value<QObject*>();
        QVERIFY(controller);
        QTRY_COMPARE(controller->property("centerSampleNumber").toInt(), 10000);
        QVERIFY(rig->click(item("invalidHr_0")));
        QTRY_COMPARE(controller->property("centerSampleNumber").toInt(), 0);
        settle(w);
        rig->screenshot("detailed_data", w);
        QueltoHelper::getInstance()->setSetting("ExpertMode", "false");
    }
};

QUELTO_TEST_CLASS(MerlaVisualizationTest)
#include "tst_MerlaVisualization.moc"
