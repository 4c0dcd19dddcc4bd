#pragma once

#include <QImage>
#include <QQuickPaintedItem>

// A painted screen item that shows a raster image scaled to the item's
// height and centred on the item.
class ImageItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
public:
    explicit ImageItem(QQuickItem* parent = nullptr);

    QImage image() const { return current_image; }
    void setImage(const QImage& image);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();

private:
    QImage current_image;
};
