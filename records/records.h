#pragma once
// In-memory records of every bank structure: the ROM fields in ROM order and host byte
// order, each pointer replaced by a registry index (0 for null), counts as signed 16-bit.

#include <cstdint>
#include <variant>
#include <vector>

struct ALBankFile {
  int16_t revision;
  int16_t bankCount;
  std::vector<int32_t> banks;  // ALBank indices, bankCount of them
};

struct ALBank {
  int16_t instCount;
  uint8_t flags;
  uint8_t pad;
  int32_t sampleRate;
  int32_t percussion;          // ALInstrument index
  std::vector<int32_t> insts;  // ALInstrument indices, instCount of them
};

struct ALInstrument {
  uint8_t volume, pan, priority, flags;
  uint8_t tremType, tremRate, tremDepth, tremDelay;
  uint8_t vibType, vibRate, vibDepth, vibDelay;
  int16_t bendRange;
  int16_t soundCount;
  std::vector<int32_t> sounds;  // ALSound indices
};

struct ALSound {
  int32_t envelope;   // ALEnvelope index
  int32_t keyMap;     // ALKeyMap index
  int32_t wavetable;  // ALWaveTable index
  uint8_t samplePan;
  uint8_t sampleVolume;
  uint8_t flags;
};

struct ALEnvelope {
  int32_t attackTime;
  int32_t middleTime;  // stored, not printed
  int32_t releaseTime;
  uint8_t attackVolume;
  uint8_t decayVolume;
};

struct ALKeyMap {
  uint8_t velocityMin, velocityMax, keyMin, keyMax, keyBase;
  int8_t detune;
};

/// Shared by ALADPCMloop and ALRawLoop, which differ only in kind.
struct ALLoop {
  uint32_t start;
  uint32_t end;
  uint32_t count;
};
struct ALADPCMloop : ALLoop {};
struct ALRawLoop : ALLoop {};

/// The wavetable types: 4-bit ADPCM and raw 16-bit.
constexpr uint8_t kTypeAdpcm = 0;
constexpr uint8_t kTypeRaw = 1;

struct ALWaveTable {
  int32_t base;  // sample offset relative to tblBase
  int32_t len;   // sample length in bytes
  uint8_t type;  // 0 ADPCM, 1 raw
  uint8_t flags;
  struct {
    struct {
      int32_t loop;  // ALADPCMloop index (ALRawLoop index for type != 0)
      int32_t book;  // ALADPCMBook index, type 0 only
    } adpcmWave;
  } waveInfo;
};

struct ALADPCMBook {
  int32_t order;
  int32_t npredictors;
  std::vector<int16_t> predictors;  // 16 per predictor: row A then row B
};

struct NInstrumentItem {
  int32_t instrument;  // NInstrument index
  uint32_t itemValue;
};

struct NDirectory {
  int16_t wType;
  int16_t itemCount;
  std::vector<NInstrumentItem> instruments;
};

struct NInstrument {
  int16_t wUnk;
  int16_t soundCount;
  uint32_t dwUnk1, dwUnk2, dwUnk3;
  uint32_t dwBase;
  std::vector<int32_t> sounds;  // NSound indices
};

struct NSound {
  int16_t wUnk0;
  int8_t wUnk1;
  int8_t wUnk2;
  int32_t unknown;  // NUnk index
  uint32_t dwUnk3, dwUnk4;
  int32_t wavetable;  // NWaveTable index
  uint32_t dwUnk5, dwUnk6, dwUnk7;
};

struct NWaveTable {
  uint32_t dwUnk1;
  int32_t dwBase;  // sample offset relative to the instrument's tblBase
  int32_t loop;    // NLoop index
  int32_t book;    // ALADPCMBook index
  int32_t dwLen;
  uint32_t dwUnk2, dwUnk3, dwUnk4;
};

/// Shared by NUnk and NLoop.
struct NQuad {
  uint32_t dwUnk1, dwUnk2, dwUnk3, dwUnk4;
};
struct NUnk : NQuad {};
struct NLoop : NQuad {};

/// The record an entry owns; std::monostate for entry 0.
using StructRecord =
    std::variant<std::monostate, ALBankFile, ALBank, ALInstrument, ALSound, ALEnvelope, ALKeyMap,
                 ALADPCMloop, ALRawLoop, ALWaveTable, ALADPCMBook, NDirectory, NInstrument, NSound,
                 NWaveTable, NUnk, NLoop>;
