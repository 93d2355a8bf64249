#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>

// For end-to-end tests only (built with GAMVEX_TEST_HOOKS): the night light's
// clock from GAMVEX_TEST_CLOCK="START RATE", a moment in seconds since 1970
// (UTC) at which the clock starts when the program does, and how many seconds
// pass per real second, so that a transition of half an hour takes seconds.
// Nothing (the system clock) without the variable.
inline std::function<std::time_t()> testClockFromEnvironment()
{
    const char *text = std::getenv("GAMVEX_TEST_CLOCK");
    if (!text || !*text)
        return {};
    char *end = nullptr;
    const long long start = std::strtoll(text, &end, 10);
    const double rate = *end ? std::strtod(end, nullptr) : 1.0;
    const auto begun = std::chrono::steady_clock::now();
    return [start, rate, begun] {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begun;
        return static_cast<std::time_t>(start + static_cast<long long>(elapsed.count() * rate));
    };
}
