/*
 * Holds the globals that a bank's walk shares, and one function that puts them back to their
 * starting values.
 */
#include "driver/state.h"

#include "bank/registry.h"
#include "rom/rom.h"
#include "sample/adpcm.h"
#include "sample/wav.h"

int argumentCount = 0;
char** argumentVector = nullptr;
RunOptions runOptions;
int32_t ctlBase = 0;
int32_t tblBase = 0;
int32_t outputSampleRate = 0;
WalkIndices walkIndices;
RunCounters runCounters;

// Goes further than resetWalkState: the options and offsets go too and the image is closed, so
// extractBank needs one opened again.
void resetRunState() {
  argumentCount = 0;
  argumentVector = nullptr;
  runOptions = RunOptions{};
  ctlBase = 0;
  tblBase = 0;
  outputSampleRate = 0;
  walkIndices = WalkIndices{};
  runCounters = RunCounters{};
  romClose();
  resetRegistry();
  resetSampleTable();
  resetAdpcmState();
}
