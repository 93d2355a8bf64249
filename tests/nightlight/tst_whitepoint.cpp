// The white point of a colour temperature: the table's entries against the
// published ones, what lies between them, the neutral point and what is
// refused.

#include <QtTest>

#include <cmath>
#include <limits>

#include "nightlight/whitepoint.h"
#include "nightoracle.h"

class WhitePointTest : public QObject {
    Q_OBJECT

private slots:
    // Every entry of the published table (tests/data/whitepoints.tsv, the
    // tests' own copy), exactly: a mistyped digit in the program's table
    // shows here.
    void everyPublishedEntry()
    {
        const auto entries = nightoracle::publishedEntries();
        QVERIFY2(!entries.empty(), qPrintable("cannot read " + nightoracle::tableFile()));
        QCOMPARE(entries.front().first, kLowestTemperature);
        QCOMPARE(entries.back().first, kHighestTemperature);
        for (const auto &[kelvin, published] : entries) {
            const auto point = whitePointAt(kelvin);
            const QByteArray at = QByteArray::number(kelvin) + " K";
            QVERIFY2(point, at);
            QVERIFY2(point->red == published[0] && point->green == published[1] && point->blue == published[2],
                     at + ": " + QByteArray::number(point->red, 'g', 17) + " " +
                         QByteArray::number(point->green, 'g', 17) + " " + QByteArray::number(point->blue, 'g', 17));
        }
    }

    // Entries, points between them on the straight line (the tests' oracle
    // works them out from the published table) and both ends of the table.
    void knownTemperatures_data()
    {
        QTest::addColumn<double>("kelvin");
        QTest::newRow("1000 K, the lowest") << 1000.0;
        QTest::newRow("1900 K, still no blue") << 1900.0;
        QTest::newRow("2000 K, blue starts") << 2000.0;
        QTest::newRow("3400 K") << 3400.0;
        QTest::newRow("4500 K") << 4500.0;
        QTest::newRow("6400 K") << 6400.0;
        QTest::newRow("6600 K, red falls") << 6600.0;
        QTest::newRow("10000 K") << 10000.0;
        QTest::newRow("25000 K, the highest") << 25000.0;
        QTest::newRow("1050 K, midway") << 1050.0;
        QTest::newRow("1950 K, midway to blue") << 1950.0;
        QTest::newRow("4525 K, a quarter") << 4525.0;
        QTest::newRow("6450 K, midway to neutral") << 6450.0;
        QTest::newRow("6550 K, midway past neutral") << 6550.0;
        QTest::newRow("24950 K, midway to the top") << 24950.0;
        QTest::newRow("3456.5 K, a fraction of a kelvin") << 3456.5;
    }
    void knownTemperatures()
    {
        QFETCH(double, kelvin);
        const auto expected = nightoracle::publishedWhitePoint(kelvin);
        QVERIFY2(expected, "the oracle (tests/support/nightoracle.pl) gave no white point");
        const auto point = whitePointAt(kelvin);
        QVERIFY(point);
        QVERIFY2(std::abs(point->red - (*expected)[0]) < 1e-12, qPrintable(QString::number(point->red, 'g', 17)));
        QVERIFY2(std::abs(point->green - (*expected)[1]) < 1e-12, qPrintable(QString::number(point->green, 'g', 17)));
        QVERIFY2(std::abs(point->blue - (*expected)[2]) < 1e-12, qPrintable(QString::number(point->blue, 'g', 17)));
        QVERIFY(temperatureProblem(kelvin).empty());
    }

    // 6500 K leaves a ramp as it is only if it is exactly 1, 1, 1.
    void neutralIsExact()
    {
        QCOMPARE(kNeutralTemperature, 6500);
        const auto point = whitePointAt(kNeutralTemperature);
        QVERIFY(point);
        QVERIFY(*point == (WhitePoint{1.0, 1.0, 1.0}));
    }

    // Over the whole range, kelvin by kelvin: red only falls, blue only
    // rises, green rises to neutral and falls after it, every factor within
    // 0..1, and no jump between neighbours (a mistyped digit in the table
    // shows as one).
    void shapeOverTheWholeRange()
    {
        WhitePoint previous = *whitePointAt(kLowestTemperature);
        for (int kelvin = kLowestTemperature + 1; kelvin <= kHighestTemperature; ++kelvin) {
            const auto point = whitePointAt(kelvin);
            QVERIFY(point);
            const QByteArray at = QByteArray::number(kelvin) + " K";
            for (const double factor : {point->red, point->green, point->blue})
                QVERIFY2(factor >= 0.0 && factor <= 1.0, at);
            QVERIFY2(point->red <= previous.red, at);
            QVERIFY2(point->blue >= previous.blue, at);
            if (kelvin <= kNeutralTemperature)
                QVERIFY2(point->green > previous.green, at);
            else
                QVERIFY2(point->green < previous.green, at);
            // The steepest change, blue just above 2000 K, is 0.00087 per kelvin.
            QVERIFY2(std::abs(point->red - previous.red) < 0.0011 && std::abs(point->green - previous.green) < 0.0011 &&
                         std::abs(point->blue - previous.blue) < 0.0011,
                     at);
            previous = *point;
        }
    }

    void refused_data()
    {
        QTest::addColumn<double>("kelvin");
        QTest::addColumn<QString>("shown");  // how the problem shows the value, if it does
        QTest::newRow("999 K") << 999.0 << "999 K";
        QTest::newRow("999.9 K") << 999.9 << "999.9 K";
        QTest::newRow("25000.5 K") << 25000.5 << "25000.5 K";
        QTest::newRow("25100 K, past the table") << 25100.0 << "25100 K";
        QTest::newRow("0 K") << 0.0 << "0 K";
        QTest::newRow("negative") << -6500.0 << "-6500 K";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "not a number";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "not a number";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "not a number";
    }
    void refused()
    {
        QFETCH(double, kelvin);
        QFETCH(QString, shown);
        QVERIFY(!whitePointAt(kelvin));
        const QString problem = QString::fromStdString(temperatureProblem(kelvin));
        QVERIFY2(problem.contains("between 1000 K and 25000 K"), qPrintable(problem));
        QVERIFY2(problem.contains(shown), qPrintable(problem));
    }
};

QTEST_APPLESS_MAIN(WhitePointTest)
#include "tst_whitepoint.moc"
