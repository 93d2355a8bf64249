#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

#include "ramp/gammaramp.h"

// The three curves of a ramp drawn over a dark grid: red, green and blue,
// the identity diagonal faint behind them, input 0..255 across and output
// 0..65535 upwards. An empty or negative size gives a null image.
//
// Text (the axis numbers and titles) needs the fonts of a QGuiApplication;
// without one the picture is drawn without text.
QImage renderCurvePlot(const GammaRamp &ramp, QSize size);

// Where renderCurvePlot puts the curves in a picture of `size`: input 0 on
// the left edge, 255 on the right; output 0 on the bottom edge, 65535 on the
// top.
QRectF curvePlotArea(QSize size);
