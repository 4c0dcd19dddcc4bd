// A MERLA measurement opened again, as a user goes back and forth between
// measurements: its row on the measurements page, the processed kit's eye,
// the result window closed, back, the other measurement the same way, and
// the first one again. Every opening shows "Loading" and ends with the
// dialog closed and the screen loaded.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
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
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

const QString kFirst = QStringLiteral("First day");
const QString kSecond = QStringLiteral("Second day");

bool shown(const QQuickItem* item)
{
    return item != nullptr && item->isVisible() && item->opacity() > 0;
}

QList<QQuickWindow*> resultWindows()
{
    QList<QQuickWindow*> found;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->objectName() == "plotterWindow")
            found << quick;
    return found;
}

} // namespace

class MerlaMeasurementReopenTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<ScreenRig> rig;

    QQuickItem* details() const { return rig->findItem("merlaMeasurementDetails"); }
    QObject* progress() const { return rig->window()->findChild<QObject*>("dialogIO"); }

    QString progressState() const
    {
        QObject* dialog = progress();
        if (!dialog)
            return QStringLiteral("no progress dialog");
        return QStringLiteral("dialog visible %1 opened %2 title \"%3\"; screen loaded %4; shown: %5")
            .arg(dialog->property("visible").toBool())
            .arg(dialog->property("opened").toBool())
            .arg(dialog->property("title").toString())
            .arg(details() ? details()->property("measurementLoaded").toBool() : false)
            .arg(rig->shownTexts().join(" | "));
    }

    // Back to the measurements page by the action bar's back button; the
    // "Unloading" dialog has closed.
    bool leave()
    {
        if (details() == nullptr)
            return true;
        QQuickItem* back = nullptr;
        for (QQuickItem* item : itemsNamed(rig->window()->contentItem(), "actionBarBack"))
            back = item->isVisible() ? item : back;
        if (!rig->click(back))
            return false;
        return QTest::qWaitFor([this] { return details() == nullptr && !progress()->property("visible").toBool(); },
                               120000);
    }

    // The measurement's row, then the wait until the screen has loaded it
    // and the "Loading" dialog has closed.
    bool open(const QString& label)
    {
        if (!QTest::qWaitFor([&] { return rig->findItemByText(label) != nullptr; }, 60000)
            || !rig->click(rig->findItemByText(label)))
            return false;
        return QTest::qWaitFor(
            [&] {
                return shown(details()) && details()->property("measurementLoaded").toBool()
                       && !progress()->property("visible").toBool();
            },
            120000);
    }

    // The processed kit's eye; the result window that opens is closed again
    // by the user once it shows.
    bool lookAtResults()
    {
        QQuickItem* eye = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    eye = childNamed(details(), "visualizeButton");
                    return shown(eye) && eye->isEnabled();
                },
                60000))
            return false;
        const QList<QQuickWindow*> before = resultWindows();
        if (!rig->click(eye))
            return false;
        QPointer<QQuickWindow> opened;
        if (!QTest::qWaitFor(
                [&] {
                    for (QQuickWindow* w : resultWindows())
                        if (!before.contains(w) && w->isVisible())
                            opened = w;
                    return opened != nullptr;
                },
                60000))
            return false;
        if (!QTest::qWaitForWindowExposed(opened, 10000))
            return false;
        // The dashboard has drawn its rows: the user has seen the results.
        if (!QTest::qWaitFor([&] { return opened && shown(childNamed(opened->contentItem(), "summaryRow_0")); },
                             60000)) {
            qWarning("the result window shows no summary row");
            return false;
        }
        closeAsTheUserDoes(opened);
        // Closed, the window goes with its plots.
        return QTest::qWaitFor([&] { return opened.isNull() && resultWindows().isEmpty(); }, 30000);
    }

    // The window's close button belongs to the window manager, of which the
    // virtual display has none; QWindow::close delivers the same close
    // request through the window system (the window's "closing" handler
    // runs, as for the button).
    static void closeAsTheUserDoes(QQuickWindow* window) { window->close(); }

    static Measurement* recordDay(MeasurementController* controller, quint64 id, const QString& label,
                                  const QDate& date)
    {
        Measurement* m = controller->addMeasurementOnHost(id);
        if (!m)
            return nullptr;
        m->setLabel(label);
        MerlaWeek::Options day;
        day.start = QDateTime(date, QTime(6, 0));
        day.days = 1;
        day.daysWithoutHeartRate = {};
        day.pressure = false;
        day.beltTo = 7;
        if (!MerlaWeek::record(m, day))
            return nullptr;
        // As an upload leaves them: the screen shows the eye of an uploaded kit only.
        m->addUploadedDevice(MerlaWeek::kHip);
        m->addUploadedDevice(MerlaWeek::kBackpack);
        m->saveToDisk();
        return MerlaWeek::process(m) ? m : nullptr;
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startMerlaScreens(&why);
        QVERIFY2(rig, qPrintable(why));
        MeasurementController* controller = rig->application()->getMeasurementController();
        QVERIFY(recordDay(controller, 0x6a1, kFirst, QDate(2026, 5, 11)));
        QVERIFY(recordDay(controller, 0x6a2, kSecond, QDate(2026, 5, 12)));
    }

    void cleanupTestCase()
    {
        if (rig)
            QVERIFY(leave());
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // The second opening of a measurement stayed on "Loading" at
    // "Finished 100%"; a closed result window stayed, and went on
    // redrawing at every load of its measurement.
    void reopenedMeasurementLoadsAndClosedResultWindowsGo()
    {
        for (int round = 0; round < 3; ++round) {
            for (const QString& label : {kFirst, kSecond}) {
                const QString where = QStringLiteral("round %1, %2: ").arg(round).arg(label);
                QVERIFY2(leave(), qPrintable(where + "the screen stays: " + progressState()));
                QVERIFY2(open(label), qPrintable(where + "not loaded: " + progressState()));
                QVERIFY2(lookAtResults(), qPrintable(where + "no result window, or it stayed when closed ("
                                                     + QString::number(resultWindows().size())
                                                     + " result windows): " + progressState()));
            }
        }
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(MerlaMeasurementReopenTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaMeasurementReopen.moc"
