#pragma once

#include <vector>

class DisplayBackend;

// apply --hold: SIGINT and SIGTERM are held back from here on, so that one
// that comes while the ramps are being set ends the hold cleanly instead of
// killing the process halfway.
void deferQuitSignals();

// Keeps the process, and with it the ramps it set on `monitors`, until SIGINT
// or SIGTERM (ExitCode::Ok) or until the ramps are lost: the display went
// away, or the compositor gave a monitor to another program (its failure
// status, with the reason printed).
int holdUntilInterrupted(DisplayBackend &backend, const std::vector<int> &monitors);
