#pragma once

#include <QtGlobal>
#include <memory>
#include <vector>

class GradientPalette;
class QImage;
class QString;

// Largest heat-map picture: 4,194,304 pixels (16 MiB as ARGB32; 48 MiB with
// the alpha canvas and the count grid).
constexpr qint64 heatmapMaxPixels = 4194304;

// Pixels per metre for a pitch of width x height metres: 200 when that fits
// the cap, else the largest whole scale >= 1 that does; 0 when no picture fits
// or a size is not a positive finite number. A caller may ask for a smaller
// cap than heatmapMaxPixels (never a larger one).
int heatmapPixelsPerMetre(double width, double height, qint64 maxPixels = heatmapMaxPixels);

// Counts points per pixel of an image, paints each occupied cell as a radial
// alpha blob weighted by its count relative to the largest count, and colours
// the accumulated alpha through a palette into the caller's image.
class HeatMapper
{
public:
    // image and palette stay with the caller. An image above heatmapMaxPixels
    // gets no canvas or grid: its points are ignored and it is never drawn into.
    HeatMapper(QImage* image, GradientPalette* palette, int radius, int opacity);
    virtual ~HeatMapper();

    // Blob of the 1-based cell (x, y); colours its surroundings at once when asked.
    virtual void drawAlpha(int x, int y, int count, bool colorize_now = true);
    // Colours the pixels of [left, right) x [top, bottom) from the alpha canvas.
    virtual void colorize(int left, int top, int right, int bottom);

    // 1-based pixel coordinates; points outside the image are ignored.
    void addPoint(int x, int y);
    // New count of the 1-based cell; 0 and no change outside the grid.
    int increase(int x, int y, int delta);
    int getCount(int x, int y);
    // Repaints the alpha canvas and the image from the counts.
    void redraw();
    void colorize();
    void colorize(int x, int y);
    QImage* getHeatmap();
    void setPalette(GradientPalette* palette);
    // The owner writes the picture itself.
    void save(const QString& fileName);

protected:
    bool usable() const;

    std::vector<qint32> data_;
    QImage* alphaCanvas_ = nullptr;
    QImage* mainCanvas_;
    GradientPalette* palette_;
    int radius_;
    int opacity_;
    double max_ = 1.0;
    int width_ = 0;
    int height_ = 0;

private:
    Q_DISABLE_COPY(HeatMapper)

    // The blob of one centre alpha, drawn once and added per cell: a fresh
    // gradient and painter per cell made a 2000 x 1000 picture take seconds.
    struct Stamp;
    struct Stamps;
    const Stamp* stampFor(int alpha);
    void addStamp(const Stamp& stamp, int x, int y);
    void paintBlob(int x, int y, int alpha);
    std::unique_ptr<Stamps> stamps_;
};
