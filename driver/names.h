#pragma once
// Output names checked before the scan: two outputs of one run that would write one file.

#include <string>

#include "driver/run.h"

/// The refusal of the first two outputs among the header file (/o, CONTROL.H by default),
/// soundfont, instrument file, manifest and page that would write the same file, in
/// command-line order ("/json and /html would both write x: give each its own name\n");
/// "" when every name is its own. Names are compared as given and with their "." and ".."
/// parts resolved; with `allBanks` a bank's outputs (in its folder) are compared among
/// themselves and the manifest and page (in the run's folder) among themselves.
std::string outputNameClash(bool allBanks);

/// Ends the run with the refusal when two outputs clash; nothing is written, the manifest
/// and the page neither.
void refuseOutputNameClash(RunContext& run, bool allBanks);
