#pragma once

// Looks for the curves of a ramp in a picture where they must run: each
// entry's place comes from the plot area, and the colour is searched for in
// a small neighbourhood, so antialiasing and line width do not matter.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <QImage>
#include <QRectF>
#include <QString>

#include "plot/curveplot.h"
#include "ramp/gammaramp.h"

namespace plotcheck {

enum Channel { Red, Green, Blue };
inline const char *channelName(int channel)
{
    static constexpr std::array names{"red", "green", "blue"};
    return names[static_cast<std::size_t>(channel)];
}

inline const std::array<std::uint16_t, GammaRamp::kEntries> &values(const GammaRamp &ramp, int channel)
{
    return channel == Red ? ramp.red : channel == Green ? ramp.green : ramp.blue;
}

// The channel's colour, clearly: that component well above both others. The
// grid, the diagonal and the text are grey, the background near black.
inline bool hasHue(QRgb pixel, int channel)
{
    const std::array components{qRed(pixel), qGreen(pixel), qBlue(pixel)};
    const int own = components[static_cast<std::size_t>(channel)];
    int others = 0;
    for (int c = 0; c < 3; ++c)
        if (c != channel)
            others = std::max(others, components[static_cast<std::size_t>(c)]);
    return own >= 150 && own - others >= 80;
}

inline bool hueNear(const QImage &image, QPointF point, int channel, int radius)
{
    const int cx = static_cast<int>(std::lround(point.x()));
    const int cy = static_cast<int>(std::lround(point.y()));
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x)
            if (image.valid(x, y) && hasHue(image.pixel(x, y), channel))
                return true;
    return false;
}

inline QPointF placeOf(QSize size, double input, double output)
{
    const QRectF area = curvePlotArea(size);
    return {area.left() + input / 255.0 * area.width(), area.bottom() - output / 65535.0 * area.height()};
}

inline double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

// How far a point lies from a channel's drawn curve, in pixels.
inline double distanceToCurve(QSize size, const GammaRamp &ramp, int channel, QPointF point)
{
    const auto &curve = values(ramp, channel);
    double best = 1e9;
    for (int i = 1; i < GammaRamp::kEntries; ++i)
        best = std::min(best, distanceToSegment(point, placeOf(size, i - 1, curve[static_cast<std::size_t>(i - 1)]),
                                                placeOf(size, i, curve[static_cast<std::size_t>(i)])));
    return best;
}

// Empty when every channel shows its colour along its own path (wherever no
// other curve runs within a few pixels and could cover it); otherwise what is
// missing where.
inline QString missingCurves(const QImage &image, const GammaRamp &ramp)
{
    for (int channel : {Red, Green, Blue}) {
        int checked = 0;
        for (int i = 2; i < GammaRamp::kEntries - 2; i += 3) {
            const QPointF place = placeOf(image.size(), i, values(ramp, channel)[static_cast<std::size_t>(i)]);
            bool covered = false;
            for (int other : {Red, Green, Blue})
                if (other != channel && distanceToCurve(image.size(), ramp, other, place) < 6)
                    covered = true;
            if (covered)
                continue;
            ++checked;
            if (!hueNear(image, place, channel, 2))
                return QStringLiteral("no %1 at entry %2 (%3, %4)")
                    .arg(QLatin1String(channelName(channel)))
                    .arg(i)
                    .arg(place.x())
                    .arg(place.y());
        }
        if (checked < 20)
            return QStringLiteral("only %1 places to look for %2").arg(checked).arg(QLatin1String(channelName(channel)));
    }
    return {};
}

// Empty when no curve colour shows away from all curves; otherwise where one
// does (a curve drawn upside down, shifted, or a fill).
inline QString strayCurveColour(const QImage &image, const GammaRamp &ramp)
{
    const QRectF area = curvePlotArea(image.size());
    const double step = std::max(4.0, std::min(area.width(), area.height()) / 40);
    for (double y = area.top(); y <= area.bottom(); y += step)
        for (double x = area.left(); x <= area.right(); x += step) {
            const QPointF point(x, y);
            bool nearCurve = false;
            for (int channel : {Red, Green, Blue})
                nearCurve = nearCurve || distanceToCurve(image.size(), ramp, channel, point) < 8;
            if (nearCurve)
                continue;
            for (int channel : {Red, Green, Blue})
                if (hueNear(image, point, channel, 0))
                    return QStringLiteral("%1 at (%2, %3), away from every curve")
                        .arg(QLatin1String(channelName(channel)))
                        .arg(x)
                        .arg(y);
        }
    return {};
}

// Whether the margin left of the plot area holds light text (the output
// numbers) beside both ends of the output axis.
inline bool hasOutputLabels(const QImage &image)
{
    const QRectF area = curvePlotArea(image.size());
    const auto lightBeside = [&](double yCentre) {
        for (int y = static_cast<int>(yCentre) - 6; y <= static_cast<int>(yCentre) + 6; ++y)
            for (int x = 0; x < static_cast<int>(area.left()) - 2; ++x)
                if (image.valid(x, y) && qGray(image.pixel(x, y)) > 140)
                    return true;
        return false;
    };
    return lightBeside(area.top()) && lightBeside(area.bottom());
}

// Curves that cross and part: red above the diagonal, green below it, blue
// falling across both.
inline GammaRamp crossingRamp()
{
    GammaRamp ramp;
    for (std::size_t i = 0; i < 256; ++i) {
        const double x = static_cast<double>(i) / 255.0;
        ramp.red[i] = static_cast<std::uint16_t>(std::lround(65535 * std::sqrt(x)));
        ramp.green[i] = static_cast<std::uint16_t>(std::lround(65535 * x * x));
        ramp.blue[i] = static_cast<std::uint16_t>(65535 - i * 257);
    }
    return ramp;
}

// The full range: red along the bottom edge, green along the top, blue on
// the diagonal.
inline GammaRamp edgeRamp()
{
    GammaRamp ramp = identityRamp();
    ramp.red.fill(0);
    ramp.green.fill(65535);
    return ramp;
}

}  // namespace plotcheck
