// The toolkit's keyboard on the real application object: with the keyboard
// input method the program selects at start when "Gui/GuiVirtualKeyboard" is
// on, the main window creates the panel, which comes up for a text field.
#include "support/TryTimeouts.h"
#include "support/ScreenRig.h"
#include "support/StorageThreads.h"
#include "support/TestRegistry.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

class VirtualKeyboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program sets the input method before its application object
        // exists; this class's test entry does the same.
        if (qgetenv("QT_IM_MODULE") != "qtvirtualkeyboard")
            QSKIP("QT_IM_MODULE is not qtvirtualkeyboard (set by this class's ctest entry)");
    }

    void cleanup() { drainStorageThreads(); }

    void keyboardIsCreatedOnlyWhenTurnedOn_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("created");
        // clang-format off
        QTest::newRow("ORVEL true")    << "ORVEL"   << "true"  << true;
        QTest::newRow("KOLM true")     << "KOLM"    << "true"  << true;
        QTest::newRow("ORVEL false")   << "ORVEL"   << "false" << false;
        QTest::newRow("ORVEL True")    << "ORVEL"   << "True"  << false;
        QTest::newRow("LUPENTA never") << "LUPENTA" << "true"  << false;
        // clang-format on
    }

    void keyboardIsCreatedOnlyWhenTurnedOn()
    {
        QFETCH(QString, code);
        QFETCH(QString, setting);
        QFETCH(bool, created);
        ScreenRig::Options options;
        options.edition = code == "ORVEL" ? 0 : code == "KOLM" ? 3 : 6;
        options.settings.insert("Gui/GuiVirtualKeyboard", setting);
        options.settings.insert("Gui/GuiShowSplashScreen", "false");
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QVERIFY2(rig.logLines().filter("Error creating keyboard component").isEmpty(),
                 qPrintable(rig.logLines().filter("keyboard").join('\n')));
        QQuickItem* keyboard = rig.findItem("virtualKeyboard");
        QCOMPARE(bool(keyboard), created);
        QVERIFY2(rig.screenProblems().isEmpty(), qPrintable(rig.screenProblems().join('\n')));
        if (!keyboard)
            return;

        // Out of sight above the window until a text field wants input.
        QQuickWindow* window = rig.window();
        // The start's progress dialog is modal: wait until it is gone.
        QObject* progress = window->findChild<QObject*>("dialogIO");
        QTRY_VERIFY_WITH_TIMEOUT(!progress->property("visible").toBool(), 15000);
        QVERIFY(keyboard->y() + keyboard->height() <= 0);
        QQmlComponent component(rig.engine());
        component.setData("import QtQuick 2.15\nimport QtQuick.Controls 2.15\n"
                          "TextField { objectName: \"probeField\"; x: 40; y: 120; width: 300; "
                          "placeholderText: \"Name of the kit\" }",
                          QUrl("qrc:/qml/KeyboardProbe.qml"));
        QScopedPointer<QQuickItem> field(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(field, qPrintable(component.errorString()));
        field->setParentItem(window->contentItem());
        QVERIFY(rig.click(field.data()));
        QTRY_VERIFY(field->hasActiveFocus());
        QTRY_VERIFY(keyboard->property("active").toBool());
        QTRY_COMPARE(keyboard->y() + keyboard->height(), qreal(window->height()));
        const QImage shot = rig.screenshot("keyboard");
        QVERIFY2(ScreenRig::hasSeveralColours(shot), qPrintable(rig.lastScreenshotPath()));
        QVERIFY(rig.type(field.data(), "Kit"));
        QTRY_COMPARE(field->property("text").toString(), QString("Kit"));
        field.reset();
        QVERIFY2(rig.screenProblems().isEmpty(), qPrintable(rig.screenProblems().join('\n')));
    }
};

QUELTO_TEST_CLASS(VirtualKeyboardTest)

} // namespace QUELTO_TEST_FILE

#include "tst_VirtualKeyboard.moc"
