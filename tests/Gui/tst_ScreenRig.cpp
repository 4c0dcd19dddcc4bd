// The screen rig that every screen test builds on: the application with its
// screens in this process, the driver's clicks and key presses, the
// screenshots, the report of screen problems and the loopback-only settings.
#include "support/TryTimeouts.h"
#include "Gui/GuiManager.h"
#include "support/ScreenRig.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace QUELTO_TEST_FILE {

using namespace quelto::test;

namespace {

// The window size, the white backdrop and the black text are relied on below: the grab must
// measure 400 by 300 and show more than one colour. The invisible "Hidden" text is there so that
// the lookups have something they must leave out.
const char kPanel[] = R"(import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
Window {
    visible: true; width: 400; height: 300
    property int presses: 0
    Rectangle { anchors.fill: parent; color: "white" }
    Column {
        anchors.centerIn: parent; spacing: 8
        Text { text: "Quelto screens"; color: "black"; font.pixelSize: 20 }
        Button { objectName: "press"; text: "Press me"; onClicked: presses += 1 }
        Text { objectName: "count"; text: "Pressed " + presses }
        TextField { objectName: "name"; width: 200 }
        Text { text: "Hidden"; visible: false }
    }
}
)";

// The document parses and its window opens; the error appears only when the text binding runs,
// because noSuchObject is not defined and the engine then reports it.
const char kBroken[] = R"(import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    visible: true; width: 200; height: 100
    Text { text: noSuchObject.name }
}
)";

} // namespace

// The tests that start a rig share one temporary folder and the same ORVEL/main.qml path in it, so
// each writes its own document before it builds its rig.
class ScreenRigTest : public QObject
{
    Q_OBJECT
    QTemporaryDir screens;

    // Puts main.qml in a folder named after the code and returns the parent folder as a file URL.
    // The closing slash marks it as a folder, so a relative path resolved against it lands inside
    // rather than beside it.
    QString screensWith(const char* code, const char* content)
    {
        QDir().mkpath(screens.path() + "/" + code);
        writeFile(screens.path() + "/" + code + "/main.qml", content);
        return QUrl::fromLocalFile(screens.path() + "/").toString();
    }

private slots:
    void driverFindsClicksAndTypes()
    {
        ScreenRig::Options options;
        options.screensBaseUrl = screensWith("ORVEL", kPanel);
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QVERIFY(rig.window());

        QQuickItem* button = rig.findItemByText("Press me");
        QVERIFY(button);
        // A Button draws its label as a separate item with the same text, so this checks that the
        // text lookup gives the control itself.
        QCOMPARE(rig.findItem("press"), button);
        QVERIFY(rig.click(button));
        QVERIFY(rig.click(button));
        QTRY_COMPARE(rig.findItem("count")->property("text").toString(), QStringLiteral("Pressed 2"));

        QQuickItem* field = rig.findItem("name");
        QVERIFY(rig.type(field, "Kit 7"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Kit 7"));

        // Hidden items are neither found by their text nor clicked.
        QVERIFY(rig.findItemByText("Hidden") == nullptr);
        QVERIFY(!rig.shownTexts().contains("Hidden"));
        QVERIFY(rig.findItem("nothing") == nullptr);
        QVERIFY(rig.screenProblems().isEmpty());
    }

    void screenshotsAreSavedUnderTheTestName()
    {
        ScreenRig::Options options;
        options.screensBaseUrl = screensWith("ORVEL", kPanel);
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        const QImage shot = rig.screenshot("panel");
        // A grab is measured in device pixels: at a ratio of 2 this window gives 800 by 600.
        QCOMPARE(shot.size(), QSize(400, 300) * rig.window()->devicePixelRatio());
        QVERIFY(ScreenRig::hasSeveralColours(shot));
        for (const char* text : {"Quelto screens", "Press me", "Pressed 0"})
            QVERIFY2(rig.shownTexts().contains(text), text);
        const QString expected =
            ScreenRig::artefactsPath() + "/ScreenRigTest/screenshotsAreSavedUnderTheTestName_panel.png";
        QCOMPARE(rig.lastScreenshotPath(), expected);
        // Reading the file back shows that the image was written at full size, not just that a
        // path was reported.
        QCOMPARE(QImage(expected).size(), shot.size());
    }

    void singleColourIsNoScreenshot()
    {
        QImage blank(20, 10, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QVERIFY(!ScreenRig::hasSeveralColours(blank));
        QVERIFY(!ScreenRig::hasSeveralColours(QImage()));
        // This is the last pixel of the 20 by 10 image, so a scan that stops early or samples a
        // few points would miss it.
        blank.setPixel(19, 9, qRgb(0, 0, 0));
        QVERIFY(ScreenRig::hasSeveralColours(blank));
    }

    // The message handler of the rig sees the engine's reports, so a screen
    // test can fail on any of them.
    void screenProblemsAreReported()
    {
        ScreenRig::Options options;
        options.screensBaseUrl = screensWith("ORVEL", kBroken);
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        QTRY_VERIFY(!rig.screenProblems().isEmpty());
        QVERIFY2(rig.screenProblems().first().contains("noSuchObject"), qPrintable(rig.screenProblems().join('\n')));
    }

    // Nothing the application is set to reach lies beyond this machine, and
    // the process sees no interface but loopback.
    void everythingStaysOnLoopback()
    {
        ScreenRig::Options options;
        options.screensBaseUrl = screensWith("ORVEL", kPanel);
        ScreenRig rig(options);
        QUELTO_START_SCREENS(rig);
        for (const char* key : {"Updater/FirmwareUrl", "Updater/HostSoftwareUrl"}) {
            const QUrl url(readRawSetting(key).toString());
            // QHostAddress parses literal addresses and looks up no names, so a host such as
            // localhost would give a null address and fail here.
            QVERIFY2(QHostAddress(url.host()).isLoopback(), key);
        }
        QVERIFY(QHostAddress(readRawSetting("CloudSync/AddressFTP").toString()).isLoopback());
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        // A usual machine lists more than one interface, so this passes only where the process is
        // cut off from the others, for example in a network namespace of its own.
        QCOMPARE(interfaces.size(), 1);
        QVERIFY(interfaces.first().flags() & QNetworkInterface::IsLoopBack);
        QVERIFY(interfaces.first().flags() & QNetworkInterface::IsUp);
    }
};

QUELTO_TEST_CLASS(ScreenRigTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ScreenRig.moc"
