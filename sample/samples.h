#pragma once
// The list of the samples a bank's walk wrote: each WAV file written whole, in order, with
// what later features need of it, and which of them holds each wavetable's wave.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

struct SampleList {
  std::vector<SampleResult> written;              // in the order written
  std::unordered_map<int32_t, int32_t> atOffset;  // image offset → newest written there
  std::unordered_map<int32_t, int32_t> ofWave;    // wavetable index → its written sample
};
extern SampleList sampleList;

/// Adds a sample written whole; it becomes the sample at its offset and of `wavetable`.
void addWrittenSample(SampleResult sample, int32_t wavetable);
/// Links a wavetable whose sample was handled before to the sample at `offset`, if any.
void linkWrittenWave(int32_t wavetable, int32_t offset);
/// The written sample holding the wave of wavetable entry `wavetable`, or nullptr.
const SampleResult* writtenSampleOfWave(int32_t wavetable);
/// Empties the list.
void resetSampleList();

/// The peaks of `count` samples: min(512, count) columns, column c covering samples
/// [c * count / columns, (c + 1) * count / columns), each as its minimum and maximum.
std::vector<int16_t> samplePeaks(const int16_t* samples, uint32_t count);
