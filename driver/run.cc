#include "driver/run.h"

// The points where later features join the run; nothing is done there yet.

void afterSongs(RunContext&) {}

void afterBanksRead(RunContext&) {}

void finishRun(RunContext&) {}
