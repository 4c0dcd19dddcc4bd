#include "Gui/ImageItem.h"

#include <QPainter>

ImageItem::ImageItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , current_image(QStringLiteral(":/qml/images/imagelogo_100.png"))
{
}

void ImageItem::setImage(const QImage& image)
{
    current_image = image;
    emit imageChanged();
    update();
}

void ImageItem::paint(QPainter* painter)
{
    if (current_image.isNull())
        return;
    const QRectF bounds = boundingRect();
    const QImage scaled = current_image.scaledToHeight(int(bounds.height()), Qt::FastTransformation);
    if (scaled.isNull())
        return;
    const QPoint centre = scaled.rect().center();
    qreal left = bounds.x() + bounds.width() / 2 - centre.x();
    qreal top = bounds.y() + bounds.height() / 2 - centre.y();
    // A picture wider than the item starts at its left edge and is cut on
    // the right, so its beginning stays visible.
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    painter->drawImage(QPointF(left, top), scaled);
}
