#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QWidget;

// Shows, when the tooltip of a watched widget opens, the curves that the file
// behind it would load into the monitor: a picture drawn from the file at
// that moment, so that a profile re-made under the same name shows as it is
// now. A path with nothing usable behind it shows no tooltip.
class CurveTooltip : public QObject {
    Q_OBJECT
public:
    using PathOf = std::function<QString(QWidget *)>;
    CurveTooltip(PathOf pathOf, QObject *parent = nullptr);

    void watch(QWidget *widget);

    // The tooltip's rich text for a file, or an empty text when the file has
    // no usable curves.
    static QString tooltipFor(const QString &path);

    static constexpr int kWidth = 256;
    static constexpr int kHeight = 192;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PathOf pathOf_;
};
