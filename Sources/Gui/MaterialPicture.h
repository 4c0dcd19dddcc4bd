#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>

// A picture of the resources drawn at the item's size: SVG pictures are
// rendered sharp at that size, a `color` turns every opaque pixel into that
// colour (our icons are one-colour shapes), `circular` cuts it to a circle.
// Painted on the CPU, so it needs no OpenGL and shows the same under every
// scene graph back end. Offered to QML as Material.Private 0.1 `Picture`.
class MaterialPicture : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool circular READ circular WRITE setCircular NOTIFY circularChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum Status { Null, Ready, Error };
    Q_ENUM(Status)

    explicit MaterialPicture(QQuickItem* parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool circular() const { return m_circular; }
    void setCircular(bool circular);
    Status status() const { return m_status; }

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void colorChanged();
    void circularChanged();
    void statusChanged();

protected:
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void render();
    void setStatus(Status status);

    QUrl m_source;
    QColor m_color;
    bool m_circular = false;
    Status m_status = Null;
    QImage m_image;
};
