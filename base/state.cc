/*
 * Defines the storage behind the header's extern globals.
 */
#include "base/state.h"

int argumentCount = 0;
char** argumentVector = nullptr;
// Member defaults apply, so verbose and writeWavs start true.
RunOptions runOptions;
int32_t ctlBase = 0;
int32_t tblBase = 0;
int32_t outputSampleRate = 0;
WalkIndices walkIndices;
RunCounters runCounters;
std::set<std::string> unwrittenFiles;
