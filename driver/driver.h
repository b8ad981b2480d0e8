#pragma once
// The run driver, on top of every other folder: the run sequence, the bank dispatch, the
// /debug dump and the reset of all process-wide state.

#include "base/messages.h"
#include "base/options.h"

/// The usage text on standard error; ends with status 1.
[[noreturn]] void printUsage();
/// The /debug dump from tblBase to the end of the image; ends with status 1.
[[noreturn]] void hexDump();
/// Bank dispatch at ctlBase by its 16-bit magic; true when a bank was read.
bool readBank();

/// The whole run; returns the exit status (that of closing the image).
int runMolv(int count, char** vector);

/// Restores every piece of process-wide state (options, offsets, image, registry, sample
/// table, decoder history) to its start-up value. Start-up and tests call it.
void resetRunState();
