// Device ramps of any size: 256 entries out to the device's size and back.

#include <QtTest>

#include <cmath>

#include "ramp/resample.h"
#include "rampcurves.h"

Q_DECLARE_METATYPE(GammaRamp)

namespace {

}  // namespace

class ResampleTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<GammaRamp>("ramp");
        QTest::addColumn<int>("size");
        const std::pair<const char *, GammaRamp> ramps[] = {
            {"identity", identityRamp()},
            {"calibration curves",
             rampFromCurves([](double x) { return std::pow(x, 1.1); }, [](double x) { return 0.02 + 0.95 * x; },
                        [](double x) { return std::pow(x, 0.9) * 0.97; })},
            {"falling and flat", rampFromCurves([](double x) { return 1.0 - x; }, [](double) { return 0.5; },
                                            [](double x) { return 1.0 - std::pow(1.0 - x, 2.0); })},
            {"gamma 2.2 and 3", rampFromCurves([](double x) { return std::pow(x, 2.2); }, [](double x) { return std::pow(x, 3.0); },
                                           [](double x) { return 0.1 + 0.8 * std::pow(x, 2.2); })},
        };
        // Smooth curves only: linear interpolation onto a grid that does not
        // line up with the 256 entries blurs sharp bends (an 8-bit staircase
        // table, a jump, x^0.45 near black), so those come back further off.
        for (const auto &[name, ramp] : ramps)
            for (int size : {256, 1024, 4096, 257, 1000})
                QTest::addRow("%s to %d", name, size) << ramp << size;
        GammaRamp irregular;
        std::uint32_t seed = 99;
        for (auto *channel : {&irregular.red, &irregular.green, &irregular.blue})
            for (auto &v : *channel)
                v = static_cast<std::uint16_t>((seed = seed * 1103515245u + 12345u) >> 16);
        // Multiples of 256 put every entry on the device unchanged, so even a
        // curve with no smoothness at all comes back exactly.
        for (int size : {256, 1024, 4096})
            QTest::addRow("irregular to %d", size) << irregular << size;
    }

    // Every entry of a device ramp lies on the straight line between the two
    // entries of the 256 around its position j·256/m, rounded to the nearest
    // step, at the sizes devices report (up to 65536) and past them.
    void entriesLieOnTheLines()
    {
        GammaRamp irregular;
        std::uint32_t seed = 7;
        for (auto &v : irregular.red)
            v = static_cast<std::uint16_t>((seed = seed * 1103515245u + 12345u) >> 16);
        irregular.red.front() = 65535;  // the largest blend there is
        for (const int size : {256, 257, 1000, 1024, 4095, 4096, 65535, 65536, 65537, 200000}) {
            const DeviceRamp device = resampleToDevice(irregular, size);
            const std::uint64_t m = std::uint64_t(size);
            for (std::uint64_t j = 0; j < m; ++j) {
                const std::uint64_t at = j * 256;
                const std::uint64_t i = at / m, part = at % m;
                const std::uint64_t low = irregular.red[std::min<std::uint64_t>(i, 255)];
                const std::uint64_t high = irregular.red[std::min<std::uint64_t>(i + 1, 255)];
                const std::uint64_t want = i >= 255 ? irregular.red[255] : (low * (m - part) + high * part + m / 2) / m;
                if (device.red[j] != want)
                    QFAIL(qPrintable(QStringLiteral("size %1, entry %2: %3, not %4").arg(size).arg(j).arg(device.red[j]).arg(want)));
            }
        }
    }

    void roundTrip()
    {
        QFETCH(GammaRamp, ramp);
        QFETCH(int, size);
        const DeviceRamp device = resampleToDevice(ramp, size);
        QCOMPARE(device.size(), size);
        QCOMPARE(int(device.green.size()), size);
        QCOMPARE(int(device.blue.size()), size);
        // The ends of the device ramp are the ends of the ramp.
        QCOMPARE(device.red.front(), ramp.red.front());
        QCOMPARE(device.red.back(), ramp.red.back());
        QCOMPARE(device.blue.front(), ramp.blue.front());
        QCOMPARE(device.blue.back(), ramp.blue.back());

        const GammaRamp back = resampleFromDevice(device);
        if (size == 256)
            QVERIFY(std::equal(ramp.green.begin(), ramp.green.end(), device.green.begin()));
        if (size % 256 == 0) {
            QVERIFY(back == ramp);
            return;
        }
        const std::array<std::pair<const std::array<std::uint16_t, 256> *, const std::array<std::uint16_t, 256> *>, 3>
            channels{{{&back.red, &ramp.red}, {&back.green, &ramp.green}, {&back.blue, &ramp.blue}}};
        for (const auto &[got, want] : channels) {
            QCOMPARE(got->front(), want->front());
            QCOMPARE(got->back(), want->back());
            for (std::size_t i = 0; i < 256; ++i)
                QVERIFY2(std::abs(int((*got)[i]) - int((*want)[i])) <= 1,
                         qPrintable(QStringLiteral("entry %1: %2 came back as %3").arg(i).arg((*want)[i]).arg((*got)[i])));
        }
    }
};

QTEST_GUILESS_MAIN(ResampleTest)
#include "tst_resample.moc"
