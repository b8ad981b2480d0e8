#pragma once
// The WAV writer: each distinct sample (by absolute image offset) becomes one mono 16-bit
// PCM RIFF file in the current directory, ADPCM decoded or raw copied.

#include <cstdint>

#include "records/records.h"

/// The wavetable types: 4-bit ADPCM and raw 16-bit.
constexpr uint8_t kTypeAdpcm = 0;
constexpr uint8_t kTypeRaw = 1;

/// Most sample offsets remembered; a new one past this replaces the last.
constexpr int32_t kSampleTableSlots = 4096;

/// Absolute image offsets of the samples handled so far, in order.
struct SampleTable {
  int32_t offsets[kSampleTableSlots];
  int32_t count;
};
extern SampleTable sampleTable;

/// The absolute image offset of the sample of `wave`: tblBase + base, wrapping at 32 bits.
int32_t sampleOffset(const ALWaveTable& wave);
/// The WAV file name the walk's current indices give the sample of `wave`: "A" (ADPCM) or
/// "@", the bank, the instrument in three digits and the sound in two, then ".WAV".
void waveFileName(const ALWaveTable& wave, char (&name)[32]);

/// Writes the sample of `wave` (tblBase + base) unless WAV output is off or the offset was
/// handled before. Leaves the image position just past the sample data. `sound` and
/// `wavetable` are the registry indices of the sound being read and of its wavetable entry
/// (0 when unknown), for the loop chunk and the sample spool.
void writeWaveFile(const ALWaveTable& wave, int32_t sound = 0, int32_t wavetable = 0);

/// The loop `wave` links (an ALADPCMloop for type 0, an ALRawLoop otherwise) when it can
/// be played: count not 0 and start < end <= `points`, the samples written. Else nullptr.
const ALLoop* usableLoop(const ALWaveTable& wave, uint32_t points);
/// The key map of the ALSound at `sound`, or nullptr.
const ALKeyMap* keyMapOfSound(int32_t sound);

/// Empties the sample table.
void resetSampleTable();
