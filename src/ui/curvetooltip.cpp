/*
 * Answers a watched widget's tooltip event with a picture: the event filter gets the widget's path
 * from the callback, then the file is loaded, plotted and encoded as PNG afresh each time, with
 * nothing cached.
 */
#include "ui/curvetooltip.h"

#include <QBuffer>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include "app/pathtext.h"
#include "plot/curveplot.h"
#include "ramp/rampload.h"

CurveTooltip::CurveTooltip(PathOf pathOf, QObject *parent) : QObject(parent), pathOf_(std::move(pathOf)) {}

void CurveTooltip::watch(QWidget *widget)
{
    widget->installEventFilter(this);
}

QString CurveTooltip::tooltipFor(const QString &path)
{
    GammaRamp ramp;
    // An empty path never reaches the loader, and only a result of 1 counts as loaded.
    if (path.isEmpty() || loadRampFromFile(toFilesystemPath(path), ramp) != 1)
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!renderCurvePlot(ramp, QSize(kWidth, kHeight)).save(&buffer, "PNG"))
        return {};
    // Inline, so nothing is left behind on disk for a passing tooltip.
    return QStringLiteral("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\">")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(kWidth)
        .arg(kHeight);
}

bool CurveTooltip::eventFilter(QObject *watched, QEvent *event)
{
    // Both static casts below rely on this test.
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    const QString text = tooltipFor(pathOf_(widget));
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, widget);
    // Consumed even when there is no picture, so the widget's own toolTip text does not appear
    // instead.
    return true;
}
