#pragma once
// The source's objects checked and typed: every property known and in its field's range,
// every name defined once and every link resolved to the object it names. Links are
// indices into the definitions of their kind (-1: none); samples are still file names.

#include <cstdint>
#include <string>
#include <vector>

#include "compile/source.h"
#include "compile/tree.h"

struct SoundDefinition {
  Sound values;  // pan and volume; links below
  int32_t envelope = -1, keyMap = -1;
  std::string file;  // as the use line gives it; empty: no sample
};

struct InstrumentDefinition {
  Instrument values;  // sounds: sound definitions
  int32_t line = 0;
};

struct BankDefinition {
  Bank values;  // percussion and instruments: instrument definitions
  int32_t line = 0;
};

struct Definitions {
  std::vector<Envelope> envelopes;
  std::vector<KeyMap> keyMaps;
  std::vector<SoundDefinition> sounds;
  std::vector<InstrumentDefinition> instruments;
  std::vector<BankDefinition> banks;  // in source order
};

/// Checks and types `source`; false with the first fault in `error`.
bool defineBank(const Source& source, Definitions& definitions, SourceError& error);
