#pragma once
// Sound files of any format libsndfile opens, and resampling through libsoxr; both
// libraries are loaded at run time, only when a sound file is read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SoundLoop {  // as an ALADPCMloop holds it: end is one past the last sample played;
  uint32_t start = 0, end = 0, count = 0;  // count 0xFFFFFFFF forever
};

struct PcmSound {
  std::vector<int16_t> samples;  // the first channel's frames (all of them when mono)
  int32_t channels = 1;
  int32_t rate = 0;
  std::optional<SoundLoop> loop;  // from the file's instrument chunk (smpl: first forward
                                  // loop; play count 0 is forever)
};

/// Reads a sound file through libsndfile (loaded at run time). False with `error` set to a
/// message naming the file (or the missing library).
bool readSoundFile(const std::string& path, PcmSound& sound, std::string& error);

/// Resamples to `rate` through libsoxr (very high quality; loaded at run time), loop points
/// scaled and rounded. False with `error` (names the missing library).
bool resampleSound(PcmSound& sound, int32_t rate, std::string& error);
