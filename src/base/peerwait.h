#pragma once

#include <chrono>

// How long a peer Gamvex talks to (an X server, a Wayland compositor, colord
// on the system bus) may take to answer. A live one answers in milliseconds;
// one busy with a mode set may take a second. A longer silence is a failure
// with its reason, never a hang of the window or of gamvexctl.
inline constexpr std::chrono::milliseconds kPeerAnswerTime{3000};
