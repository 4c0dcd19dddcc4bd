// Heat-map renderer: the gradient palette, counting, blobs weighted by count,
// colouring through the palette, and pictures too large to allocate.
#include "DSP/heatmap/GradientPalette.h"
#include "DSP/heatmap/HeatMapper.h"
#include "support/TestEnvironment.h"
#include "support/TestRegistry.h"

#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QtTest>

#include <climits>
#include <cmath>
#include <limits>

namespace QUELTO_TEST_FILE {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The player kit's ramp.
void addKitStops(GradientPalette& palette)
{
    // Below the first stop a gradient keeps that stop's colour, so the lower 45 % of the ramp is
    // plain blue and weak spots do not fade to black.
    palette.setColorAt(0.45, Qt::blue);
    palette.setColorAt(0.55, Qt::cyan);
    palette.setColorAt(0.65, Qt::green);
    palette.setColorAt(0.85, Qt::yellow);
    palette.setColorAt(1.0, Qt::red);
}

QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without the fill, checks for untouched pixels would
    // compare against garbage.
    image.fill(qRgba(0, 0, 0, 0));
    return image;
}

// Gradient colours come from the toolkit's sampled colour table: a few
// steps of tolerance.
bool near(const QColor& c, const QColor& expected, int tolerance = 8)
{
    // Compares each channel on its own and ignores alpha, so callers check opacity separately.
    return std::abs(c.red() - expected.red()) <= tolerance && std::abs(c.green() - expected.green()) <= tolerance
           && std::abs(c.blue() - expected.blue()) <= tolerance;
}

// Reads whole lines as 32-bit pixels, so the image must be in a 32-bit format such as ARGB32. An
// image with no rows gives true.
bool allPixelsAre(const QImage& image, QRgb value)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] != value)
                return false;
    }
    return true;
}

// Opens the mapper's state to the tests, as any subclass may use it.
class ProbeMapper : public HeatMapper
{
public:
    using HeatMapper::HeatMapper;
    // Null when the mapper refused the picture as too large; the pixel reader below may be used
    // only when a canvas exists.
    const QImage* alphaCanvas() const { return alphaCanvas_; }
    double maximum() const { return max_; }
    int alphaAt(int x, int y) const { return qAlpha(alphaCanvas_->pixel(x, y)); }
    // Sums the counts of all cells in 64 bits. It shows whether a refused point ended up in some
    // other cell, which getCount at the same point could not reveal.
    qint64 total() const
    {
        qint64 sum = 0;
        for (qint32 c : data_)
            sum += c;
        return sum;
    }
};

// Records the blobs that redraw asks for instead of painting them.
class RecordingMapper : public HeatMapper
{
public:
    using HeatMapper::HeatMapper;
    // Reached through the virtual call in redraw. Nothing is painted, so the list shows just the
    // order and arguments of the calls; the flag is written as 0 or 1.
    void drawAlpha(int x, int y, int count, bool colorize_now) override
    {
        calls.append(QString("%1,%2,%3,%4").arg(x).arg(y).arg(count).arg(colorize_now));
    }
    QStringList calls;
};

// The blob painted as the renderer first did: a radial gradient and a
// painter per cell. The reference for the stamped blobs.
class PainterMapper : public HeatMapper
{
public:
    using HeatMapper::HeatMapper;
    const QImage* alphaCanvas() const { return alphaCanvas_; }
    void drawAlpha(int x, int y, int count, bool colorize_now) override
    {
        // The cell's share of the maximum, scaled to 255 and cut to a whole number: count 1 of 3
        // gives 85, and 1 of 2 gives 127, not 128.
        const int alpha = int(std::trunc(count / max_ * 255.0));
        QRadialGradient gradient(x, y, radius_);
        gradient.setColorAt(0.0, QColor(0, 0, 0, std::clamp(alpha, 0, 255)));
        // The alpha runs linearly from the centre value down to 0 at the radius. Overlapping blobs
        // add up on the canvas because the painter blends over what is there.
        gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
        QPainter painter(alphaCanvas_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        // Both corners belong to the rectangle, so it is 2 * radius pixels wide and reaches one
        // pixel less to the right and down. Radius 30 at (60, 40) covers (30, 10) to (89, 69).
        painter.drawEllipse(QRect(QPoint(x - radius_, y - radius_), QPoint(x + radius_ - 1, y + radius_ - 1)));
        // Painting has to be finished before colorize reads the canvas.
        painter.end();
        if (colorize_now)
            colorize(x, y);
    }
};

struct LogLine
{
    QString category;
    QString message;
};
// Set only while one test builds its mapper; at other times it is null and the handler drops what
// it gets.
QList<LogLine>* capturedLines = nullptr;

void captureHandler(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (capturedLines)
        capturedLines->append({QString::fromLatin1(context.category ? context.category : ""), message});
}

} // namespace

class GradientPaletteTest : public QObject
{
    Q_OBJECT
private slots:
    void getColorAtReadsRampAndIsOpaque_data();
    void getColorAtReadsRampAndIsOpaque();
    void setColorAtRepaintsWholeRamp();
};

void GradientPaletteTest::getColorAtReadsRampAndIsOpaque_data()
{
    // Indexes are 1-based and cut to a whole number: index i reads column i - 1. Anything outside
    // 1..width has to come back as opaque black.
    QTest::addColumn<double>("index");
    QTest::addColumn<QColor>("expected");

    // Column c is sampled at (c + 0.5) / 255 along the ramp.
    QTest::newRow("1: first column, below the first stop") << 1.0 << QColor(0, 0, 255);
    QTest::newRow("1.99: still the first column") << 1.99 << QColor(0, 0, 255);
    // Column 127 is sampled at 127.5 / 255 = 0.5, halfway between blue at 0.45 and cyan at 0.55,
    // so green is half of 255.
    QTest::newRow("128: between blue and cyan") << 128.0 << QColor(0, 128, 255);
    // Column 254 is sampled at 0.998, just short of the red stop at 1.0, so a trace of yellow's
    // green remains.
    QTest::newRow("255: last column, nearly red") << 255.0 << QColor(255, 3, 0);
    QTest::newRow("255.9: last column") << 255.9 << QColor(255, 3, 0);
    QTest::newRow("256 (width + 1): would read one past the canvas") << 256.0 << QColor(0, 0, 0);
    QTest::newRow("257 (width + 2)") << 257.0 << QColor(0, 0, 0);
    QTest::newRow("0.5: would read column -1") << 0.5 << QColor(0, 0, 0);
    QTest::newRow("0") << 0.0 << QColor(0, 0, 0);
    QTest::newRow("-300") << -300.0 << QColor(0, 0, 0);
    // NaN fails every ordered comparison, so a range test that only looks for too small or too
    // large values would let it through to the integer conversion.
    QTest::newRow("NaN") << kNaN << QColor(0, 0, 0);
    QTest::newRow("infinity") << kInf << QColor(0, 0, 0);
}

void GradientPaletteTest::getColorAtReadsRampAndIsOpaque()
{
    QFETCH(double, index);
    QFETCH(QColor, expected);

    GradientPalette palette(255);
    addKitStops(palette);
    const QColor c = palette.getColorAt(index);
    // Holds for the out-of-range rows as well: their black is opaque, not an invalid or
    // transparent colour.
    QCOMPARE(c.alpha(), 255);
    QVERIFY2(near(c, expected), qPrintable(c.name()));
}

void GradientPaletteTest::setColorAtRepaintsWholeRamp()
{
    GradientPalette palette(10);
    // Nothing painted yet: no colour, read as black.
    QCOMPARE(palette.getColorAt(5).rgba(), qRgb(0, 0, 0));

    // With a single stop the gradient has one colour throughout, so all ten columns must show it.
    palette.setColorAt(0.0, QColor(0, 255, 0));
    for (int i = 1; i <= 10; ++i)
        QCOMPARE(palette.getColorAt(i).rgba(), qRgb(0, 255, 0));

    // A second stop changes the far end of the canvas painted before.
    palette.setColorAt(1.0, QColor(255, 0, 0));
    // With ten columns the first is sampled at 0.05 and the last at 0.95: 5 % of 255 is about 13,
    // so the end colours are mixed by that much.
    QVERIFY(near(palette.getColorAt(1), QColor(13, 242, 0)));
    QVERIFY(near(palette.getColorAt(10), QColor(242, 13, 0)));

    // A translucent stop still reads as an opaque colour.
    GradientPalette translucent(4);
    translucent.setColorAt(0.0, QColor(255, 0, 0, 128));
    translucent.setColorAt(1.0, QColor(255, 0, 0, 128));
    const QColor c = translucent.getColorAt(2);
    QCOMPARE(c.alpha(), 255);
    // The stop's alpha must not darken the colour: the red comes back close to 255, not halved.
    QVERIFY(c.red() >= 250);

    // Widths with no canvas answer black and never paint.
    GradientPalette empty(0);
    // No width means no column to paint, so adding a stop must be harmless and each index counts
    // as out of range.
    empty.setColorAt(0.5, Qt::red);
    QCOMPARE(empty.getColorAt(1).rgba(), qRgb(0, 0, 0));
    GradientPalette negative(-5);
    negative.setColorAt(0.5, Qt::red);
    QCOMPARE(negative.getColorAt(1).rgba(), qRgb(0, 0, 0));
}

class HeatMapperTest : public QObject
{
    Q_OBJECT
private slots:
    void pixelsPerMetreKeepsPictureWithinCap_data();
    void pixelsPerMetreKeepsPictureWithinCap();
    void onlyPointsInsideImageAreCounted_data();
    void onlyPointsInsideImageAreCounted();
    void blobAlphaFollowsCountOverMaximum_data();
    void blobAlphaFollowsCountOverMaximum();
    void singlePointIsColouredUpToOpacity_data();
    void singlePointIsColouredUpToOpacity();
    void redrawOfEmptyGridClearsBothImages();
    void redrawVisitsOccupiedCellsInRowOrder();
    void immediateColouringStaysNearThePoint();
    void paletteCanBeReplacedButNotByNull();
    void oversizedPictureIsLeftAloneInsteadOfAllocatingGigabytes_data();
    void oversizedPictureIsLeftAloneInsteadOfAllocatingGigabytes();
    void degenerateArgumentsAreSurvived();
    void renderedPictureRoundTripsThroughPngAndSaveWritesNothing();
    void stampedBlobsMatchPaintedBlobs_data();
    void stampedBlobsMatchPaintedBlobs();
};

void HeatMapperTest::pixelsPerMetreKeepsPictureWithinCap_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    // The largest whole number of pixels per metre that keeps the picture within 2048 * 2048 =
    // 4194304 pixels, at most 200. 0 means that no scale is usable.
    QTest::addColumn<int>("scale");

    // At 24 the picture has 2520 * 1632 = 4112640 pixels; at 25 it would have 2625 * 1700 =
    // 4462500, over the cap.
    QTest::newRow("105 x 68 m pitch") << 105.0 << 68.0 << 24;
    // 201 would still fit, with 2010 * 2010 = 4040100 pixels, so it is the upper limit of 200 that
    // decides here.
    QTest::newRow("10 x 10 m fits at 200") << 10.0 << 10.0 << 200;
    QTest::newRow("102.4 x 102.4 m: exactly the cap at 20") << 102.4 << 102.4 << 20;
    QTest::newRow("2048 x 2048 m: exactly the cap at 1") << 2048.0 << 2048.0 << 1;
    QTest::newRow("2049 x 2048 m: over the cap at 1") << 2049.0 << 2048.0 << 0;
    QTest::newRow("width 0") << 0.0 << 68.0 << 0;
    QTest::newRow("negative height") << 105.0 << -68.0 << 0;
    QTest::newRow("NaN width") << kNaN << 10.0 << 0;
    QTest::newRow("infinite height") << 10.0 << kInf << 0;
    // The product of the sides overflows to infinity although each side is finite.
    QTest::newRow("1e300 x 1e300") << 1e300 << 1e300 << 0;
}

void HeatMapperTest::pixelsPerMetreKeepsPictureWithinCap()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(int, scale);
    QCOMPARE(heatmapPixelsPerMetre(width, height), scale);
}

void HeatMapperTest::onlyPointsInsideImageAreCounted_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("counted");

    // Image 20 x 10, points 1-based.
    QTest::newRow("(0, 5): column 0") << 0 << 5 << false;
    QTest::newRow("(21, 5): width + 1") << 21 << 5 << false;
    QTest::newRow("(5, 0)") << 5 << 0 << false;
    QTest::newRow("(5, 11): height + 1") << 5 << 11 << false;
    QTest::newRow("(-1, -1)") << -1 << -1 << false;
    // Taking 1 from INT_MIN overflows, so the range has to be checked before the point is turned
    // into a 0-based cell.
    QTest::newRow("(INT_MIN, INT_MAX)") << INT_MIN << INT_MAX << false;
    QTest::newRow("(1, 1): first cell") << 1 << 1 << true;
    QTest::newRow("(20, 10): last cell") << 20 << 10 << true;
    // Valid only if 20 is compared with the width: the height is just 10.
    QTest::newRow("(20, 1)") << 20 << 1 << true;
}

void HeatMapperTest::onlyPointsInsideImageAreCounted()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(bool, counted);

    QImage image = transparentImage(20, 10);
    GradientPalette palette(255);
    addKitStops(palette);
    ProbeMapper mapper(&image, &palette, 3, 128);
    mapper.addPoint(x, y);
    mapper.addPoint(x, y);
    // Increasing by 0 adds nothing and returns the count so far, so it reads the two points back
    // without changing the total.
    QCOMPARE(mapper.increase(x, y, 0), counted ? 2 : 0);

    QCOMPARE(mapper.total(), counted ? 2 : 0);
    QCOMPARE(mapper.getCount(x, y), counted ? 2 : 0);
    // The maximum starts at 1, not 0, so dividing a count by it is defined even while the grid is
    // empty.
    QCOMPARE(mapper.maximum(), counted ? 2.0 : 1.0);
    mapper.redraw();
    // A refused point leaves no trace even where its blob would have reached into the picture, as
    // (0, 5) with radius 3 would.
    QCOMPARE(allPixelsAre(image, 0), !counted);
}

void HeatMapperTest::blobAlphaFollowsCountOverMaximum_data()
{
    QTest::addColumn<int>("countA");
    QTest::addColumn<int>("countB");
    QTest::addColumn<int>("alphaA");
    QTest::addColumn<int>("alphaB");

    QTest::newRow("one point once") << 1 << 0 << 255 << 0;
    // The maximum grows with the count, so a lone cell stays at full alpha however often it is
    // hit.
    QTest::newRow("same point twice") << 2 << 0 << 255 << 0;
    // 1 / 2 * 255 = 127.5, which is cut to 127. In the rows below, 1 / 3 gives 85 and 2 / 3 gives
    // 170.
    QTest::newRow("count 1 beside count 2") << 2 << 1 << 255 << 127;
    QTest::newRow("count 1 beside count 3") << 3 << 1 << 255 << 85;
    QTest::newRow("count 2 beside count 3") << 3 << 2 << 255 << 170;
}

void HeatMapperTest::blobAlphaFollowsCountOverMaximum()
{
    QFETCH(int, countA);
    QFETCH(int, countB);
    QFETCH(int, alphaA);
    QFETCH(int, alphaB);

    // A radius so large that the centre pixel carries the gradient's centre
    // stop unchanged; the two cells lie farther apart than one radius.
    QImage image = transparentImage(4200, 4);
    GradientPalette palette(255);
    addKitStops(palette);
    // The cells are 4180 pixels apart and two radii make 4000, so neither blob adds alpha to the
    // other's centre.
    ProbeMapper mapper(&image, &palette, 2000, 255);
    for (int i = 0; i < countA; ++i)
        mapper.addPoint(10, 2);
    for (int i = 0; i < countB; ++i)
        mapper.addPoint(4190, 2);
    QCOMPARE(mapper.maximum(), double(qMax(countA, countB)));
    mapper.redraw();

    // The centres are read at the same coordinates as the points: the 1-based point is used as a
    // pixel position without taking off 1.
    QCOMPARE(mapper.alphaAt(10, 2), alphaA);
    QCOMPARE(mapper.alphaAt(4190, 2), alphaB);
    // Opacity 255 passes the alpha on; the colour is the palette's at that index.
    QCOMPARE(qAlpha(image.pixel(4190, 2)), alphaB);
    // The local alpha is the palette index, so 85 reads entry 85. QColor built from a pixel drops
    // its alpha, which lets both sides be compared as opaque colours.
    if (alphaB > 0)
        QCOMPARE(QColor(image.pixel(4190, 2)).rgb(), palette.getColorAt(alphaB).rgb());
}

void HeatMapperTest::singlePointIsColouredUpToOpacity_data()
{
    QTest::addColumn<int>("opacity");
    QTest::newRow("kit's opacity 128") << 128;
    QTest::newRow("opacity 40") << 40;
    QTest::newRow("opacity 255") << 255;
}

void HeatMapperTest::singlePointIsColouredUpToOpacity()
{
    QFETCH(int, opacity);

    QImage image = transparentImage(100, 80);
    GradientPalette palette(255);
    addKitStops(palette);
    ProbeMapper mapper(&image, &palette, 30, opacity);
    mapper.addPoint(50, 40);
    mapper.redraw();

    // The 1-based point is the blob's centre in image coordinates.
    const int centreAlpha = mapper.alphaAt(50, 40);
    // The pixel's middle lies half a pixel off the gradient's centre both ways, about 0.71 of the
    // 30 pixels of radius. The alpha is therefore near 249, not 255.
    QVERIFY2(centreAlpha >= 245, qPrintable(QString::number(centreAlpha)));
    const QRgb centre = image.pixel(50, 40);
    // Opacity is a ceiling, not a factor: with opacity 40 the centre is cut to 40, while weaker
    // pixels keep their own alpha.
    QCOMPARE(qAlpha(centre), qMin(centreAlpha, opacity));
    // The colour is looked up with the alpha before it is cut, so a low opacity does not push the
    // hot centre towards blue.
    QCOMPARE(QColor(centre).rgb(), palette.getColorAt(centreAlpha).rgb());

    // The alpha falls towards the rim; the colour follows the local alpha.
    const int nearRim = mapper.alphaAt(50 + 27, 40);
    // At about 27.5 of 30 pixels from the centre, roughly a twelfth of 255 is left, about 21. That
    // is below each opacity in the table, so nothing is cut here.
    QVERIFY(nearRim > 0 && nearRim < 40);
    QCOMPARE(qAlpha(image.pixel(50 + 27, 40)), qMin(nearRim, opacity));
    QCOMPARE(QColor(image.pixel(50 + 27, 40)).rgb(), palette.getColorAt(nearRim).rgb());

    // Outside the ellipse from (20, 10) to (79, 69) nothing is drawn.
    for (const QPoint& p : {QPoint(50, 9), QPoint(50, 70), QPoint(19, 40), QPoint(80, 40), QPoint(21, 11)}) {
        // Four of the points lie one pixel beyond an edge of the blob. (21, 11) is inside its
        // bounding square but outside the ellipse, so a square stamp would fail here.
        QCOMPARE(mapper.alphaAt(p.x(), p.y()), 0);
        QCOMPARE(image.pixel(p), QRgb(0));
    }
}

void HeatMapperTest::redrawOfEmptyGridClearsBothImages()
{
    QImage image(30, 20, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 255));
    GradientPalette palette(255);
    addKitStops(palette);
    ProbeMapper mapper(&image, &palette, 5, 128);
    // Paints on the canvas without counting a point: the canvas is dirty while the grid is empty,
    // which redraw has to clean up.
    mapper.drawAlpha(10, 10, 1, false);
    QVERIFY(mapper.alphaAt(10, 10) > 0);

    mapper.redraw();
    QVERIFY(allPixelsAre(image, 0));
    QVERIFY(allPixelsAre(*mapper.alphaCanvas(), 0));
    // The mapper works on the caller's picture itself and hands back the same pointer, not a copy.
    QCOMPARE(mapper.getHeatmap(), &image);
}

void HeatMapperTest::redrawVisitsOccupiedCellsInRowOrder()
{
    QImage image = transparentImage(4, 3);
    GradientPalette palette(255);
    RecordingMapper mapper(&image, &palette, 2, 128);
    mapper.addPoint(3, 2);
    mapper.addPoint(1, 3);
    mapper.addPoint(3, 2);
    mapper.addPoint(2, 1);
    mapper.addPoint(4, 3);
    mapper.redraw();
    // The order is by row and then by column, whatever the order of the points. (3, 2) was added
    // twice and appears once with count 2. The last field is 0 because redraw leaves colouring
    // until all blobs are down and the alphas are final.
    QCOMPARE(mapper.calls, QStringList({"2,1,1,0", "3,2,2,0", "1,3,1,0", "4,3,1,0"}));
}

void HeatMapperTest::immediateColouringStaysNearThePoint()
{
    QImage image = transparentImage(100, 100);
    GradientPalette palette(255);
    addKitStops(palette);
    ProbeMapper mapper(&image, &palette, 10, 200);
    mapper.addPoint(2, 2);
    // With the flag false only the alpha canvas changes; the picture stays empty until the area is
    // coloured.
    mapper.drawAlpha(2, 2, 1, false);
    QVERIFY(allPixelsAre(image, 0));

    // Colouring around (80, 80) leaves the blob at (2, 2) uncoloured.
    mapper.drawAlpha(80, 80, 1, true);
    QVERIFY(qAlpha(image.pixel(80, 80)) > 0);
    QCOMPARE(image.pixel(2, 2), QRgb(0));
    // Colours the blob that was still waiting on the canvas.
    mapper.colorize(2, 2);
    QVERIFY(qAlpha(image.pixel(2, 2)) > 0);

    // A rectangle reaching past the image is cut to it.
    QImage before = image.copy();
    // After cutting, the rectangle covers the whole picture. Everything drawn is already coloured,
    // and colouring again from the same alphas must give the same pixels.
    mapper.colorize(-500, -500, 1000, 1000);
    QCOMPARE(image, before);
}

void HeatMapperTest::paletteCanBeReplacedButNotByNull()
{
    QImage image = transparentImage(40, 40);
    GradientPalette ramp(255);
    addKitStops(ramp);
    GradientPalette green(255);
    green.setColorAt(0.0, QColor(0, 255, 0));
    HeatMapper mapper(&image, &ramp, 8, 255);
    mapper.addPoint(20, 20);

    // Null is ignored and the ramp stays in use; the red centre after the redraw shows it.
    mapper.setPalette(nullptr);
    mapper.redraw();
    const QRgb fromRamp = image.pixel(20, 20);
    QVERIFY(qAlpha(fromRamp) > 200);
    QVERIFY(qRed(fromRamp) > 200);

    mapper.setPalette(&green);
    // A new palette shows only after the picture is coloured again.
    mapper.redraw();
    QCOMPARE(QColor(image.pixel(20, 20)).rgb(), qRgb(0, 255, 0));
    // The palette supplies the colour alone; the alpha comes from the counts and the opacity, so
    // it must not change.
    QCOMPARE(qAlpha(image.pixel(20, 20)), qAlpha(fromRamp));
}

void HeatMapperTest::oversizedPictureIsLeftAloneInsteadOfAllocatingGigabytes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("drawn");

    QTest::newRow("4000 x 2000") << 4000 << 2000 << false;
    // 2049 * 2048 = 4196352 pixels, 2048 more than the cap, so the limit itself is tested from
    // both sides.
    QTest::newRow("2049 x 2048: one row over the cap") << 2049 << 2048 << false;
    QTest::newRow("2048 x 2048: exactly the cap") << 2048 << 2048 << true;
}

void HeatMapperTest::oversizedPictureIsLeftAloneInsteadOfAllocatingGigabytes()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, drawn);

    QImage image(width, height, QImage::Format_ARGB32);
    QVERIFY(!image.isNull());
    // An unusual fill makes an untouched picture recognisable: redraw would at least have cleared
    // it to transparent.
    image.fill(qRgba(1, 2, 3, 4));
    GradientPalette palette(255);
    addKitStops(palette);

    QList<LogLine> lines;
    // Only the constructor runs under the handler, since the warning is expected there. The
    // pointer must be null again before the local list goes away.
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
    ProbeMapper mapper(&image, &palette, 30, 128);
    qInstallMessageHandler(previous);
    capturedLines = nullptr;

    const QString size = QString("%1 x %2").arg(width).arg(height);
    bool warned = false;
    for (const LogLine& line : lines)
        warned |= line.category == QLatin1String("qu.Dsp") && line.message.contains(size);
    // Works in both directions: the refused sizes must be reported with their dimensions, and the
    // accepted one must not be.
    QCOMPARE(warned, !drawn);
    QCOMPARE(mapper.alphaCanvas() != nullptr, drawn);

    // A mapper that refused its picture can still be called: points are not counted and redraw
    // leaves the picture alone.
    mapper.addPoint(100, 100);
    QCOMPARE(mapper.getCount(100, 100), drawn ? 1 : 0);
    mapper.redraw();
    QCOMPARE(allPixelsAre(image, qRgba(1, 2, 3, 4)), !drawn);
    QCOMPARE(mapper.getHeatmap(), &image);
}

void HeatMapperTest::degenerateArgumentsAreSurvived()
{
    GradientPalette palette(255);
    addKitStops(palette);

    // No image at all.
    HeatMapper none(nullptr, &palette, 30, 128);
    // Without a picture each call has to return quietly, with counts of 0 and no heat map.
    none.addPoint(1, 1);
    none.redraw();
    none.colorize();
    none.colorize(5, 5, 10, 10);
    QCOMPARE(none.getCount(1, 1), 0);
    QVERIFY(none.getHeatmap() == nullptr);

    // An empty image.
    QImage empty;
    HeatMapper emptyMapper(&empty, &palette, 30, 128);
    emptyMapper.addPoint(1, 1);
    emptyMapper.redraw();
    QVERIFY(empty.isNull());

    // No palette: counted and painted, but nothing coloured.
    QImage image = transparentImage(20, 20);
    ProbeMapper noPalette(&image, nullptr, 4, 128);
    // Counting and painting do not need the palette, so the canvas fills while the picture stays
    // transparent.
    noPalette.addPoint(10, 10);
    noPalette.redraw();
    QVERIFY(noPalette.alphaAt(10, 10) > 0);
    QVERIFY(allPixelsAre(image, 0));

    // Radius 0 paints nothing; opacity outside 0..255 stays a valid alpha.
    QImage second = transparentImage(20, 20);
    ProbeMapper thin(&second, &palette, 0, 128);
    thin.addPoint(10, 10);
    thin.redraw();
    QVERIFY(allPixelsAre(*thin.alphaCanvas(), 0));
    // The next two mappers reuse the same picture; this works because redraw clears it first. A
    // negative opacity acts as 0, so nothing becomes visible.
    ProbeMapper negative(&second, &palette, 4, -7);
    negative.addPoint(10, 10);
    negative.redraw();
    QCOMPARE(qAlpha(second.pixel(10, 10)), 0);
    // 1000 acts as 255, the highest alpha, so the local alpha passes through uncut.
    ProbeMapper over(&second, &palette, 4, 1000);
    over.addPoint(10, 10);
    over.redraw();
    QCOMPARE(qAlpha(second.pixel(10, 10)), over.alphaAt(10, 10));

    // A picture shrunk by its owner after the mapper was built is not written past.
    QImage shrinking = transparentImage(40, 40);
    HeatMapper shrunk(&shrinking, &palette, 6, 128);
    shrunk.addPoint(35, 35);
    // The assignment replaces the picture behind the pointer the mapper holds, while its canvas
    // and grid still have 40 x 40 cells. Loops bounded by the old size would write past the new 10
    // x 10 pixels.
    shrinking = transparentImage(10, 10);
    shrunk.colorize();
    shrunk.redraw();
    QCOMPARE(shrinking.size(), QSize(10, 10));
}

void HeatMapperTest::renderedPictureRoundTripsThroughPngAndSaveWritesNothing()
{
    // The kit's set-up on a 2 x 1.5 m area at 200 pixels per metre.
    QImage image = transparentImage(400, 300);
    GradientPalette palette(255);
    addKitStops(palette);
    HeatMapper mapper(&image, &palette, 30, 128);
    // The trail runs from x = 100 to 296 in steps of 4 with one count each. It passes x = 200, so
    // the 20 extra points below bring that cell to 21, the maximum.
    for (int i = 0; i < 50; ++i)
        mapper.addPoint(100 + 4 * i, 150);
    for (int i = 0; i < 20; ++i)
        mapper.addPoint(200, 150);
    mapper.redraw();

    const QString path = QDir(quelto::test::workPath()).filePath("heatmap_test.png");
    mapper.save(path);
    // The mapper's own save must not create a file; writing the picture is left to the caller.
    QVERIFY(!QFile::exists(path));

    QVERIFY(image.save(path, "PNG"));
    QImage loaded(path);
    QVERIFY(!loaded.isNull());
    // The loader may choose another pixel format, while comparing pixels needs the same one. PNG
    // keeps colour and alpha without loss, so exact equality can be asked for.
    loaded = loaded.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(loaded.size(), image.size());
    QCOMPARE(loaded, image);

    // The hot spot is red at the kit's opacity, the trail cooler, the corners empty.
    const QRgb hot = loaded.pixel(200, 150);
    QCOMPARE(qAlpha(hot), 128);
    // Near the top the ramp runs from yellow to red, where blue is 0.
    QVERIFY(qRed(hot) > 200 && qBlue(hot) == 0);
    const QRgb trail = loaded.pixel(100, 150);
    // One count of 21 gives a centre alpha of only 12. The neighbours' blobs add to it, but it
    // stays in the cool part of the ramp.
    QVERIFY(qAlpha(trail) > 0);
    QVERIFY(qBlue(trail) > 0 || qGreen(trail) > 0);
    QCOMPARE(loaded.pixel(0, 0), QRgb(0));
    QCOMPARE(loaded.pixel(399, 299), QRgb(0));
}

void HeatMapperTest::stampedBlobsMatchPaintedBlobs_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("opacity");
    QTest::addColumn<QVector<QPoint>>("points");

    QVector<QPoint> cluster;
    for (int i = 0; i < 7; ++i)
        cluster << QPoint(80, 50);
    // The steps 7 and 11 scatter 40 points: i = 0 gives (60, 35) and i = 1 gives (67, 46). The x
    // values do not repeat within 45 steps, so these cells are all different, with weak blobs
    // around the pile of seven.
    for (int i = 0; i < 40; ++i)
        cluster << QPoint(60 + (i * 7) % 45, 35 + (i * 11) % 30);
    // The corners and edge middles of a 90 x 70 picture. The last point occurs twice, so the
    // maximum is 2 and the other blobs are painted at 127.
    const QVector<QPoint> edges{{1, 1}, {90, 70}, {1, 70}, {90, 1}, {45, 1}, {1, 35}, {90, 35}, {45, 70}, {45, 70}};
    // A bounded random walk like a player's, dense enough that every pixel
    // of its middle is covered by hundreds of blobs.
    QVector<QPoint> walk;
    // A fixed seed makes the walk the same on each run, so a failing pixel can be found again.
    quint32 state = 12345;
    double x = 100, y = 60;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits give a fraction from 0 up to but not including 1, hence a step from -3
        // to just under 3. The bounds keep the points on the 200 x 120 picture of the walk rows,
        // also after the cut to whole numbers.
        x = qBound(1.0, x + double(state >> 8) / double(1u << 24) * 6.0 - 3.0, 200.0);
        state = state * 1664525u + 1013904223u;
        y = qBound(1.0, y + double(state >> 8) / double(1u << 24) * 6.0 - 3.0, 120.0);
        walk << QPoint(int(x), int(y));
    }

    // clang-format off
    QTest::newRow("kit radius, one point") << QSize(120, 80) << 30 << 128 << QVector<QPoint>{{60, 40}};
    QTest::newRow("kit radius, counts 1 to 8 overlapping") << QSize(160, 100) << 30 << 128 << cluster;
    QTest::newRow("kit radius, blobs cut by every edge") << QSize(90, 70) << 30 << 255 << edges;
    QTest::newRow("radius 3, blobs cut by every edge") << QSize(90, 70) << 3 << 128 << edges;
    QTest::newRow("odd radius 7, walk") << QSize(200, 120) << 7 << 200 << walk;
    QTest::newRow("kit radius, walk") << QSize(200, 120) << 30 << 128 << walk;
    // A radius of 45 is more than the whole width of 40, so each blob is cut on all sides and its
    // rectangle starts at negative coordinates.
    QTest::newRow("radius larger than the picture") << QSize(40, 30) << 45 << 128
        << QVector<QPoint>{{20, 15}, {20, 15}, {3, 4}, {38, 28}};
    // clang-format on
}

void HeatMapperTest::stampedBlobsMatchPaintedBlobs()
{
    QFETCH(QSize, size);
    QFETCH(int, radius);
    QFETCH(int, opacity);
    QFETCH(QVector<QPoint>, points);

    GradientPalette palette(255);
    addKitStops(palette);
    QImage stamped = transparentImage(size.width(), size.height());
    QImage painted = transparentImage(size.width(), size.height());
    ProbeMapper mapper(&stamped, &palette, radius, opacity);
    // Both mappers get the same points, radius and opacity and share counting and colouring; they
    // differ only in how a single blob is put on the canvas.
    PainterMapper reference(&painted, &palette, radius, opacity);
    for (const QPoint& p : points) {
        mapper.addPoint(p.x(), p.y());
        reference.addPoint(p.x(), p.y());
    }
    mapper.redraw();
    reference.redraw();

    // Counts the pixels the painter touched, so that two empty pictures cannot pass as a match.
    int drawn = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int alpha = mapper.alphaAt(x, y);
            const int expected = qAlpha(reference.alphaCanvas()->pixel(x, y));
            // Within one level of the painter's, and no pixel drawn that it
            // left empty or the other way round.
            QVERIFY2(std::abs(alpha - expected) <= 1 && (alpha == 0) == (expected == 0),
                     qPrintable(QString("(%1, %2): %3 against %4").arg(x).arg(y).arg(alpha).arg(expected)));
            drawn += expected != 0;
            // With equal alphas the coloured pixels must be identical. If they differ by one
            // level, the stamped pixel must still have the palette colour of its own alpha.
            if (alpha == expected)
                QCOMPARE(stamped.pixel(x, y), painted.pixel(x, y));
            else if (alpha != 0)
                QCOMPARE(QColor(stamped.pixel(x, y)).rgb(), palette.getColorAt(alpha).rgb());
        }
    }
    QVERIFY(drawn > 0);
}

QUELTO_TEST_CLASS(GradientPaletteTest)
QUELTO_TEST_CLASS(HeatMapperTest)

} // namespace QUELTO_TEST_FILE

#include "tst_HeatMapper.moc"
