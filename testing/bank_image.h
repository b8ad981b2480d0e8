#pragma once
// Builds a small standard bank in code for the soundfont and loop tests: structures laid
// out one after another from the control block, raw or silent ADPCM samples in the table.
// Each add returns the structure's control-relative offset, the pointer other structures hold.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/rom_builder.h"

struct KeyMapSpec {
  uint8_t velocityMin = 0, velocityMax = 127, keyMin = 0, keyMax = 127, keyBase = 60;
  int8_t detune = 0;
};

struct EnvelopeSpec {
  int32_t attackTime = 0, decayTime = 0, releaseTime = 0;
  uint8_t attackVolume = 127, decayVolume = 127;
};

struct LoopSpec {
  uint32_t start = 0, end = 0, count = 0xFFFFFFFF;
};

class BankImage {
 public:
  /// Where the control block and the sample table lie (the /c and /t of args()).
  static constexpr uint32_t kCtl = 0x1000;
  static constexpr uint32_t kTbl = 0x100000;

  /// A raw wavetable of `pcm` (len `bytes` when given, else two per sample) with a loop
  /// record when `loop` is given, or with loop pointer `loopPointer` as it is.
  uint32_t addRawWave(const std::vector<int16_t>& pcm, std::optional<LoopSpec> loop = {},
                      std::optional<int32_t> bytes = {}, uint32_t loopPointer = 0);
  /// An ADPCM wavetable of `frames` silent frames with a one-predictor book, with a loop
  /// record when `loop` is given, or with loop pointer `loopPointer` as it is.
  uint32_t addAdpcmWave(int32_t frames, std::optional<LoopSpec> loop = {},
                        uint32_t loopPointer = 0);
  uint32_t addSound(uint32_t wave, std::optional<KeyMapSpec> keyMap = KeyMapSpec{},
                    std::optional<EnvelopeSpec> envelope = {}, uint8_t pan = 64,
                    uint8_t volume = 127);
  uint32_t addInstrument(const std::vector<uint32_t>& sounds, uint8_t volume = 127,
                         uint8_t pan = 64);
  /// A bank of `insts` (0 for an empty slot) at `rate`.
  uint32_t addBank(const std::vector<uint32_t>& insts, uint32_t percussion = 0,
                   int32_t rate = 22050);
  /// The image with a bank file of `banks` (0 for an empty index) at kCtl.
  RomBuilder image(const std::vector<uint32_t>& banks);
  /// The offset and table options for this layout.
  static std::vector<std::string> args();

 private:
  uint32_t take(uint32_t size);
  RomBuilder rom_;
  uint32_t next_ = 0x400;    // control-relative; the bank file comes first
  uint32_t nextSample_ = 0;  // table-relative
};

/// `count` samples of a sine with `period` samples per cycle at `amplitude`.
std::vector<int16_t> sineWave(size_t count, double period, double amplitude);
