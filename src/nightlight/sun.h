#pragma once

#include <ctime>

// A calendar date (month 1-12, day 1-31), proleptic Gregorian.
struct CivilDate {
    int year = 1970;
    int month = 1;
    int day = 1;
};

// When the sun rises and sets on one day at one place, in UTC. Where it
// stays above or below the horizon all day, there are no such times, only
// which of the two, and the noon.
struct SunTimes {
    enum class Kind { RisesAndSets, PolarDay, PolarNight };
    Kind kind = Kind::RisesAndSets;
    std::time_t solarNoon = 0;
    std::time_t sunrise = 0;
    std::time_t sunset = 0;
};

// Sunrise and sunset by NOAA's solar position formulas: the moments the
// sun's centre is 0.833° below the horizon (its radius and the usual
// refraction), computed locally. Latitude in degrees north, longitude in
// degrees east. The day is the one whose solar noon at `longitude` falls on
// `date` in UTC (for any longitude that noon lies within the UTC date, so
// far east the sunrise lies on the UTC day before, far west the sunset on
// the UTC day after).
SunTimes sunTimes(CivilDate date, double latitude, double longitude);

// The same for the day `daysSince1970` days after 1970-01-01.
SunTimes sunTimesOnDay(long long daysSince1970, double latitude, double longitude);

// The sun's geometric elevation above the horizon at `moment`, in degrees
// (no refraction: at the sunrise above it reads -0.833).
double solarElevation(std::time_t moment, double latitude, double longitude);
