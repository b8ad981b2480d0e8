#pragma once
// The WAV file format: a mono 16-bit PCM RIFF file with a fact chunk (58 header bytes, then
// the samples), and the smpl chunk of /loops after the data. What goes into each file is
// settled by the sample writer (samples.h).

#include <cstdint>
#include <cstdio>

#include "base/whole_file.h"
#include "records/records.h"

/// Creates the WAV file `name` under a hidden name beside it (it takes its name when closed
/// whole) and counts it; reports a file that cannot be created and returns false.
bool openWaveFile(WholeFile& file, const char* name);
/// Writes the 58-byte header at the current rate (outputSampleRate), sizes as placeholders.
void writeWaveHeader(FILE* file);
/// Sets the three size fields from the file's size, the write position after the data;
/// returns the data chunk's size.
uint32_t finishWaveData(FILE* file);
/// Appends the smpl chunk (after a pad byte when the data chunk of `dataBytes` is odd) and
/// sets the RIFF size to cover it. Unity note and pitch fraction come from `keyMap`, when
/// there is one; the loop record from `loop`, when there is one.
void appendLoopChunk(FILE* file, uint32_t dataBytes, const ALKeyMap* keyMap, const ALLoop* loop);
/// Closes a WAV file and gives it its name; whether it was written whole. A write, close or
/// rename that failed is reported once, the file is left absent (an earlier file of that
/// name as it was) and not counted: the count is of files extracted whole.
bool closeWaveFile(WholeFile& file, const char* name);
