#include "nightlight/sun.h"

#include <cmath>

#ifndef _WIN32
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace {

// The maths library's functions the formulas below use. On POSIX they are
// looked up the first time the sun is asked about instead of being linked:
// linked, the library would be loaded by every gamvexctl run, which costs a
// short command more than reading a profile, while only a keeper that
// follows the sun ever needs it. Windows has them in its C runtime.
struct MathsLibrary {
    double (*sin)(double);
    double (*cos)(double);
    double (*tan)(double);
    double (*asin)(double);
    double (*acos)(double);
    double (*fmod)(double, double);
    long long (*llround)(double);
};

#ifdef _WIN32
const MathsLibrary &maths()
{
    static const MathsLibrary library{
        [](double x) { return std::sin(x); },  [](double x) { return std::cos(x); },
        [](double x) { return std::tan(x); },  [](double x) { return std::asin(x); },
        [](double x) { return std::acos(x); }, [](double x, double y) { return std::fmod(x, y); },
        [](double x) { return std::llround(x); }};
    return library;
}
#else
template <typename Function>
void lookUp(void *library, const char *name, Function &function)
{
    // Where the C library holds the maths itself, there is no library to open.
    void *symbol = library ? dlsym(library, name) : nullptr;
    if (!symbol)
        symbol = dlsym(RTLD_DEFAULT, name);
    if (!symbol) {
        std::fprintf(stderr, "the maths library's %s cannot be found: %s\n", name, dlerror());
        std::abort();
    }
    function = reinterpret_cast<Function>(symbol);
}

const MathsLibrary &maths()
{
    static const MathsLibrary library = [] {
        // Kept open for the program's life: the table points into it.
        void *opened = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
        MathsLibrary found{};
        lookUp(opened, "sin", found.sin);
        lookUp(opened, "cos", found.cos);
        lookUp(opened, "tan", found.tan);
        lookUp(opened, "asin", found.asin);
        lookUp(opened, "acos", found.acos);
        lookUp(opened, "fmod", found.fmod);
        lookUp(opened, "llround", found.llround);
        return found;
    }();
    return library;
}
#endif

double sineOf(double x) { return maths().sin(x); }
double cosineOf(double x) { return maths().cos(x); }
double tangentOf(double x) { return maths().tan(x); }
double arcSineOf(double x) { return maths().asin(x); }
double arcCosineOf(double x) { return maths().acos(x); }
double remainderOf(double x, double y) { return maths().fmod(x, y); }
long long nearestIntegerOf(double x) { return maths().llround(x); }

constexpr double kPi = 3.14159265358979323846;
constexpr double kJulianDayAt1970 = 2440587.5;
constexpr double kJulianDayAt2000 = 2451545.0;
constexpr long long kSecondsPerDay = 86400;
// The sun's centre at sunrise and sunset, from the zenith: 90° plus its
// apparent radius and the refraction at the horizon.
constexpr double kSunriseZenith = 90.833;

double radians(double degrees) { return degrees * kPi / 180.0; }
double degrees(double radians) { return radians * 180.0 / kPi; }

// What the day's times need of the sun's place: its declination (degrees)
// and the equation of time (minutes by which the sun runs ahead of a clock
// on mean solar time).
struct SunPosition {
    double declination;
    double equationOfTime;
};

SunPosition sunPositionAt(double julianDay)
{
    const double t = (julianDay - kJulianDayAt2000) / 36525.0;  // Julian centuries
    double meanLongitude = remainderOf(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    if (meanLongitude < 0.0)
        meanLongitude += 360.0;
    const double meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double m = radians(meanAnomaly);
    const double centre = sineOf(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                          sineOf(2.0 * m) * (0.019993 - 0.000101 * t) + sineOf(3.0 * m) * 0.000289;
    const double omega = radians(125.04 - 1934.136 * t);
    const double apparentLongitude = meanLongitude + centre - 0.00569 - 0.00478 * sineOf(omega);
    const double meanObliquity = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double obliquity = radians(meanObliquity + 0.00256 * cosineOf(omega));
    const double declination = arcSineOf(sineOf(obliquity) * sineOf(radians(apparentLongitude)));

    const double y = tangentOf(obliquity / 2.0) * tangentOf(obliquity / 2.0);
    const double l = radians(meanLongitude);
    const double equation = y * sineOf(2.0 * l) - 2.0 * eccentricity * sineOf(m) +
                            4.0 * eccentricity * y * sineOf(m) * cosineOf(2.0 * l) - 0.5 * y * y * sineOf(4.0 * l) -
                            1.25 * eccentricity * eccentricity * sineOf(2.0 * m);
    return {degrees(declination), 4.0 * degrees(equation)};
}

// The cosine of the hour angle at which the sun's centre stands at the
// sunrise zenith: above 1 it never comes up, below -1 it never goes down.
// Written over the product of the cosines so that a pole (cos 90° is a hair
// above 0 in doubles) still gives a huge value of the right sign.
double sunriseHourAngleCosine(double latitude, double declination)
{
    const double lat = radians(latitude), dec = radians(declination);
    return (cosineOf(radians(kSunriseZenith)) - sineOf(lat) * sineOf(dec)) / (cosineOf(lat) * cosineOf(dec));
}

// Days since 1970-01-01 of a proleptic Gregorian date (the usual era
// arithmetic; valid far beyond any time_t).
long long daysFromCivil(CivilDate date)
{
    const long long y = static_cast<long long>(date.year) - (date.month <= 2 ? 1 : 0);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yearOfEra = y - era * 400;
    const long long monthFromMarch = date.month > 2 ? date.month - 3 : date.month + 9;
    const long long dayOfYear = (153 * monthFromMarch + 2) / 5 + date.day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// An event `minutes` after the day's UTC midnight (negative or past 1440
// for the days beside it), to the nearest second.
std::time_t momentOf(long long day, double minutes)
{
    return static_cast<std::time_t>(day * kSecondsPerDay + nearestIntegerOf(minutes * 60.0));
}

}  // namespace

SunTimes sunTimes(CivilDate date, double latitude, double longitude)
{
    return sunTimesOnDay(daysFromCivil(date), latitude, longitude);
}

SunTimes sunTimesOnDay(long long daysSince1970, double latitude, double longitude)
{
    const double midnight = kJulianDayAt1970 + static_cast<double>(daysSince1970);
    const auto minutesOfDay = [&](double minutes) { return midnight + minutes / 1440.0; };

    // Solar noon, the sun's place taken there: first near the local mean
    // noon, once more at the noon that gives.
    double noon = 720.0 - 4.0 * longitude;
    for (int pass = 0; pass < 2; ++pass)
        noon = 720.0 - 4.0 * longitude - sunPositionAt(minutesOfDay(noon)).equationOfTime;

    const double cosine = sunriseHourAngleCosine(latitude, sunPositionAt(minutesOfDay(noon)).declination);
    SunTimes times;
    times.solarNoon = momentOf(daysSince1970, noon);
    if (cosine > 1.0) {
        times.kind = SunTimes::Kind::PolarNight;
        return times;
    }
    if (cosine < -1.0) {
        times.kind = SunTimes::Kind::PolarDay;
        return times;
    }
    // Each event again with the sun's place at that event (the declination
    // moves up to 0.4° a day, several minutes of sunrise at high latitudes).
    // Where that place says the sun would not reach the horizon (a day at
    // the edge of the polar season), the noon's estimate stands.
    const double halfDay = 4.0 * degrees(arcCosineOf(cosine));
    const auto refine = [&](double estimate, double sign) {
        for (int pass = 0; pass < 2; ++pass) {
            const SunPosition at = sunPositionAt(minutesOfDay(estimate));
            const double c = sunriseHourAngleCosine(latitude, at.declination);
            if (c > 1.0 || c < -1.0)
                break;
            estimate = 720.0 - 4.0 * longitude - at.equationOfTime + sign * 4.0 * degrees(arcCosineOf(c));
        }
        return estimate;
    };
    times.sunrise = momentOf(daysSince1970, refine(noon - halfDay, -1.0));
    times.sunset = momentOf(daysSince1970, refine(noon + halfDay, +1.0));
    return times;
}

double solarElevation(std::time_t moment, double latitude, double longitude)
{
    const long long seconds = static_cast<long long>(moment);
    long long day = seconds / kSecondsPerDay;
    if (seconds % kSecondsPerDay < 0)
        --day;
    const double minutes = static_cast<double>(seconds - day * kSecondsPerDay) / 60.0;
    const SunPosition at = sunPositionAt(kJulianDayAt1970 + static_cast<double>(day) + minutes / 1440.0);
    const double trueSolarMinutes = minutes + at.equationOfTime + 4.0 * longitude;
    const double hourAngle = radians(trueSolarMinutes / 4.0 - 180.0);
    const double lat = radians(latitude), dec = radians(at.declination);
    double sine = sineOf(lat) * sineOf(dec) + cosineOf(lat) * cosineOf(dec) * cosineOf(hourAngle);
    sine = sine > 1.0 ? 1.0 : (sine < -1.0 ? -1.0 : sine);
    return degrees(arcSineOf(sine));
}
