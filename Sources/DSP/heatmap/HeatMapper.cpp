#include "DSP/heatmap/HeatMapper.h"

#include "DSP/heatmap/GradientPalette.h"
#include "Log/LoggingCategories.h"

#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QRgba64>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Stamps are kept for blobs up to this many pixels (a radius of about 500);
// a larger blob is painted straight onto the canvas, as no pitch needs one.
constexpr qint64 kMaxStampPixels = 1 << 20;

// Room around the blob's rectangle in a stamp, so nothing the painter
// touches falls outside it.
constexpr int kStampMargin = 2;

// Wider vectors where the processor has them: this loop is most of a redraw.
// Not under the thread checker: the loader runs the clone's resolver before
// the checker's run-time is up, and every program crashes at its start.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define QUELTO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUELTO_VECTOR_CLONES
#endif

QUELTO_VECTOR_CLONES
void blendRow(const quint16* src, QRgb* dst, int count)
{
    for (int i = 0; i < count; ++i) {
        const quint32 s = src[i];
        // At most 65535 * 65535 (and its rounding terms): fits 32 bits.
        const quint32 t = (dst[i] >> 24) * 257u * (65535u - s);
        const quint32 v = s + ((t + (t >> 16) + 0x8000u) >> 16) + 128u;
        // v / 257 for every v up to 65663, as a multiply the compiler can vectorise.
        dst[i] = ((v * 65281u) >> 24) << 24;
    }
}

} // namespace

// Alpha of one blob, relative to its centre: row r of the stamp is canvas
// row y - half + r, and only [spans[r].first, spans[r].second) is non-zero.
// 16 bits per pixel: the painter blends a gradient at that depth and only
// then rounds to the canvas's 8 bits.
struct HeatMapper::Stamp
{
    int half = 0;
    int size = 0;
    std::vector<quint16> alpha;
    std::vector<std::pair<int, int>> spans;
};

struct HeatMapper::Stamps
{
    int radius = 0;
    std::array<std::unique_ptr<Stamp>, 256> byAlpha;
};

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
    // Up to 256 stamps of some 4 KiB each: not worth keeping beside the
    // picture until the next redraw.
    stamps_.reset();
    colorize();
}

void HeatMapper::drawAlpha(int x, int y, int count, bool colorize_now)
{
    if (!usable())
        return;
    const int alpha = std::clamp(int(std::trunc(count / max_ * 255.0)), 0, 255);
    if (const Stamp* stamp = stampFor(alpha))
        addStamp(*stamp, x, y);
    else
        paintBlob(x, y, alpha);

    if (colorize_now)
        colorize(x, y);
}

// The blob as a radial gradient from the centre alpha to nothing at the
// radius, filling the ellipse inscribed in [x - radius, x + radius - 1] x
// [y - radius, y + radius - 1], composed source-over.
void HeatMapper::paintBlob(int x, int y, int alpha)
{
    QRadialGradient gradient(x, y, radius_);
    gradient.setColorAt(0.0, QColor(0, 0, 0, alpha));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));

    QPainter painter(alphaCanvas_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRect(QPoint(x - radius_, y - radius_), QPoint(x + radius_ - 1, y + radius_ - 1)));
    painter.end();
}

const HeatMapper::Stamp* HeatMapper::stampFor(int alpha)
{
    const qint64 half = qint64(std::abs(qint64(radius_))) + kStampMargin;
    const qint64 size = 2 * half + 1;
    if (size * size > kMaxStampPixels)
        return nullptr;
    if (!stamps_ || stamps_->radius != radius_) {
        stamps_ = std::make_unique<Stamps>();
        stamps_->radius = radius_;
    }
    std::unique_ptr<Stamp>& kept = stamps_->byAlpha[size_t(alpha)];
    if (kept)
        return kept.get();

    // Painted exactly as on the canvas, only moved by whole pixels: the
    // centre lands on the stamp's pixel corner (half, half).
    QImage image(static_cast<int>(size), static_cast<int>(size), QImage::Format_RGBA64_Premultiplied);
    image.fill(Qt::transparent);
    const int c = int(half);
    QRadialGradient gradient(c, c, radius_);
    gradient.setColorAt(0.0, QColor(0, 0, 0, alpha));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRect(QPoint(c - radius_, c - radius_), QPoint(c + radius_ - 1, c + radius_ - 1)));
    painter.end();

    auto stamp = std::make_unique<Stamp>();
    stamp->half = c;
    stamp->size = int(size);
    stamp->alpha.resize(size_t(size * size));
    stamp->spans.resize(size_t(size));
    for (int row = 0; row < stamp->size; ++row) {
        const QRgba64* line = reinterpret_cast<const QRgba64*>(image.constScanLine(row));
        quint16* out = stamp->alpha.data() + size_t(row) * size_t(size);
        int first = stamp->size, last = 0;
        for (int column = 0; column < stamp->size; ++column) {
            out[column] = line[column].alpha();
            if (out[column] != 0) {
                first = std::min(first, column);
                last = column + 1;
            }
        }
        stamp->spans[size_t(row)] = first < last ? std::make_pair(first, last) : std::make_pair(0, 0);
    }
    kept = std::move(stamp);
    return kept.get();
}

// Source-over of the stamp's alpha onto the canvas's as the painter blends a
// gradient: the canvas alpha widened to 16 bits (d * 257), s + d(65535 - s)
// / 65535 with its rounding, then back to 8 bits as (v + 128) / 257. So the
// picture is the one the painter gives, pixel for pixel; the canvas stays
// black.
void HeatMapper::addStamp(const Stamp& stamp, int x, int y)
{
    const qint64 left = qint64(x) - stamp.half;
    const qint64 top = qint64(y) - stamp.half;
    const int firstRow = int(std::max<qint64>(0, -top));
    const int lastRow = int(std::min<qint64>(stamp.size, qint64(height_) - top));
    uchar* bits = alphaCanvas_->bits();
    const qsizetype stride = alphaCanvas_->bytesPerLine();
    for (int row = firstRow; row < lastRow; ++row) {
        const auto span = stamp.spans[size_t(row)];
        const int from = int(std::max<qint64>(span.first, -left));
        const int to = int(std::min<qint64>(span.second, qint64(width_) - left));
        if (from >= to)
            continue;
        const quint16* src = stamp.alpha.data() + size_t(row) * size_t(stamp.size) + from;
        QRgb* dst = reinterpret_cast<QRgb*>(bits + (top + row) * stride) + (left + from);
        blendRow(src, dst, to - from);
    }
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
    if (left >= right || top >= bottom)
        return;
    // One palette lookup per alpha instead of one per pixel.
    std::array<uint, 256> colours{};
    for (int alpha = 1; alpha < 256; ++alpha) {
        const int out = std::clamp(std::min(alpha, opacity_), 0, 255);
        const QColor c = palette_->getColorAt(alpha);
        colours[size_t(alpha)] = (uint(out) << 24) | (uint(c.red()) << 16) | (uint(c.green()) << 8) | uint(c.blue());
    }
    const bool direct = mainCanvas_->format() == QImage::Format_ARGB32;
    for (int row = top; row < bottom; ++row) {
        const QRgb* alphaLine = reinterpret_cast<const QRgb*>(alphaCanvas_->constScanLine(row));
        QRgb* mainLine = direct ? reinterpret_cast<QRgb*>(mainCanvas_->scanLine(row)) : nullptr;
        for (int column = left; column < right; ++column) {
            const int alpha = qAlpha(alphaLine[column]);
            if (alpha == 0)
                continue;
            if (direct)
                mainLine[column] = colours[size_t(alpha)];
            else
                mainCanvas_->setPixel(column, row, colours[size_t(alpha)]);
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
