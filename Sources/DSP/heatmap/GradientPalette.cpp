/*
 * Paints a colour ramp into an image one pixel high and reads colours back from its pixels. Each
 * new stop joins the gradient, which is then painted over the whole image, so a lookup between two
 * calls sees the ramp as it stands then.
 */
#include "DSP/heatmap/GradientPalette.h"

#include <QImage>
#include <QPainter>

#include <cmath>

GradientPalette::GradientPalette(int width)
    : canvas_(new QImage(width > 0 ? width : 0, 1, QImage::Format_ARGB32))
    , gradient_(0, 0, width, 1.0)
    , width_(width)
{
    // Defined content instead of whatever the allocation held.
    if (!canvas_->isNull())
        canvas_->fill(Qt::transparent);
}

GradientPalette::~GradientPalette()
{
    delete canvas_;
}

void GradientPalette::setColorAt(double index, const QColor& color)
{
    gradient_.setColorAt(index, color);
    if (canvas_->isNull())
        return;
    QPainter painter(canvas_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(gradient_));
    painter.drawRect(canvas_->rect());
}

QColor GradientPalette::getColorAt(double index)
{
    // Column width would be one past the canvas; NaN fails both comparisons.
    if (!(index >= 1.0 && index < double(width_) + 1.0) || canvas_->isNull())
        return QColor(0, 0, 0);
    // With a width of 256, index 1.0 reads column 0 and 256.9 reads column 255.
    const int column = int(std::trunc(index - 1.0));
    const QRgb pixel = canvas_->pixel(column, 0);
    return QColor(qRed(pixel), qGreen(pixel), qBlue(pixel));
}
