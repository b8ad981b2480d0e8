#pragma once
// Reads a SoundFont 2 file back for the tests, checking its RIFF structure on the way:
// the INFO strings, every pdta record, and the sample points.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SoundFontGenerator {
  uint16_t op;
  uint16_t amount;  // ranges: low byte first
  int16_t value() const { return static_cast<int16_t>(amount); }
};

struct SoundFontZone {
  std::vector<SoundFontGenerator> generators;
  /// The amount of the first generator `op`, or `absent`.
  int32_t get(uint16_t op, int32_t absent = INT32_MIN) const;
};

struct SoundFontPreset {
  std::string name;
  uint16_t program, bank;
  std::vector<SoundFontZone> zones;
};

struct SoundFontInstrument {
  std::string name;
  std::vector<SoundFontZone> zones;
};

struct SoundFontSample {
  std::string name;
  uint32_t start, end, loopStart, loopEnd, rate;
  uint8_t originalKey;
  int8_t correction;
  uint16_t link, type;
};

struct SoundFontFile {
  std::string error;                        // empty when the structure is sound
  std::vector<std::string> listOrder;       // "INFO", "sdta", "pdta"
  std::vector<std::string> infoIds;         // INFO sub-chunk ids in order
  std::map<std::string, std::string> info;  // id → contents (terminators kept)
  std::vector<std::string> pdtaIds;         // pdta sub-chunk ids in order
  std::vector<int16_t> points;              // the smpl chunk
  std::vector<SoundFontPreset> presets;     // terminal record left out
  std::vector<SoundFontInstrument> instruments;
  std::vector<SoundFontSample> samples;
  size_t presetModulators = 0, instrumentModulators = 0;  // records, terminal included
};

/// Parses `bytes`; any structural fault is described in `error`.
SoundFontFile readSoundFont(const std::string& bytes);
