#pragma once
// The sample writer and its list: every wavetable the walk reads passes through
// writeSample, which reads and decodes its sample once and hands it to the WAV, loop-chunk,
// AIFC and spool writers; the list remembers each sample offset met (the WAV writer's
// 4096-entry table among them), which sample each wavetable's wave is, and every WAV file
// written whole.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/records.h"

/// One WAV file written whole, in the order of writing.
struct SampleResult {
  std::string file;    // its name in the bank's folder, e.g. "A000000.WAV"
  int32_t offset = 0;  // absolute image offset of the wave data
  uint8_t type = 0;    // kTypeAdpcm or kTypeRaw
  uint32_t rate = 0;   // as written in the WAV header
  uint32_t frames = 0;
  struct Loop {
    uint32_t start = 0, end = 0, count = 0;  // as stored: end exclusive, 0xFFFFFFFF forever
  };
  std::optional<Loop> loop;  // when usable, as for the loop chunk
  std::string source;        // the /aifc file written beside it; empty when none
  // Only when the run asks for them (wantPeaks): the minimum and maximum of the decoded
  // samples in each of at most 512 columns, in order (min, max, min, max, ...).
  std::vector<int16_t> peaks;
};

/// Columns of a sample's peaks at most.
constexpr uint32_t kPeakColumns = 512;
/// Most sample offsets the WAV writer remembers as handled; a new one past this replaces the
/// last.
constexpr int32_t kSampleTableSlots = 4096;

/// One sample offset the walk met.
struct SampleEntry {
  std::string sourceName;  // the source file name of its first wavetable (/inst)
  bool handled = false;    // in the WAV writer's table: its files are not tried again
  int32_t spooled = -1;    // its newest copy in the spool, or -1
  int32_t written = -1;    // its newest WAV file written whole, or -1
};

/// Which sample the wave of one wavetable entry is, as settled when the walk met it.
struct WaveSample {
  std::string sourceName;  // its source file name (/inst); empty when not noted
  int32_t spooled = -1;    // its copy in the spool, or -1
  int32_t written = -1;    // its WAV file written whole, or -1
};

struct SampleList {
  std::unordered_map<int32_t, SampleEntry> at;    // image offset → what is known of it
  std::vector<int32_t> table;                     // the handled offsets, at most 4096
  std::unordered_map<int32_t, WaveSample> waves;  // wavetable index → its sample
  std::vector<SampleResult> written;              // the WAV files written whole, in order

  int32_t handledCount() const { return static_cast<int32_t>(table.size()); }
};
extern SampleList sampleList;

/// Empties the list.
void resetSampleList();

/// The absolute image offset of the sample of `wave`: tblBase + base, wrapping at 32 bits.
int32_t sampleOffset(const ALWaveTable& wave);
/// The WAV file name the walk's current indices give the sample of `wave`: "A" (ADPCM) or
/// "@", the bank, the instrument in three digits and the sound in two, then ".WAV".
void waveFileName(const ALWaveTable& wave, char (&name)[32]);

/// Writes the sample of `wave` (tblBase + base) unless WAV output is off or the offset was
/// handled before: the WAV file with its loop chunk (/loops), its source file (/aifc) and
/// its copy in the spool (/sf2), all from one read and one decoding. Notes the source file
/// name for /inst even with WAV output off. Leaves the image position just past the sample
/// data. `sound` and `wavetable` are the registry indices of the sound being read and of
/// its wavetable entry (0 when unknown), for the loop chunk, the spool and the list.
void writeSample(const ALWaveTable& wave, int32_t sound = 0, int32_t wavetable = 0);

/// What the bank readers hand each new wavetable to: writeSample, or a handler that writes
/// nothing (the table search's walk). resetSampleList restores writeSample.
extern void (*waveHandler)(const ALWaveTable& wave, int32_t sound, int32_t wavetable);

/// The loop `wave` links (an ALADPCMloop for type 0, an ALRawLoop otherwise) when it can
/// be played: count not 0 and start < end <= `points`, the samples written. Else nullptr.
const ALLoop* usableLoop(const ALWaveTable& wave, uint32_t points);
/// The key map of the ALSound at `sound`, or nullptr.
const ALKeyMap* keyMapOfSound(int32_t sound);

/// The spooled sample of wavetable entry `wavetable`, or -1.
int32_t spooledSampleOfWave(int32_t wavetable);
/// The WAV file written whole that holds the wave of `wavetable`, or nullptr.
const SampleResult* writtenSampleOfWave(int32_t wavetable);
/// The source file name noted for wavetable entry `wavetable` (/inst), or nullptr.
const char* sourceFileOf(int32_t wavetable);

/// The peaks of `count` samples: min(512, count) columns, column c covering samples
/// [c * count / columns, (c + 1) * count / columns), each as its minimum and maximum.
std::vector<int16_t> samplePeaks(const int16_t* samples, uint32_t count);
