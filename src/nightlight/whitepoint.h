#pragma once

#include <optional>
#include <string>

// How far each channel of a ramp reaches at a colour temperature, as factors
// of full scale (1 is untouched). The values are gamma-encoded: they scale
// a ramp's input directly, with no transfer function in between.
struct WhitePoint {
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;

    friend bool operator==(const WhitePoint &, const WhitePoint &) = default;
};

// The range the white-point table covers, and the temperature at which a
// ramp is left as it is (the table's 6500 K is exactly 1, 1, 1).
inline constexpr int kLowestTemperature = 1000;
inline constexpr int kHighestTemperature = 25000;
inline constexpr int kNeutralTemperature = 6500;

// The white point at `kelvin`, interpolated linearly between the table's
// 100 K entries; nothing for a temperature outside 1000-25000 K or one that
// is not a number (temperatureProblem says why).
std::optional<WhitePoint> whitePointAt(double kelvin);

// Empty when whitePointAt takes `kelvin`; otherwise why not, in words for
// the user ("... must lie between 1000 K and 25000 K ...").
std::string temperatureProblem(double kelvin);
