// Each edition started in German ("Gui/GuiLanguage" "ge") as a new user
// meets it: every page of its page list and every dialog of its action bar
// opened by clicks, and no text drawn there is still English.
#include "Gui/MaterialResources.h"
#include "ScreenMends.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"
#include "support/TryTimeouts.h"

#include <QDirIterator>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTranslator>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// Words that read the same in both languages or name things: units, proper
// names, the edition names.
const QSet<QString> kAllowed{"quelto", "orvel", "merla", "kolm", "lupenta", "faldrin", "virlo", "dunel", "ok",  "hz",
                             "ms",     "dps",   "bpm",   "kg",   "cm",      "uwb",     "csv",   "ip",    "usb", "bt",
                             "btle",   "mqtt",  "https", "led",  "leds",    "id",      "gps",   "am",    "pm"};

// The words of a shown text; file paths, web and mail addresses, markup and
// names glued to numbers ("session2") are data, not words of the screens.
QStringList wordsOf(const QString& text)
{
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    static const QRegularExpression word(QStringLiteral("(?<![A-Za-z0-9_])[A-Za-zÄÖÜäöüß]{2,}(?![A-Za-z0-9_])"));
    QStringList words;
    for (const QString& token : QString(text).replace(markup, QStringLiteral(" ")).split(' ', Qt::SkipEmptyParts)) {
        static const QRegularExpression dotted(QStringLiteral("[A-Za-z]\\.[A-Za-z]"));
        if (token.contains('/') || token.contains('@') || token.contains('\\') || token.contains(dotted))
            continue;
        for (auto it = word.globalMatch(token); it.hasNext();)
            words << it.next().captured(0).toLower();
    }
    return words;
}

// The screens' English words, and the German words of their translations:
// a word of the first kind that is not also of the second kind reads English.
struct Vocabulary
{
    QSet<QString> english;
    QSet<QString> german;
};

Vocabulary screenVocabulary(const QTranslator& translation)
{
    Vocabulary v;
    static const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    static const QRegularExpression call(
        QStringLiteral("qsTr\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\s*(\\+\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*)?\\)"));
    for (const char* root : {":/qml", ":/qt-project.org/imports/Material"}) {
        QDirIterator files(QString::fromLatin1(root), {"*.qml", "*.js"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile source(path);
            if (!source.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(source.readAll());
            const QByteArray context = QFileInfo(path).baseName().toUtf8();
            for (auto it = literal.globalMatch(text); it.hasNext();)
                for (const QString& w : wordsOf(it.next().captured(1)))
                    v.english.insert(w);
            for (auto it = call.globalMatch(text); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const QByteArray english = (m.captured(1) + m.captured(3)).toUtf8();
                for (const QString& w : wordsOf(translation.translate(context.constData(), english.constData())))
                    v.german.insert(w);
            }
        }
    }
    return v;
}

} // namespace

class GermanScreensTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> rig;
    Vocabulary vocabulary;
    // Each English text found with where it was shown.
    QStringList english;

    void stop()
    {
        rig.reset();
        QThreadPool::globalInstance()->waitForDone();
        drainStorageThreads();
    }

    // The shown texts that still read English, each with the place it was
    // seen on, noted once.
    void note(const QString& where)
    {
        // Each place walked is kept as a picture, to be looked over by eye.
        rig->screenshot(where);
        const QStringList shown = rig->shownTexts();
        for (const QString& text : shown) {
            QStringList foreign;
            for (const QString& w : wordsOf(text))
                if (vocabulary.english.contains(w) && !vocabulary.german.contains(w) && !kAllowed.contains(w))
                    foreign << w;
            const QString line = where + ": \"" + text + "\" (" + foreign.join(", ") + ")";
            if (!foreign.isEmpty() && !english.contains(line))
                english << line;
        }
    }

    // Items below root whose object name starts with the prefix, visible.
    static QList<QQuickItem*> visibleNamed(QQuickItem* root, const QString& prefix)
    {
        QList<QQuickItem*> found;
        if (root == nullptr)
            return found;
        if (root->objectName().startsWith(prefix) && root->isVisible())
            found << root;
        const QList<QQuickItem*> children = root->childItems();
        for (QQuickItem* child : children)
            found << visibleNamed(child, prefix);
        return found;
    }

    // Waits until every page loader of the window has finished and nothing
    // moves (a page has taken more than thirty seconds on a loaded machine).
    bool settled()
    {
        static constexpr int kPageLimitMs = 180000;
        QQuickWindow* w = rig->window();
        if (!QTest::qWaitFor([&] { return visibleNamed(w->contentItem(), "pageBusy").isEmpty(); }, kPageLimitMs)) {
            qWarning("a page is still loading");
            return false;
        }
        return rig->waitUntilStill(w->contentItem(), kPageLimitMs);
    }

    // Whether a dialog has faded in or a page was put over the first one.
    bool opened()
    {
        for (QObject* popup : openPopups(rig->window()->contentItem()))
            if (popup->property("opened").toBool())
                return true;
        for (QQuickItem* stack : visibleNamed(rig->window()->contentItem(), QString()))
            if (stack->inherits("QQuickStackView") && stack->property("depth").toInt() > 1)
                return true;
        return false;
    }

    // The popup opened last (in tree order, the newest), once it has faded in.
    QObject* openedPopup()
    {
        QObject* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                const QList<QObject*> open = openPopups(rig->window()->contentItem());
                found = open.isEmpty() ? nullptr : open.last();
                return found != nullptr && found->property("opened").toBool();
            },
            QUELTO_TRY_TIMEOUT_MS);
        return found;
    }

    // Closes every open popup as a user does: by its own cancelling (else
    // its only) button, or by a press beside it where it has none.
    bool closeAll(const QString& where)
    {
        for (int round = 0; round < 5; ++round) {
            const QList<QObject*> open = openPopups(rig->window()->contentItem());
            if (open.isEmpty())
                return true;
            QPointer<QObject> top = open.last();
            QQuickItem* button = nullptr;
            for (const char* which : {"negativeButton", "positiveButton"}) {
                auto* candidate = top->property(which).value<QQuickItem*>();
                if (candidate != nullptr && candidate->isVisible() && candidate->isEnabled()) {
                    button = candidate;
                    break;
                }
            }
            if (button == nullptr || !rig->click(button)) {
                // A press beside the dialog, at the window's empty lower corner.
                QQuickWindow* w = rig->window();
                QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() - 4, w->height() - 4));
            }
            (void)QTest::qWaitFor(
                [&] { return top.isNull() || !openPopups(rig->window()->contentItem()).contains(top.data()); },
                QUELTO_TRY_TIMEOUT_MS);
        }
        QStringList names;
        for (QObject* popup : openPopups(rig->window()->contentItem()))
            names << popup->objectName() + "/" + popup->metaObject()->className();
        qWarning("after %s popups stay open: %s", qPrintable(where), qPrintable(names.join(", ")));
        return false;
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        initMaterialResources();
        static QTranslator german;
        QVERIFY(german.load(QStringLiteral(":/Translations/quelto_ge.qm")));
        vocabulary = screenVocabulary(german);
        // The vocabulary knows the screens' words in both languages.
        QVERIFY(vocabulary.english.contains("measurements"));
        QVERIFY(vocabulary.german.contains("messungen"));
    }

    void cleanup() { stop(); }

    void everyShownTextIsGerman_data()
    {
        QTest::addColumn<int>("edition");
        QTest::newRow("ORVEL") << 0;
        QTest::newRow("MERLA") << 1;
        QTest::newRow("FALDRIN") << 2;
        QTest::newRow("KOLM") << 3;
        QTest::newRow("LUPENTA") << 6;
    }

    // The main window, each page of the page list and each dialog the action
    // bar opens (also from its overflow menu), all clicked open.
    void everyShownTextIsGerman()
    {
        QFETCH(int, edition);
        english.clear();
        ScreenRig::Options options;
        options.edition = edition;
        // Run by hand with QUELTO_WALK_IN_ENGLISH=1, the same walk in English
        // leaves the pictures to set beside the German ones; it checks no
        // language then.
        const bool inEnglish = qEnvironmentVariableIntValue("QUELTO_WALK_IN_ENGLISH") == 1;
        options.settings.insert("Gui/GuiLanguage", inEnglish ? "en" : "ge");
        options.settings.insert("CloudSync/Enabled", "true");
        rig = std::make_unique<ScreenRig>(options);
        QUELTO_START_SCREENS(*rig);
        QVERIFY(rig->waitUntilStartProgressGone());
        QVERIFY(settled());
        QQuickWindow* w = rig->window();
        note("main window");

        // The pages, by their tabs.
        const QList<QQuickItem*> tabs = visibleNamed(w->contentItem(), "tab_");
        for (QQuickItem* tab : tabs) {
            QVERIFY(rig->click(tab));
            QVERIFY(settled());
            note(tab->property("text").toString());
            // The page's own button for a new measurement or run, with the
            // page it opens. (The kit, athlete, player and place dialogs are
            // left out: each made a kit that stays unowned when the dialog is
            // cancelled, which the leak check reports.)
            for (QQuickItem* add : visibleNamed(w->contentItem(), "new")) {
                if (add->objectName() != "newMeasurementButton" && add->objectName() != "newRunButton")
                    continue;
                const QString where = tab->property("text").toString() + " " + add->objectName();
                QVERIFY2(rig->click(add), qPrintable(where));
                QVERIFY2(QTest::qWaitFor([&] { return opened(); }, QUELTO_TRY_TIMEOUT_MS),
                         qPrintable(where + " opened nothing"));
                QVERIFY(settled());
                note(where);
                QVERIFY(closeAll(where));
                QVERIFY(rig->popToFirstPage());
                QVERIFY(settled());
                break;
            }
        }

        // The dialogs of the action bar; recording and export act at once.
        const QStringList acting{"action_Start", "action_Stopp", "action_Stop", "action_Exportieren", "action_Export"};
        QStringList actionNames;
        for (QQuickItem* action : visibleNamed(w->contentItem(), "action_"))
            if (!acting.contains(action->objectName()) && !actionNames.contains(action->objectName()))
                actionNames << action->objectName();
        for (const QString& name : qAsConst(actionNames)) {
            QQuickItem* action = rig->findItem(name);
            QVERIFY2(action, qPrintable(name));
            // The cloud's action is enabled only once the stand-in "ping"
            // reached its host, which a loaded machine may not have done yet.
            QVERIFY2(QTest::qWaitFor([action] { return action->isEnabled(); }, QUELTO_TRY_TIMEOUT_MS),
                     qPrintable(name + " stays disabled"));
            QVERIFY2(rig->click(action), qPrintable(name));
            QObject* dialog = openedPopup();
            QVERIFY2(dialog, qPrintable(name + " opened nothing"));
            QVERIFY(settled());
            note(name);
            QVERIFY(closeAll(name));
        }
        if (QQuickItem* overflow = rig->findItem("actionBarOverflow"); overflow && overflow->isVisible()) {
            QVERIFY(rig->click(overflow));
            QVERIFY(openedPopup());
            note("overflow menu");
            QStringList entries;
            for (QObject* popup : openPopups(w->contentItem()))
                for (QQuickItem* entry : popup->findChildren<QQuickItem*>())
                    if (entry->inherits("QQuickItemDelegate") && !entry->property("text").toString().isEmpty())
                        entries << entry->property("text").toString();
            QVERIFY(closeAll("overflow menu"));
            for (const QString& entry : qAsConst(entries)) {
                if (acting.contains("action_" + entry))
                    continue;
                QVERIFY(rig->click(overflow));
                QVERIFY(openedPopup());
                QQuickItem* item = rig->findItemByText(entry);
                QVERIFY2(item, qPrintable(entry));
                QVERIFY(rig->click(item));
                QVERIFY2(QTest::qWaitFor(
                             [&] {
                                 QObject* open = openedPopup();
                                 return open != nullptr && !open->findChildren<QQuickItem*>().contains(item);
                             },
                             QUELTO_TRY_TIMEOUT_MS),
                         qPrintable(entry + " opened nothing"));
                QVERIFY(settled());
                note(entry);
                QVERIFY(closeAll(entry));
            }
        }
        rig->screenshot("german");
        if (inEnglish)
            return;
        QVERIFY2(english.isEmpty(), qPrintable("Still English:\n" + english.join('\n')));
    }
};

QUELTO_TEST_CLASS(GermanScreensTest)

} // namespace QUELTO_TEST_FILE

#include "tst_GermanScreens.moc"
