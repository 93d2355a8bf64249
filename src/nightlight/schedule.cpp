#include "nightlight/schedule.h"

#include <algorithm>
#include <vector>

#include "nightlight/sun.h"

namespace {

constexpr int kTemperatureStep = 10;
constexpr long long kSecondsPerDay = 86400;
constexpr int kMinutesPerDay = 24 * 60;
// The sun's geometric elevation at sunrise and sunset (see sun.h).
constexpr double kHorizonElevation = -0.833;

// A moment at which a transition starts: towards the night temperature
// (sunset, the start time) or towards the day temperature.
struct Turn {
    std::time_t at;
    bool towardsNight;
};

std::string clockText(int minute)
{
    return std::to_string(minute / 60) + ":" + (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60);
}

bool localDate(std::time_t moment, std::tm &out)
{
#ifdef _WIN32
    return localtime_s(&out, &moment) == 0;
#else
    return localtime_r(&moment, &out) != nullptr;
#endif
}

// The fixed times on the local days around `now` (two before, one after:
// enough for the turn before the last one and the next one). A clock time
// that a daylight-saving change skips is taken as mktime places it.
std::vector<Turn> fixedTurns(const NightSchedule &schedule, std::time_t now)
{
    std::vector<Turn> turns;
    std::tm today{};
    if (!localDate(now, today))
        return turns;
    for (int offset = -2; offset <= 1; ++offset) {
        for (const bool towardsNight : {true, false}) {
            std::tm at{};
            at.tm_year = today.tm_year;
            at.tm_mon = today.tm_mon;
            at.tm_mday = today.tm_mday + offset;
            at.tm_min = towardsNight ? schedule.nightStartMinute : schedule.nightEndMinute;
            at.tm_isdst = -1;
            const std::time_t moment = std::mktime(&at);
            if (moment != static_cast<std::time_t>(-1))
                turns.push_back({moment, towardsNight});
        }
    }
    return turns;
}

long long utcDay(std::time_t moment)
{
    const auto seconds = static_cast<long long>(moment);
    return seconds / kSecondsPerDay - (seconds % kSecondsPerDay < 0 ? 1 : 0);
}

// Sunsets and sunrises of the UTC days around `now`. A polar day or night
// turns towards its own temperature where it starts, half a day before its
// noon: the last day with a sunset before the midnight sun ends with a
// sunset whose sunrise belongs to a day that has none.
std::vector<Turn> sunTurns(const NightSchedule &schedule, std::time_t now)
{
    std::vector<Turn> turns;
    const long long today = utcDay(now);
    for (long long day = today - 2; day <= today + 1; ++day) {
        const SunTimes sun = sunTimesOnDay(day, schedule.latitude, schedule.longitude);
        switch (sun.kind) {
        case SunTimes::Kind::RisesAndSets:
            turns.push_back({sun.sunrise, false});
            turns.push_back({sun.sunset, true});
            break;
        case SunTimes::Kind::PolarDay:
        case SunTimes::Kind::PolarNight:
            turns.push_back({sun.solarNoon - kSecondsPerDay / 2, sun.kind == SunTimes::Kind::PolarNight});
            break;
        }
    }
    return turns;
}

// `from` moved towards `to` by the share of the transition that has passed,
// in whole steps of 10 K, never beyond either end, and `to` itself once the
// transition is over.
int transitionValue(int from, int to, long long elapsedSeconds, long long transitionSeconds)
{
    if (elapsedSeconds >= transitionSeconds || from == to)
        return to;
    if (elapsedSeconds <= 0)
        return from;
    const double exact =
        from + (to - from) * (static_cast<double>(elapsedSeconds) / static_cast<double>(transitionSeconds));
    // Temperatures are positive, so truncating after adding a half rounds.
    const int stepped = static_cast<int>(exact / kTemperatureStep + 0.5) * kTemperatureStep;
    return std::clamp(stepped, std::min(from, to), std::max(from, to));
}

struct Timeline {
    std::vector<Turn> turns;  // in order of time
    long long transitionSeconds = 0;
    int day = kNeutralTemperature;
    int night = kNeutralTemperature;

    int target(const Turn &turn) const { return turn.towardsNight ? night : day; }

    // The temperature at `moment`, which must not come before the second
    // turn: the last turn's transition, starting from where the one before
    // it had got to (a night shorter than the transition turns back midway
    // instead of jumping).
    int temperatureAt(std::size_t last, std::time_t moment) const
    {
        const Turn &turn = turns[last];
        int from = turn.towardsNight ? day : night;
        if (last > 0) {
            const Turn &before = turns[last - 1];
            from = transitionValue(before.towardsNight ? day : night, target(before), turn.at - before.at,
                                   transitionSeconds);
        }
        return transitionValue(from, target(turn), moment - turn.at, transitionSeconds);
    }
};

Timeline timelineAround(const NightSchedule &schedule, std::time_t now)
{
    Timeline timeline;
    timeline.turns = schedule.mode == NightMode::FixedTimes ? fixedTurns(schedule, now) : sunTurns(schedule, now);
    std::sort(timeline.turns.begin(), timeline.turns.end(), [](const Turn &a, const Turn &b) { return a.at < b.at; });
    timeline.transitionSeconds = static_cast<long long>(schedule.transitionMinutes) * 60;
    timeline.day = schedule.dayTemperature;
    timeline.night = schedule.nightTemperature;
    return timeline;
}

bool scheduled(const NightSchedule &schedule) { return schedule.mode != NightMode::Off && schedule.validate().empty(); }

int temperatureOn(const Timeline &timeline, const NightSchedule &schedule, std::time_t now)
{
    const auto after = std::upper_bound(timeline.turns.begin(), timeline.turns.end(), now,
                                        [](std::time_t moment, const Turn &turn) { return moment < turn.at; });
    if (after == timeline.turns.begin()) {
        // Only where the local calendar failed; the sun's days always give
        // a turn at least as early as the day before yesterday's noon.
        if (schedule.mode == NightMode::FixedTimes)
            return schedule.dayTemperature;
        const bool sunUp = solarElevation(now, schedule.latitude, schedule.longitude) > kHorizonElevation;
        return sunUp ? schedule.dayTemperature : schedule.nightTemperature;
    }
    return timeline.temperatureAt(static_cast<std::size_t>(after - timeline.turns.begin()) - 1, now);
}

// The first local midnight after `moment`; a day later where the local
// calendar fails.
std::time_t nextLocalMidnight(std::time_t moment)
{
    std::tm today{};
    if (localDate(moment, today)) {
        std::tm midnight{};
        midnight.tm_year = today.tm_year;
        midnight.tm_mon = today.tm_mon;
        midnight.tm_mday = today.tm_mday + 1;
        midnight.tm_isdst = -1;
        const std::time_t next = std::mktime(&midnight);
        if (next != static_cast<std::time_t>(-1) && next > moment)
            return next;
    }
    return moment + static_cast<std::time_t>(kSecondsPerDay);
}

}  // namespace

std::string NightSchedule::validate() const
{
    if (const std::string problem = temperatureProblem(nightTemperature); !problem.empty())
        return "night temperature: " + problem;
    if (const std::string problem = temperatureProblem(dayTemperature); !problem.empty())
        return "day temperature: " + problem;
    // Written so that NaN fails too.
    if (!(latitude >= -90.0 && latitude <= 90.0))
        return "the latitude must lie between -90° (south) and 90° (north)";
    if (!(longitude >= -180.0 && longitude <= 180.0))
        return "the longitude must lie between -180° (west) and 180° (east)";
    if (transitionMinutes < 0 || transitionMinutes > kLongestTransitionMinutes)
        return "the transition must take between 0 and " + std::to_string(kLongestTransitionMinutes) + " minutes";
    for (const int minute : {nightStartMinute, nightEndMinute})
        if (minute < 0 || minute >= kMinutesPerDay)
            return "a time of day must lie between 0:00 and 23:59";
    if (mode == NightMode::FixedTimes && nightStartMinute == nightEndMinute)
        return "the night cannot start and end at the same time (" + clockText(nightStartMinute) + ")";
    return {};
}

int temperatureAt(const NightSchedule &schedule, std::time_t now)
{
    if (!scheduled(schedule))
        return kNeutralTemperature;
    return temperatureOn(timelineAround(schedule, now), schedule, now);
}

std::optional<std::time_t> nextChange(const NightSchedule &schedule, std::time_t now)
{
    if (!scheduled(schedule) || schedule.dayTemperature == schedule.nightTemperature)
        return std::nullopt;
    // One timeline for every look: the turns around `now` cover the next one
    // and its transition.
    const Timeline timeline = timelineAround(schedule, now);
    const int current = temperatureOn(timeline, schedule, now);
    const auto differs = [&](std::time_t moment) { return temperatureOn(timeline, schedule, moment) != current; };
    // From one turn to the next the temperature runs on monotonically (a
    // transition, then steady): the same at both ends of such a span, it is
    // the same all through; else the first second that differs is found by
    // halving.
    const auto firstDiffering = [&](std::time_t low, std::time_t high) -> std::optional<std::time_t> {
        if (high < low)
            return std::nullopt;
        if (differs(low))
            return low;
        if (!differs(high))
            return std::nullopt;
        while (low < high) {
            const std::time_t middle = low + (high - low) / 2;
            if (differs(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    const auto next = std::upper_bound(timeline.turns.begin(), timeline.turns.end(), now,
                                       [](std::time_t moment, const Turn &turn) { return moment < turn.at; });
    // A turn may change nothing (a polar day's start after a polar day, a
    // transition that already got there): go on to the next one.
    std::time_t from = now + 1;
    for (auto turn = next; turn != timeline.turns.end(); ++turn) {
        if (const auto found = firstDiffering(from, turn->at - 1))
            return found;
        from = turn->at;
    }
    // After the last turn known, its transition runs to its end, even where
    // that turn already lies behind `now` (a polar day begun, the next turn
    // days away).
    if (timeline.turns.empty())
        return std::nullopt;
    return firstDiffering(from, timeline.turns.back().at + static_cast<std::time_t>(timeline.transitionSeconds));
}

NightOverride overrideFrom(const NightSchedule &schedule, bool on, std::time_t now)
{
    // Within a transition its own steps are no change of the schedule's: the
    // switch lasts until the transition is over.
    const auto settled = [&](std::time_t moment) {
        const int temperature = temperatureAt(schedule, moment);
        return temperature == schedule.dayTemperature || temperature == schedule.nightTemperature;
    };
    std::optional<std::time_t> until = nextChange(schedule, now);
    if (!settled(now))
        for (int step = 0; until && !settled(*until) && step < 4 * kHighestTemperature / kTemperatureStep; ++step)
            until = nextChange(schedule, *until);
    // Where a schedule runs, it always takes over again: with no change to
    // come within the day (the middle of a polar day or night, one
    // temperature all day), at the end of the local day.
    if (!until && scheduled(schedule))
        until = nextLocalMidnight(now);
    return {on, until};
}

int temperatureWithOverride(const NightSchedule &schedule, const std::optional<NightOverride> &override,
                            std::time_t now)
{
    if (!override || !override->activeAt(now))
        return temperatureAt(schedule, now);
    if (!override->on || !temperatureProblem(schedule.nightTemperature).empty())
        return kNeutralTemperature;
    return schedule.nightTemperature;
}
