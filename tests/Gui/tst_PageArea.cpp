// A page of the main window loads in the background; one whose background
// load stops advancing is made at once after a few seconds instead of
// leaving the busy circle up.
#include "Gui/MaterialResources.h"
#include "Gui/ScreenResources.h"
#include "support/TestRegistry.h"
#include "support/TryTimeouts.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace QUELTO_TEST_FILE {

namespace {

// Background creation that never gets a moment: what a busy window did to
// its pages after the expert switch remade them all.
class StalledIncubation : public QQmlIncubationController
{
};

} // namespace

class PageAreaTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initMaterialResources();
        initScreenResources();
    }

    void stalledBackgroundLoadIsMadeAtOnce()
    {
        QTemporaryDir dir;
        QFile page(dir.filePath(QStringLiteral("Page.qml")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("import QtQuick 2.15\nItem { objectName: 'testPage'; Repeater { model: 50; Item {} } }\n");
        page.close();

        QQmlEngine engine;
        StalledIncubation stall;
        engine.setIncubationController(&stall);
        QQmlComponent component(&engine);
        component.setData("import QtQuick 2.15\nimport 'qrc:/qml/Shell'\n"
                          "PageArea { width: 300; height: 300 }\n",
                          QUrl(QStringLiteral("file:///page-area-test/Scene.qml")));
        std::unique_ptr<QObject> area(component.createWithInitialProperties(
            {{QStringLiteral("pageSource"), QUrl::fromLocalFile(page.fileName())}}));
        QVERIFY2(area, qPrintable(component.errorString()));
        auto* loader = area->findChild<QObject*>(QStringLiteral("pageLoader"));
        QVERIFY(loader);
        // Nothing made yet: the load waits in the background.
        QCOMPARE(loader->property("status").toInt(), 2); // Loader.Loading
        QVERIFY(stall.incubatingObjectCount() > 0);
        QTRY_VERIFY(area->property("pageItem").value<QQuickItem*>() != nullptr);
        QCOMPARE(area->property("pageItem").value<QQuickItem*>()->objectName(), QStringLiteral("testPage"));
        QCOMPARE(loader->property("status").toInt(), 1); // Loader.Ready
        QVERIFY(loader->property("asynchronous").toBool());
        auto* busy = area->findChild<QQuickItem*>(QStringLiteral("pageBusy"));
        QVERIFY(busy && !busy->isVisible());
    }
};

QUELTO_TEST_CLASS(PageAreaTest)

} // namespace QUELTO_TEST_FILE

#include "tst_PageArea.moc"
