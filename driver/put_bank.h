#pragma once
// /put bank.inst (or bank.ctl) /into new.z64: the old bank at /c and /t walked for its
// spans, the new bank built (or read) and walked as values, the fit, the patched copy of the
// image and its proof by a walk of the copy compared with the walk of what was built.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/run.h"
#include "records/registry.h"

/// A bank's walk kept as values: each structure (kind, offset from the control block, its
/// bytes as they lie) in walk order and each wave's samples (decoded or copied), plus the
/// two spans (relative to the control block and to the table) and the distinct counts.
struct WalkedBank {
  struct Structure {
    StructKind kind = KindNull;
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Structure&) const = default;
  };
  std::vector<Structure> structures;
  std::vector<std::vector<int16_t>> waves;  // per wavetable in walk order
  int64_t controlSpan = 0;                  // from the control block to its last byte read
  int64_t tableSpan = 0;                    // from the table to the last byte a wave names
  int32_t banks = 0, instruments = 0, sounds = 0, samples = 0;
  bool operator==(const WalkedBank&) const = default;
};

/// The bytes a structure of the registry takes in the image: its fields as they lie, up to
/// the last (an ADPCM loop with its 16 state values, a book with its coefficients).
int64_t structureSize(const StructEntry& entry);

/// Walks the standard bank of the open image at `control` with its table at `table`, from
/// fresh walk state, writing nothing; with `withSamples`, every wave's samples are read.
WalkedBank walkBankAsValues(int32_t control, int32_t table, bool withSamples);

/// The kinds of file /put takes, by the name's ending (any case).
enum class PutKind { Source, ControlBlock, Song, Unknown };
PutKind putKindOf(const std::string& name);

/// The whole /put run of a bank; returns the exit status.
int runPutBank(RunContext& run);
