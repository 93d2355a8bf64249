#include "app/outsidetext.h"

QString outsideText(const QString &text)
{
    QString line = text;
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    if (line.size() <= kOutsideTextLimit)
        return line;
    // Not in the middle of a character outside the basic plane.
    int cut = kOutsideTextLimit - 1;
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + QChar(0x2026);
}
