#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "nightlight/schedule.h"
#include "settings/settingskeys.h"

// The night light's keys as texts, as the file holds them (or the defaults
// from the key table), in the order of kNightKeys.
using NightTexts = std::array<std::string, std::size(kNightKeys)>;

NightTexts defaultNightTexts();

// What the texts say. A text that cannot be read leaves its value at the
// default and is named in `problem`; the schedule's own checks
// (NightSchedule::validate) come after: a schedule with any problem counts
// as off, so a bad value never reaches a ramp.
struct NightSettings {
    NightSchedule schedule;
    std::optional<NightOverride> override;
    std::string problem;  // empty when every value can be used
};

NightSettings nightSettingsFromTexts(const NightTexts &texts);

// The texts that hold `schedule` and `override`, as the window writes them.
NightTexts nightTextsFrom(const NightSchedule &schedule, const std::optional<NightOverride> &override);

// "21:30" and back; nothing for anything that is not H:MM or HH:MM within a day.
std::optional<int> minuteOfDay(const std::string &text);
std::string clockTimeText(int minute);
