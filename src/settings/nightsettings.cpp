/*
 * Turns the night light's stored texts into a checked schedule with an optional manual switch, and
 * back. Reading parses the texts one by one into a default schedule, keeps the first problem met,
 * then lets the schedule check itself; a problem at either stage turns the schedule off. Writing
 * formats the fields in the forms the parsers here take. Both directions share an array indexed by
 * NightKey, and numbers are read and written without the process's locale.
 */
#include "settings/nightsettings.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace {

// The enumerator serves directly as the index; this holds because settingskeys.h asserts that
// kNightKeys has its rows in the enum's order.
const std::string &textOf(const NightTexts &texts, NightKey which)
{
    return texts[static_cast<std::size_t>(which)];
}

// Returns a view into the caller's characters, so the text behind it must outlive the result.
std::string_view trimmedText(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The whole text as a number, in the C locale's form (a point, never a
// comma), whatever the process's locale.
template <typename Number>
std::optional<Number> numberIn(std::string_view text)
{
    text = trimmedText(text);
    // std::from_chars takes a leading minus but no plus, so "+12.5" needs its sign removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading must reach the end of the text: "30min" stops at the "m" and gives nothing, as does
    // a number too large for the type.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string numberText(double value)
{
    char buffer[64];
    // Without a format or precision, std::to_chars gives the shortest text that reads back as the
    // same double, so saving and loading again does not shift a coordinate.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// These words must stay the ones nightSettingsFromTexts compares with, or a saved mode would come
// back as a problem.
const char *modeText(NightMode mode)
{
    switch (mode) {
    case NightMode::FixedTimes:
        return "fixed";
    case NightMode::SunsetToSunrise:
        return "sun";
    case NightMode::Off:
        break;
    }
    return "off";
}

}  // namespace

NightTexts defaultNightTexts()
{
    NightTexts texts;
    for (const NightKeyEntry &entry : kNightKeys)
        texts[static_cast<std::size_t>(entry.which)] = entry.key.defaultText;
    return texts;
}

std::optional<int> minuteOfDay(const std::string &text)
{
    const std::string_view clock = trimmedText(text);
    const std::size_t colon = clock.find(':');
    // One or two characters before the colon and two after it: "7:05" has its colon at 1 and a
    // size of 4, while "7:5" has a size of 3 and is refused.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || clock.size() != colon + 3)
        return std::nullopt;
    const std::optional<int> hours = numberIn<int>(clock.substr(0, colon));
    const std::optional<int> minutes = numberIn<int>(clock.substr(colon + 1));
    // numberIn would accept a plus sign, so it is refused here. The ranges end at 23:59, so
    // "24:00" gives nothing; "21:30" gives 21 * 60 + 30 = 1290.
    if (!hours || !minutes || clock[0] == '+' || clock[colon + 1] == '+' || *hours < 0 || *hours > 23 ||
        *minutes < 0 || *minutes > 59)
        return std::nullopt;
    return *hours * 60 + *minutes;
}

// Minute 425 gives "7:05": 425 / 60 is 7, and the remainder 5 gets a zero in front. minuteOfDay
// reads the result back only for 0 to 1439.
std::string clockTimeText(int minute)
{
    return std::to_string(minute / 60) + (minute % 60 < 10 ? ":0" : ":") + std::to_string(minute % 60);
}

NightSettings nightSettingsFromTexts(const NightTexts &texts)
{
    NightSettings settings;
    NightSchedule &schedule = settings.schedule;
    // Only the first unreadable text is reported; later ones still leave their values at the
    // default.
    const auto unreadable = [&](NightKey which, const char *what) {
        if (settings.problem.empty())
            settings.problem = std::string(what) + ": \"" + textOf(texts, which) + "\" cannot be read";
    };

    // The words are compared exactly, capitals included. An empty mode is no problem and leaves
    // the schedule's default mode.
    const std::string_view mode = trimmedText(textOf(texts, NightKey::Mode));
    if (mode == "fixed")
        schedule.mode = NightMode::FixedTimes;
    else if (mode == "sun")
        schedule.mode = NightMode::SunsetToSunrise;
    else if (mode != "off" && !mode.empty())
        unreadable(NightKey::Mode, "the night light's mode (off, fixed or sun)");

    const auto clock = [&](NightKey which, int &minute, const char *what) {
        if (const std::optional<int> read = minuteOfDay(textOf(texts, which)))
            minute = *read;
        else
            unreadable(which, what);
    };
    clock(NightKey::Start, schedule.nightStartMinute, "the night's start (H:MM)");
    clock(NightKey::End, schedule.nightEndMinute, "the night's end (H:MM)");

    const auto degrees = [&](NightKey which, double &value, const char *what) {
        const std::optional<double> read = numberIn<double>(textOf(texts, which));
        // std::from_chars also reads "inf" and "nan" as doubles; neither can be a coordinate, so
        // both count as unreadable.
        if (read && std::isfinite(*read))
            value = *read;
        else
            unreadable(which, what);
    };
    degrees(NightKey::Latitude, schedule.latitude, "the latitude");
    degrees(NightKey::Longitude, schedule.longitude, "the longitude");

    const auto whole = [&](NightKey which, int &value, const char *what) {
        // Whole numbers only: "30.5" stops at the point and is refused. Whether the number makes
        // sense is left to validate() below.
        if (const std::optional<int> read = numberIn<int>(textOf(texts, which)))
            value = *read;
        else
            unreadable(which, what);
    };
    whole(NightKey::TransitionMinutes, schedule.transitionMinutes, "the transition's minutes");
    whole(NightKey::NightTemperature, schedule.nightTemperature, "the night temperature");
    whole(NightKey::DayTemperature, schedule.dayTemperature, "the day temperature");

    const std::string_view override = trimmedText(textOf(texts, NightKey::Override));
    if (override == "on" || override == "off") {
        NightOverride switched{override == "on", std::nullopt};
        const std::string &until = textOf(texts, NightKey::OverrideUntil);
        // A blank end is allowed and means a switch without one. An end that cannot be read keeps
        // the switch for now but sets the problem, which turns the schedule off below.
        if (!trimmedText(until).empty()) {
            if (const std::optional<long long> moment = numberIn<long long>(until))
                switched.until = static_cast<std::time_t>(*moment);
            else
                unreadable(NightKey::OverrideUntil, "the night light switch's end");
        }
        settings.override = switched;
    } else if (!override.empty()) {
        unreadable(NightKey::Override, "the night light switch (on or off)");
    }

    // Asked only when every text could be read, so that a reading problem is not replaced by a
    // later one.
    if (settings.problem.empty())
        settings.problem = schedule.validate();
    if (!settings.problem.empty()) {
        // Never a ramp from a value the user did not mean: the schedule is
        // off, and a switch shows the night temperature only if that one
        // can be used.
        schedule.mode = NightMode::Off;
        // With the mode now off, the last check below no longer drops a switch without an end, so
        // this temperature check alone decides whether the switch stays.
        if (!temperatureProblem(schedule.nightTemperature).empty())
            settings.override.reset();
    }
    // A switch without an end was made while no schedule ran (or saved by
    // a version that found none in a polar day): a schedule that is on now
    // counts, or the switch would hold for good.
    if (settings.override && !settings.override->until && schedule.mode != NightMode::Off)
        settings.override.reset();
    return settings;
}

NightTexts nightTextsFrom(const NightSchedule &schedule, const std::optional<NightOverride> &override)
{
    // Each key gets a text, empty ones included: without an override both of its keys become
    // empty, so saving these texts clears a switch stored earlier.
    NightTexts texts;
    const auto set = [&](NightKey which, std::string text) { texts[static_cast<std::size_t>(which)] = std::move(text); };
    set(NightKey::Mode, modeText(schedule.mode));
    set(NightKey::Start, clockTimeText(schedule.nightStartMinute));
    set(NightKey::End, clockTimeText(schedule.nightEndMinute));
    set(NightKey::Latitude, numberText(schedule.latitude));
    set(NightKey::Longitude, numberText(schedule.longitude));
    set(NightKey::TransitionMinutes, std::to_string(schedule.transitionMinutes));
    set(NightKey::NightTemperature, std::to_string(schedule.nightTemperature));
    set(NightKey::DayTemperature, std::to_string(schedule.dayTemperature));
    set(NightKey::Override, override ? (override->on ? "on" : "off") : "");
    set(NightKey::OverrideUntil,
        override && override->until ? std::to_string(static_cast<long long>(*override->until)) : "");
    return texts;
}
