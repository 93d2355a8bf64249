// What the night light costs the lock: one ramp composed with a colour
// temperature (256 entries, and resampled to a 4096-entry CRTC as a large
// gamma size asks), the schedule asked for the temperature (what every lock
// tick does), the next change, and a transition tick as the lock will run
// it on one monitor (temperature, white point, composed ramp at 4096).
// Figures only; scripts/bench.sh prints them in its table.
//
//   gamvex_nightbench [Google Benchmark's flags]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <cstdlib>

#include "nightlight/compose.h"
#include "nightlight/schedule.h"
#include "ramp/resample.h"

namespace {

// A calibration with the curves a profile holds (raised black, a gamma per
// channel), so the interpolation meets no identity shortcut.
GammaRamp calibration()
{
    GammaRamp ramp;
    for (std::size_t i = 0; i < 256; ++i) {
        const double x = static_cast<double>(i) / 255.0;
        ramp.red[i] = static_cast<std::uint16_t>(std::lround(65535.0 * (0.02 + 0.97 * std::pow(x, 1.08))));
        ramp.green[i] = static_cast<std::uint16_t>(std::lround(65535.0 * (0.01 + 0.98 * std::pow(x, 1.02))));
        ramp.blue[i] = static_cast<std::uint16_t>(std::lround(65535.0 * (0.03 + 0.94 * std::pow(x, 0.95))));
    }
    return ramp;
}

// 2024-06-21 in UTC: 12:00 (steady day), and 21:15 (a quarter hour into
// the fixed evening transition, 20:36 into London's).
constexpr std::time_t kMidday = 1718971200;
constexpr std::time_t kEvening = 1719004500;
constexpr std::time_t kLondonDusk = 1719002160;

NightSchedule fixedTimes()
{
    NightSchedule schedule;
    schedule.mode = NightMode::FixedTimes;
    schedule.nightStartMinute = 21 * 60;
    schedule.nightEndMinute = 7 * 60;
    return schedule;
}

NightSchedule london()
{
    NightSchedule schedule;
    schedule.mode = NightMode::SunsetToSunrise;
    schedule.latitude = 51.5074;
    schedule.longitude = -0.1278;
    return schedule;
}

void composed256(benchmark::State &state)
{
    const GammaRamp profile = calibration();
    const WhitePoint w = *whitePointAt(3400);
    for (auto _ : state) {
        GammaRamp ramp = composeWithTemperature(profile, w);
        benchmark::DoNotOptimize(ramp);
    }
}
BENCHMARK(composed256)->Name("night/compose/256");

void composed4096(benchmark::State &state)
{
    const GammaRamp profile = calibration();
    const WhitePoint w = *whitePointAt(3400);
    for (auto _ : state) {
        DeviceRamp ramp = resampleToDevice(composeWithTemperature(profile, w), 4096);
        benchmark::DoNotOptimize(ramp);
    }
}
BENCHMARK(composed4096)->Name("night/compose/4096");

void temperature(benchmark::State &state, NightSchedule schedule, std::time_t now)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (auto _ : state)
        benchmark::DoNotOptimize(temperatureAt(schedule, now));
}
BENCHMARK_CAPTURE(temperature, fixed_day, fixedTimes(), kMidday)->Name("night/temperatureAt/fixed/day");
BENCHMARK_CAPTURE(temperature, fixed_transition, fixedTimes(), kEvening)->Name("night/temperatureAt/fixed/transition");
BENCHMARK_CAPTURE(temperature, sun_day, london(), kMidday)->Name("night/temperatureAt/sun/day");
BENCHMARK_CAPTURE(temperature, sun_transition, london(), kLondonDusk)->Name("night/temperatureAt/sun/transition");

void nextChangeAt(benchmark::State &state, NightSchedule schedule, std::time_t now)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (auto _ : state)
        benchmark::DoNotOptimize(nextChange(schedule, now));
}
BENCHMARK_CAPTURE(nextChangeAt, fixed, fixedTimes(), kMidday)->Name("night/nextChange/fixed");
BENCHMARK_CAPTURE(nextChangeAt, sun, london(), kMidday)->Name("night/nextChange/sun");

// One monitor's work in a tick that meets a new step: the temperature, its
// white point and the composed ramp at the CRTC's size.
void transitionTick(benchmark::State &state)
{
    const GammaRamp profile = calibration();
    const NightSchedule schedule = london();
    std::time_t now = kLondonDusk;
    for (auto _ : state) {
        const int kelvin = temperatureAt(schedule, now);
        DeviceRamp ramp = resampleToDevice(composeWithTemperature(profile, *whitePointAt(kelvin)), 4096);
        benchmark::DoNotOptimize(ramp);
        now += 3;
    }
}
BENCHMARK(transitionTick)->Name("night/transition_tick/4096");

}  // namespace

BENCHMARK_MAIN();
