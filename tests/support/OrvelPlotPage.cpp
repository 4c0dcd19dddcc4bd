/*
 * Drives a measurement's details and plot screens through clicks on named QML items, reading their
 * state back through dynamic properties. A click takes effect through the event loop, so the steps
 * that change screen poll for the outcome with a time limit and give null or false when it does
 * not come. Recording needs both sides: the rig presses the buttons while the recorder moves the
 * simulated device's time. The rest sets up a run with a known triangle signal and finds pixels of
 * a given colour in an image, so that a drawn line can be checked.
 */
#include "support/OrvelPlotPage.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "support/OrvelScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TryTimeouts.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTest>

namespace quelto::test {

OrvelPlotPage::OrvelPlotPage(ScreenRig& rig, DeviceRecorder& recorder, quint64 serial)
    : rig(rig)
    , recorder(recorder)
    , serial(serial)
{
}

QQuickItem* OrvelPlotPage::detailsScreen() const
{
    return rig.findItem("orvelMeasurementDetails");
}

QQuickItem* OrvelPlotPage::detailsItem(const QString& name) const
{
    return childNamed(detailsScreen(), name);
}

// Null both while no details screen is open and while the open one has no measurement yet;
// recordAndUpload waits for this to change to see that the start button took.
Measurement* OrvelPlotPage::shownMeasurement() const
{
    QQuickItem* screen = detailsScreen();
    return screen ? screen->property("activeMeasurement").value<Measurement*>() : nullptr;
}

// A window without a page stack counts as busy, so waits on this time out instead of going on to
// click.
bool OrvelPlotPage::stackIdle() const
{
    QObject* stack = rig.window()->property("pageStack").value<QObject*>();
    return stack && !stack->property("busy").toBool();
}

Measurement* OrvelPlotPage::recordAndUpload(const QString& name, qint64 recordMs)
{
    // The order matters: the label field and the start button belong to the details screen, so
    // they are looked up only once that screen exists and the stack has stopped moving.
    if (!rig.clickOrShortcut(rig.findItem("newMeasurementButton"), QKeySequence(Qt::CTRL | Qt::Key_N))
        || !QTest::qWaitFor([this] { return detailsScreen() != nullptr && stackIdle(); }, QUELTO_TRY_TIMEOUT_MS)
        || !rig.type(detailsItem("measurementLabelField"), name) || !rig.click(detailsItem("startButton"))
        || !QTest::qWaitFor([this] { return shownMeasurement() != nullptr; }, QUELTO_TRY_TIMEOUT_MS)) {
        qWarning("the new measurement was not started");
        return nullptr;
    }
    Measurement* m = shownMeasurement();
    if (!QTest::qWaitFor([this] { return recorder.isRecording(); }, QUELTO_TRY_TIMEOUT_MS)) {
        qWarning("the device did not start recording");
        return nullptr;
    }
    // Device time moves only after the recorder reports recording, so the whole of recordMs falls
    // inside the recording.
    recorder.advance(recordMs);
    QQuickItem* stopTile = detailsItem("stateStop");
    QQuickItem* uploadTile = detailsItem("stateUpload");
    // Each tile takes a click once the step before it is complete.
    const auto clickWhenActive = [&](QQuickItem* tile) {
        return QTest::qWaitFor([&] { return tile->property("active").toBool(); }, QUELTO_TRY_TIMEOUT_MS)
               && rig.click(tile);
    };
    // The stop has to reach the device, not just the screen, before the upload tile is tried.
    if (!clickWhenActive(stopTile)
        || !QTest::qWaitFor([this] { return !recorder.isRecording(); }, QUELTO_TRY_TIMEOUT_MS)) {
        qWarning("the recording was not stopped");
        return nullptr;
    }
    if (!clickWhenActive(uploadTile)) {
        qWarning("the upload tile stays inactive (stop tile status %d)", stopTile->property("stateStatus").toInt());
        return nullptr;
    }
    // Takes one sample per recorded millisecond and leaves 5 % for losses at the edges: 2000 ms
    // asks for at least 1900 samples.
    const quint32 expected = quint32(recordMs * 95 / 100);
    // May be null; the wait below then goes by the sample count alone.
    QObject* progress = rig.window()->findChild<QObject*>("dialogIO");
    const bool uploaded = QTest::qWaitFor(
        [&] {
            // Enough samples can be there while the dialog is still up, and it would cover the
            // next click, so both conditions must hold in the same poll.
            return m->getNumberOfSamples(serial, Track::MPU9250_ACC_X_RAW) >= expected
                   && !(progress && progress->property("visible").toBool());
        },
        QUELTO_TRY_TIMEOUT_MS);
    if (!uploaded)
        qWarning("upload: %u samples", m->getNumberOfSamples(serial, Track::MPU9250_ACC_X_RAW));
    return uploaded ? m : nullptr;
}

bool OrvelPlotPage::openFromList(Measurement* measurement)
{
    const QString name = "measurementRow_" + measurement->getMeasurementIDString();
    // The list remakes its rows when its model changes: looked up anew until
    // a click takes.
    const bool clicked = QTest::qWaitFor(
        [&] {
            QQuickItem* row = rig.findItem(name);
            return row != nullptr && rig.click(row);
        },
        QUELTO_TRY_TIMEOUT_MS);
    // Compares the pointer, so a details screen showing another measurement does not pass.
    return clicked
           && QTest::qWaitFor([&] { return shownMeasurement() == measurement && stackIdle(); }, QUELTO_TRY_TIMEOUT_MS);
}

QQuickItem* OrvelPlotPage::open(Measurement* measurement)
{
    if (!rig.popToFirstPage() || !openFromList(measurement))
        return nullptr;
    QQuickItem* eye = nullptr;
    // The eye is looked up again in every poll, as the device list can fill after its screen has
    // opened.
    if (!QTest::qWaitFor(
            [&] {
                eye = childNamed(detailsItem("orvelDeviceList"), "eyeButton");
                return eye != nullptr && eye->isVisible();
            },
            QUELTO_TRY_TIMEOUT_MS)
        || !rig.click(eye))
        return nullptr;
    QQuickItem* page = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] { return (page = rig.findItem("plotterController")) != nullptr && stackIdle(); }, QUELTO_TRY_TIMEOUT_MS);
    return shown ? page : nullptr;
}

bool OrvelPlotPage::leave()
{
    QQuickItem* back = nullptr;
    // Of several visible back buttons the last one found is pressed; with none visible the result
    // is false.
    for (QQuickItem* item : itemsNamed(rig.findItem("plotterController"), "actionBarBack"))
        if (item->isVisible())
            back = item;
    return back != nullptr && rig.click(back)
           && QTest::qWaitFor([this] { return rig.findItem("plotterController") == nullptr && stackIdle(); },
                              QUELTO_TRY_TIMEOUT_MS);
}

bool OrvelPlotPage::backToFirstPage()
{
    // Popups are closed before the pages are popped. The close is called by name because the
    // popups are held as plain QObjects, and it may run a transition, so the list is polled until
    // it is empty.
    QQuickItem* root = rig.window()->contentItem();
    for (QObject* popup : openPopups(root))
        QMetaObject::invokeMethod(popup, "close");
    return QTest::qWaitFor([root] { return openPopups(root).isEmpty(); }, QUELTO_TRY_TIMEOUT_MS)
           && rig.popToFirstPage();
}

// Looks among open popups only, so null also tells that a popup has closed; pickInChooser ends on
// that.
QObject* OrvelPlotPage::shownPopup(const QString& name) const
{
    for (QObject* popup : openPopups(rig.window()->contentItem()))
        if (popup->objectName() == name)
            return popup;
    return nullptr;
}

bool OrvelPlotPage::pickInChooser(const QStringList& cards)
{
    QObject* chooser = nullptr;
    // "opened" turns true only after the opening transition, when the cards have reached their
    // final place for a click.
    if (!QTest::qWaitFor(
            [&] { return (chooser = shownPopup("plotterChooser")) != nullptr && chooser->property("opened").toBool(); },
            QUELTO_TRY_TIMEOUT_MS)) {
        qWarning("the plotter chooser did not open");
        return false;
    }
    // Stops at the first card that is missing or takes no click and leaves the chooser open;
    // backToFirstPage can clear it away.
    for (const QString& text : cards) {
        QQuickItem* card = nullptr;
        if (!QTest::qWaitFor([&] { return (card = rig.findItemByText(text)) != nullptr; }, QUELTO_TRY_TIMEOUT_MS)
            || !rig.click(card)) {
            qWarning().noquote() << "no card" << text;
            return false;
        }
    }
    return rig.click(chooser->property("positiveButton").value<QQuickItem*>())
           && QTest::qWaitFor([this] { return shownPopup("plotterChooser") == nullptr; }, QUELTO_TRY_TIMEOUT_MS);
}

bool OrvelPlotPage::openChooser(QQuickItem* page)
{
    // The ampersand is part of the object name, so it has to stay in the lookup.
    if (!rig.click(childNamed(page, "action_&Add")))
        return false;
    return QTest::qWaitFor(
        [this] {
            QObject* chooser = shownPopup("plotterChooser");
            return chooser != nullptr && chooser->property("opened").toBool();
        },
        QUELTO_TRY_TIMEOUT_MS);
}

QList<QQuickItem*> OrvelPlotPage::charts(QQuickItem* page)
{
    QList<QQuickItem*> shown;
    for (QQuickItem* chart : itemsNamed(childNamed(page, "plotColumn"), "plotter"))
        if (chart->isVisible())
            shown << chart;
    return shown;
}

// Climbs from the chart itself through its visual parents. The test is whether the property
// exists, not what it holds, so a plot with no series yet is still found; null when no ancestor
// has it.
QQuickItem* OrvelPlotPage::plotOf(QQuickItem* chart)
{
    QQuickItem* plot = chart;
    while (plot != nullptr && !plot->property("createdSeries").isValid())
        plot = plot->parentItem();
    return plot;
}

bool OrvelPlotPage::closePlot(QQuickItem* plot)
{
    QQuickItem* close = nullptr;
    for (QQuickItem* child : plot->findChildren<QQuickItem*>("menuCollapserClose"))
        close = child;
    return close != nullptr && rig.click(close);
}

// An invalid colour while the plot has no series, so a caller can tell that from a real colour.
QColor OrvelPlotPage::firstSeriesColour(QQuickItem* plot)
{
    const QVariantList series = plot->property("createdSeries").toList();
    return series.isEmpty() ? QColor() : series.first().value<QObject*>()->property("color").value<QColor>();
}

OrvelTrianglePlots::~OrvelTrianglePlots()
{
    // The page object refers to the rig and the recorder, and the recorder to the rig's device, so
    // they go in reverse order of making. The resets are explicit because the waits below must
    // come after the program has closed; members left to the compiler would go only after this
    // body.
    plots.reset();
    recorder.reset();
    rig.reset();
    QThreadPool::globalInstance()->waitForDone();
    drainStorageThreads();
}

std::unique_ptr<OrvelTrianglePlots> startOrvelTrianglePlots(quint64 serial, const QMap<QString, QVariant>& settings,
                                                            QString* why)
{
    auto run = std::make_unique<OrvelTrianglePlots>();
    run->rig = startOrvelWithOneDevice(serial, settings, why);
    // The half-filled run is destroyed here; its destructor copes with the null members.
    if (!run->rig)
        return nullptr;
    run->recorder = std::make_unique<DeviceRecorder>(*run->rig->device());
    // Set before anything is recorded. A single value is returned for each sample, whatever the
    // track.
    run->recorder->sampleValues = [](Track::TrackIDs id, quint32 n) {
        return QList<qint64>{id == Track::MPU9250_ACC_X_RAW ? triangleSample(n) : 0};
    };
    run->plots = std::make_unique<OrvelPlotPage>(*run->rig, *run->recorder, serial);
    return run;
}

qint64 triangleSample(quint32 n)
{
    // The rising half adds 240 per sample and the falling half takes it away: phase 0 gives
    // -12000, 50 gives 0, 100 gives 12000, 150 gives 0 and 199 gives -11760, so sample 200 starts
    // again at -12000 without a jump.
    constexpr int period = 200;
    const int phase = int(n % period);
    return phase < period / 2 ? -12000 + 240 * phase : 12000 - 240 * (phase - period / 2);
}

// With no pixel found the limits print as their start values, 2147483647..-1, which marks an empty
// result.
QString PixelExtent::describe(const QColor& colour, const QRect& region) const
{
    return QString("%1 pixels of %2 in x %3..%4, y %5..%6 of %7,%8 %9x%10")
        .arg(pixels)
        .arg(colour.name())
        .arg(left)
        .arg(right)
        .arg(top)
        .arg(bottom)
        .arg(region.x())
        .arg(region.y())
        .arg(region.width())
        .arg(region.height());
}

PixelExtent pixelsOf(const QImage& image, const QRect& region, const QColor& colour)
{
    PixelExtent e;
    // Clipped so that no pixel outside the image is read; without overlap the area is empty and
    // the loops do not run. The limits found are in image coordinates, not relative to the region.
    const QRect area = region.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The differences of the three channels are summed and alpha is ignored, which lets
            // softened line edges count. Against 255,0,0 the colour 235,20,20 differs by 60 and
            // counts, while 234,20,20 differs by 61 and does not.
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) > 60)
                continue;
            ++e.pixels;
            e.left = qMin(e.left, x);
            e.right = qMax(e.right, x);
            e.top = qMin(e.top, y);
            e.bottom = qMax(e.bottom, y);
        }
    }
    return e;
}

} // namespace quelto::test
