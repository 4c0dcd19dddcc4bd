// The FALDRIN players page as a user sees it: a player made through the
// page's "+" and dialog, with a shin whose tag has no EUI yet, is drawn
// without "EUIs 0," (a zero and a trailing comma for a tag not yet known);
// the "+" stands in the page's content column; the player dialog shows every
// field's hint whole, in English and in German. The program's network
// listeners run in this test program's own network namespace.
#include "support/TryTimeouts.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/Kit.h"
#include "Quelto.h"
#include "ScreenMends.h"
#include "support/FaldrinScreenStart.h"
#include "support/ScreenRig.h"
#include "support/SimulatedDevice.h"
#include "support/StorageThreads.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class ScreenMendsFaldrinPlayersTest : public QObject
{
    Q_OBJECT

    static constexpr quint64 kShin = 0xFA52;
    std::unique_ptr<ScreenRig> rig;
    PlayersToFree players;

    QString language = "en";

    DecaKitModel* kits() const { return faldrinPlayers(*rig); }

    // The program started again with another interface language.
    bool restartIn(const QString& wanted)
    {
        players.endProgram(rig);
        QString why;
        rig = startFaldrinWithOneDevice(kShin, &why, {{"Gui/GuiLanguage", wanted}});
        if (!rig) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        language = wanted;
        // The start's progress dialog speaks the language too: wait until it
        // is closed, by its name, not by its English title, as long as the
        // rig waits for the English one (a loaded machine starts slowly).
        return QTest::qWaitFor(
            [this] {
                for (QObject* popup : openPopups(rig->window()->contentItem()))
                    if (popup->objectName() == "dialogIO")
                        return false;
                return true;
            },
            300000);
    }

    // The players page, opened by its tab, with its "+" shown.
    QQuickItem* openPlayersPage(const QString& tab = "Players")
    {
        if (!rig->click(rig->findItem("tab_" + tab)))
            return nullptr;
        QQuickItem* plus = nullptr;
        const bool shown =
            QTest::qWaitFor([&] { return (plus = rig->findItem("newPlayerButton")) != nullptr && plus->isVisible(); },
                            QUELTO_TRY_TIMEOUT_MS);
        return shown ? plus : nullptr;
    }

    static QRectF drawnRect(const QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // The visible text items below the root that show the text.
    static QList<QQuickItem*> textsShowing(QQuickItem* root, const QString& text)
    {
        QList<QQuickItem*> found;
        if (root == nullptr || !root->isVisible())
            return found;
        if (root->inherits("QQuickText") && root->property("text").toString() == text)
            found << root;
        for (QQuickItem* child : root->childItems())
            found << textsShowing(child, text);
        return found;
    }

private slots:
    void initTestCase()
    {
        QUELTO_REQUIRE_OWN_NETWORK_NAMESPACE();
        QString why;
        rig = startFaldrinWithOneDevice(kShin, &why);
        QVERIFY2(rig, qPrintable(why));
        QTRY_VERIFY(rig->application()->getDeviceManager()->getDeviceOnline(kShin));
    }

    void cleanupTestCase() { players.endProgram(rig); }

    void playerRowEndedInAZeroEuiAndAComma()
    {
        QVERIFY(rig->click(rig->findItem("tab_Players")));
        QTRY_VERIFY(rig->findItem("newPlayerButton") && rig->findItem("newPlayerButton")->isVisible());
        QVERIFY(rig->click(rig->findItem("newPlayerButton")));
        QTRY_VERIFY(shownPopup(rig->window(), "playerConfiguration"));
        players.note(rig.get());
        QVERIFY(rig->type(rig->findItem("playerNameField"), "Ada Lind"));
        QVERIFY(rig->click(rig->findItem("leftShinButton")));
        QTRY_VERIFY(shownPopup(rig->window(), "shinSelection"));
        QQuickItem* offered = nullptr;
        for (QQuickItem* item : itemsNamed(rig->window()->contentItem(), "selectableDevice"))
            offered = item->property("serial").toString() == QString::number(kShin, 16) ? item : offered;
        QVERIFY(offered);
        QVERIFY(rig->click(offered));
        QVERIFY(answerDialog(*rig, "shinSelection", true));
        QTRY_COMPARE(rig->findItem("leftShinDevice")->property("text").toString(), QString::number(kShin, 16));
        QVERIFY(answerDialog(*rig, "playerConfiguration", true));
        QTRY_VERIFY(rig->shownTexts().contains("Ada Lind"));
        players.note(rig.get());

        // The shin's tag has no EUI yet: the row says nothing of EUIs
        // rather than "EUIs 0,".
        for (const QString& text : rig->shownTexts())
            QVERIFY2(!text.startsWith("EUIs"), qPrintable(text));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The "+" stood at the window's right edge, outside the page's content
    // column, which stands centred on a wide window.
    void plusStoodOutsideTheContentColumn_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }

    void plusStoodOutsideTheContentColumn()
    {
        QFETCH(QSize, windowSize);
        // The window system reports the new size through its event queue.
        rig->window()->resize(windowSize);
        QTRY_COMPARE(rig->window()->size(), windowSize);
        QQuickItem* plus = openPlayersPage();
        QVERIFY(plus);
        QVERIFY(rig->waitUntilStill(plus, QUELTO_TRY_TIMEOUT_MS));
        QQuickItem* column = rig->findItem("playersContent");
        QVERIFY(column && column->isVisible());
        const QRectF button = drawnRect(plus);
        const QRectF content = drawnRect(column);
        rig->screenshot("players");
        QVERIFY2(QRectF(QPointF(0, 0), QSizeF(windowSize)).contains(button), "the \"+\" is not in the window");
        QVERIFY2(button.left() >= content.left() && button.right() <= content.right(),
                 qPrintable(QString("\"+\" drawn at x %1..%2, content column at x %3..%4")
                                .arg(button.left())
                                .arg(button.right())
                                .arg(content.left())
                                .arg(content.right())));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }

    // The player dialog was 420 px wide whatever its fields' hints needed:
    // "Please enter a Player number" and every longer German hint were cut
    // off with an ellipsis.
    void placeholdersCutOffInThePlayerDialog_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("nameCaption");
        QTest::newRow("English") << "en"
                                 << "Players"
                                 << "Player name";
        QTest::newRow("German") << "ge"
                                << "Spieler"
                                << "Name des Spielers";
    }

    void placeholdersCutOffInThePlayerDialog()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, tab);
        QFETCH(QString, nameCaption);
        if (wanted != language)
            QVERIFY(restartIn(wanted));
        QQuickItem* plus = openPlayersPage(tab);
        QVERIFY(plus);
        QVERIFY(rig->click(plus));
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = shownPopup(rig->window(), "playerConfiguration")) != nullptr);
        players.note(rig.get());
        QVERIFY(rig->findItemByText(nameCaption));
        auto* dialogItem = dialog->property("contentItem").value<QQuickItem*>();
        QVERIFY(dialogItem);
        const QRectF dialogArea = drawnRect(dialogItem);
        rig->screenshot("player_dialog");
        for (const char* name : {"playerNameField", "playerNumberField", "ageField", "heightField", "weightField"}) {
            QQuickItem* field = childNamed(dialogItem, name);
            QVERIFY2(field && field->isVisible(), name);
            const QString hint = field->property("placeholderText").toString();
            QVERIFY2(!hint.isEmpty(), name);
            const QList<QQuickItem*> drawn = textsShowing(field, hint);
            QVERIFY2(drawn.size() == 1,
                     qPrintable(QString("%1: %2 texts show \"%3\"").arg(name).arg(drawn.size()).arg(hint)));
            QQuickItem* text = drawn.first();
            const QString where = QString("%1: \"%2\" needs %3 px, has %4 px")
                                      .arg(name, hint)
                                      .arg(text->implicitWidth())
                                      .arg(text->width());
            QVERIFY2(!text->property("truncated").toBool(), qPrintable(where));
            QVERIFY2(text->implicitWidth() <= text->width(), qPrintable(where));
            QVERIFY2(dialogArea.contains(drawnRect(text)), qPrintable(where));
        }
        // Cancelled, the new player without a name is gone again.
        QVERIFY(answerDialog(*rig, "playerConfiguration", false));
        QVERIFY2(rig->screenProblems().isEmpty(), qPrintable(rig->screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(ScreenMendsFaldrinPlayersTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScreenMendsFaldrinPlayers.moc"
