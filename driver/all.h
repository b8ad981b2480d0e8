#pragma once
// /all: every bank of the image in one run. After one scan, each control block found is
// extracted by a worker process of its own, in a folder named after its offset, exactly as
// a run with its /c and /t would extract it there; a fatal error, crash or hang ends that
// worker only.

#include <cstdint>

#include "base/state.h"
#include "driver/run.h"

/// Time limits of one worker; a worker past either counts as hung.
struct WorkerLimits {
  int cpuSeconds = 60;
  int wallSeconds = 600;
};
extern WorkerLimits workerLimits;

/// Tests only: called in each worker, with its control offset, before its run.
extern void (*workerTestHook)(uint32_t control);

/// The notice that /all is ignored, when /all comes with a /c value and without /debug.
void noticeAllIgnored(const RunOptions& options);

/// Ends the run with a fatal error when an output name (/o, /sf2, /inst) would leave the
/// bank's folder, or name the folder itself, so that every bank would write the same file;
/// the first such name on the command line is named. Called before the scan; nothing is
/// written, the manifest and the page neither.
void checkAllOutputNames(RunContext& run);

/// The /all run after the image is open: the scan, the workers, their output in image
/// order and the summary; every worker's result goes into `run.blocks`, in image order.
/// Returns the exit status: 0 when at least one bank was extracted without a fatal error,
/// otherwise 1.
int extractAllBanks(RunContext& run);
