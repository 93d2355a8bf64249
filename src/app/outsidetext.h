#pragma once

#include <QString>

#include "base/text.h"  // kOutsideTextLimit, the same for the core's lines

// Text that comes from outside the program on its way to a tooltip, a
// balloon or a status line: a monitor's EDID name (13 bytes can hold
// `<img src=/x>`), a compositor's description of an output (no length
// limit), a file name, a reason a system gave, a stored identity. Such text
// is shown as it is, on one line and at most kOutsideTextLimit characters
// long, and never as markup.

// One line (control characters become spaces), cut at the limit with an
// ellipsis. A place that shows rich text escapes the line it is part of
// (QString::toHtmlEscaped).
QString outsideText(const QString &text);

