#pragma once
// The run driver, on top of every other folder: the run sequence (options parsed once into
// the run's context, the songs, one bank or every bank of /all), the /debug dump and the
// reset of all process-wide state.

#include "bank/read.h"
#include "base/messages.h"
#include "base/options.h"
#include "driver/run.h"

/// The usage text on standard error; ends with status 1.
[[noreturn]] void printUsage();
/// The /debug dump from tblBase to the end of the image; ends with status 1.
[[noreturn]] void hexDump();
/// The whole run; returns the exit status (that of closing the image).
int runMolv(int count, char** vector);
/// The whole run in `run`, whose options and results stay there afterwards.
int runMolv(RunContext& run, int count, char** vector);

/// Restores every piece of process-wide state (options, offsets, image, registry, sample
/// table, decoder history) to its start-up value. Start-up and tests call it.
void resetRunState();
