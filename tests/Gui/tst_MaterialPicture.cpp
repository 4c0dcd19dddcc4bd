// The picture item behind icons and round images: sharp rendering at the
// item's size, the tint, the circular cut and the states of a bad source.
#include "Gui/MaterialPicture.h"
#include "Gui/MaterialResources.h"
#include "support/TestRegistry.h"

#include <QPainter>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// What the item paints, on a transparent image of its size.
QImage painted(MaterialPicture& picture)
{
    // The image takes its dimensions from the item, so a test has to call setSize() before
    // painting. An item without a size would give a null image that no painter can draw on.
    QImage image(picture.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    picture.paint(&painter);
    // Painting ends before the image is handed out, because the painter would otherwise stay
    // active on it until its own destructor runs.
    painter.end();
    return image;
}

} // namespace

class MaterialPictureTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initMaterialResources(); }

    void tintTurnsEveryDrawnPixelIntoTheColour()
    {
        MaterialPicture picture;
        picture.setSize(QSizeF(48, 48));
        picture.setSource(QUrl(QStringLiteral("qrc:/qml/icons/sensor/gyro.svg")));
        // The colour is set after the source, so the tint has to reach a picture that is already
        // loaded.
        picture.setColor(QColor(Qt::red));
        QCOMPARE(picture.status(), MaterialPicture::Ready);
        const QImage image = painted(picture);
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Only fully opaque pixels are counted and compared; partly transparent ones, such
                // as smoothed edges, are passed over.
                if (c.alpha() == 255) {
                    ++drawn;
                    QCOMPARE(c.rgb(), QColor(Qt::red).rgb());
                }
            }
        }
        // A shape, neither nothing nor a filled square.
        QVERIFY(drawn > 48 * 48 / 10);
        // With integer division the bounds are 230 and 2073 of 2304 pixels, so 231 to 2072 opaque
        // ones pass.
        QVERIFY(drawn < 48 * 48 * 9 / 10);
    }

    void pictureIsRenderedAtTheItemSize()
    {
        MaterialPicture picture;
        picture.setSource(QUrl(QStringLiteral("qrc:/qml/images/imagelogo_100.png")));
        // Here the size follows the source, so the picture must fit a size it did not have when
        // the source was set.
        picture.setSize(QSizeF(30, 30));
        const QImage small = painted(picture);
        // The logo is a filled circle: opaque in the middle, empty in a corner.
        QCOMPARE(QColor::fromRgba(small.pixel(15, 4)).alpha(), 255);
        QCOMPARE(QColor::fromRgba(small.pixel(1, 1)).alpha(), 0);
    }

    void circularCutLeavesTheCornersEmpty()
    {
        MaterialPicture picture;
        picture.setSize(QSizeF(40, 40));
        picture.setSource(QUrl(QStringLiteral("qrc:/qml/Screens/MERLA/splash_MERLA.png")));
        QCOMPARE(QColor::fromRgba(painted(picture).pixel(1, 20)).alpha(), 255);
        picture.setCircular(true);
        const QImage image = painted(picture);
        // The pixel lies about 27 from the centre (20, 20), outside the circle's radius of 20.
        QCOMPARE(QColor::fromRgba(image.pixel(1, 1)).alpha(), 0);
        QCOMPARE(QColor::fromRgba(image.pixel(20, 20)).alpha(), 255);
    }

    void badSourcesDrawNothing_data()
    {
        QTest::addColumn<QUrl>("source");
        QTest::addColumn<int>("status");
        // clang-format off
        QTest::newRow("empty")           << QUrl()                                                    << int(MaterialPicture::Null);
        QTest::newRow("missing file")    << QUrl(QStringLiteral("qrc:/qml/icons/sensor/nothing.svg")) << int(MaterialPicture::Error);
        QTest::newRow("not a picture")   << QUrl(QStringLiteral("qrc:/qml/images/ORIGINS.md"))       << int(MaterialPicture::Error);
        QTest::newRow("network is not fetched") << QUrl(QStringLiteral("http://127.0.0.1:9/x.png"))  << int(MaterialPicture::Error);
        // clang-format on
    }
    void badSourcesDrawNothing()
    {
        QFETCH(QUrl, source);
        QFETCH(int, status);
        MaterialPicture picture;
        picture.setSize(QSizeF(24, 24));
        picture.setSource(QUrl(QStringLiteral("qrc:/qml/icons/sensor/gyro.svg")));
        // A good icon is loaded first, so each bad source must replace a Ready state and a picture
        // that could still be drawn.
        QCOMPARE(picture.status(), MaterialPicture::Ready);
        picture.setSource(source);
        // Nothing waits between setSource() and this check, so the status has to be settled when
        // the call returns, for the http address too.
        QCOMPARE(int(picture.status()), status);
        const QImage image = painted(picture);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(QColor::fromRgba(image.pixel(x, y)).alpha(), 0);
    }
};

QUELTO_TEST_CLASS(MaterialPictureTest)

} // namespace QUELTO_TEST_FILE

#include "tst_MaterialPicture.moc"
