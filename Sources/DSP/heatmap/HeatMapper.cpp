#include "DSP/heatmap/HeatMapper.h"

#include "DSP/heatmap/GradientPalette.h"
#include "Log/LoggingCategories.h"

#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <new>

int heatmapPixelsPerMetre(double width, double height, qint64 maxPixels)
{
    maxPixels = qMin(maxPixels, heatmapMaxPixels);
    if (!(std::isfinite(width) && std::isfinite(height) && width > 0.0 && height > 0.0))
        return 0;
    // The pixel count only grows with the scale, so the first that fits is the largest.
    for (int s = 200; s >= 1; --s) {
        const double pixels = std::trunc(s * width) * std::trunc(s * height);
        if (pixels <= double(maxPixels))
            return s;
    }
    return 0;
}

HeatMapper::HeatMapper(QImage* image, GradientPalette* palette, int radius, int opacity)
    : mainCanvas_(image)
    , palette_(palette)
    , radius_(radius)
    , opacity_(opacity)
    , width_(image ? image->width() : 0)
    , height_(image ? image->height() : 0)
{
    const qint64 pixels = qint64(width_) * qint64(height_);
    if (pixels > heatmapMaxPixels) {
        qCWarning(quDsp).nospace() << "HeatMapper: picture of " << width_ << " x " << height_ << " pixels exceeds "
                                   << heatmapMaxPixels << " pixels, no heat map drawn";
        return;
    }
    if (pixels == 0)
        return;
    alphaCanvas_ = new (std::nothrow) QImage(width_, height_, QImage::Format_ARGB32);
    if (alphaCanvas_ && alphaCanvas_->isNull()) {
        delete alphaCanvas_;
        alphaCanvas_ = nullptr;
    }
    if (alphaCanvas_) {
        alphaCanvas_->fill(qRgba(0, 0, 0, 0));
        try {
            data_.assign(size_t(pixels), 0);
        } catch (const std::bad_alloc&) {
            data_.clear();
        }
    }
    if (!usable())
        qCWarning(quDsp).nospace() << "HeatMapper: no memory for a heat map of " << width_ << " x " << height_;
}

HeatMapper::~HeatMapper()
{
    delete alphaCanvas_;
}

bool HeatMapper::usable() const
{
    return alphaCanvas_ && !data_.empty();
}

void HeatMapper::addPoint(int x, int y)
{
    if (!usable() || x < 1 || x > width_ || y < 1 || y > height_)
        return;
    const int count = increase(x, y, 1);
    if (count > max_)
        max_ = count;
}

int HeatMapper::increase(int x, int y, int delta)
{
    // Public, so checked like addPoint: a cell outside the grid has no count.
    if (!usable() || x < 1 || x > width_ || y < 1 || y > height_)
        return 0;
    qint32& cell = data_[size_t(y - 1) * size_t(width_) + size_t(x - 1)];
    cell += delta;
    return cell;
}

int HeatMapper::getCount(int x, int y)
{
    if (!usable() || x < 1 || x > width_ || y < 1 || y > height_)
        return 0;
    return data_[size_t(y - 1) * size_t(width_) + size_t(x - 1)];
}

void HeatMapper::redraw()
{
    if (!usable())
        return;
    alphaCanvas_->fill(qRgba(0, 0, 0, 0));
    mainCanvas_->fill(qRgba(0, 0, 0, 0));
    const size_t cells = data_.size();
    for (size_t i = 0; i < cells; ++i) {
        if (data_[i] != 0)
            drawAlpha(int(i % size_t(width_)) + 1, int(i / size_t(width_)) + 1, data_[i], false);
    }
    colorize();
}

void HeatMapper::drawAlpha(int x, int y, int count, bool colorize_now)
{
    if (!usable())
        return;
    const int alpha = int(std::trunc(count / max_ * 255.0));
    QRadialGradient gradient(x, y, radius_);
    gradient.setColorAt(0.0, QColor(0, 0, 0, std::clamp(alpha, 0, 255)));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));

    QPainter painter(alphaCanvas_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRect(QPoint(x - radius_, y - radius_), QPoint(x + radius_ - 1, y + radius_ - 1)));
    painter.end();

    if (colorize_now)
        colorize(x, y);
}

void HeatMapper::colorize()
{
    colorize(0, 0, width_, height_);
}

void HeatMapper::colorize(int x, int y)
{
    colorize(std::max(0, x - radius_), std::max(0, y - radius_), std::min(width_, x + radius_),
             std::min(height_, y + radius_));
}

void HeatMapper::colorize(int left, int top, int right, int bottom)
{
    if (!usable() || !palette_)
        return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width_);
    bottom = std::min(bottom, height_);
    // The caller may have resized its picture since; never write past it.
    right = std::min(right, mainCanvas_->width());
    bottom = std::min(bottom, mainCanvas_->height());
    const bool direct = mainCanvas_->format() == QImage::Format_ARGB32;
    for (int row = top; row < bottom; ++row) {
        const QRgb* alphaLine = reinterpret_cast<const QRgb*>(alphaCanvas_->constScanLine(row));
        QRgb* mainLine = direct ? reinterpret_cast<QRgb*>(mainCanvas_->scanLine(row)) : nullptr;
        for (int column = left; column < right; ++column) {
            const int alpha = qAlpha(alphaLine[column]);
            if (alpha == 0)
                continue;
            const int out = std::clamp(std::min(alpha, opacity_), 0, 255);
            const QColor c = palette_->getColorAt(alpha);
            const uint value = (uint(out) << 24) | (uint(c.red()) << 16) | (uint(c.green()) << 8) | uint(c.blue());
            if (direct)
                mainLine[column] = value;
            else
                mainCanvas_->setPixel(column, row, value);
        }
    }
}

QImage* HeatMapper::getHeatmap()
{
    return mainCanvas_;
}

void HeatMapper::setPalette(GradientPalette* palette)
{
    if (palette)
        palette_ = palette;
}

void HeatMapper::save(const QString& fileName)
{
    Q_UNUSED(fileName)
}
