// Real display profiles: each one's gamma table is parsed here on its own and
// compared with what the reader delivers, and with LittleCMS as an outside
// oracle. The fixtures in the project always run; the larger shared
// collection runs where it is present.

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QtTest>

#include <lcms2.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ramp/profilegamma.h"

namespace {

using Curve = std::vector<std::uint16_t>;
using Curves = std::array<Curve, 3>;

enum class Form { NoGammaTag, Table16, Table8, Padded1584, Formula, Other };

struct GammaTag {
    Form form = Form::NoGammaTag;
    std::uint16_t entrySizeField = 0;
    Curves curves;  // what the reader must deliver; empty for Other
};

std::uint32_t be32(const QByteArray &b, qsizetype at)
{
    return at >= 0 && at + 4 <= b.size() ? qFromBigEndian<quint32>(b.constData() + at) : 0;
}
std::uint16_t be16(const QByteArray &b, qsizetype at)
{
    return at >= 0 && at + 2 <= b.size() ? qFromBigEndian<quint16>(b.constData() + at) : 0;
}

Curves tableCurves(const QByteArray &b, qsizetype at, std::uint16_t entrySize)
{
    Curves c;
    for (int ch = 0; ch < 3; ++ch)
        for (qsizetype i = 0; i < 256; ++i) {
            const qsizetype entry = ch * 256 + i;
            c[std::size_t(ch)].push_back(entrySize == 2 ? be16(b, at + 2 * entry)
                                                         : std::uint16_t(std::uint8_t(b.at(at + entry)) << 8));
        }
    return c;
}

// The first vcgt or mLUT tag of the tag table, read with nothing but the
// file format in mind.
GammaTag parseGammaTag(const QByteArray &b)
{
    GammaTag tag;
    const std::uint32_t count = be32(b, 128);
    for (std::uint32_t i = 0; i < count && 144 + 12 * qsizetype(i) <= b.size(); ++i) {
        const qsizetype entry = 132 + 12 * qsizetype(i);
        const QByteArray signature = b.mid(entry, 4);
        const qsizetype offset = be32(b, entry + 4);
        const std::uint32_t size = be32(b, entry + 8);
        if (signature == "mLUT") {
            tag.form = Form::Other;
            return tag;
        }
        if (signature != "vcgt")
            continue;
        tag.form = Form::Other;
        if (b.mid(offset, 4) != "vcgt")
            return tag;
        if (be32(b, offset + 8) == 1) {
            tag.form = Form::Formula;
            for (int ch = 0; ch < 3; ++ch) {
                const double gamma = be32(b, offset + 12 + 12 * ch) / 65536.0;
                const double minimum = be32(b, offset + 16 + 12 * ch) / 65536.0;
                const double maximum = be32(b, offset + 20 + 12 * ch) / 65536.0;
                for (int k = 0; k < 256; ++k) {
                    const double v = (std::pow(k / 256.0, gamma) * (maximum - minimum) + minimum) * 65536.0;
                    tag.curves[std::size_t(ch)].push_back(std::uint16_t(std::min(v, 65535.0)));
                }
            }
            return tag;
        }
        const std::uint16_t channels = be16(b, offset + 12), entries = be16(b, offset + 14);
        tag.entrySizeField = be16(b, offset + 16);
        if (size == 1584) {
            tag.form = Form::Padded1584;
            tag.curves = tableCurves(b, offset + 18, 2);
        } else if (channels == 3 && entries == 256 && (tag.entrySizeField == 1 || tag.entrySizeField == 2)) {
            tag.form = tag.entrySizeField == 2 ? Form::Table16 : Form::Table8;
            tag.curves = tableCurves(b, offset + 18, tag.entrySizeField);
        }
        return tag;
    }
    return tag;
}

struct ProfileCloser {
    void operator()(void *h) const { cmsCloseProfile(h); }
};

QString firstDifference(const Curve &got, const Curve &want)
{
    for (std::size_t k = 0; k < want.size(); ++k)
        if (got[k] != want[k])
            return QStringLiteral("entry %1 is %2, want %3").arg(k).arg(got[k]).arg(want[k]);
    return {};
}

void addProfileRows(const QString &folder)
{
    const QStringList names = QDir(folder).entryList({"*.icc", "*.icm", "*.ICC", "*.ICM"}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << QDir(folder).filePath(name);
}

}  // namespace

class RealProfilesTest : public QObject {
    Q_OBJECT

    void checkProfile(const QString &path)
    {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        const GammaTag tag = parseGammaTag(bytes);
        QVERIFY2(tag.form != Form::Other, "a gamma tag of a form this test does not know");

        Curves got;
        for (Curve &c : got)
            c.assign(256, 0xA5A5);
        const int result = loadProfileGammaTable(QFile::encodeName(path).constData(), got[0].data(), got[1].data(),
                                                 got[2].data(), 256);
        Curves fromMemory = got;
        const int memoryResult = loadProfileGammaTable(bytes.constData(), std::size_t(bytes.size()), fromMemory[0].data(),
                                                       fromMemory[1].data(), fromMemory[2].data(), 256);
        QCOMPARE(memoryResult, result);
        QVERIFY(fromMemory == got);

        const std::unique_ptr<void, ProfileCloser> lcms(
            cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size())));
        QVERIFY(lcms);
        const auto *oracle = static_cast<cmsToneCurve *const *>(cmsReadTag(lcms.get(), cmsSigVcgtTag));

        if (tag.form == Form::NoGammaTag) {
            QCOMPARE(result, 0);
            QVERIFY(!oracle);
            return;
        }
        QCOMPARE(result, 1);
        for (int ch = 0; ch < 3; ++ch) {
            const QString d = firstDifference(got[std::size_t(ch)], tag.curves[std::size_t(ch)]);
            QVERIFY2(d.isEmpty(), qPrintable(QStringLiteral("channel %1: %2").arg(ch).arg(d)));
        }
        if (tag.form == Form::Padded1584 && tag.entrySizeField == 1) {
            // The header claims bytes; read that way, every second red entry
            // would be 0. Read as the 16-bit data it holds, each curve rises.
            for (const Curve &c : got)
                QVERIFY(std::is_sorted(c.begin(), c.end()) && c.back() > 0xF000);
        }

        QVERIFY(oracle);
        for (int ch = 0; ch < 3; ++ch) {
            for (int k = 0; k < 256; ++k) {
                const int want = cmsEvalToneCurve16(oracle[ch], cmsUInt16Number(k * 257));
                const int have = got[std::size_t(ch)][std::size_t(k)];
                bool agrees = false;
                switch (tag.form) {
                case Form::Table16:
                case Form::Padded1584:
                    // A 256-entry table sampled at its own nodes: no rounding anywhere.
                    agrees = have == want;
                    break;
                case Form::Table8:
                    // LittleCMS widens a byte b to b·257 (full scale 65535), the
                    // reader to b·256 (the byte in the high half): same byte.
                    agrees = have == want / 257 * 256;
                    break;
                case Form::Formula:
                    // LittleCMS evaluates at k/255 on a 65535 scale, the reader
                    // at k/256 on a 65536 scale, truncated. The formulas found in
                    // real profiles are gentle (identity: k·256 against k·257),
                    // so the reader lies less than one 8-bit step below.
                    agrees = have <= want && want - have <= 255;
                    break;
                default:
                    QFAIL("unexpected form");
                }
                QVERIFY2(agrees, qPrintable(QStringLiteral("channel %1 entry %2: %3, LittleCMS %4")
                                                .arg(ch).arg(k).arg(have).arg(want)));
            }
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!QDir(QStringLiteral(GAMVEX_TESTDATA_FIXTURES)).entryList({"*.icc", "*.icm"}, QDir::Files).isEmpty(),
                 "no profiles in " GAMVEX_TESTDATA_FIXTURES);
    }

    void fixtures_data()
    {
        QTest::addColumn<QString>("path");
        addProfileRows(QStringLiteral(GAMVEX_TESTDATA_FIXTURES));
    }

    void fixtures()
    {
        QFETCH(QString, path);
        checkProfile(path);
    }

    void sharedCollection_data()
    {
        QTest::addColumn<QString>("path");
        if (QDir(QStringLiteral(GAMVEX_TESTDATA_REAL)).exists())
            addProfileRows(QStringLiteral(GAMVEX_TESTDATA_REAL));
        else
            QTest::newRow("absent") << QString();
    }

    void sharedCollection()
    {
        QFETCH(QString, path);
        if (path.isEmpty()) {
            if (qEnvironmentVariable("GAMVEX_SKIP_IS_FAILURE") == QLatin1String("1"))
                QFAIL("the shared real-profile collection " GAMVEX_TESTDATA_REAL " is missing");
            QSKIP("the shared real-profile collection " GAMVEX_TESTDATA_REAL " is not here");
        }
        checkProfile(path);
    }
};

QTEST_GUILESS_MAIN(RealProfilesTest)
#include "tst_realprofiles.moc"
