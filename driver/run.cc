#include "driver/run.h"

#include "driver/describe.h"

// The points where later features join the run.

void afterSongs(RunContext&) {}

void afterBanksRead(RunContext&) {}

void finishRun(RunContext& run) {
  // Last: the manifest and the page describe every other output.
  writeRunReports(run);
}
