#include "ramp/power.h"

#include <array>
#include <bit>
#include <cstdint>

// Built with floating-point contraction off (CMakeLists.txt): a fused
// multiply-add would undo the error-free sums and products below.

namespace {

// A value as the unevaluated sum hi + lo, |lo| at most half an ulp of hi.
struct Double2 {
    double hi = 0.0, lo = 0.0;
};

constexpr Double2 twoSum(double a, double b)
{
    const double sum = a + b;
    const double bPart = sum - a;
    return {sum, (a - (sum - bPart)) + (b - bPart)};
}
constexpr Double2 quickTwoSum(double a, double b)  // |a| >= |b|
{
    const double sum = a + b;
    return {sum, b - (sum - a)};
}
// Dekker's split and product: exact without a fused multiply-add.
constexpr Double2 split(double a)
{
    const double scaled = 134217729.0 * a;  // 2^27 + 1
    const double hi = scaled - (scaled - a);
    return {hi, a - hi};
}
constexpr Double2 twoProduct(double a, double b)
{
    const double product = a * b;
    const Double2 as = split(a), bs = split(b);
    return {product, ((as.hi * bs.hi - product) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}
constexpr Double2 operator+(Double2 a, Double2 b)
{
    Double2 s = twoSum(a.hi, b.hi);
    const Double2 t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}
constexpr Double2 operator-(Double2 a) { return {-a.hi, -a.lo}; }
constexpr Double2 operator-(Double2 a, Double2 b) { return a + -b; }
constexpr Double2 operator*(Double2 a, Double2 b)
{
    const Double2 p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}
constexpr Double2 operator*(Double2 a, double b) { return a * Double2{b, 0.0}; }
constexpr Double2 operator/(Double2 a, Double2 b)
{
    const double q1 = a.hi / b.hi;
    Double2 rest = a - b * q1;
    const double q2 = rest.hi / b.hi;
    rest = rest - b * q2;
    const double q3 = rest.hi / b.hi;
    return quickTwoSum(q1, q2) + Double2{q3, 0.0};
}

// ln 2 to about 107 bits.
constexpr Double2 kLn2{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// 1/(2k+1): ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), |s| <= 0.172.
constexpr int kLogTerms = 24;
constexpr std::array<Double2, kLogTerms> kOddReciprocals = [] {
    std::array<Double2, kLogTerms> table{};
    for (int k = 0; k < kLogTerms; ++k)
        table[static_cast<std::size_t>(k)] = Double2{1.0, 0.0} / Double2{2.0 * k + 1.0, 0.0};
    return table;
}();

// 1/n!: e^r - 1 = r + r^2/2! + ..., |r| <= 2^-11.
constexpr int kExpTerms = 12;
constexpr std::array<Double2, kExpTerms + 1> kFactorialReciprocals = [] {
    std::array<Double2, kExpTerms + 1> table{};
    table[0] = Double2{1.0, 0.0};
    for (int n = 1; n <= kExpTerms; ++n)
        table[static_cast<std::size_t>(n)] = table[static_cast<std::size_t>(n - 1)] / Double2{double(n), 0.0};
    return table;
}();
constexpr int kHalvings = 10;

// 2^e for the exponents met here (normal doubles).
double twoTo(int e)
{
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// ln x for a positive normal x.
Double2 logarithm(double x)
{
    const auto bits = std::bit_cast<std::uint64_t>(x);
    int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)).
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
    // m - 1 is exact here; m + 1 is held exactly as two doubles.
    const Double2 s = Double2{m - 1.0, 0.0} / twoSum(m, 1.0);
    const Double2 s2 = s * s;
    Double2 series = kOddReciprocals[kLogTerms - 1];
    for (int k = kLogTerms - 2; k >= 0; --k)
        series = series * s2 + kOddReciprocals[static_cast<std::size_t>(k)];
    return kLn2 * double(e) + s * series * 2.0;
}

// e^y for -700 < y <= 0, rounded to the nearest double.
double exponential(Double2 y)
{
    // y = k ln 2 + r, |r| <= ln2 / 2; then e^r = (e^(r / 2^10))^(2^10).
    const double estimate = y.hi / kLn2.hi;
    const int k = static_cast<int>(estimate < 0 ? estimate - 0.5 : estimate + 0.5);
    const Double2 r = (y - kLn2 * double(k)) * twoTo(-kHalvings);
    Double2 series = kFactorialReciprocals[kExpTerms];
    for (int n = kExpTerms - 1; n >= 1; --n)
        series = series * r + kFactorialReciprocals[static_cast<std::size_t>(n)];
    // t = e^r' - 1, kept apart from the 1 while squaring: (1 + t)^2 = 1 + (2t + t^2).
    Double2 t = series * r;
    for (int i = 0; i < kHalvings; ++i)
        t = t * 2.0 + t * t;
    const Double2 result = Double2{1.0, 0.0} + t;
    return (result.hi + result.lo) * twoTo(k);
}

}  // namespace

double power(double x, double exponent)
{
    if (exponent == 0.0 || x == 1.0)
        return 1.0;
    if (x <= 0.0)
        return 0.0;
    return exponential(logarithm(x) * exponent);
}
