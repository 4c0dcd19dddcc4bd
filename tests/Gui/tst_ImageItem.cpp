// The image item: where the scaled picture lands inside the item, and the
// picture it shows before a screen assigns one.
#include "Gui/ImageItem.h"
#include "support/TestRegistry.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

namespace QUELTO_TEST_FILE {

namespace {

// Paints the item into a transparent canvas twice its size, so nothing the
// item draws is cut, and returns the rectangle covered by opaque pixels.
QRect paintedArea(ImageItem& item)
{
    QImage canvas(2 * int(item.width()), 2 * int(item.height()), QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        item.paint(&painter);
    }
    QRect area;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(canvas.pixel(x, y)) != 0)
                area |= QRect(x, y, 1, 1);
    return area;
}

QImage filled(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

class ImageItemTest : public QObject
{
    Q_OBJECT
private slots:
    void placement_data()
    {
        QTest::addColumn<QSize>("itemSize");
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QRect>("expected");
        // clang-format off
        // The integer centre (49, 49) of the scaled 100x100 picture sits on
        // the item's centre (200, 50).
        QTest::newRow("square in wide item")  << QSize(400, 100) << QSize(50, 50)   << QRect(151, 1, 100, 100);
        // Scaled to 200x50 it would start at x = -49: it starts at 0 instead.
        QTest::newRow("wider than the item")  << QSize(100, 50)  << QSize(400, 100) << QRect(0, 1, 200, 50);
        QTest::newRow("tall in square item")  << QSize(100, 100) << QSize(10, 40)   << QRect(38, 1, 25, 100);
        // clang-format on
    }

    void placement()
    {
        QFETCH(QSize, itemSize);
        QFETCH(QSize, imageSize);
        QFETCH(QRect, expected);
        ImageItem item;
        item.setSize(itemSize);
        item.setImage(filled(imageSize.width(), imageSize.height()));
        QCOMPARE(paintedArea(item), expected);
    }

    void setImageSignalsAndReplaces()
    {
        ImageItem item;
        QSignalSpy changed(&item, &ImageItem::imageChanged);
        const QImage picture = filled(7, 3);
        item.setProperty("image", picture);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(item.image(), picture);
    }

    void showsTheLogoUntilAssigned()
    {
        const QImage logo(QStringLiteral(":/qml/images/imagelogo_100.png"));
        if (logo.isNull())
            QSKIP("the logo image is not among the program's resources in this build");
        ImageItem item;
        QCOMPARE(item.image(), logo);
    }

    void emptyImageDrawsNothing()
    {
        ImageItem item;
        item.setSize(QSizeF(40, 40));
        item.setImage(QImage());
        QCOMPARE(paintedArea(item), QRect());
    }
};

QUELTO_TEST_CLASS(ImageItemTest)

} // namespace QUELTO_TEST_FILE

#include "tst_ImageItem.moc"
