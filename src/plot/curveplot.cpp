/*
 * Turns a gamma ramp into an image in layers: the grid goes down first, then the labels if they
 * can be drawn, then the curves, so each layer covers the one before. Margins, text and the
 * heavier pens are all multiples of one length, unitFor(size). curvePlotArea turns that length
 * into the plotting rectangle, and PlotPainter::at maps ramp values into it, so grid, labels and
 * curves line up. The rectangle depends on the size alone and can be asked for without drawing
 * anything.
 */
#include "plot/curveplot.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPolygonF>

namespace {

const QColor kBackground(24, 26, 30);
const QColor kMinorGrid(38, 41, 47);
const QColor kMajorGrid(60, 64, 72);
const QColor kDiagonal(96, 98, 104);
const QColor kText(200, 202, 206);
const QColor kRed(255, 84, 84);
const QColor kGreen(80, 224, 96);
const QColor kBlue(84, 140, 255);

constexpr std::array kInputTicks{0, 64, 128, 192, 255};
constexpr std::array kOutputTicks{0, 16384, 32768, 49152, 65535};

// The picture's scale, the height of its text: it grows with the picture but
// stays readable in small ones, and never eats more than half of it.
double unitFor(QSize size)
{
    // 800x600 gives 600 / 40 = 15. At 70x70 the clamp raises 1.75 to 7, then the last bound cuts
    // it to 5.
    const double shorter = std::min(size.width(), size.height());
    return std::min(std::clamp(shorter / 40.0, 7.0, 18.0), shorter / 14.0);
}

// On a pixel's centre, so a one-pixel line stays sharp.
double crisp(double coordinate) { return std::floor(coordinate) + 0.5; }

// Fonts come from the platform integration that a QGuiApplication loads.
bool canDrawText()
{
    // qobject_cast of a null pointer gives null, so having no application object at all also
    // answers false.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

class PlotPainter {
public:
    PlotPainter(QImage &image, QSize size)
        : painter_(&image), area_(curvePlotArea(size)), unit_(unitFor(size))
    {
        painter_.setRenderHint(QPainter::Antialiasing);
    }

    QPointF at(double input, double output) const
    {
        // Image y grows downwards, so the output is subtracted from the bottom edge.
        return {area_.left() + input / 255.0 * area_.width(),
                area_.bottom() - output / 65535.0 * area_.height()};
    }

    void drawGrid()
    {
        // Minor lines sit at the odd eighths only; the major ticks take the even ones.
        painter_.setPen(QPen(kMinorGrid, 1));
        for (int k = 1; k < 8; k += 2) {
            drawVertical(255.0 * k / 8);
            drawHorizontal(65535.0 * k / 8);
        }
        painter_.setPen(QPen(kMajorGrid, 1));
        for (int input : kInputTicks)
            drawVertical(input);
        for (int output : kOutputTicks)
            drawHorizontal(output);
        painter_.setPen(QPen(kDiagonal, std::max(1.0, unit_ / 10)));
        painter_.drawLine(at(0, 0), at(255, 65535));
    }

    // The unit falls below 7 only through the shorter / 14 bound, so text needs a shorter side of
    // at least 84 pixels.
    bool hasRoomForText() const { return unit_ >= 6; }

    void drawLabels()
    {
        QFont font;
        font.setPixelSize(static_cast<int>(std::lround(unit_)));
        painter_.setFont(font);
        painter_.setPen(kText);
        const double lineHeight = 1.4 * unit_;
        // In a small picture the numbers between the ends would run together.
        const bool innerInputs = area_.width() / 4 >= 4 * unit_;
        // At 120x600 the unit is 7 and the area 65.4 wide: a quarter of that, 16.35, is under 28,
        // so only 0 and 255 are written below. Upwards a quarter is 141.95 against 11.2, so all
        // five outputs stay.
        const bool innerOutputs = area_.height() / 4 >= 1.6 * unit_;
        const auto isEnd = [](int tick, int last) { return tick == 0 || tick == last; };
        for (int input : kInputTicks) {
            if (!innerInputs && !isEnd(input, 255))
                continue;
            const QRectF box(at(input, 0).x() - 3 * unit_, area_.bottom() + 0.3 * unit_, 6 * unit_, lineHeight);
            painter_.drawText(box, Qt::AlignHCenter | Qt::AlignTop, QString::number(input));
        }
        for (int output : kOutputTicks) {
            if (!innerOutputs && !isEnd(output, 65535))
                continue;
            const QRectF box(0, at(0, output).y() - lineHeight / 2, area_.left() - 0.4 * unit_, lineHeight);
            painter_.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(output));
        }
        painter_.drawText(QRectF(area_.left(), area_.bottom() + 1.8 * unit_, area_.width(), lineHeight),
                          Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("input"));
        painter_.save();
        // After the turn the local x axis runs up the picture, so the box is as wide as the area
        // is high. Without the restore the curves, drawn later by the same painter, would be
        // turned too.
        painter_.translate(0.4 * unit_, area_.center().y());
        painter_.rotate(-90);
        painter_.drawText(QRectF(-area_.height() / 2, 0, area_.height(), lineHeight),
                          Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("output"));
        painter_.restore();
    }

    void drawCurve(const std::array<std::uint16_t, GammaRamp::kEntries> &channel, const QColor &color)
    {
        QPolygonF points;
        points.reserve(GammaRamp::kEntries);
        for (int i = 0; i < GammaRamp::kEntries; ++i)
            points << at(i, channel[static_cast<std::size_t>(i)]);
        painter_.setPen(QPen(color, std::max(1.5, unit_ / 5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter_.drawPolyline(points);
    }

private:
    void drawVertical(double input)
    {
        // Keeps the line for 255 inside the area: with the right edge at 773 it lands on 772.5,
        // where crisp alone would give 773.5. drawHorizontal does the same at the bottom.
        const double x = crisp(std::min(at(input, 0).x(), area_.right() - 0.5));
        painter_.drawLine(QPointF(x, area_.top()), QPointF(x, area_.bottom()));
    }
    void drawHorizontal(double output)
    {
        const double y = crisp(std::min(at(0, output).y(), area_.bottom() - 0.5));
        painter_.drawLine(QPointF(area_.left(), y), QPointF(area_.right(), y));
    }

    QPainter painter_;
    QRectF area_;
    double unit_;
};

}  // namespace

QRectF curvePlotArea(QSize size)
{
    // For 800x600 the unit is 15 and the area runs from (90, 18) to (773, 549). The 3.4 units
    // below it must hold both text rows of drawLabels, which end 1.7 and 3.2 units under the area.
    const double unit = unitFor(size);
    return QRectF(QPointF(6.0 * unit, 1.2 * unit),
                  QPointF(size.width() - 1.8 * unit, size.height() - 3.4 * unit));
}

QImage renderCurvePlot(const GammaRamp &ramp, QSize size)
{
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())  // too large to allocate
        return {};
    // A new QImage has uninitialised pixels, so the fill must come before any drawing.
    image.fill(kBackground);
    PlotPainter plot(image, size);
    plot.drawGrid();
    if (plot.hasRoomForText() && canDrawText())
        plot.drawLabels();
    // Red goes last and hides the others where curves coincide; an identity ramp shows as a single
    // red line.
    plot.drawCurve(ramp.blue, kBlue);
    plot.drawCurve(ramp.green, kGreen);
    plot.drawCurve(ramp.red, kRed);
    return image;
}
