// A calibration composed with a colour temperature: temperature first,
// calibration last. Every expectation comes from the tests' own oracle over
// the published white points (nightoracle.h), never from the code under
// test.

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "nightlight/compose.h"
#include "nightoracle.h"
#include "rampcurves.h"

Q_DECLARE_METATYPE(GammaRamp)
Q_DECLARE_METATYPE(WhitePoint)

namespace {

using Channel = std::array<std::uint16_t, GammaRamp::kEntries>;

GammaRamp noise(std::uint32_t seed)
{
    GammaRamp ramp;
    for (auto *channel : {&ramp.red, &ramp.green, &ramp.blue})
        for (auto &v : *channel)
            v = static_cast<std::uint16_t>((seed = seed * 1103515245u + 12345u) >> 16);
    return ramp;
}

// Calibrations as they come (gentle curves with a raised black), and ones
// no profile should hold but a ramp may: falling, flat, a saw, noise, the
// full-scale ends.
std::vector<std::pair<const char *, GammaRamp>> calibrations()
{
    return {
        {"identity", identityRamp()},
        {"calibration curves",
         rampFromCurves([](double x) { return 0.03 + 0.95 * std::pow(x, 1.1); }, [](double x) { return 0.02 + 0.97 * x; },
                    [](double x) { return std::pow(x, 0.9) * 0.96; })},
        {"falling and flat", rampFromCurves([](double x) { return 1.0 - x; }, [](double) { return 0.5; },
                                        [](double x) { return x < 0.5 ? 2 * x : 2 - 2 * x; })},
        {"saw",
         rampFromCurves([](double x) { return std::fmod(7 * x, 1.0); }, [](double x) { return std::fmod(3 * x, 1.0); },
                    [](double x) { return std::abs(std::sin(20 * x)); })},
        {"noise", noise(7)},
        {"black and full scale", rampFromCurves([](double) { return 0.0; }, [](double) { return 1.0; },
                                            [](double x) { return x < 0.5 ? 0.0 : 1.0; })},
    };
}

// The published white point, as the code's type.
WhitePoint published(double kelvin)
{
    const auto factors = nightoracle::publishedWhitePoint(kelvin);
    if (!factors)
        qFatal("the oracle has no white point for %g K", kelvin);
    return {(*factors)[0], (*factors)[1], (*factors)[2]};
}

}  // namespace

class ComposeTest : public QObject {
    Q_OBJECT

private slots:
    // At 6500 K the calibration comes back bit for bit, whatever it holds.
    void neutralGivesTheCalibration_data()
    {
        QTest::addColumn<GammaRamp>("calibration");
        for (const auto &[name, ramp] : calibrations())
            QTest::newRow(name) << ramp;
        for (std::uint32_t seed : {1u, 2u, 3u})
            QTest::addRow("noise %u", seed) << noise(seed * 7919u);
    }
    void neutralGivesTheCalibration()
    {
        QFETCH(GammaRamp, calibration);
        const auto neutral = whitePointAt(6500);
        QVERIFY(neutral);
        QVERIFY(composeWithTemperature(calibration, *neutral) == calibration);
    }

    // Each calibration at several white points against the exact value:
    // every entry is the level nearest to it (ties either way).
    void composedAsTheCalibrationReadsTheTemperature_data()
    {
        QTest::addColumn<GammaRamp>("calibration");
        QTest::addColumn<WhitePoint>("whitePoint");
        const std::pair<const char *, WhitePoint> points[] = {
            {"1000 K", published(1000)},
            {"3400 K", published(3400)},
            {"4500 K", published(4500)},
            {"5555 K", published(5555)},
            {"10000 K", published(10000)},
            {"25000 K", published(25000)},
            {"halves and thirds", {0.5, 1.0 / 3.0, 0.75}},
        };
        for (const auto &[rampName, ramp] : calibrations())
            for (const auto &[pointName, point] : points)
                QTest::addRow("%s at %s", rampName, pointName) << ramp << point;
    }
    void composedAsTheCalibrationReadsTheTemperature()
    {
        QFETCH(GammaRamp, calibration);
        QFETCH(WhitePoint, whitePoint);
        const GammaRamp composed = composeWithTemperature(calibration, whitePoint);
        const auto exact =
            nightoracle::composedExactly(calibration, {whitePoint.red, whitePoint.green, whitePoint.blue});
        QVERIFY2(exact, "the oracle (tests/support/nightoracle.pl) gave no ramp");
        const std::pair<const char *, const Channel *> channels[] = {
            {"red", &composed.red}, {"green", &composed.green}, {"blue", &composed.blue}};
        for (std::size_t c = 0; c < 3; ++c) {
            const auto &[channelName, channel] = channels[c];
            for (std::size_t i = 0; i < GammaRamp::kEntries; ++i) {
                const double expected = exact->channels[c][i];
                // The oracle prints six decimals.
                QVERIFY2(std::abs(double((*channel)[i]) - expected) <= 0.5 + 1e-6,
                         qPrintable(QString("%1[%2] = %3, exact %4")
                                        .arg(channelName)
                                        .arg(i)
                                        .arg((*channel)[i])
                                        .arg(expected)));
            }
        }
    }

    // With no calibration (the identity) the ramp is the temperature alone:
    // entry i is w * i * 257, to the nearest level.
    void identityGivesTheTemperatureAlone()
    {
        for (const int kelvin : {1000, 2700, 3400, 4500, 6000, 8000, 25000}) {
            const WhitePoint w = published(kelvin);
            const GammaRamp ramp = composeWithTemperature(identityRamp(), w);
            for (std::size_t i = 0; i < 256; ++i) {
                QCOMPARE(ramp.red[i], std::uint16_t(std::lround(w.red * 257.0 * double(i))));
                QCOMPARE(ramp.green[i], std::uint16_t(std::lround(w.green * 257.0 * double(i))));
                QCOMPARE(ramp.blue[i], std::uint16_t(std::lround(w.blue * 257.0 * double(i))));
            }
        }
    }

    // The order shows at black and at white: the calibration's black level
    // stays (the temperature scales the input, not the output), and the top
    // entry is the calibration where the white point's factor lands, not
    // its top entry scaled. A smooth calibration composed follows its own
    // curve at w * x within a level.
    void temperatureFirstCalibrationLast()
    {
        const auto curve = [](double x) { return 0.05 + 0.6 * x + 0.3 * x * x; };
        const GammaRamp calibration = rampFromCurves(curve, curve, curve);
        const WhitePoint w = published(3400);
        const GammaRamp composed = composeWithTemperature(calibration, w);
        QCOMPARE(composed.green[0], calibration.green[0]);
        QCOMPARE(composed.blue[0], calibration.blue[0]);
        QCOMPARE(composed.red[255], calibration.red[255]);  // red's factor is 1 below 6500 K
        for (std::size_t i = 0; i < 256; ++i) {
            const double x = double(i) / 255.0;
            QVERIFY2(std::abs(composed.green[i] - 65535.0 * curve(w.green * x)) <= 1.0, qPrintable(QString::number(i)));
            QVERIFY2(std::abs(composed.blue[i] - 65535.0 * curve(w.blue * x)) <= 1.0, qPrintable(QString::number(i)));
        }
        // The other order would give green's top entry at w * 0.95 of full scale.
        QVERIFY(std::abs(composed.green[255] - 65535.0 * curve(w.green)) <= 1.0);
        QVERIFY(std::abs(composed.green[255] - 65535.0 * w.green * curve(1.0)) > 1000.0);
    }

    // A white point from elsewhere is taken within 0..1: above it the
    // calibration as it is, below it (or not a number) its first entry.
    void factorsOutsideTheRange()
    {
        const GammaRamp calibration = noise(11);
        const GammaRamp composed =
            composeWithTemperature(calibration, {1.5, -0.25, std::numeric_limits<double>::quiet_NaN()});
        QVERIFY(composed.red == calibration.red);
        for (std::size_t i = 0; i < 256; ++i) {
            QCOMPARE(composed.green[i], calibration.green[0]);
            QCOMPARE(composed.blue[i], calibration.blue[0]);
        }
    }
};

QTEST_APPLESS_MAIN(ComposeTest)
#include "tst_compose.moc"
