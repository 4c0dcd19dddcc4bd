#pragma once

#include <QColor>
#include <QMap>
#include <QVariant>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <climits>
#include <memory>

class Measurement;
class QObject;
class QQuickItem;

namespace quelto::test {

class DeviceRecorder;
class ScreenRig;

// The ORVEL plot page reached as a user reaches it, on a rig made by
// startOrvelWithOneDevice: a measurement recorded and uploaded through the
// details screen's button and tiles, opened again from the measurement list,
// its device's eye pressed, plotters picked in the chooser by clicks.
class OrvelPlotPage
{
public:
    OrvelPlotPage(ScreenRig& rig, DeviceRecorder& recorder, quint64 serial);

    QQuickItem* detailsScreen() const;
    QQuickItem* detailsItem(const QString& name) const;
    Measurement* shownMeasurement() const;
    bool stackIdle() const;

    // Records for the given device time and uploads; the details screen
    // stays open on the measurement. Null, with a warning, when a step
    // failed.
    Measurement* recordAndUpload(const QString& name, qint64 recordMs = 2000);
    // Opens the measurement's details screen by a click on its list row.
    bool openFromList(Measurement* measurement);
    // The plot page of the measurement's device, reached from the first
    // page by the list row and the device's eye; null when it did not open.
    QQuickItem* open(Measurement* measurement);
    // Presses the plot page's back button and waits for the page to go.
    bool leave();

    // Closes every open popup and pops back to the first page, each step
    // waited for; false when one did not take.
    bool backToFirstPage();

    QObject* shownPopup(const QString& name) const;
    // Waits for the plotter chooser to be open, clicks each card by its
    // text and then "Done"; true once the chooser closed.
    bool pickInChooser(const QStringList& cards);
    // Opens the chooser by the page's "Add" action.
    bool openChooser(QQuickItem* page);

    // The charts ("plotter") in the page's plot column, in order.
    static QList<QQuickItem*> charts(QQuickItem* page);
    // The plot item holding a chart (the one with the created series).
    static QQuickItem* plotOf(QQuickItem* chart);
    // Clicks the plot's close button.
    bool closePlot(QQuickItem* plot);
    // The colour of the plot's first series.
    static QColor firstSeriesColour(QQuickItem* plot);

private:
    ScreenRig& rig;
    DeviceRecorder& recorder;
    quint64 serial;
};

// A recorded signal whose line crosses a plot's height several times in one
// view: a triangle of 200 samples between the raw values -12000 and 12000.
qint64 triangleSample(quint32 n);

// An ORVEL program with one simulated device whose accelerometer's x axis
// records the triangle (the other tracks zero), and the way to its plot page.
// Leaving it closes the program and waits for its storage threads.
struct OrvelTrianglePlots
{
    std::unique_ptr<ScreenRig> rig;
    std::unique_ptr<DeviceRecorder> recorder;
    std::unique_ptr<OrvelPlotPage> plots;
    ~OrvelTrianglePlots();
};
// Null, with the reason in why, when the program did not start.
std::unique_ptr<OrvelTrianglePlots> startOrvelTrianglePlots(quint64 serial, const QMap<QString, QVariant>& settings,
                                                            QString* why);

// The pixels of an image region close to a colour.
struct PixelExtent
{
    int pixels = 0;
    int left = INT_MAX;
    int right = -1;
    int top = INT_MAX;
    int bottom = -1;
    QString describe(const QColor& colour, const QRect& region) const;
};
PixelExtent pixelsOf(const QImage& image, const QRect& region, const QColor& colour);

} // namespace quelto::test
