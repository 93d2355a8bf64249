#pragma once

// The tests' own account of the night light for C++ tests: the published
// white points (tests/data/whitepoints.tsv) and the composition worked out
// from them by tests/support/nightoracle.pl, the oracle the shell tests use
// too, so that nothing here comes from the program's own table or
// arithmetic.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "ramp/gammaramp.h"

namespace nightoracle {

using Factors = std::array<double, 3>;  // red, green, blue

inline QString tableFile() { return QStringLiteral(GAMVEX_SOURCE_DIR "/tests/data/whitepoints.tsv"); }

// Every entry of the published table, lowest temperature first; empty when
// the file cannot be read.
inline std::vector<std::pair<int, Factors>> publishedEntries()
{
    std::vector<std::pair<int, Factors>> entries;
    QFile file(tableFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 4)
            return {};
        entries.push_back({fields[0].toInt(), {fields[1].toDouble(), fields[2].toDouble(), fields[3].toDouble()}});
    }
    return entries;
}

// Runs the oracle to its end; its output, or nothing when it failed.
inline std::optional<QByteArray> runOracle(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess oracle;
    oracle.start(QStringLiteral("perl"),
                 QStringList{QStringLiteral(GAMVEX_SOURCE_DIR "/tests/support/nightoracle.pl")} + arguments);
    if (!oracle.waitForStarted(-1))
        return std::nullopt;
    oracle.write(input);
    oracle.closeWriteChannel();
    if (!oracle.waitForFinished(-1) || oracle.exitStatus() != QProcess::NormalExit || oracle.exitCode() != 0)
        return std::nullopt;
    return oracle.readAllStandardOutput();
}

// The published white point at a temperature (between two entries on the
// straight line through them); nothing outside the table.
inline std::optional<Factors> publishedWhitePoint(double kelvin)
{
    const auto printed = runOracle({QStringLiteral("whitepoint"), QString::number(kelvin, 'g', 17)});
    if (!printed)
        return std::nullopt;
    const QList<QByteArray> fields = printed->simplified().split(' ');
    if (fields.size() != 3)
        return std::nullopt;
    return Factors{fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble()};
}

// The calibration composed with the factors, before any rounding: entry i
// of a channel is channels[c][i].
struct ExactRamp {
    std::array<std::vector<double>, 3> channels;
};

inline std::optional<ExactRamp> composedExactly(const GammaRamp &calibration, const Factors &factors)
{
    QByteArray curves;
    for (std::size_t i = 0; i < GammaRamp::kEntries; ++i)
        curves += QByteArray::number(calibration.red[i]) + ' ' + QByteArray::number(calibration.green[i]) + ' ' +
                  QByteArray::number(calibration.blue[i]) + '\n';
    const QString temperature = QStringLiteral("%1,%2,%3")
                                    .arg(QString::number(factors[0], 'g', 17), QString::number(factors[1], 'g', 17),
                                         QString::number(factors[2], 'g', 17));
    const auto printed = runOracle({QStringLiteral("compose"), temperature, QStringLiteral("--exact")}, curves);
    if (!printed)
        return std::nullopt;
    ExactRamp exact;
    for (const QByteArray &line : printed->split('\n')) {
        const QList<QByteArray> levels = line.simplified().split(' ');
        if (levels.size() != 3)
            continue;
        for (std::size_t c = 0; c < 3; ++c)
            exact.channels[c].push_back(levels[static_cast<qsizetype>(c)].toDouble());
    }
    for (const auto &channel : exact.channels)
        if (channel.size() != GammaRamp::kEntries)
            return std::nullopt;
    return exact;
}

}  // namespace nightoracle
