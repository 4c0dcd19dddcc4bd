/*
 * Draws a local picture scaled to the item. The setters and a size change call render(), which
 * decodes, scales and tints into m_image and sets the status; paint() only centres and draws that
 * cached image.
 */
#include "Gui/MaterialPicture.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace {

// Pictures come from the resources or local files; nothing is fetched.
QString localPath(const QUrl& url)
{
    // "qrc:/icons/a.svg" becomes ":/icons/a.svg", the form QImageReader opens.
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty())
        return url.path();
    return QString();
}

// Larger pictures than this are not drawn: the item shows icons and logos.
constexpr int kMaxSide = 4096;

} // namespace

MaterialPicture::MaterialPicture(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void MaterialPicture::setSource(const QUrl& source)
{
    if (m_source == source)
        return;
    m_source = source;
    // Rendering comes first, so handlers of sourceChanged already see the new status.
    render();
    emit sourceChanged();
}

void MaterialPicture::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    render();
    emit colorChanged();
}

void MaterialPicture::setCircular(bool circular)
{
    if (m_circular == circular)
        return;
    m_circular = circular;
    render();
    emit circularChanged();
}

void MaterialPicture::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    // A mere move keeps the cached image.
    if (newGeometry.size() != oldGeometry.size())
        render();
}

void MaterialPicture::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

// For a natural size of 200x100 and a target of 50x50, a circle gets 100x50 and a plain picture
// 50x25.
void MaterialPicture::render()
{
    // Cleared first, so each early return leaves nothing old to draw.
    m_image = QImage();
    if (m_source.isEmpty()) {
        setStatus(Null);
        update();
        return;
    }
    const QString path = localPath(m_source);
    if (path.isEmpty()) {
        setStatus(Error);
        update();
        return;
    }
    QImageReader reader(path);
    // Sizes are computed in device pixels to stay sharp on dense displays; without a window the
    // ratio is 1.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize target = (QSizeF(width(), height()) * ratio).toSize().boundedTo(QSize(kMaxSide, kMaxSide));
    const QSize natural = reader.size();
    if (!reader.canRead() || natural.isEmpty() || natural.width() > kMaxSide * 4 || natural.height() > kMaxSide * 4) {
        setStatus(Error);
        update();
        return;
    }
    // Usual before layout; geometryChanged renders again once there is a size.
    if (target.isEmpty()) {
        // Nothing to draw yet; the picture itself is readable.
        setStatus(Ready);
        update();
        return;
    }
    // A circle is filled (the picture cut at its edges), anything else fits.
    const QSize scaled = natural.scaled(target, m_circular ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    // Set before read(), so that vector formats are rasterized at the final size. Readers without
    // this option are scaled afterwards.
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull()) {
        setStatus(Error);
        update();
        return;
    }
    if (image.size() != scaled)
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (m_color.isValid() && m_color.alpha() > 0) {
        QPainter tint(&image);
        // SourceIn takes the colour but keeps the picture's alpha, so soft edges survive.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), m_color);
    }
    // Lets paint() work in item units: 64 pixels at ratio 2 draw 32 wide.
    image.setDevicePixelRatio(ratio);
    m_image = image;
    setStatus(Ready);
    update();
}

void MaterialPicture::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    const QSizeF size = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_circular) {
        QPainterPath circle;
        const qreal side = qMin(width(), height());
        circle.addEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
        // The clip must be set before drawing to cut the overhanging parts.
        painter->setClipPath(circle);
    }
    painter->drawImage(target, m_image);
}
