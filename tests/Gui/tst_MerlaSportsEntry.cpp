// The sports entry of a MERLA measurement on the real application: lessons
// saved as annotations of the measurement, a chosen lesson changed, a
// deleted lesson brought back by "Cancel", a failed save keeping the stored
// lessons, "Apply" asking for the named kits to be processed again (and no
// other kit, nor the opening of the measurement, leaving a kit "Processing"
// that nothing processes), and the typed date and time in both date formats
// and at the range's edges.
#include "support/TryTimeouts.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerlaKit.h"
#include "Datalayer/Track.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <memory>
#include <vector>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

constexpr quint64 kMeasurementId = 0x5b0a7;
constexpr ushort kTag = Track::USER_TAG_ONE;
// 2026-06-01 08:00 to 12:00 local time: 921,600 samples at 64 Hz.
const QDateTime kStart(QDate(2026, 6, 1), QTime(8, 0));
const QDateTime kStop(QDate(2026, 6, 1), QTime(12, 0));

quint32 sampleAt(const QDateTime& time)
{
    return quint32(kStart.msecsTo(time) * 64 / 1000);
}

QVariantMap lesson(const QString& title, quint32 duration, const QStringList& kits)
{
    return {{"title", title},
            {"tagID", int(MerlaKit::TAG_SPORTS_START)},
            {"duration", duration},
            {"kitIDs", QVariant(kits)}};
}

QVariantMap lessonAt(const QString& title, quint32 duration, const QStringList& kits, quint32 sample)
{
    QVariantMap map = lesson(title, duration, kits);
    map.insert("sampleNumber", sample);
    return map;
}

} // namespace

class MerlaSportsEntryTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<ScreenRig> rig;
    Measurement* measurement = nullptr;
    std::vector<std::unique_ptr<QObject>> made;
    // The sports entry the measurement's screen opened last.
    QPointer<QObject> shownDialog;

    QString idText() const { return measurement->getMeasurementIDString(); }

    QObject* makeInMainWindow(const QString& url)
    {
        QQmlContext* context = qmlContext(rig->window()->findChild<QObject*>("commonScripts"));
        QQmlComponent component(rig->engine(), QUrl(url));
        QObject* object = component.create(context);
        if (object == nullptr) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        object->setProperty("parent", QVariant::fromValue(rig->window()->contentItem()));
        made.emplace_back(object);
        return object;
    }

    QQuickItem* details() const { return rig->findItem("merlaMeasurementDetails"); }

    bool stackIdle() const
    {
        QObject* stack = rig->window()->property("pageStack").value<QObject*>();
        return stack != nullptr && !stack->property("busy").toBool();
    }

    // The measurement's screen, opened once by a click on its row in the
    // measurement list and kept for the following tests; false when it did
    // not open or its data did not load.
    bool showDetails()
    {
        const auto shown = [this] {
            QQuickItem* screen = details();
            return screen != nullptr && screen->isVisible()
                   && screen->property("activeMeasurement").value<Measurement*>() == measurement && stackIdle()
                   && qFuzzyIsNull(screen->x());
        };
        if (shown())
            return true;
        const QString row = "measurementRow_" + idText();
        if (!QTest::qWaitFor(
                [&] {
                    QQuickItem* found = rig->findItem(row);
                    return found != nullptr && found->isVisible() && rig->click(found);
                },
                120000)) {
            qWarning("no row %s; shown: %s", qPrintable(row), qPrintable(rig->shownTexts().join(" | ")));
            return false;
        }
        // The main window's progress dialog shows the loading until it has
        // closed itself.
        QObject* progress = rig->window()->findChild<QObject*>("dialogIO");
        return QTest::qWaitFor(
            [&] {
                return shown() && details()->property("measurementLoaded").toBool() && progress != nullptr
                       && !progress->property("visible").toBool();
            },
            120000);
    }

    // The sports entry as the user opens it: "Enter sports" on the
    // measurement's screen, which hands the dialog its measurement.
    QObject* openDialog()
    {
        if (!showDetails())
            return nullptr;
        QQuickItem* button = itemsNamed(details(), "enterSportsButton").value(0);
        if (button == nullptr || !button->isVisible() || !rig->click(button))
            return nullptr;
        QObject* dialog = nullptr;
        const bool opened = QTest::qWaitFor(
            [&] {
                for (QObject* popup : openPopups(rig->window()->contentItem()))
                    if (popup->objectName() == QLatin1String("dialogEnterSports"))
                        dialog = popup;
                return dialog != nullptr && dialog->property("opened").toBool();
            },
            60000);
        if (!opened)
            return nullptr;
        shownDialog = dialog;
        return dialog;
    }

    QQuickItem* item(const QString& name) const
    {
        const QList<QQuickItem*> all = itemsNamed(rig->window()->contentItem(), name);
        return all.isEmpty() ? nullptr : all.first();
    }

    // The text input inside one of the Material text fields.
    static QQuickItem* input(QQuickItem* field)
    {
        for (QQuickItem* child : field->childItems()) {
            if (child->inherits("QQuickTextInput")
                || QByteArray(child->metaObject()->className()).contains("TextField"))
                return child;
        }
        return field;
    }

    // Empties a field as the user does: all its text selected and deleted.
    bool clear(QQuickItem* field)
    {
        QQuickItem* text = input(field);
        if (!rig->type(text, QString()))
            return false;
        QTest::keyClick(text->window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text->window(), Qt::Key_Backspace);
        return field->property("text").toString().isEmpty();
    }

    bool typeInto(const QString& name, const QString& text)
    {
        QQuickItem* field = item(name);
        if (!field)
            return false;
        return clear(field) && rig->type(input(field), text);
    }

    // The date and time field of a side, reached inside the dialog.
    bool typeDateTime(const QString& fieldName, const QString& date, const QString& time)
    {
        QQuickItem* field = item(fieldName);
        if (!field)
            return false;
        QQuickItem* dateField = itemsNamed(field, "dateTimeFieldDate").value(0);
        QQuickItem* timeField = itemsNamed(field, "dateTimeFieldTime").value(0);
        if (!dateField || !timeField)
            return false;
        return clear(dateField) && rig->type(input(dateField), date) && clear(timeField)
               && rig->type(input(timeField), time);
    }

    // A kit's row on the measurement's screen and the state it shows.
    QQuickItem* kitRow(const QString& name) const
    {
        QQuickItem* screen = details();
        return screen ? itemsNamed(screen, "kitRow_" + name).value(0) : nullptr;
    }
    QString kitStateShown(const QString& name) const
    {
        QQuickItem* row = kitRow(name);
        QQuickItem* state = row && row->isVisible() ? childNamed(row, "kitStateText") : nullptr;
        return state && state->isVisible() ? state->property("text").toString() : QStringLiteral("(no state shown)");
    }

    QObject* rangeSlider() const { return item("sportsRangeSlider"); }
    static QObject* handle(QObject* slider, const char* which) { return slider->property(which).value<QObject*>(); }

    QList<uint> storedStarts() const
    {
        QList<uint> starts;
        for (const QVariant& a : measurement->getAnnotationsQml(idText(), kTag))
            starts << a.toMap().value("sampleNumber").toUInt();
        return starts;
    }

private slots:
    void initTestCase()
    {
        ScreenRig::Options options;
        options.edition = int(QueltoHelper::MERLA);
        // Said, not left to the rig: a start without the setting is manual
        // to the kit model and automatic to the measurement's screen.
        options.settings.insert("MERLA/AutomaticMode", false);
        rig = std::make_unique<ScreenRig>(options);
        QUELTO_START_SCREENS(*rig);
        QVERIFY(rig->waitUntilStartProgressGone());
        measurement = rig->application()->getMeasurementController()->addMeasurementOnHost(kMeasurementId);
        QVERIFY(measurement);
        measurement->setMeasurementType(QueltoHelper::MERLA);
        measurement->setStartTime(kStart);
        measurement->setStopTime(kStop);
        for (const auto& [id, name] : {std::pair<quint64, QString>{0x1a, "Alpha"}, {0x1b, "Bravo"}}) {
            MerlaKit kit(id);
            kit.setKitAttribute(MerlaKit::ATTR_KIT_NAME, name);
            // Processed, by a processor older than today's: the kits record
            // no processor version.
            kit.setKitAttribute(MerlaKit::ATTR_KIT_STATE, int(MerlaKit::STATE_PROCESSED));
            QVERIFY(measurement->copyKitToMeasurement(&kit));
        }
        QVERIFY(rig->application()->getKitInMeasurementModel()->loadKitsForMeasurement(measurement));
    }

    void init() { QVERIFY(measurement->replaceUserAnnotationsQml(idText(), kTag, {})); }

    void cleanup()
    {
        // The screen's dialog is closed as a user leaves it, so the next
        // test's "Enter sports" opens a fresh one.
        if (shownDialog && shownDialog->property("visible").toBool()) {
            QQuickItem* cancel = shownDialog->property("negativeButton").value<QQuickItem*>();
            QVERIFY(rig->click(cancel));
            QTRY_VERIFY(!shownDialog || !shownDialog->property("visible").toBool());
        }
        made.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    void cleanupTestCase()
    {
        made.clear();
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // A newer processor processes a kit again in automatic mode only.
    // Without it, opening the measurement marked its kits "Processing",
    // which nothing ever ended (no receiver of the request): the user saw
    // work that never finished, and the kits' eyes stayed disabled.
    void openedKitsOfAnOlderProcessorAreNotLeftProcessingWithoutAutomaticMode()
    {
        QVERIFY(showDetails());
        for (const auto& [id, name] : {std::pair<quint64, QString>{0x1a, "Alpha"}, {0x1b, "Bravo"}}) {
            QCOMPARE(kitStateShown(name), QString("Processed"));
            QQuickItem* eye = childNamed(kitRow(name), "visualizeButton");
            QVERIFY(eye != nullptr && eye->isVisible());
            QVERIFY2(eye->isEnabled(), qPrintable("the eye of kit " + name + " is disabled"));
            QCOMPARE(measurement->getKit(id)->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(),
                     int(MerlaKit::STATE_PROCESSED));
        }
    }

    void savedLessonBecomesAnAnnotationAndCanBeChanged()
    {
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(rig->findItemByText("0 entries"));
        QVERIFY(!item("sportsSaveButton")->isEnabled());
        QVERIFY(typeInto("sportsTitleField", "Football"));
        QVERIFY(item("sportsSaveButton")->isEnabled());
        QVERIFY(rig->click(item("sportsKit_1b")));
        QVERIFY(typeDateTime("sportsStartField", "01.06.26", "09:00"));
        QVERIFY(typeDateTime("sportsEndField", "01.06.26", "10:30"));
        QCOMPARE(handle(rangeSlider(), "first")->property("value").toDouble(), double(sampleAt(kStart.addSecs(3600))));
        QVERIFY(rig->findItemByText("Duration: 1h 30m "));
        rig->screenshot("new_lesson");
        QVERIFY(rig->click(item("sportsSaveButton")));

        const QVariantList stored = measurement->getAnnotationsQml(idText(), kTag);
        QCOMPARE(stored.size(), 1);
        QVariantMap expected = lesson("Football", 90 * 60 * 64, {"1b"});
        expected.insert("sampleNumber", sampleAt(kStart.addSecs(3600)));
        QCOMPARE(stored.at(0).toMap().value("title"), expected.value("title"));
        QCOMPARE(stored.at(0).toMap().value("tagID").toInt(), int(MerlaKit::TAG_SPORTS_START));
        QCOMPARE(stored.at(0).toMap().value("duration").toUInt(), 90u * 60 * 64);
        QCOMPARE(stored.at(0).toMap().value("kitIDs").toStringList(), QStringList{"1b"});
        QCOMPARE(stored.at(0).toMap().value("sampleNumber").toUInt(), sampleAt(kStart.addSecs(3600)));
        // The form is ready for the next lesson.
        QTRY_VERIFY(rig->findItemByText("1 entries"));
        QCOMPARE(item("sportsTitleField")->property("text").toString(), QString());

        // A click on the lesson loads it; a changed title and "Select All"
        // are saved into the same lesson.
        QVERIFY(rig->click(item("sportsLesson_0")));
        QCOMPARE(item("sportsTitleField")->property("text").toString(), QString("Football"));
        QCOMPARE(handle(rangeSlider(), "second")->property("value").toDouble(), double(sampleAt(kStart.addSecs(9000))));
        QVERIFY(typeInto("sportsTitleField", "Hockey"));
        QVERIFY(rig->click(item("sportsSelectAll")));
        QVERIFY(rig->click(item("sportsSaveButton")));
        const QVariantList changed = measurement->getAnnotationsQml(idText(), kTag);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).toMap().value("title").toString(), QString("Hockey"));
        QCOMPARE(changed.at(0).toMap().value("kitIDs").toStringList(), (QStringList{"1a", "1b"}));
        QVERIFY(rig->findItemByText("2 Kits"));
        rig->screenshot("changed_lesson");
    }

    void cancelRestoresADeletedLesson()
    {
        QVERIFY(measurement->replaceUserAnnotationsQml(
            idText(), kTag, {lessonAt("Run", 6400, {"1a"}, 1000), lessonAt("Swim", 3200, {"1a", "1b"}, 90000)}));
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(rig->findItemByText("2 entries"));
        QVERIFY(rig->click(item("sportsDeleteLesson_0")));
        // Deleted at once from the measurement.
        QCOMPARE(storedStarts(), QList<uint>{90000});
        QTRY_VERIFY(rig->findItemByText("1 entries"));
        QVERIFY(rig->click(dialog->property("negativeButton").value<QQuickItem*>()));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(storedStarts(), (QList<uint>{1000, 90000}));
        QCOMPARE(measurement->getAnnotationsQml(idText(), kTag).at(0).toMap().value("title").toString(),
                 QString("Run"));
    }

    // Deleting every lesson before inserting them again lost them all when
    // an insertion failed; a lesson moved onto another's start is such a
    // failure, and the stored lessons stay.
    void saveWhoseInsertFailsKeepsTheStoredLessons()
    {
        // Starts on whole minutes (08:30 and 09:00), which the user can type.
        const quint32 run = sampleAt(kStart.addSecs(1800));
        const quint32 swim = sampleAt(kStart.addSecs(3600));
        QVERIFY(measurement->replaceUserAnnotationsQml(
            idText(), kTag, {lessonAt("Run", 6400, {"1a"}, run), lessonAt("Swim", 3200, {"1b"}, swim)}));
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(rig->click(item("sportsLesson_1")));
        // The swim's start typed onto the run's.
        QVERIFY(typeDateTime("sportsStartField", "01.06.26", "08:30"));
        QCOMPARE(handle(rangeSlider(), "first")->property("value").toDouble(), double(run));
        QVERIFY(typeInto("sportsTitleField", "Moved"));
        QVERIFY(rig->click(item("sportsSaveButton")));
        QTRY_VERIFY(rig->findItemByText("Lessons could not be saved; the stored lessons are kept."));
        const QVariantList stored = measurement->getAnnotationsQml(idText(), kTag);
        QCOMPARE(storedStarts(), (QList<uint>{run, swim}));
        QCOMPARE(stored.at(0).toMap().value("title").toString(), QString("Run"));
        QCOMPARE(stored.at(1).toMap().value("title").toString(), QString("Swim"));
        rig->screenshot("save_failed");
    }

    void applyAsksForTheNamedKitsToBeProcessedAgain()
    {
        QVERIFY(measurement->replaceUserAnnotationsQml(idText(), kTag, {lessonAt("Run", 6400, {"1b"}, 1000)}));
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        const int before = rig->logLines().size();
        QVERIFY(rig->click(dialog->property("positiveButton").value<QQuickItem*>()));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        const QStringList lines = rig->logLines().mid(before);
        QCOMPARE(lines.filter("triggering for reprocessing kit: ").size(), 1);
        QVERIFY(!lines.filter("triggering for reprocessing kit: 1b").isEmpty());
        // Without automatic mode the named kit waits for the user to process
        // it; the kit no lesson names stays as it was.
        QTRY_COMPARE(kitStateShown("Bravo"), QString("Uploaded"));
        QCOMPARE(measurement->getKit(0x1b)->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(),
                 int(MerlaKit::STATE_UPLOADED));
        QCOMPARE(kitStateShown("Alpha"), QString("Processed"));
        QCOMPARE(measurement->getKit(0x1a)->getKitAttribute(MerlaKit::ATTR_KIT_STATE).toInt(),
                 int(MerlaKit::STATE_PROCESSED));
    }

    // The field reads the date in the order the chosen format shows it; the
    // fixed day.month.year reading stored a wrong date for "yy/MM/dd".
    void dateTimeFieldRoundTripsBothDateFormats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typedDate");
        QTest::addColumn<QDateTime>("expected");
        // clang-format off
        QTest::newRow("dd.MM.yy")          << "dd.MM.yy" << "01.06.26" << "01.06.26" << QDateTime(QDate(2026, 6, 1), QTime(10, 15));
        QTest::newRow("dd.MM.yy with -")   << "dd.MM.yy" << "01.06.26" << "01-06-26" << QDateTime(QDate(2026, 6, 1), QTime(10, 15));
        QTest::newRow("yy/MM/dd")          << "yy/MM/dd" << "26/06/01" << "26/06/01" << QDateTime(QDate(2026, 6, 1), QTime(10, 15));
        // clang-format on
    }
    void dateTimeFieldRoundTripsBothDateFormats()
    {
        QFETCH(QString, format);
        QFETCH(QString, shown);
        QFETCH(QString, typedDate);
        QFETCH(QDateTime, expected);
        QObject* field = makeInMainWindow("qrc:/qml/Screens/MERLA/DateTimeField.qml");
        QVERIFY(field);
        field->setProperty("dateFormat", format);
        field->setProperty("rangeFrom", kStart);
        field->setProperty("rangeTo", kStop);
        field->setProperty("dateTime", kStart.addSecs(1800));
        auto* fieldItem = qobject_cast<QQuickItem*>(field);
        QQuickItem* date = itemsNamed(fieldItem, "dateTimeFieldDate").value(0);
        QQuickItem* time = itemsNamed(fieldItem, "dateTimeFieldTime").value(0);
        QCOMPARE(date->property("text").toString(), shown);
        QCOMPARE(time->property("text").toString(), QString("08:30"));
        QSignalSpy reported(field, SIGNAL(newDateTime(QDateTime)));
        // What it shows reads back as the same moment.
        QVERIFY(clear(date));
        QVERIFY(rig->type(input(date), shown));
        QVERIFY(reported.size() >= 1);
        QCOMPARE(reported.last().at(0).toDateTime(), kStart.addSecs(1800));
        QVERIFY(clear(date));
        QVERIFY(rig->type(input(date), typedDate));
        QVERIFY(clear(time));
        QVERIFY(rig->type(input(time), "10:15"));
        QCOMPARE(reported.last().at(0).toDateTime(), expected);
        QVERIFY(!field->property("invalid").toBool());
    }

    // The start may be typed up to one minute before the measurement.
    void typedStartBeforeTheMeasurement_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one minute before") << "07:59" << true;
        QTest::newRow("two minutes before") << "07:58" << false;
        QTest::newRow("at the start") << "08:00" << true;
        QTest::newRow("after the stop") << "12:01" << false;
        QTest::newRow("no such hour") << "24:00" << false;
    }
    void typedStartBeforeTheMeasurement()
    {
        QFETCH(QString, time);
        QFETCH(bool, accepted);
        QObject* dialog = openDialog();
        QVERIFY(dialog);
        // A start the user set before: 08:20.
        const double before = double(sampleAt(kStart.addSecs(1200)));
        QVERIFY(typeDateTime("sportsStartField", "01.06.26", "08:20"));
        QCOMPARE(handle(rangeSlider(), "first")->property("value").toDouble(), before);
        QVERIFY(typeDateTime("sportsStartField", "01.06.26", time));
        QCOMPARE(item("sportsStartField")->property("invalid").toBool(), !accepted);
        QCOMPARE(rig->findItemByText("Invalid input") != nullptr, !accepted);
        QCOMPARE(handle(rangeSlider(), "first")->property("value").toDouble(),
                 accepted
                     ? qMax(0.0, double(kStart.secsTo(QDateTime(kStart.date(), QTime::fromString(time, "hh:mm")))) * 64)
                     : before);
        if (!accepted && time == "07:58")
            rig->screenshot("invalid_input");
    }
};

QUELTO_TEST_CLASS(MerlaSportsEntryTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MerlaSportsEntry.moc"
