// The profile gamma table reader against small built profiles. Every load goes
// through both the memory form and the file form, which must agree, and every
// result other than 1 must leave the caller's arrays exactly as they were.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "hangguard.h"
#include "profilebuilder.h"
#include "ramp/bytesource.h"
#include "ramp/power.h"
#include "ramp/profilegamma.h"

using icctest::Bytes;
using icctest::Tag;
using Curve = std::vector<std::uint16_t>;
using Values = std::vector<std::uint32_t>;

// Builds small ICC profiles in memory, runs the gamma table reader over them and compares its
// result code, curves and reason with expected values worked out here. The data functions supply a
// profile and the expectation; LOAD hands the profile to loadBoth, which reads it from memory and
// from a file through runLoad and passes one Outcome back. runLoad fills the arrays with a marker
// first, so that checkUntouched can see stray writes. Expected curves come from helpers that
// restate the sampling and interpolation rules without calling the reader.
Q_DECLARE_METATYPE(icctest::Bytes)
Q_DECLARE_METATYPE(Curve)

namespace {

// A real curve may contain this value too, so it is only looked for where nothing may be written:
// past the requested count, or everywhere when no curve was delivered.
constexpr std::uint16_t kSentinel = 0xA5A5;
// Entries past the requested count that must never be written.
constexpr std::size_t kGuard = 8;

// What one load gave. The curves still include the guard entries past the requested count, so
// tests cut them with head() before they compare them with an expected curve.
struct Outcome {
    // The tests expect -1, 0 or 1 from the reader; -2 matches none of them, so an Outcome that was
    // never filled cannot pass.
    int result = -2;
    Curve red, green, blue;
};

// The first `count` entries of a curve.
Curve head(const Curve &c, std::size_t count) { return Curve(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(count)); }

// Describes the first mismatch, or returns an empty string when the curves are equal. The sizes
// are compared first because the loop indexes both curves by the length of one.
QString difference(const Curve &got, const Curve &want, const char *what)
{
    if (got.size() != want.size())
        return QStringLiteral("%1: %2 entries, want %3").arg(what).arg(got.size()).arg(want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
        if (got[k] != want[k])
            return QStringLiteral("%1[%2] = %3, want %4").arg(what).arg(k).arg(got[k]).arg(want[k]);
    return {};
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on. The do-while makes it one
// statement, so it can follow an if without braces.
#define COMPARE_CURVE(got, want, what)                                  \
    do {                                                                \
        const QString d_ = difference((got), (want), (what));           \
        QVERIFY2(d_.isEmpty(), qPrintable(d_));                         \
    } while (0)

// Calls one form of the reader on arrays full of markers. Each array is kGuard entries longer than
// the count, so an overrun lands in memory the test owns and can inspect, and the pointers stay
// usable even for count 0.
template <typename Load>
Outcome runLoad(std::uint32_t count, Load load)
{
    Outcome o;
    for (Curve *c : {&o.red, &o.green, &o.blue})
        c->assign(count + kGuard, kSentinel);
    o.result = load(o.red.data(), o.green.data(), o.blue.data());
    return o;
}

// Verifies that the entries from index `from` onwards still hold the marker: pass the count after
// a success and 0 after a failure. A mismatch returns only from this function; the caller runs on
// with the failure recorded.
void checkUntouched(const Outcome &o, std::size_t from)
{
    for (const Curve *c : {&o.red, &o.green, &o.blue})
        for (std::size_t k = from; k < c->size(); ++k)
            QVERIFY2((*c)[k] == kSentinel,
                     qPrintable(QStringLiteral("entry %1 written on result %2").arg(k).arg(o.result)));
}

// Takes a plain function pointer, so the lambdas passed to it cannot capture anything.
Values curveOf(std::size_t n, std::uint32_t (*f)(std::size_t))
{
    Values v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = f(i);
    return v;
}

// Narrows each value to 16 bits, so the values must not exceed 65535 or they would wrap without
// notice.
Curve toCurve(const Values &v) { return Curve(v.begin(), v.end()); }

// The three distinct curves used for 256-entry tables and mLUT tags.
const Values kRed = curveOf(256, [](std::size_t i) { return std::uint32_t(i * 257); });
// 255 * 257 is 65535, so red climbs from 0 to exactly full scale while this one falls from full
// scale to exactly 0.
const Values kGreen = curveOf(256, [](std::size_t i) { return std::uint32_t(65535 - i * 257); });
// Runs from 7 to 25507 and so resembles neither red nor green; channels delivered in the wrong
// order cannot go unnoticed.
const Values kBlue = curveOf(256, [](std::size_t i) { return std::uint32_t(i * 100 + 7); });

// The table formats hold the channels one after the other, the whole of red first, not interleaved
// by entry.
Values concat(const Values &a, const Values &b, const Values &c)
{
    Values all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    return all;
}

// 256 two-byte entries for three channels are 1536 bytes, which follow an 18-byte header.
Bytes table256() { return icctest::vcgtTable(3, 256, 2, concat(kRed, kGreen, kBlue)); }
Bytes mlutDistinct() { return icctest::mlut(kRed, kGreen, kBlue); }
// Numbers are 16.16 fixed point, so 65536 stands for 1.0. Each channel takes three of them in the
// order gamma, minimum, maximum; here the power is 1 and the range 0 to 1.
Bytes identityFormula()
{
    const std::uint32_t one = 65536;
    return icctest::vcgtFormula({one, 0, one, one, 0, one, one, 0, one});
}
// Leaves the remaining fields of the tag unset. Tests that need a false data offset set
// offsetField on the result.
Tag tag(const char *signature, Bytes data) { return Tag{signature, std::move(data), {}, {}}; }

// A tag table that claims 2^32 - 1 entries and holds, at entry `index`, a
// vcgt entry whose table follows it; every entry before it is zero. The
// bytes end right after the vcgt data.
Bytes hugeCountWithVcgtAt(std::size_t index)
{
    // The profile header takes 128 bytes and the tag count 4, so entries start at 132 and take 12
    // bytes each. For index 100000 that makes 1200144 bytes before the tag's data.
    Bytes b(132 + 12 * (index + 1), 0);
    const Bytes data = table256();
    const std::size_t dataOffset = b.size();
    Bytes field;
    // The three numbers are encoded in a row and then split: the first four bytes become the tag
    // count at 128, the other eight the offset and size behind the signature.
    icctest::putU32(field, 0xFFFFFFFFu);
    icctest::putU32(field, static_cast<std::uint32_t>(dataOffset));
    icctest::putU32(field, static_cast<std::uint32_t>(data.size()));
    std::copy_n(field.begin(), 4, b.begin() + 128);
    const auto entry = b.begin() + static_cast<std::ptrdiff_t>(132 + 12 * index);
    std::copy_n("vcgt", 4, entry);
    std::copy(field.begin() + 4, field.end(), entry + 4);
    // This must come last: growing the vector can move its storage, which would invalidate the
    // `entry` iterator, and dataOffset is the size from before the data was added.
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes filler() { return Bytes(24, 0); }

// Reads the big-endian data offset of an entry. It lies 4 bytes into the entry, behind the
// signature, so entry 0 has it at bytes 136 to 139.
std::uint32_t tagOffset(const Bytes &profile, std::size_t index)
{
    const std::size_t at = 136 + 12 * index;
    return (std::uint32_t(profile[at]) << 24) | (std::uint32_t(profile[at + 1]) << 16) |
           (std::uint32_t(profile[at + 2]) << 8) | profile[at + 3];
}

// A profile with one tag, cut so that only `kept` bytes of the tag's data remain.
Bytes cutInsideTag(Tag t, std::size_t kept)
{
    Bytes profile = icctest::buildProfile({std::move(t)});
    // Only the end of the file moves; the tag entry still claims the full size. The reader
    // therefore has to notice the shortage from the source itself. `kept` must not exceed the
    // data's size, or resize would add zeros instead of cutting.
    profile.resize(tagOffset(profile, 0) + kept);
    return profile;
}

// Spare slot after the last entry: 16-bit wrap-around, pinned to full scale
// when it lands low.
std::uint32_t extrapolated(const Values &t)
{
    // Needs at least two entries. {0, 32768} gives 65536, which wraps to 0, lies below 0x4000 and
    // becomes 65535. For a falling curve the unsigned subtraction wraps as well, and the mask
    // brings the result back to 16 bits.
    const std::size_t f = t.size();
    std::uint32_t next = (2 * t[f - 1] - t[f - 2]) & 0xFFFF;
    return next < 0x4000 ? 0xFFFF : next;
}

// The classic form for N a multiple of F: K - 1 points on the straight line
// from each source entry to the next.
Curve classicInterpolation(const Values &t, std::uint32_t n)
{
    // With F=2, N=256 and {0, 32768}, K is 128 and entry 1 is (0 * 127 + 32768 * 1) / 128 = 256.
    // The spare entry is what makes ext[i + 1] valid in the last segment.
    Values ext = t;
    ext.push_back(extrapolated(t));
    const std::uint32_t f = static_cast<std::uint32_t>(t.size()), k = n / f;
    Curve out(n);
    for (std::uint32_t i = 0; i < f; ++i)
        for (std::uint32_t j = 0; j < k; ++j)
            out[i * k + j] = static_cast<std::uint16_t>((ext[i] * (k - j) + ext[i + 1] * j) / k);
    return out;
}

// The agreed rule for any F < N: position k·F/N in the source table.
Curve generalInterpolation(const Values &t, std::uint32_t n)
{
    // With F=3 and N=256, entry 100 sits at 300/256: i is 1 and r is 44, so it is (t[1] * 212 +
    // t[2] * 44) / 256. Because k stays below N, i stays below F and i + 1 reaches the spare entry
    // at most.
    Values ext = t;
    ext.push_back(extrapolated(t));
    const std::uint32_t f = static_cast<std::uint32_t>(t.size());
    Curve out(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t i = k * f / n, r = k * f % n;
        out[k] = static_cast<std::uint16_t>((ext[i] * (n - r) + ext[i + 1] * r) / n);
    }
    return out;
}

// Three differently shaped curves of f entries: rising with a bend, falling
// (its extrapolation wraps), and irregular.
std::array<Values, 3> shapedCurves(std::size_t f)
{
    std::array<Values, 3> c;
    // A fixed start value and arithmetic that wraps at 32 bits give the same irregular curve on
    // every run and every platform.
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < f; ++i) {
        // A single entry would otherwise divide 0 by 0.
        const double x = f > 1 ? double(i) / double(f - 1) : 0.0;
        // Runs from 2000 to about 60981, so it touches neither end of the 16-bit range.
        c[0].push_back(static_cast<std::uint32_t>(65535.0 * x * x * 0.9 + 2000.0));
        // Ends at 0, so one step further goes below zero and wraps to a high value. With 100
        // entries the one before the last is 661 and the extrapolated entry is 65536 - 661 =
        // 64875.
        c[1].push_back(static_cast<std::uint32_t>(65535.0 * (1.0 - x)));
        seed = seed * 1103515245u + 12345u;
        c[2].push_back((seed >> 8) & 0xFFFF);
    }
    return c;
}

// Picks entries without interpolating; (n - 1) * step must lie inside the table. Three entries at
// step 85 are numbers 0, 85 and 170.
Curve sample(const Values &t, std::size_t n, std::size_t step)
{
    Curve out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<std::uint16_t>(t[k * step]);
    return out;
}

}  // namespace

class ProfileGammaTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Gives each file its own number, so a load never reads a file left by an earlier row.
    // problems() draws from the same counter.
    int fileCounter_ = 0;

    // Loads through memory and through a real file; both must agree, and no
    // entry past the count (nor any entry on failure) may change.
    void loadBoth(const Bytes &profile, std::uint32_t count, Outcome &out)
    {
        const Outcome fromMemory = runLoad(count, [&](auto *r, auto *g, auto *b) {
            return loadProfileGammaTable(profile.data(), profile.size(), r, g, b, count);
        });
        const std::string path = dir_.filePath(QStringLiteral("p%1.icc").arg(++fileCounter_)).toStdString();
        icctest::writeFile(path, profile);
        const Outcome fromFile = runLoad(count, [&](auto *r, auto *g, auto *b) {
            return loadProfileGammaTable(path.c_str(), r, g, b, count);
        });
        // These comparisons span the whole arrays, guard entries included. That is why checking
        // only the memory result for stray writes below also covers the file result.
        QCOMPARE(fromFile.result, fromMemory.result);
        COMPARE_CURVE(fromFile.red, fromMemory.red, "red (file vs memory)");
        COMPARE_CURVE(fromFile.green, fromMemory.green, "green (file vs memory)");
        COMPARE_CURVE(fromFile.blue, fromMemory.blue, "blue (file vs memory)");
        checkUntouched(fromMemory, fromMemory.result == 1 ? count : 0);
        // Reached only if the two forms agreed; otherwise `out` keeps its initial -2, and LOAD
        // leaves the test before anyone reads it.
        out = fromMemory;
    }

// Declares `outcome` in the caller's scope and returns from the caller when loadBoth failed,
// because a check inside loadBoth cannot end the test itself. It is several statements, so it must
// not follow an if without braces, and using one outcome name twice in a function needs separate
// blocks.
#define LOAD(profile, count, outcome)                          \
    Outcome outcome;                                            \
    loadBoth((profile), (count), outcome);                      \
    if (QTest::currentTestFailed())                             \
        return;

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void tagWalk_data()
    {
        QTest::addColumn<Bytes>("profile");
        QTest::addColumn<int>("expected");
        QTest::addColumn<Curve>("red");  // the first channel of the curves delivered

        const Bytes oneVcgt = icctest::buildProfile({tag("vcgt", table256())});
        const Curve tableRed = toCurve(kRed);
        // The identity formula gives i * 256 where the table gives i * 257. This small difference
        // is how the rows with both kinds of tag tell which of them was used.
        const Curve formulaRed = toCurve(curveOf(256, [](std::size_t i) { return std::uint32_t(i * 256); }));

        QTest::newRow("tag count 0") << icctest::buildProfile({tag("vcgt", table256())}, 0) << 0 << Curve{};
        // One entry needs 132 + 12 = 144 bytes, so the last size is a single byte short. The
        // others stop before, inside or right after the tag count, or partway through the entry.
        for (std::size_t size : {0, 100, 128, 131, 132, 136, 140, 143})
            QTest::addRow("file of %zu bytes", size) << Bytes(oneVcgt.begin(), oneVcgt.begin() + std::ptrdiff_t(size)) << 0 << Curve{};
        // A thousand entries would take 12000 bytes, far more than the profile has. The walk has
        // to stop at the end of the source and report nothing found.
        QTest::newRow("count beyond the entries held, no gamma tag")
            << icctest::buildProfile({tag("desc", filler()), tag("cprt", filler())}, 1000) << 0 << Curve{};
        QTest::newRow("gamma tag after the counted entries")
            << icctest::buildProfile({tag("desc", filler()), tag("vcgt", table256())}, 1) << 0 << Curve{};
        QTest::newRow("vcgt after other tags")
            << icctest::buildProfile({tag("desc", filler()), tag("cprt", filler()), tag("vcgt", table256())}) << 1 << tableRed;
        QTest::newRow("vcgt before mLUT decides")
            << icctest::buildProfile({tag("vcgt", identityFormula()), tag("mLUT", mlutDistinct())}) << 1 << formulaRed;
        const std::uint32_t one = 65536, six = 6 * 65536;
        // A gamma of 6.0 is above the limit of 5.0. The usable mLUT tag behind it must not be
        // taken as a substitute: the first gamma tag decides even when it is refused.
        QTest::newRow("vcgt before mLUT outside the limits")
            << icctest::buildProfile({tag("vcgt", icctest::vcgtFormula({six, 0, one, one, 0, one, one, 0, one})),
                                      tag("mLUT", mlutDistinct())})
            << 0 << Curve{};
        QTest::newRow("mLUT before vcgt decides")
            << icctest::buildProfile({tag("mLUT", mlutDistinct()), tag("vcgt", identityFormula())}) << 1 << tableRed;
        Tag unreachable = tag("mLUT", mlutDistinct());
        // An offset of 1048576 lies far past the end of this small profile, so the first gamma tag
        // has no data to read.
        unreachable.offsetField = 1u << 20;
        QTest::newRow("unusable first tag decides")
            << icctest::buildProfile({unreachable, tag("vcgt", identityFormula())}) << 0 << Curve{};
        Bytes wrongType = table256();
        // Replaces the signature at the start of the data, while the entry in the tag table still
        // says vcgt. The two are separate checks.
        std::copy_n("curv", 4, wrongType.begin());
        QTest::newRow("vcgt data without the vcgt type")
            << icctest::buildProfile({tag("vcgt", wrongType), tag("mLUT", mlutDistinct())}) << 0 << Curve{};
        Bytes gammaType2 = identityFormula();
        // The gamma type is a big-endian number in bytes 8 to 11 of the data, so its lowest byte
        // is number 11.
        gammaType2[11] = 2;
        QTest::newRow("gamma type 2") << icctest::buildProfile({tag("vcgt", gammaType2)}) << 0 << Curve{};
        QTest::newRow("signatures compared byte for byte")
            << icctest::buildProfile({tag("VCGT", table256()), tag("mlut", mlutDistinct()), tag("vcgT", table256())})
            << 0 << Curve{};
        Bytes noHeader = oneVcgt;
        std::fill(noHeader.begin(), noHeader.begin() + 128, 0xFF);
        QTest::newRow("header not looked at") << noHeader << 1 << tableRed;
    }

    void tagWalk()
    {
        QFETCH(Bytes, profile);
        QFETCH(int, expected);
        QFETCH(Curve, red);
        LOAD(profile, 256, o);
        QCOMPARE(o.result, expected);
        // Rows that expect a failure carry an empty curve; loadBoth has already checked that
        // nothing was written for them.
        if (expected == 1)
            COMPARE_CURVE(head(o.red, 256), red, "red");
    }

    void mlut_data()
    {
        QTest::addColumn<std::uint32_t>("count");
        QTest::addColumn<int>("step");
        QTest::newRow("N=256 copies") << 256u << 1;
        QTest::newRow("N=128 every second entry") << 128u << 2;
        // The step is 256 / N rounded down, here 2, so the last entry taken is number 198 and the
        // rest of the table goes unused. With N=3 the step is 85 for the same reason.
        QTest::newRow("N=100 every second entry") << 100u << 2;
        QTest::newRow("N=3 every 85th entry") << 3u << 85;
        QTest::newRow("N=1 the first entry") << 1u << 256;
    }

    void mlut()
    {
        QFETCH(std::uint32_t, count);
        QFETCH(int, step);
        LOAD(icctest::buildProfile({tag("mLUT", mlutDistinct())}), count, o);
        QCOMPARE(o.result, 1);
        COMPARE_CURVE(head(o.red, count), sample(kRed, count, std::size_t(step)), "red");
        COMPARE_CURVE(head(o.green, count), sample(kGreen, count, std::size_t(step)), "green");
        COMPARE_CURVE(head(o.blue, count), sample(kBlue, count, std::size_t(step)), "blue");
    }

    void formulaLimits_data()
    {
        using Numbers = std::array<std::uint32_t, 9>;
        QTest::addColumn<Bytes>("tagData");
        QTest::addColumn<int>("expected");
        // `top` is 32768.0 when read as unsigned 16.16 but negative when read as signed. A signed
        // reading could slip under the upper limits, so the three rows with it must be refused.
        const std::uint32_t one = 65536, five = 5 * one, half = one / 2, top = 0x80000000u;
        auto row = [](const char *name, Numbers n, int expected) {
            QTest::newRow(name) << icctest::vcgtFormula(n) << expected;
        };
        row("identity", {one, 0, one, one, 0, one, one, 0, one}, 1);
        row("gamma exactly 5.0", {five, 0, one, five, 0, one, five, 0, one}, 1);
        // 1/65536 is the smallest step the format can express, so this row and the one above it
        // sit directly on either side of the limit.
        row("gamma 5.0 + 1/65536 in red", {five + 1, 0, one, one, 0, one, one, 0, one}, 0);
        row("gamma 5.0 + 1/65536 in blue", {one, 0, one, one, 0, one, five + 1, 0, one}, 0);
        // The minimum must stay below 1.0, while the maximum may equal it; the four rows from here
        // pin down both sides of each limit.
        row("minimum just below 1.0", {one, one - 1, one, one, one - 1, one, one, one - 1, one}, 1);
        row("minimum exactly 1.0 in green", {one, 0, one, one, one, one, one, 0, one}, 0);
        row("maximum exactly 1.0", {one, half, one, one, half, one, one, half, one}, 1);
        row("maximum 1.0 + 1/65536 in blue", {one, 0, one, one, 0, one, one, 0, one + 1}, 0);
        row("minimum with the top bit set", {one, top, one, one, 0, one, one, 0, one}, 0);
        row("gamma with the top bit set", {one, 0, one, top, 0, one, one, 0, one}, 0);
        row("maximum with the top bit set", {one, 0, one, one, 0, one, one, 0, top}, 0);
        // A minimum above the maximum is allowed and gives a falling curve, whose values
        // formulaCurves checks.
        row("maximum below minimum", {one, half, 0, one, half, 0, one, half, 0}, 1);
        row("gamma 0", {0, 0, one, 0, 0, one, 0, 0, one}, 1);
    }

    void formulaLimits()
    {
        QFETCH(Bytes, tagData);
        QFETCH(int, expected);
        LOAD(icctest::buildProfile({tag("vcgt", tagData)}), 256, o);
        QCOMPARE(o.result, expected);
    }

    void formulaCurves_data()
    {
        QTest::addColumn<Bytes>("tagData");
        QTest::addColumn<std::uint32_t>("count");
        QTest::addColumn<Curve>("red");
        QTest::addColumn<Curve>("green");
        QTest::addColumn<Curve>("blue");
        const std::uint32_t one = 65536, quarter = one / 4, half = one / 2;
        auto of = [](std::size_t n, auto f) {
            Curve c(n);
            for (std::size_t i = 0; i < n; ++i)
                c[i] = static_cast<std::uint16_t>(f(i));
            return c;
        };
        // With x = i/256 and a factor of 65536, gamma 1 gives i * 256, gamma 2 gives i * i and
        // gamma 3 gives i * i * i / 256. The integer division in the last one drops the fraction.
        const Curve steps256 = of(256, [](std::size_t i) { return i * 256; });
        QTest::newRow("gamma 1, 0 to 1: i*256") << identityFormula() << 256u << steps256 << steps256 << steps256;
        const Curve steps512 = of(128, [](std::size_t i) { return i * 512; });
        QTest::newRow("gamma 1, 0 to 1, N=128: i*512") << identityFormula() << 128u << steps512 << steps512 << steps512;
        // x = i/N, then pow, then scale into [min, max], per channel in order.
        QTest::newRow("gamma 1, 2 and 3 per channel")
            << icctest::vcgtFormula({one, 0, one, 2 * one, 0, one, 3 * one, 0, one}) << 256u << steps256
            << of(256, [](std::size_t i) { return i * i; }) << of(256, [](std::size_t i) { return i * i * i / 256; });
        // x to the power 0 is 1, also for x = 0, and 1.0 * 65536 does not fit in 16 bits; the
        // entry has to stop at 65535 and not wrap to 0.
        const Curve full = of(256, [](std::size_t) { return 65535; });
        QTest::newRow("gamma 0 reaching full scale saturates")
            << icctest::vcgtFormula({0, 0, one, 0, 0, one, 0, 0, one}) << 256u << full << full << full;
        // The power is 1 throughout, so each entry is the maximum, 0.5, which is 32768.
        const Curve mid = of(256, [](std::size_t) { return 32768; });
        QTest::newRow("gamma 0 inside the range")
            << icctest::vcgtFormula({0, quarter, half, 0, quarter, half, 0, quarter, half}) << 256u << mid << mid << mid;
        // From 0.75 down towards 0.25 the value is 0.75 - 0.5 * i/256, or 49152 - 128 * i. The
        // last entry is 16512, because x never reaches 1.
        const Curve falling = of(256, [](std::size_t i) { return 49152 - 128 * i; });
        QTest::newRow("maximum below minimum falls")
            << icctest::vcgtFormula({one, 3 * quarter, quarter, one, 3 * quarter, quarter, one, 3 * quarter, quarter})
            << 256u << falling << falling << falling;
    }

    void formulaCurves()
    {
        QFETCH(Bytes, tagData);
        QFETCH(std::uint32_t, count);
        QFETCH(Curve, red);
        QFETCH(Curve, green);
        QFETCH(Curve, blue);
        LOAD(icctest::buildProfile({tag("vcgt", tagData)}), count, o);
        QCOMPARE(o.result, 1);
        COMPARE_CURVE(head(o.red, count), red, "red");
        COMPARE_CURVE(head(o.green, count), green, "green");
        COMPARE_CURVE(head(o.blue, count), blue, "blue");
    }

    // The formula's power is the reader's own (no maths library to load).
    // It rounds the exact power correctly; std::pow comes within a little
    // more than half an ulp, so the two may differ by one ulp where the
    // power lies a hair from halfway between two doubles. The 16-bit
    // entries made of them must not differ: at every x = i/N a table is
    // made of, at gammas across the whole 16.16 range (every sixteenth, and
    // a sweep that meets odd fractions), for the full range and for a
    // narrower one, corners (0^0, 0^g, x^0) included.
    void powerAsTheMathsLibraryGivesIt()
    {
        std::vector<std::uint32_t> gammas;
        for (std::uint32_t n = 0; n <= 5 * 65536; n += 4096)
            gammas.push_back(n);
        // 389 is odd, so the steps keep reaching new fractions where the sweep above only meets
        // sixteenths.
        for (std::uint32_t n = 1; n <= 5 * 65536; n += 389)
            gammas.push_back(n);
        // Scales a power into a range and cuts it to a whole number. Because the fraction is
        // dropped, not rounded, a difference of one ulp beside a whole number would show as a
        // different entry. The value is not limited to 65535 here, as both sides are treated
        // alike.
        const auto entry = [](double p, double minimum, double maximum) {
            return static_cast<std::int32_t>((p * (maximum - minimum) + minimum) * 65536.0);
        };
        for (const std::uint32_t count : {256u, 4093u}) {
            for (const std::uint32_t n : gammas) {
                const double gamma = n / 65536.0;
                const std::uint32_t stride = count > 256 ? 13 : 1;
                // Steps singly after 0 and near the end, and by the stride in between. With 4093
                // that visits 0, 1, 14 and so on up to 4083, then each value up to 4093, so both
                // corners and their neighbours are always included.
                for (std::uint32_t i = 0; i <= count; i += (i == 0 || i + stride > count) ? 1 : stride) {
                    const double x = static_cast<double>(i) / static_cast<double>(count);
                    const double ours = power(x, gamma), theirs = std::pow(x, gamma);
                    const bool sameEntries = entry(ours, 0.0, 1.0) == entry(theirs, 0.0, 1.0) &&
                                             entry(ours, 0.1, 0.85) == entry(theirs, 0.1, 0.85);
                    // nextafter moves one representable double from ours towards theirs, so the
                    // second test holds only if the two are direct neighbours.
                    const bool withinUlp = ours == theirs || std::nextafter(ours, theirs) == theirs;
                    if (!sameEntries || !withinUlp)
                        QFAIL(qPrintable(QStringLiteral("%1^%2: %3, std::pow %4")
                                             .arg(x, 0, 'g', 17)
                                             .arg(gamma, 0, 'g', 17)
                                             .arg(ours, 0, 'g', 17)
                                             .arg(theirs, 0, 'g', 17)));
                }
            }
        }
    }

    // The worked examples, with the values written out.
    void tableWorkedExamples()
    {
        {  // entry size 1: byte b stands for b*256
            const Values bytes = curveOf(256, [](std::size_t i) { return std::uint32_t(i); });
            LOAD(icctest::buildProfile({tag("vcgt", icctest::vcgtTable(3, 256, 1, concat(bytes, bytes, Values(256, 255))))}), 256, o);
            QCOMPARE(o.result, 1);
            for (int k : {0, 1, 128, 255})
                QCOMPARE(o.red[std::size_t(k)], std::uint16_t(k * 256));
            // Byte 255 becomes 255 * 256 = 65280 and not 65535: an 8-bit table does not reach full
            // scale.
            QCOMPARE(o.blue[0], std::uint16_t(65280));
            QCOMPARE(o.blue[255], std::uint16_t(65280));
        }
        {  // F=2 {0, 32768}: the extrapolated entry wraps to 0 and becomes 65535
            LOAD(icctest::buildProfile({tag("vcgt", icctest::vcgtTable(3, 2, 2, icctest::threeTimes({0, 32768})))}), 256, o);
            QCOMPARE(o.result, 1);
            for (std::size_t j = 0; j < 128; ++j)
                QCOMPARE(o.green[j], std::uint16_t(256 * j));
            QCOMPARE(o.green[128], std::uint16_t(32768));
            // The last of 128 steps from 32768 to the pinned 65535: (32768 * 1 + 65535 * 127) /
            // 128 = 65279. Without the pinning the curve would fall towards 0 here.
            QCOMPARE(o.green[255], std::uint16_t(65279));
        }
        {  // 16 entries rising evenly to full scale: the last 16 entries are all full scale
            const Values rising = icctest::linearCurve(16);
            LOAD(icctest::buildProfile({tag("vcgt", icctest::vcgtTable(3, 16, 2, icctest::threeTimes(rising)))}), 256, o);
            QCOMPARE(o.result, 1);
            for (std::size_t n = 0; n < 16; ++n)
                QCOMPARE(o.red[16 * n], std::uint16_t(rising[n]));
            // The step between entries is 4369, so the extrapolated one is 65535 + 4369, which
            // wraps to 4368 and is pinned to 65535. The last segment thus joins two equal values
            // and stays flat.
            for (std::size_t k = 240; k < 256; ++k)
                QCOMPARE(o.blue[k], std::uint16_t(65535));
        }
    }

    void tableForms_data()
    {
        QTest::addColumn<Bytes>("profile");
        QTest::addColumn<std::uint32_t>("count");
        QTest::addColumn<Curve>("red");
        QTest::addColumn<Curve>("green");
        QTest::addColumn<Curve>("blue");
        auto row = [](const QByteArray &name, Tag t, std::uint32_t count, const std::array<Curve, 3> &want) {
            QTest::newRow(name.constData()) << icctest::buildProfile({std::move(t)}) << count << want[0] << want[1] << want[2];
        };
        // The entry count in the header comes from the first curve, so the three curves must have
        // the same length.
        auto tableTag = [](const std::array<Values, 3> &c, std::uint16_t entrySize = 2) {
            return tag("vcgt", icctest::vcgtTable(3, static_cast<std::uint16_t>(c[0].size()), entrySize, concat(c[0], c[1], c[2])));
        };
        auto sampled = [](const std::array<Values, 3> &c, std::uint32_t n, std::size_t step) {
            return std::array<Curve, 3>{sample(c[0], n, step), sample(c[1], n, step), sample(c[2], n, step)};
        };
        auto interpolated = [](const std::array<Values, 3> &c, std::uint32_t n) {
            return std::array<Curve, 3>{generalInterpolation(c[0], n), generalInterpolation(c[1], n),
                                        generalInterpolation(c[2], n)};
        };

        const std::array<Values, 3> distinct{kRed, kGreen, kBlue};
        row("F=256 copied", tableTag(distinct), 256, sampled(distinct, 256, 1));
        row("F=256, N=128 every second", tableTag(distinct), 128, sampled(distinct, 128, 2));
        // The step is F / 256 rounded down: 4, 1, 3 and 1. With 300 entries the last 44 are left
        // out, and with 1000 the last one read is number 765.
        for (std::size_t f : {1024, 300, 1000, 257}) {
            const auto c = shapedCurves(f);
            row(QByteArray("F=") + QByteArray::number(qulonglong(f)) + " sampled down", tableTag(c), 256, sampled(c, 256, f / 256));
        }
        const auto single = shapedCurves(1);
        // A single entry is usable as long as only one is asked for, since nothing has to be
        // interpolated; unusable_data has the counterpart with larger counts.
        row("F=1, N=1 copied", tableTag(single), 1, sampled(single, 1, 1));

        // The padded 16-bit tag: its size alone says 256 two-byte entries.
        auto padded = [](std::uint16_t channels, std::uint16_t entries, std::uint16_t entrySize) {
            // Builds a header with the given, partly false numbers and no values, appends the 1536
            // bytes of real entries and fills up with zeros to 1584. The header must be ignored at
            // exactly this size for the rows below to succeed.
            Bytes data = icctest::vcgtTable(channels, entries, entrySize, {});
            for (std::uint32_t v : concat(kRed, kGreen, kBlue))
                icctest::putU16(data, v);
            data.resize(1584, 0);
            return tag("vcgt", data);
        };
        row("1584-byte tag, channel count 1, entry count 0", padded(1, 0, 0), 256, sampled(distinct, 256, 1));
        row("1584-byte tag that says 1-byte entries", padded(3, 256, 1), 256, sampled(distinct, 256, 1));

        // Any F < N: every entry is defined by the straight line through the
        // source entries, including the tail past the last whole step.
        for (std::size_t f : {255, 100, 129, 3, 2}) {
            const auto c = shapedCurves(f);
            row(QByteArray("F=") + QByteArray::number(qulonglong(f)) + " interpolated to 256", tableTag(c), 256, interpolated(c, 256));
        }
        // The extrapolated entry is pinned to full scale only below 0x4000.
        const std::array<Values, 3> atLimit{Values{0x2000, 0x3000}, Values{0x2000, 0x2FFF}, Values{0xF000, 0x1000}};
        // Checks the helper itself first, since the expected curves in the next row are built on
        // it.
        QCOMPARE(extrapolated(atLimit[0]), 0x4000u);
        QCOMPARE(extrapolated(atLimit[1]), 0xFFFFu);
        QCOMPARE(extrapolated(atLimit[2]), 0xFFFFu);
        row("F=2 extrapolated around 0x4000", tableTag(atLimit), 256, interpolated(atLimit, 256));
        const auto c8 = shapedCurves(100);
        std::array<Values, 3> bytes8;
        for (int ch = 0; ch < 3; ++ch)
            for (std::uint32_t v : c8[std::size_t(ch)])
                bytes8[std::size_t(ch)].push_back(v >> 8);
        std::array<Values, 3> as16 = bytes8;
        // The bytes are widened before the expected curve is interpolated. Interpolating bytes
        // first and scaling afterwards would lose the values between multiples of 256, and the
        // pinning limit applies to 16-bit values.
        for (auto &ch : as16)
            for (auto &v : ch)
                v <<= 8;
        row("F=100 8-bit interpolated", tableTag(bytes8, 1), 256, interpolated(as16, 256));
        const auto c50 = shapedCurves(50);
        // 77 is no multiple of 50 and no power of two, so a rule that relies on whole steps or on
        // shifts fails here.
        row("F=50 interpolated to N=77", tableTag(c50), 77, interpolated(c50, 77));
    }

    void tableForms()
    {
        QFETCH(Bytes, profile);
        QFETCH(std::uint32_t, count);
        QFETCH(Curve, red);
        QFETCH(Curve, green);
        QFETCH(Curve, blue);
        LOAD(profile, count, o);
        QCOMPARE(o.result, 1);
        COMPARE_CURVE(head(o.red, count), red, "red");
        COMPARE_CURVE(head(o.green, count), green, "green");
        COMPARE_CURVE(head(o.blue, count), blue, "blue");
    }

    // Where N is a multiple of F, the rule for any F gives exactly the classic
    // (t[n]·(K−j) + t[n+1]·j) / K form.
    void multiplesMatchClassicForm_data()
    {
        QTest::addColumn<std::uint32_t>("entries");
        QTest::addColumn<std::uint32_t>("count");
        for (std::uint32_t f = 2; f <= 128; f *= 2)
            QTest::addRow("F=%u N=256", f) << f << 256u;
        // Whole ratios that are not all powers of two: K is 40, 25, 8, 5 and 2.
        for (std::uint32_t f : {5u, 8u, 25u, 40u, 100u})
            QTest::addRow("F=%u N=200", f) << f << 200u;
    }

    void multiplesMatchClassicForm()
    {
        QFETCH(std::uint32_t, entries);
        QFETCH(std::uint32_t, count);
        const auto c = shapedCurves(entries);
        LOAD(icctest::buildProfile({tag("vcgt", icctest::vcgtTable(3, std::uint16_t(entries), 2, concat(c[0], c[1], c[2])))}), count, o);
        QCOMPARE(o.result, 1);
        COMPARE_CURVE(head(o.red, count), classicInterpolation(c[0], count), "red");
        COMPARE_CURVE(head(o.green, count), classicInterpolation(c[1], count), "green");
        COMPARE_CURVE(head(o.blue, count), classicInterpolation(c[2], count), "blue");
    }

    void unusable_data()
    {
        QTest::addColumn<Bytes>("profile");
        QTest::addColumn<std::uint32_t>("count");
        // Supplies values for three channels whatever the channel count says, so the rows that
        // claim 1 or 4 channels are refused for that number and not for missing data.
        auto vcgt = [](std::uint16_t channels, std::uint16_t f, std::uint16_t size) {
            return icctest::buildProfile({tag("vcgt", icctest::vcgtTable(channels, f, size, Values(3u * f, 0x1234)))});
        };
        QTest::newRow("entry size 0") << vcgt(3, 256, 0) << 256u;
        QTest::newRow("entry size 3") << vcgt(3, 256, 3) << 256u;
        QTest::newRow("entry size 4") << vcgt(3, 256, 4) << 256u;
        QTest::newRow("F=0") << vcgt(3, 0, 2) << 256u;
        QTest::newRow("F=1, N=256") << vcgt(3, 1, 2) << 256u;
        // Extrapolation needs two entries to set a direction, so a single one cannot be stretched
        // even to two.
        QTest::newRow("F=1, N=2") << vcgt(3, 1, 2) << 2u;
        QTest::newRow("channel count 1") << vcgt(1, 256, 2) << 256u;
        QTest::newRow("channel count 4") << vcgt(4, 256, 2) << 256u;
        Tag padded1583 = tag("vcgt", icctest::vcgtTable(1, 256, 2, concat(kRed, kGreen, kBlue)));
        // One byte short of the size at which the header is ignored, so the channel count of 1
        // counts again and the tag is refused.
        padded1583.data.resize(1583, 0);
        QTest::newRow("1583-byte tag with channel count 1") << icctest::buildProfile({padded1583}) << 256u;
        QTest::newRow("count 0") << icctest::buildProfile({tag("vcgt", table256())}) << 0u;
        QTest::newRow("count 257") << icctest::buildProfile({tag("vcgt", table256())}) << 257u;

        // Truncated files: no curve from bytes that are not there.
        const Bytes table16 = table256();
        QTest::newRow("ends inside 16-bit vcgt entries") << cutInsideTag(tag("vcgt", table16), table16.size() - 1) << 256u;
        // Fifteen bytes hold the gamma type and the channel count but only the first byte of the
        // entry count.
        QTest::newRow("ends inside the vcgt table header") << cutInsideTag(tag("vcgt", table16), 15) << 256u;
        QTest::newRow("ends inside the vcgt gamma type") << cutInsideTag(tag("vcgt", table16), 10) << 256u;
        const Bytes table8 = icctest::vcgtTable(3, 256, 1, concat(kRed, kRed, kRed));
        QTest::newRow("ends inside 8-bit vcgt entries") << cutInsideTag(tag("vcgt", table8), table8.size() - 1) << 256u;
        const Bytes small = icctest::vcgtTable(3, 16, 2, icctest::threeTimes(icctest::linearCurve(16)));
        QTest::newRow("ends inside interpolated vcgt entries") << cutInsideTag(tag("vcgt", small), small.size() - 2) << 256u;
        const Bytes formula = identityFormula();
        QTest::newRow("ends inside vcgt formula") << cutInsideTag(tag("vcgt", formula), formula.size() - 1) << 256u;
        Tag padded = tag("vcgt", icctest::vcgtTable(1, 0, 0, concat(kRed, kGreen, kBlue)));
        padded.data.resize(1584, 0);
        // The cut leaves the 18 header bytes and all but the last byte of the 1536 that the
        // entries need. The claimed size of 1584 must not stand in for bytes that are not there.
        QTest::newRow("1584-byte tag ending inside its entries") << cutInsideTag(padded, 18 + 1535) << 256u;
        const Bytes m = mlutDistinct();
        QTest::newRow("ends inside mLUT data") << cutInsideTag(tag("mLUT", m), m.size() - 1) << 256u;
        // For 128 values every second entry is taken, up to number 254, so the missing byte
        // belongs to an entry that would not be used. The table is refused all the same: it has to
        // be complete.
        QTest::newRow("ends inside mLUT data, N=128") << cutInsideTag(tag("mLUT", m), m.size() - 1) << 128u;
        for (const char *sig : {"vcgt", "mLUT"}) {
            // The second offset is chosen for its sum: adding the 1554 bytes of the vcgt table to
            // 0xFFFFFFF0 in 32 bits wraps to 1538, which looks like a valid end.
            for (std::uint32_t offset : {100000u, 0xFFFFFFF0u}) {
                Tag beyond = tag(sig, std::strcmp(sig, "vcgt") == 0 ? table256() : m);
                beyond.offsetField = offset;
                QTest::addRow("%s data offset %u beyond the end", sig, offset) << icctest::buildProfile({beyond}) << 256u;
            }
        }
    }

    void unusable()
    {
        QFETCH(Bytes, profile);
        QFETCH(std::uint32_t, count);
        LOAD(profile, count, o);
        QCOMPARE(o.result, 0);
    }

    // Why nothing came out: one small profile per problem, through memory
    // and through a file, which must agree; the arrays stay as they were.
    void problems_data()
    {
        QTest::addColumn<Bytes>("profile");
        QTest::addColumn<std::uint32_t>("count");
        QTest::addColumn<int>("problem");
        using P = GammaTableProblem;
        // The reason is stored as an int, so the enumeration needs no metatype declaration for the
        // data column.
        auto row = [](const char *name, const Bytes &profile, P problem, std::uint32_t count = 256) {
            QTest::newRow(name) << profile << count << int(problem);
        };
        auto vcgt = [](std::uint16_t channels, std::uint16_t f, std::uint16_t size) {
            return icctest::buildProfile({tag("vcgt", icctest::vcgtTable(channels, f, size, Values(3u * f, 0x1234)))});
        };
        const Bytes good = icctest::buildProfile({tag("vcgt", table256())});
        row("count 0", good, P::BadRequest, 0);
        row("count 257", good, P::BadRequest, 257);
        row("empty", Bytes{}, P::NotAProfile);
        // The tag count occupies bytes 128 to 131, so 130 bytes contain only half of it.
        row("ends before the tag count", Bytes(130, 0), P::NotAProfile);
        row("tag count 0", icctest::buildProfile({tag("vcgt", table256())}, 0), P::NoTags);
        Bytes cutTable = icctest::buildProfile({tag("desc", filler()), tag("vcgt", table256())});
        // Keeps the first entry whole and 6 of the 12 bytes of the second. The reason must be the
        // cut table and not a missing gamma tag, as the rest of the table is unknown.
        cutTable.resize(132 + 12 + 6);
        row("ends inside the tag table", cutTable, P::TagTableCutShort);
        row("no gamma tag", icctest::buildProfile({tag("desc", filler()), tag("cprt", filler())}), P::NoGammaTag);
        // Index kMaxTagEntries is the first entry that is not looked at. The reason differs from
        // the row above because more entries were claimed than were examined.
        row("gamma tag only past the cap", hugeCountWithVcgtAt(kMaxTagEntries), P::NoGammaTagInCap);
        for (const char *sig : {"vcgt", "mLUT"}) {
            Tag beyond = tag(sig, std::strcmp(sig, "vcgt") == 0 ? table256() : mlutDistinct());
            beyond.offsetField = 100000;
            QTest::addRow("%s data past the end", sig) << icctest::buildProfile({beyond}) << 256u
                                                       << int(P::TableOutsideSource);
        }
        const Bytes table16 = table256();
        row("ends inside vcgt entries", cutInsideTag(tag("vcgt", table16), table16.size() - 1), P::TableCutShort);
        row("ends inside the vcgt header", cutInsideTag(tag("vcgt", table16), 10), P::TableCutShort);
        // The data starts inside the source and ends there after 2 bytes, so the reason is a cut
        // table, unlike the rows above whose offset lies wholly outside.
        row("ends inside the vcgt signature", cutInsideTag(tag("vcgt", table16), 2), P::TableCutShort);
        const Bytes formula = identityFormula();
        row("ends inside a vcgt formula", cutInsideTag(tag("vcgt", formula), formula.size() - 1), P::TableCutShort);
        const Bytes m = mlutDistinct();
        row("ends inside mLUT data", cutInsideTag(tag("mLUT", m), m.size() - 1), P::TableCutShort);
        Bytes curv = table256();
        std::copy_n("curv", 4, curv.begin());
        row("vcgt entry holding other data", icctest::buildProfile({tag("vcgt", curv)}), P::NotVcgtData);
        Bytes gammaType2 = identityFormula();
        gammaType2[11] = 2;
        row("gamma type 2", icctest::buildProfile({tag("vcgt", gammaType2)}), P::UnknownVcgtType);
        row("one channel", vcgt(1, 256, 2), P::NotThreeChannels);
        row("entry size 3", vcgt(3, 256, 3), P::UnsupportedEntrySize);
        row("entry size 0", vcgt(3, 256, 0), P::UnsupportedEntrySize);
        row("one entry for 256", vcgt(3, 1, 2), P::TooFewEntries);
        const std::uint32_t one = 65536;
        row("formula gamma above 5", icctest::buildProfile({tag("vcgt", icctest::vcgtFormula(
                                         {5 * one + 1, 0, one, one, 0, one, one, 0, one}))}),
            P::FormulaOutOfRange);
        row("formula minimum of 1", icctest::buildProfile({tag("vcgt", icctest::vcgtFormula(
                                        {one, 0, one, one, one, one, one, 0, one}))}),
            P::FormulaOutOfRange);
    }

    void problems()
    {
        QFETCH(Bytes, profile);
        QFETCH(std::uint32_t, count);
        QFETCH(int, problem);
        const std::string path = dir_.filePath(QStringLiteral("why%1.icc").arg(++fileCounter_)).toStdString();
        icctest::writeFile(path, profile);
        GammaTableProblem fromMemory{}, fromFile{};
        // Calls the reader directly and not through LOAD, because loadBoth does not ask for the
        // reason.
        const Outcome o = runLoad(count, [&](auto *r, auto *g, auto *b) {
            return loadProfileGammaTable(profile.data(), profile.size(), r, g, b, count, &fromMemory);
        });
        QCOMPARE(o.result, 0);
        checkUntouched(o, 0);
        const Outcome f = runLoad(count, [&](auto *r, auto *g, auto *b) {
            return loadProfileGammaTable(path.c_str(), r, g, b, count, &fromFile);
        });
        QCOMPARE(f.result, 0);
        checkUntouched(f, 0);
        QCOMPARE(int(fromMemory), problem);
        QCOMPARE(int(fromFile), problem);
    }

    // A file that cannot be opened, or no name at all: -1 with its own reason.
    // A good profile leaves `why` alone.
    void problemsOutsideTheBytes()
    {
        auto load = [](const char *path, GammaTableProblem &why) {
            return runLoad(256, [&](auto *r, auto *g, auto *b) { return loadProfileGammaTable(path, r, g, b, 256, &why); });
        };
        GammaTableProblem why{};
        // `load` runs to its end before the comparison on the next line, so `why` already holds
        // the reason from this call.
        QCOMPARE(load(nullptr, why).result, -1);
        QCOMPARE(why, GammaTableProblem::NoPath);
        const std::string missing = dir_.filePath(QStringLiteral("missing.icc")).toStdString();
        QCOMPARE(load(missing.c_str(), why).result, -1);
        QCOMPARE(why, GammaTableProblem::FileUnreadable);
        // The previous call left FileUnreadable behind. Another value is put in so that the next
        // check cannot pass on the old one.
        why = GammaTableProblem::NoPath;
        QCOMPARE(load(dir_.path().toStdString().c_str(), why).result, -1);
        QCOMPARE(why, GammaTableProblem::FileUnreadable);

        const std::string good = dir_.filePath(QStringLiteral("good.icc")).toStdString();
        icctest::writeFile(good, icctest::buildProfile({tag("vcgt", table256())}));
        // Any reason would do that a good profile cannot produce; it must still be there after the
        // successful load.
        why = GammaTableProblem::TooFewEntries;
        QCOMPARE(load(good.c_str(), why).result, 1);
        QCOMPARE(why, GammaTableProblem::TooFewEntries);
    }

    // Every problem has words of its own, so no two reasons read alike
    // (the enumeration runs from BadRequest to FormulaOutOfRange).
    void problemWords()
    {
        QSet<QString> seen;
        // Relies on the enumerators having consecutive values. One added after FormulaOutOfRange
        // is not covered until the upper bound here moves along.
        for (int p = int(GammaTableProblem::BadRequest); p <= int(GammaTableProblem::FormulaOutOfRange); ++p) {
            const QString words = QString::fromUtf8(describe(GammaTableProblem(p)));
            QVERIFY2(!words.isEmpty() && !seen.contains(words), qPrintable(words));
            seen.insert(words);
        }
        // The number in the text must follow the constant, so changing the cap without changing
        // the words fails here.
        QCOMPARE(QString::fromUtf8(describe(GammaTableProblem::NoGammaTagInCap)),
                 QStringLiteral("no vcgt or mLUT tag in the first %1 entries").arg(kMaxTagEntries));
    }

    // Only the first kMaxTagEntries entries are looked at, whatever the
    // count field claims (up to 2^32 - 1).
    void tagTableCap_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");
        // Indices count from 0, so kMaxTagEntries - 1 is the last entry examined and
        // kMaxTagEntries the first one ignored.
        QTest::newRow("vcgt in the last entry looked at") << int(kMaxTagEntries) - 1 << 1;
        QTest::newRow("vcgt in the first entry past the cap") << int(kMaxTagEntries) << 0;
        QTest::newRow("vcgt far past the cap") << 100000 << 0;
    }

    void tagTableCap()
    {
        QFETCH(int, index);
        QFETCH(int, expected);
        LOAD(hugeCountWithVcgtAt(std::size_t(index)), 256, o);
        QCOMPARE(o.result, expected);
        if (expected == 1)
            COMPARE_CURVE(head(o.red, 256), toCurve(kRed), "red");
    }

    // The file that froze the window: a sparse file as long as 2^32 - 1 tag
    // entries, all zero but one vcgt entry far past the cap. Walking the
    // whole count reads some 50 GB of zeros.
    void sparseHugeTagTable()
    {
        const std::filesystem::path file =
            QFile::encodeName(dir_.filePath(QStringLiteral("sparse.icc"))).toStdString();
        icctest::writeFile(file.string(), hugeCountWithVcgtAt(100000));
        // Computed in the wide type, as 12 * (2^32 - 1) does not fit in 32 bits. The result is
        // 51539607672 bytes.
        const std::uintmax_t claimed = 132 + 12 * std::uintmax_t(0xFFFFFFFFu);
        // truncate lengthens the file with a hole that reads as zeros and, where sparse files are
        // supported, takes up no disk space. A file system that refuses the length causes a skip,
        // since that says nothing about the reader.
        if (::truncate(file.c_str(), static_cast<off_t>(claimed)) != 0)
            QSKIP("this file system cannot hold a sparse file of 50 GB");
        const Outcome o = runLoad(256, [&](auto *r, auto *g, auto *b) {
            // Passes a std::filesystem::path, where loadBoth passes a C string, so the result
            // holds for this form of the call.
            return loadProfileGammaTable(file, r, g, b, 256);
        });
        QCOMPARE(o.result, 0);
        checkUntouched(o, 0);
    }

    // A device or a named pipe is no profile: -1 at once, never opened for
    // reading (/dev/urandom used to be read for seconds and give a table of
    // random bytes; a pipe waits for a writer). The guard turns a hang into
    // a failure.
    void notRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("/dev/zero") << "/dev/zero";
        QTest::newRow("/dev/urandom") << "/dev/urandom";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("folder") << "folder";
    }

    void notRegularFiles()
    {
        QFETCH(QString, kind);
        std::filesystem::path file = kind.toStdString();
        if (kind == "fifo") {
            file = QFile::encodeName(dir_.filePath(QStringLiteral("pipe.icc"))).toStdString();
            // No process ever opens this pipe for writing, so a plain blocking open for reading
            // would wait for ever.
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
        } else if (kind == "folder") {
            file = QFile::encodeName(dir_.path()).toStdString();
        }
        // Set up before the first load and alive until the end of the function, so it watches both
        // forms of the call. A blocked read never returns to the checks below, so they could not
        // report it.
        HangGuard guard(10, "the profile reader blocked on a file that is not regular");
        const Outcome byName = runLoad(256, [&](auto *r, auto *g, auto *b) {
            return loadProfileGammaTable(file.c_str(), r, g, b, 256);
        });
        QCOMPARE(byName.result, -1);
        checkUntouched(byName, 0);
        const Outcome byPath = runLoad(256, [&](auto *r, auto *g, auto *b) {
            return loadProfileGammaTable(file, r, g, b, 256);
        });
        QCOMPARE(byPath.result, -1);
        checkUntouched(byPath, 0);
    }

    // The tag-table question alone (is there an 'MHC2' entry?), asked of
    // memory and of the same bytes on disk.
    void tagPresence_data()
    {
        QTest::addColumn<Bytes>("profile");
        QTest::addColumn<int>("expected");

        const Bytes withMhc2 = icctest::buildProfile({tag("desc", filler()), tag("MHC2", filler()), tag("vcgt", table256())});
        QTest::newRow("MHC2 among other tags") << withMhc2 << 1;
        QTest::newRow("no MHC2") << icctest::buildProfile({tag("desc", filler()), tag("vcgt", table256())}) << 0;
        QTest::newRow("MHC2 after the counted entries")
            << icctest::buildProfile({tag("desc", filler()), tag("MHC2", filler())}, 1) << 0;
        QTest::newRow("signature compared byte for byte")
            << icctest::buildProfile({tag("mhc2", filler()), tag("MHC ", filler())}) << 0;
        Tag farAway = tag("MHC2", filler());
        farAway.offsetField = 1u << 30;  // its data is never looked at
        QTest::newRow("MHC2 whose data lies past the end") << icctest::buildProfile({farAway}) << 1;
        // The first entry is whole, and of the MHC2 entry 6 bytes remain. Its four signature bytes
        // are there, yet a partial entry does not count as present.
        QTest::newRow("table cut short before MHC2")
            << Bytes(withMhc2.begin(), withMhc2.begin() + 132 + 12 + 6) << 0;
        QTest::newRow("too short for a tag table") << Bytes(withMhc2.begin(), withMhc2.begin() + 130) << 0;
        // Fills the cap exactly with entries of another kind, so the MHC2 entry added next is the
        // first one past it.
        std::vector<Tag> beyondCap(kMaxTagEntries, tag("desc", Bytes{}));
        beyondCap.push_back(tag("MHC2", filler()));
        QTest::newRow("MHC2 past the first 1024 entries") << icctest::buildProfile(beyondCap) << 0;
        // Removing one entry from the front moves MHC2 into the last place that is examined;
        // nothing else about the profile's make-up matters to the answer.
        beyondCap.erase(beyondCap.begin());
        QTest::newRow("MHC2 as the 1024th entry") << icctest::buildProfile(beyondCap) << 1;
    }

    void tagPresence()
    {
        QFETCH(Bytes, profile);
        QFETCH(int, expected);
        MemoryByteSource memory(profile.data(), profile.size());
        QCOMPARE(profileHasTag(memory, "MHC2"), expected);
        // The name is the same for each row, so writeFile has to replace the content left by the
        // row before.
        const std::string path = dir_.filePath(QStringLiteral("tags.icc")).toStdString();
        icctest::writeFile(path, profile);
        QCOMPARE(profileHasTag(std::filesystem::path(path), "MHC2"), expected);
        // A file that cannot be opened gives -1 and not 0, so a caller can tell "no such tag" from
        // "could not look".
        QCOMPARE(profileHasTag(std::filesystem::path(path + ".missing"), "MHC2"), -1);
    }

    void openFailures()
    {
        auto load = [](const char *path) {
            return runLoad(256, [&](auto *r, auto *g, auto *b) { return loadProfileGammaTable(path, r, g, b, 256); });
        };
        const Outcome nullPath = load(nullptr);
        QCOMPARE(nullPath.result, -1);
        checkUntouched(nullPath, 0);
        // The temporary byte array lives until the end of the full statement, so the pointer stays
        // valid during the call.
        const Outcome missing = load(dir_.filePath(QStringLiteral("missing.icc")).toLocal8Bit().constData());
        QCOMPARE(missing.result, -1);
        checkUntouched(missing, 0);
        // The cast selects the memory form, since a bare nullptr could also mean a path. A null
        // pointer with a non-zero size must give 0 and not -1: the latter is for files that cannot
        // be opened.
        const Outcome noData = runLoad(256, [](auto *r, auto *g, auto *b) {
            return loadProfileGammaTable(static_cast<const void *>(nullptr), 4096, r, g, b, 256);
        });
        QCOMPARE(noData.result, 0);
        checkUntouched(noData, 0);
    }
};

QTEST_GUILESS_MAIN(ProfileGammaTest)
#include "tst_profilegamma.moc"
