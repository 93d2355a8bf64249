#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "nightlight/whitepoint.h"

// When the screens are warmer.
enum class NightMode {
    Off,              // always the neutral temperature: the calibration alone
    FixedTimes,       // night from a local clock time to another
    SunsetToSunrise,  // night from sunset to sunrise at a place the user gives
};

struct NightSchedule {
    NightMode mode = NightMode::Off;
    // Minutes after local midnight (0-1439) at which the evening and the
    // morning transitions start; the night may cross midnight.
    int nightStartMinute = 21 * 60;
    int nightEndMinute = 7 * 60;
    // Degrees north and east, for SunsetToSunrise.
    double latitude = 0.0;
    double longitude = 0.0;
    // How long the change between the two temperatures takes, starting at
    // sunset (or the start time) and at sunrise (or the end time).
    int transitionMinutes = 30;
    int nightTemperature = 4500;
    int dayTemperature = kNeutralTemperature;

    // Empty when every value can be used; otherwise the first that cannot
    // and why, in words for the user.
    std::string validate() const;
};

// The longest transition accepted: longer ones would make a short night no
// night at all.
inline constexpr int kLongestTransitionMinutes = 240;

// The temperature the schedule gives at `now`: the day temperature, the
// night temperature, or a step of a transition between them, in whole
// steps of 10 K (so a caller asking every few seconds sees a new value only
// when there is one) and exactly the end temperature once it is over.
// Fixed times are local clock times (the process's time zone); sunset and
// sunrise are computed for the day in UTC. Where the sun neither sets nor
// rises, the day or night temperature holds. Off, or a schedule that
// validate() refuses, gives the neutral temperature.
int temperatureAt(const NightSchedule &schedule, std::time_t now);

// The first second after `now` at which temperatureAt gives another value;
// nothing when no change comes within about a day (off, equal temperatures,
// the middle of a polar day or night): ask again later. Within a transition
// there is always one, however far away the next turn is.
std::optional<std::time_t> nextChange(const NightSchedule &schedule, std::time_t now);

// The tray's "Night light" switch: on (the night temperature) or off (the
// neutral temperature) whatever the schedule says, until the schedule's next
// change, when the schedule takes over again. Where a schedule runs but
// brings no change that day (a polar day or night, one temperature all
// day), until the next local midnight; only with the schedule off, until
// switched again.
struct NightOverride {
    bool on = false;
    std::optional<std::time_t> until;

    bool activeAt(std::time_t now) const { return !until || now < *until; }
};

// The override a switch at `now` makes: it lasts until the schedule changes,
// and has an end whenever a schedule runs.
NightOverride overrideFrom(const NightSchedule &schedule, bool on, std::time_t now);

// The temperature at `now` with the switch taken into account: an override
// that is active gives the night or the neutral temperature, otherwise the
// schedule does. A night temperature that cannot be used gives neutral.
int temperatureWithOverride(const NightSchedule &schedule, const std::optional<NightOverride> &override,
                            std::time_t now);
