#pragma once

#include <QBrush>
#include <QColor>

class QImage;

// A colour ramp painted into a width x 1 image; the heat map looks its
// colours up by 1-based index.
class GradientPalette
{
public:
    explicit GradientPalette(int width);
    ~GradientPalette();

    // Adds a stop (index 0..1) and repaints the whole ramp.
    void setColorAt(double index, const QColor& color);
    // Opaque colour of column trunc(index - 1); opaque black outside 1 <= index < width + 1.
    QColor getColorAt(double index);

private:
    Q_DISABLE_COPY(GradientPalette)

    QImage* canvas_;
    QLinearGradient gradient_;
    int width_;
};
