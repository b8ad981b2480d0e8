#pragma once
// The WAV writer: each distinct sample (by absolute image offset) becomes one mono 16-bit
// PCM RIFF file in the current directory, ADPCM decoded or raw copied.

#include <cstdint>

#include "records/records.h"

/// Most sample offsets remembered; a new one past this replaces the last.
constexpr int32_t kSampleTableSlots = 4096;

/// Absolute image offsets of the samples handled so far, in order.
struct SampleTable {
  int32_t offsets[kSampleTableSlots];
  int32_t count;
};
extern SampleTable sampleTable;

/// Writes the sample of `wave` (tblBase + base) unless WAV output is off or the offset was
/// handled before. Leaves the image position just past the sample data.
void writeWaveFile(const ALWaveTable& wave);

/// Empties the sample table.
void resetSampleTable();
