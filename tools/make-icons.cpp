// Draws Gamvex's pictures: the tray monitor, the settings gear and the
// application icon (a monitor showing three colour curves) in every size the
// program ships. Run through scripts/make-icons.sh; the PNGs are committed.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace {

QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves its pixels uninitialised, so without this fill the unpainted areas would hold
    // garbage instead of transparency.
    image.fill(Qt::transparent);
    return image;
}

// A 16 x 16 monitor, drawn on the pixel grid so it stays crisp.
QImage trayMonitor()
{
    QImage image = blank(16);
    QPainter p(&image);
    // With no pen and no antialiasing, each rectangle covers exactly the pixels it names. The
    // screen below sits at 1,2 with size 14 x 9 inside the 16 x 11 bezel, which leaves a one pixel
    // frame on all four sides.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x2f, 0x36));
    p.drawRect(0, 1, 16, 11);                 // bezel
    QLinearGradient screen(0, 2, 0, 11);
    screen.setColorAt(0, QColor(0x6f, 0xb7, 0xff));
    screen.setColorAt(1, QColor(0x1f, 0x5f, 0xb8));
    p.setBrush(screen);
    p.drawRect(1, 2, 14, 9);                  // screen
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawRect(2, 3, 5, 1);                   // glare
    p.setBrush(QColor(0x2b, 0x2f, 0x36));
    p.drawRect(6, 12, 4, 2);                  // neck
    p.drawRect(3, 14, 10, 2);                 // foot
    return image;
}

// Traces the outline tooth by tooth as one subpath: four corners per tooth, then an arc along the
// inner radius to the next tooth. The hole is a second subpath.
QPainterPath gearPath(QPointF centre, double outer, double inner, double hole, int teeth)
{
    QPainterPath path;
    const double step = 2 * M_PI / teeth;
    for (int i = 0; i < teeth; ++i) {
        const double a = i * step;
        // Base, tip, tip, base. With 8 teeth a step is 45 degrees, so a tooth spans 13.5 degrees
        // either side of its centre at the base and 7.2 at the tip.
        const double corners[4] = {a - step * 0.30, a - step * 0.16, a + step * 0.16, a + step * 0.30};
        const double radii[4] = {inner, outer, outer, inner};
        for (int k = 0; k < 4; ++k) {
            QPointF pt = centre + QPointF(std::cos(corners[k]) * radii[k], std::sin(corners[k]) * radii[k]);
            if (i == 0 && k == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        // The next tooth starts at step - 0.30 * step, so the arc must end at 0.70. With 8 teeth
        // it runs from 13.5 to 31.5 degrees. Change this together with the 0.30 in corners.
        const double valleyEnd = a + step * 0.70;
        // arcTo counts angles counter-clockwise, while cos and sin with y pointing down run
        // clockwise, hence both minus signs.
        path.arcTo(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner),
                   -qRadiansToDegrees(a + step * 0.30), -qRadiansToDegrees(valleyEnd - (a + step * 0.30)));
    }
    path.closeSubpath();
    path.addEllipse(centre, hole, hole);
    // A point in the hole lies inside both subpaths, an even count, so it stays transparent.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

QImage gear()
{
    QImage image = blank(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x30, 0x34, 0x3a), 1.0));
    QLinearGradient metal(0, 0, 16, 16);
    metal.setColorAt(0, QColor(0xb8, 0xbf, 0xc8));
    metal.setColorAt(1, QColor(0x6a, 0x72, 0x7c));
    p.setBrush(metal);
    // The outer radius plus half the pen reaches 7.9, just within the 8 pixels from centre to
    // edge.
    p.drawPath(gearPath(QPointF(8, 8), 7.4, 5.2, 2.2, 8));
    return image;
}

// The application icon: a monitor whose screen shows a red, a green and a blue
// gamma curve, the thing Gamvex loads into the hardware.
QImage appIcon(int size)
{
    QImage image = blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is in a 64 unit square, so pen widths shrink too: 4.4 units become 1.1
    // pixels at size 16.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);

    const QColor bezel(0x26, 0x2a, 0x31);
    p.setBrush(bezel);
    p.drawRoundedRect(QRectF(2, 6, 60, 42), 4, 4);
    // The neck overlaps bezel and foot by one unit each, so antialiasing leaves no seam between
    // them.
    p.drawRect(QRectF(27, 47, 10, 7));
    p.drawRoundedRect(QRectF(16, 53, 32, 6), 2, 2);

    const QRectF screen(6, 10, 52, 34);
    QLinearGradient glass(screen.topLeft(), screen.bottomLeft());
    glass.setColorAt(0, QColor(0x1c, 0x24, 0x33));
    glass.setColorAt(1, QColor(0x0b, 0x10, 0x18));
    p.setBrush(glass);
    p.drawRect(screen);

    // Small sizes get thicker, further apart curves so all three stay visible.
    const bool small = size <= 24;
    const double width = small ? 4.4 : size <= 32 ? 2.6 : 2.0;
    const struct { QColor colour; double gamma; } curves[] = {
        {QColor(0xff, 0x4a, 0x4a), small ? 0.28 : 0.55},
        {QColor(0x4c, 0xe0, 0x5a), 1.0},
        {QColor(0x4f, 0x9d, 0xff), small ? 3.4 : 1.8},
    };
    const QRectF plot = small ? screen.adjusted(2, 2, -2, -2) : screen.adjusted(4, 4, -4, -4);
    for (const auto &curve : curves) {
        QPainterPath path;
        for (int i = 0; i <= 40; ++i) {
            const double x = i / 40.0;
            // Each curve runs from bottom left to top right. Halfway, the small icon's red is at
            // 0.82 of the height and its blue at 0.09, against 0.68 and 0.29 in larger sizes.
            const QPointF pt(plot.left() + x * plot.width(),
                             plot.bottom() - std::pow(x, curve.gamma) * plot.height());
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        p.setPen(QPen(curve.colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The glass brush is still set and would fill the area enclosed by the curve.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    return image;
}

bool save(const QImage &image, const QString &path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    // Qt removes the options it recognises from argc and argv here, so the count below sees only
    // the rest.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icons RESOURCES_DIR\n");
        return 64;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The first failed save skips all later ones. QImage does not create directories, so the
    // target and its icons folder must already exist.
    bool ok = save(trayMonitor(), out.filePath("systray.png")) && save(gear(), out.filePath("settings.png"));
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        ok = ok && save(appIcon(size), out.filePath(QStringLiteral("icons/gamvex-%1.png").arg(size)));
    return ok ? 0 : 1;
}
