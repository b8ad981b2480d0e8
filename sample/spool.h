#pragma once
// The sample spool: with a soundfont asked for, the 16-bit samples of every WAV file the
// run writes are appended, each followed by 46 zero points, to a file the soundfont writer
// above provides (unnamed, so that nothing is left after a fatal error), with a small
// record per WAV file. The soundfont writer reads both at the end.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/// Zero points after each sample, as soundfont players need for interpolation.
constexpr uint32_t kSpoolGapPoints = 46;

/// One WAV file as the spool holds it.
struct SpooledSample {
  std::string name;    // the WAV file's name without ".WAV"
  uint32_t rate;       // the WAV file's sample rate
  uint32_t start;      // first point in the spool
  uint32_t points;     // the sample's points, the gap after it not counted
  bool looped;         // the wave's loop is usable; loopStart and loopEnd hold it
  uint32_t loopStart;  // loop start, in points from the sample's start
  uint32_t loopEnd;    // loop end (first point after the loop), likewise
  int32_t sound;       // registry index of the sound that wrote it (0: none known)
  int32_t wavetable;   // registry index of its wavetable (0: none known)
};

struct SampleSpool {
  bool enabled = false;                // copy samples (a soundfont will be written)
  FILE* data = nullptr;                // where the points go, appended; owned by the spool
  uint64_t points = 0;                 // points appended to `data`, gaps included
  std::vector<SpooledSample> samples;  // in the order they were written
};
extern SampleSpool sampleSpool;

/// Closes the file (an unnamed one disappears) and empties the spool; disabled after.
void resetSampleSpool();

/// Ends a sample whose points were appended to sampleSpool.data: adds the gap and the
/// record; returns the record's index. Which wavetables it holds, the sample list keeps.
int32_t finishSpooledSample(const SpooledSample& record);
/// Whether the file exists and every write to it succeeded so far.
bool spoolIntact();
