// What a user of the LUPENTA edition met on the running program and what the
// screens now do instead, driven by the action bar's clicks with the shirt's
// device simulated on a pseudo-terminal, checked on what the plots draw: the
// sample axis labels (the text items the chart draws under its plot area)
// and the title bars above the plots.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "Sensors/CardioShirt.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>
#include <QtMath>
#include <QtTest>
#include <algorithm>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr int kLupenta = 6;

// The chart a plot item draws into, reached through its first series.
QtCharts::QChart* chartOf(QQuickItem* plot)
{
    const QVariantList series = plot ? plot->property("createdSeries").toList() : QVariantList();
    if (series.isEmpty())
        return nullptr;
    auto* first = qobject_cast<QtCharts::QAbstractSeries*>(series.first().value<QObject*>());
    return first ? first->chart() : nullptr;
}

// The texts drawn under the chart's plot area (the sample axis' labels),
// from left to right.
QStringList xAxisLabels(QtCharts::QChart* chart)
{
    QList<QPair<double, QString>> found;
    if (chart == nullptr || chart->scene() == nullptr)
        return {};
    const QRectF area = chart->mapRectToScene(chart->plotArea());
    for (QGraphicsItem* item : chart->scene()->items()) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        if (text == nullptr || !text->isVisible() || text->toPlainText().isEmpty())
            continue;
        const QRectF at = text->sceneBoundingRect();
        if (at.top() >= area.bottom() - 1 && at.center().x() >= area.left() - at.width()
            && at.center().x() <= area.right() + at.width())
            found << qMakePair(at.center().x(), text->toPlainText());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList labels;
    for (const auto& label : found)
        labels << label.second;
    return labels;
}

// What is wrong with a sample axis' labels, empty when nothing is: each a
// whole sample number, none negative, rising by one step.
QString labelFault(const QStringList& labels)
{
    if (labels.size() < 2)
        return QStringLiteral("fewer than two labels");
    QList<qint64> values;
    for (const QString& label : labels) {
        bool ok = false;
        const qint64 value = label.toLongLong(&ok);
        if (!ok)
            return QStringLiteral("\"%1\" is no sample number").arg(label);
        if (value < 0)
            return QStringLiteral("negative sample number %1").arg(label);
        values << value;
    }
    const qint64 step = values.at(1) - values.at(0);
    if (step <= 0)
        return QStringLiteral("labels do not rise");
    for (int i = 1; i < values.size(); ++i)
        if (values.at(i) - values.at(i - 1) != step)
            return QStringLiteral("uneven steps");
    return QString();
}

} // namespace

class ScreenMendsLupentaTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    std::unique_ptr<DeviceRecorder> recorder;
    QTimer clock;
    QElapsedTimer wall;
    qint64 streamedMs = 0;

    QQuickItem* shown(const QString& name)
    {
        QQuickItem* item = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                item = rig->findItem(name);
                return item != nullptr && item->isVisible();
            },
            QUELTO_TRY_TIMEOUT_MS);
        return item;
    }

    // Both plots' sample axes, each with its fault; empty when both are
    // sound.
    QString axisFaults()
    {
        QString faults;
        for (const char* name : {"gForcePlot", "ecgPlot"}) {
            const QStringList labels = xAxisLabels(chartOf(rig->findItem(name)));
            const QString fault = labelFault(labels);
            if (!fault.isEmpty())
                faults += QStringLiteral("%1: %2 [%3]; ").arg(name, fault, labels.join(' '));
        }
        return faults;
    }

    // The title bars drawn above a plot: the action bars (the window's and
    // any page's) that end above it, and the plot's own frame title.
    QPair<int, int> barsAndTitles(const QString& plotName, const QString& title)
    {
        QQuickItem* plot = rig->findItem(plotName);
        if (plot == nullptr)
            return {-1, -1};
        const double plotTop = plot->mapToScene(QPointF(0, 0)).y();
        int bars = 0;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible() || item->opacity() == 0 || item->height() <= 0)
                return;
            if (item->property("maxActionCount").isValid()
                && item->mapToScene(QPointF(0, item->height())).y() <= plotTop + 1)
                ++bars;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(rig->window()->contentItem());
        int titles = 0;
        std::function<void(QQuickItem*)> titlesIn = [&](QQuickItem* item) {
            if (!item->isVisible() || item->opacity() == 0)
                return;
            titles += item->property("text").toString() == title && item->width() > 0 ? 1 : 0;
            for (QQuickItem* child : item->childItems())
                titlesIn(child);
        };
        titlesIn(plot);
        return {bars, titles};
    }

    void checkOneTitleBarEach()
    {
        // One bar above the plots, the window's; one title on each frame.
        QCOMPARE(barsAndTitles("gForcePlot", "G Force"), qMakePair(1, 1));
        QCOMPARE(barsAndTitles("ecgPlot", "ECG"), qMakePair(1, 1));
    }

private slots:
    void initTestCase()
    {
        ScreenRig::Options options;
        options.edition = kLupenta;
        options.deviceSerial = QueltoHelper::getInstance()->getMobileDeviceSerial();
        options.settings.insert("ExpertMode", "false");
        rig = std::make_unique<ScreenRig>(options);
        QUELTO_START_SCREENS(*rig);
        SimulatedDevice* device = rig->device();
        for (quint16 track : {Track::MOBILE_ACC_X, Track::MOBILE_ACC_Y, Track::MOBILE_ACC_Z, Track::CC_ECG_CHANNEL_1,
                              Track::CC_ECG_CHANNEL_2, Track::CC_ECG_CHANNEL_3})
            device->tracks << SimulatedDevice::TrackSetting{track, 1, 1, 0};
        device->baseFrequency = 100;
        recorder = std::make_unique<DeviceRecorder>(*device);
        recorder->sampleValues = [](Track::TrackIDs, quint32 n) -> QList<qint64> {
            return {qRound64(2 * qSin(2 * M_PI * n / 100.0))};
        };
        QVERIFY(rig->plugInDevice());
        QTRY_VERIFY_WITH_TIMEOUT(rig->application()->getDeviceManager()->getDeviceOnline(device->serial()), 30000);
        QVERIFY(rig->waitUntilStartProgressGone());
        QTRY_VERIFY_WITH_TIMEOUT(rig->findItemByText("Ready") == nullptr, 30000);
        // The device's clock follows the wall clock, as a live view expects.
        connect(&clock, &QTimer::timeout, this, [this] {
            const qint64 now = wall.elapsed();
            recorder->advance(now - streamedMs);
            streamedMs = now;
            rig->application()->getLiveController()->sendStreamKeepAlive();
        });
    }

    void cleanupTestCase()
    {
        clock.stop();
        recorder.reset();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // Without the mend the sample axis read "0 0 0 1 1" before the first
    // Start (fractional ticks printed as whole numbers) and "-600 -400 ..."
    // while the first seconds were recorded (the live view ends at the
    // newest sample, so it began before sample 0), and each plot carried
    // its title twice.
    void sampleAxisShowedRoundedRepeatsAndNegativeNumbersAndTitlesTwice()
    {
        QVERIFY(shown("gForcePlot") && shown("ecgPlot"));
        rig->screenshot("before_start");
        QTRY_COMPARE(axisFaults(), QString());
        checkOneTitleBarEach();
        if (QTest::currentTestFailed())
            return;

        CardioShirt* shirt = rig->application()->getCardioShirt();
        QVERIFY(rig->click(shown("action_Start")));
        QTRY_VERIFY_WITH_TIMEOUT(shirt->getMeasurement() != nullptr, 30000);
        Measurement* measurement = shirt->getMeasurement();
        const quint64 serial = QueltoHelper::getInstance()->getMobileDeviceSerial();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->isStreaming(), 30000);
        wall.start();
        streamedMs = 0;
        clock.start(100);
        // The first samples are in view; every label while the view fills
        // and moves on past the view's length.
        QTRY_VERIFY_WITH_TIMEOUT(measurement->getNumberOfSamples(serial, Track::MOBILE_ACC_X) > 50, 30000);
        rig->screenshot("live_start");
        QCOMPARE(axisFaults(), QString());
        QSet<QString> seen;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QString faults = axisFaults();
                if (!faults.isEmpty())
                    seen << faults;
                return measurement->getNumberOfSamples(serial, Track::MOBILE_ACC_X) > 1500;
            }(),
            60000);
        QVERIFY2(seen.isEmpty(), qPrintable(QStringList(seen.values()).join('\n')));
        rig->screenshot("live_on");
        checkOneTitleBarEach();
        if (QTest::currentTestFailed())
            return;

        clock.stop();
        QVERIFY(rig->click(shown("action_Stop")));
        QTRY_COMPARE(rig->findItem("lupentaMeasurement")->property("running").toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!rig->application()->getLiveController()->running(), 20000);
        rig->screenshot("stopped");
        QTRY_COMPARE(axisFaults(), QString());
        checkOneTitleBarEach();
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(ScreenMendsLupentaTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScreenMendsLupenta.moc"
