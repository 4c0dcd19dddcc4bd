// Pages a new user meets empty, opened by clicking their tabs: each says
// what it is for and what to do first, and where the first item is made
// through the page's own button the text goes. FALDRIN's listeners run in
// this test program's own network namespace.
#include "support/TryTimeouts.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KolmKitModel.h"
#include "Quelto.h"
#include "ScreenMends.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr int kFaldrin = 2;
constexpr int kKolm = 3;
constexpr int kLupenta = 6;

} // namespace

class ScreenMendsEmptyPagesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    int edition = -1;

    void stop()
    {
        // The kit model leaves its athletes to their holders: the test is
        // the holder of the one it made.
        if (rig && edition == kKolm)
            if (auto* athletes = qobject_cast<KolmKitModel*>(
                    rig->engine()->rootContext()->contextProperty("kitModel").value<QObject*>()))
                while (athletes->rowCount() > 0) {
                    const QString id = athletes->index(0, 0).data(KolmKitModel::KitIDRole).toString();
                    Kit* kit = athletes->getKitByIdString(id);
                    athletes->deleteKitByIdQML(id);
                    delete kit;
                }
        rig.reset();
        edition = -1;
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // One application per edition, kept for the rows of that edition.
    bool startEdition(int wanted)
    {
        if (rig && edition == wanted)
            return true;
        stop();
        ScreenRig::Options options;
        options.edition = wanted;
        // LUPENTA's plots and map are pages of their own in expert mode;
        // no tile host is set.
        options.settings.insert("ExpertMode", wanted == kLupenta ? "true" : "false");
        options.settings.insert("Map/TileHost", "");
        // The program writes these defaults at start, the rig does not.
        options.settings.insert("dateFormat", "dd.MM.yy");
        options.settings.insert("timeFormat", "hh:mm:ss");
        rig = std::make_unique<ScreenRig>(options);
        if (!rig->start()) {
            qWarning("%s", qPrintable(rig->failure()));
            return false;
        }
        edition = wanted;
        return rig->waitUntilStartProgressGone();
    }

    // Clicks the tab and waits until its page is made and shown.
    bool openPage(const QString& tab, const QString& page)
    {
        QQuickItem* button = nullptr;
        if (!QTest::qWaitFor([&] { return (button = rig->findItem("tab_" + tab)) != nullptr && button->isVisible(); },
                             QUELTO_TRY_TIMEOUT_MS)
            || !rig->click(button))
            return false;
        return QTest::qWaitFor(
            [&] {
                QQuickItem* shown = rig->findItem(page);
                QQuickItem* loader = shown != nullptr ? shown->parentItem() : nullptr;
                const bool made = loader == nullptr || loader->objectName() != QLatin1String("pageLoader")
                                  || loader->property("status").toInt() == 1; // Loader.Ready
                return shown != nullptr && shown->isVisible() && made;
            },
            QUELTO_TRY_TIMEOUT_MS);
    }

    bool clickShown(const QString& name)
    {
        QQuickItem* item = nullptr;
        return QTest::qWaitFor([&] { return (item = rig->findItem(name)) != nullptr && item->isVisible(); },
                               QUELTO_TRY_TIMEOUT_MS)
               && rig->click(item);
    }

    // Makes the page's first item as a user does.
    void addFirst(const QString& what)
    {
        if (what == "athlete") {
            QVERIFY(clickShown("newAthleteButton"));
            QTRY_VERIFY(shownPopup(rig->window(), "athleteConfiguration") != nullptr);
            QVERIFY(rig->type(rig->findItem("athleteNameField"), "Ada"));
            QVERIFY(answerDialog(*rig, "athleteConfiguration", true));
        } else if (what == "place") {
            QVERIFY(clickShown("newPlaceButton"));
            QTRY_VERIFY(shownPopup(rig->window(), "placeNameDialog") != nullptr);
            QVERIFY(rig->type(rig->findItem("placeNameField"), "North pitch"));
            QVERIFY(answerDialog(*rig, "placeNameDialog", true));
        } else if (what == "start") {
            QVERIFY(clickShown("action_Start"));
        }
    }

private slots:
    void initTestCase() { QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE(); }

    void cleanupTestCase()
    {
        // A recording started by a row ends before the program does.
        if (rig && edition == kLupenta && rig->findItem("lupentaMeasurement") != nullptr
            && rig->findItem("lupentaMeasurement")->property("running").toBool())
            clickShown("action_Stop");
        stop();
    }

    // Each page, empty, showed nothing but its controls (or empty plot
    // frames, or a blank map); it says what it is for and the first step,
    // and the text goes once that step made the first item.
    void emptyPageSaidNotWhatItIsFor_data()
    {
        QTest::addColumn<int>("edition");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        // Rows of one edition stand together: they share its program.
        QTest::newRow("KOLM athletes") << kKolm << "Athletes"
                                       << "athletesPage"
                                       << "No athletes yet. An athlete's runs are recorded with the sensors on his "
                                          "feet: add him with + and choose his left and right sensor."
                                       << "athlete";
        QTest::newRow("FALDRIN locations") << kFaldrin << "Locations"
                                           << "locationsPage"
                                           << "No locations yet. A location is a pitch with its size and the UWB "
                                              "anchors around it: add one with +, then open it to set up its anchors."
                                           << "place";
        QTest::newRow("FALDRIN event log")
            << kFaldrin << "Event Log"
            << "eventLogPage"
            << "The devices keep a log of their own events. Connect them, then press the upload button to copy their "
               "logs into this program's log, or the delete button to erase the logs on the devices."
            << "";
        QTest::newRow("LUPENTA plots before Start")
            << kLupenta << "Measurement"
            << "lupentaMeasurement"
            << "Nothing recorded yet. Press Start in the action bar to record the shirt's acceleration and ECG; the "
               "curves are drawn here."
            << "start";
        QTest::newRow("LUPENTA map without a tile host")
            << kLupenta << "CurrentState"
            << "currentStatePage"
            << "No map: no tile server is set. Enter its address as \"Map/TileHost\" in the settings file and start "
               "the program again; the position and the speed are shown meanwhile."
            << "";
    }
    void emptyPageSaidNotWhatItIsFor()
    {
        QFETCH(int, edition);
        QFETCH(QString, tab);
        QFETCH(QString, page);
        QFETCH(QString, text);
        QFETCH(QString, first);
        QVERIFY(startEdition(edition));
        QVERIFY2(openPage(tab, page), qPrintable(rig->shownTexts().join(" | ")));
        QTRY_VERIFY2(rig->shownTexts().contains(text), qPrintable(rig->shownTexts().join(" | ")));
        rig->screenshot("empty");
        if (!first.isEmpty()) {
            addFirst(first);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY2(!rig->shownTexts().contains(text), qPrintable(rig->shownTexts().join(" | ")));
            rig->screenshot("first");
        }
        if (first == "start") {
            QVERIFY(clickShown("action_Stop"));
            QTRY_VERIFY(!rig->findItem(page)->property("running").toBool());
            // A stopped recording keeps its curves: the text stays away.
            QVERIFY(!rig->shownTexts().contains(text));
        }
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(ScreenMendsEmptyPagesTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScreenMendsEmptyPages.moc"
