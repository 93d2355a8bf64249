#pragma once

#include <vector>

class DisplayBackend;
struct MonitorRef;

// apply --hold: SIGINT and SIGTERM are held back from here on, so that one
// that comes while the ramps are being set ends the hold cleanly instead of
// killing the process halfway.
void deferQuitSignals();

// Keeps the process, and with it the ramps it set on `monitors`, until SIGINT
// or SIGTERM (ExitCode::Ok) or until the ramps are lost (ExitCode::
// DeviceRefused, with the reason printed): the display or its compositor went
// away or stopped answering, a held monitor went, or the compositor gave it to
// another program. Each monitor is followed by its identity (where it has
// one), so that others coming and going do not count; its index names it in
// messages.
int holdUntilInterrupted(DisplayBackend &backend, const std::vector<MonitorRef> &monitors);
