// The curve picture drawn straight from the library: its size, and the three
// colours along the paths their curves must take.

#include <QTest>

#include "plot/curveplot.h"
#include "plotcheck.h"

using namespace plotcheck;

// Renders ramps in process through renderCurvePlot and judges the image by its pixels. Each data
// row pairs a ramp with a picture size; the picture must have exactly that size, show the curves
// where the ramp puts them and show no curve colour elsewhere. Sizes without an area must give a
// null image, which the last test checks separately.
Q_DECLARE_METATYPE(GammaRamp)

class CurvePlotTest : public QObject {
    Q_OBJECT

private slots:
    void curvesRunWhereTheRampSays_data()
    {
        QTest::addColumn<GammaRamp>("ramp");
        QTest::addColumn<QSize>("size");
        QTest::newRow("crossing, 640x480") << crossingRamp() << QSize(640, 480);
        QTest::newRow("crossing, small") << crossingRamp() << QSize(120, 100);
        QTest::newRow("crossing, wide and low") << crossingRamp() << QSize(1600, 300);
        QTest::newRow("crossing, tall") << crossingRamp() << QSize(300, 900);
        QTest::newRow("on the edges, 640x480") << edgeRamp() << QSize(640, 480);
        QTest::newRow("on the edges, small") << edgeRamp() << QSize(64, 64);
    }
    void curvesRunWhereTheRampSays()
    {
        QFETCH(GammaRamp, ramp);
        QFETCH(QSize, size);
        const QImage picture = renderCurvePlot(ramp, size);
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.size(), size);
        const QString missing = missingCurves(picture, ramp);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // The two checks need each other: a blank picture has no stray colour, and a picture
        // flooded with curve colour could hide that the curves are wrong.
        const QString stray = strayCurveColour(picture, ramp);
        QVERIFY2(stray.isEmpty(), qPrintable(stray));
    }

    // The numbers on the output axis, where there is room for them.
    void labels()
    {
        QVERIFY(hasOutputLabels(renderCurvePlot(crossingRamp(), QSize(640, 480))));
        QVERIFY(hasOutputLabels(renderCurvePlot(crossingRamp(), QSize(160, 120))));
    }

    void emptySizeGivesNoPicture_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("0x0") << QSize(0, 0);
        QTest::newRow("no width") << QSize(0, 100);
        QTest::newRow("negative") << QSize(-5, 100);
        // A default-constructed QSize is -1 by -1, so this row is invalid, not merely empty like
        // 0x0.
        QTest::newRow("invalid") << QSize();
    }
    void emptySizeGivesNoPicture()
    {
        QFETCH(QSize, size);
        QVERIFY(renderCurvePlot(crossingRamp(), size).isNull());
    }
};

QTEST_MAIN(CurvePlotTest)
#include "tst_curveplot.moc"
