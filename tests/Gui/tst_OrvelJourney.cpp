// A new ORVEL user's whole way through the program, on the real application
// with a simulated device on a pseudo-terminal, driven only by clicks and
// keys on what is shown: a measurement named and started, stopped and
// uploaded by its tiles, processed by the "Process" action, its plot opened
// from the list and a plot added in the chooser, exported by the "Export"
// tile and deleted from the list. Each step is checked where the user would
// see it (texts and pixels drawn) and where it lands (tracks, files).
#include "support/TryTimeouts.h"
#include "Gui/DialogDriver.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "QueltoHelper.h"
#include "support/OrvelPlotPage.h"
#include "support/OrvelScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/SimulatedDeviceRecordings.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kSerial = 0x0a1b2c3dULL;
constexpr qint64 kRecordMs = 3000;

} // namespace

class OrvelJourneyTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvelTrianglePlots> run;
    ScreenRig* rig = nullptr;
    OrvelPlotPage* plots = nullptr;

    QObject* progressDialog() const { return rig->window()->findChild<QObject*>("dialogIO"); }
    bool progressGone() const { return !progressDialog()->property("visible").toBool(); }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        // Processing and export are offered in expert mode, which the user
        // switched on in an earlier run.
        run = startOrvelTrianglePlots(kSerial, {{"ExpertMode", true}}, &why);
        QVERIFY2(run, qPrintable(why));
        rig = run->rig.get();
        plots = run->plots.get();
    }

    void cleanupTestCase()
    {
        plots = nullptr;
        rig = nullptr;
        run.reset();
    }

    void recordProcessPlotExportDelete()
    {
        // Record, stop and upload.
        Measurement* m = plots->recordAndUpload(QStringLiteral("Journey"), kRecordMs);
        QVERIFY(m);
        const QString id = m->getMeasurementIDString();
        const QString device = QString::number(kSerial, 16);
        const quint32 samples = m->getNumberOfSamples(kSerial, Track::MPU9250_ACC_X_RAW);
        QVERIFY2(samples >= quint32(kRecordMs * 95 / 100), qPrintable(QString::number(samples)));
        QTRY_VERIFY(progressGone());
        QVERIFY(plots->detailsScreen());
        rig->screenshot("journey_uploaded");

        // Process: the action opens the edition's processors; the chosen
        // one writes its track, and the progress goes once it is done.
        QVERIFY(!m->hasDeviceTrack(device, Track::ACC_X_EARTH_REF));
        QVERIFY(rig->click(barAction(*rig, QStringLiteral("Process"))));
        QTRY_VERIFY(rig->findItemByText("Available Processors"));
        QVERIFY(rig->click(rig->findItemByText("Accelerometer EarthReferenced")));
        QTRY_VERIFY_WITH_TIMEOUT(m->hasDeviceTrack(device, Track::ACC_X_EARTH_REF), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(progressGone(), 60000);
        QVERIFY(!rig->findItemByText("Available Processors"));

        // Plot: from the list, by the device's eye; the chooser opens on a
        // page with nothing stored, and the picked plot draws the recorded
        // triangle across the plot area's height.
        QQuickItem* page = plots->open(m);
        QVERIFY(page);
        QVERIFY(plots->pickInChooser({QStringLiteral("Accelerometer Line Series ")}));
        QList<QQuickItem*> charts;
        QTRY_VERIFY(!(charts = OrvelPlotPage::charts(page)).isEmpty());
        QQuickItem* plot = OrvelPlotPage::plotOf(charts.first());
        QVERIFY(plot);
        QColor colour;
        QTRY_VERIFY((colour = OrvelPlotPage::firstSeriesColour(plot)).isValid());
        const QRect area = charts.first()->mapRectToScene(charts.first()->property("plotArea").toRectF()).toRect();
        PixelExtent drawn;
        QTRY_VERIFY2((drawn = pixelsOf(rig->window()->grabWindow(), area, colour)).bottom - drawn.top > area.height() / 2,
                     qPrintable(drawn.describe(colour, area)));
        rig->screenshot("journey_plot");
        QVERIFY(plots->leave());

        // Export: the measurement's tile opens the dialog; "Export" writes
        // one file per track into the session's export folder, each with a
        // row per uploaded sample.
        QVERIFY(rig->popToFirstPage());
        QVERIFY(plots->openFromList(m));
        const QString exports = QueltoHelper::getInstance()->getExportPath();
        QDir(exports).removeRecursively();
        QQuickItem* exportTile = plots->detailsItem(QStringLiteral("stateExport"));
        QVERIFY(exportTile);
        QTRY_VERIFY(exportTile->property("active").toBool());
        QVERIFY(rig->click(exportTile));
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = findObject(*rig, QStringLiteral("dialogExport"))) != nullptr
                    && dialog->property("opened").toBool());
        QQuickItem* separate = popupItem(dialog, QStringLiteral("exportSeparateFiles"));
        QVERIFY(separate);
        if (!separate->property("checked").toBool())
            QVERIFY(rig->click(separate));
        QVERIFY(separate->property("checked").toBool());
        QVERIFY(rig->click(popupItem(dialog, QStringLiteral("exportComma"))));
        rig->screenshot("journey_export");
        QSignalSpy done(m, &Measurement::allExportsDone);
        QVERIFY(rig->click(dialog->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(progressGone(), 30000);
        const QStringList files = QDir(exports).entryList({"*.csv"}, QDir::Files);
        QVERIFY2(!files.isEmpty(), qPrintable(exports));
        int longest = 0;
        for (const QString& name : files) {
            QFile file(QDir(exports).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            longest = qMax(longest, int(file.readAll().count('\n')));
        }
        QVERIFY2(longest >= int(samples), qPrintable(QString("%1 rows, %2 samples").arg(longest).arg(samples)));

        // Delete: the list row's delete button asks with the measurement's
        // name; "Delete" removes its row and its files.
        const QString folder = QueltoHelper::getInstance()->getDataPath() + id;
        QVERIFY(QFileInfo::exists(folder));
        QVERIFY(rig->popToFirstPage());
        QQuickItem* deleteButton = nullptr;
        QTRY_VERIFY((deleteButton = rig->findItem("deleteMeasurement_" + id)) != nullptr);
        QVERIFY(rig->click(deleteButton));
        QQuickItem* title = nullptr;
        QTRY_VERIFY((title = rig->findItemByText(QStringLiteral("Delete Measurement"))) != nullptr);
        QObject* ask = title;
        while (ask != nullptr && !ask->inherits("QQuickPopupItem"))
            ask = static_cast<QQuickItem*>(ask)->parentItem();
        QVERIFY(ask);
        ask = ask->parent();
        QTRY_VERIFY(ask->property("opened").toBool());
        QVERIFY(rig->shownTexts().contains(QStringLiteral("Journey")));
        rig->screenshot("journey_delete");
        QVERIFY(rig->click(ask->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY(rig->findItem("measurementRow_" + id) == nullptr);
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QVERIFY2(QDir(QueltoHelper::getInstance()->getDataPath()).entryList({id + "*"}).isEmpty(),
                 qPrintable(QDir(QueltoHelper::getInstance()->getDataPath()).entryList().join(' ')));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(OrvelJourneyTest)

} // namespace QUELTO_TEST_FILE

#include "tst_OrvelJourney.moc"
