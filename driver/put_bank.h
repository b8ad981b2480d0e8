#pragma once
// /put bank.inst (or bank.ctl) /into new.z64: the old bank at /c and /t walked for its
// spans, the new bank built (or read) and walked as values, the fit, the patched copy of the
// image and its proof by a walk of the copy compared with the walk of what was built.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "records/registry.h"

/// A bank's walk kept as values: each structure (kind, offset from the control block, its
/// bytes as they lie) in walk order, the two spans (from the control block to its last byte
/// read; from the table to the last byte a wave names) and the distinct counts.
struct WalkedBank {
  struct Structure {
    StructKind kind = KindNull;
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Structure&) const = default;
  };
  std::vector<Structure> structures;
  int64_t controlSpan = 0;
  int64_t tableStart = 0;  // the lowest base a wave names, when below 0
  int64_t tableSpan = 0;
  int32_t banks = 0, instruments = 0, sounds = 0, samples = 0;
  bool operator==(const WalkedBank&) const = default;
};

/// The bytes a structure of the registry takes in the image: its fields as they lie, up to
/// the last (an ADPCM loop with its 16 state values, a book with its coefficients).
int64_t structureSize(const StructEntry& entry);

/// Called with each wavetable of a walk, after it, while its registry is there.
using WaveVisitor = std::function<void(const ALWaveTable& wave)>;

/// Walks the standard bank of the open image at `control` with its table at `table`, from
/// fresh walk state, writing nothing; `visit`, when given, sees every wavetable.
WalkedBank walkBankAsValues(int32_t control, int32_t table, const WaveVisitor& visit = {});

/// Whether the samples of `wave` at `table` in the open image (decoded, or copied for a raw
/// wave) are those of the same bytes of `built`, a sample table.
bool sameSamples(const ALWaveTable& wave, int64_t table, const std::vector<uint8_t>& built);

/// The kinds of file /put takes, by the name's ending (any case).
enum class PutKind { Source, ControlBlock, Song, Unknown };
PutKind putKindOf(const std::string& name);

/// Opens the image of `run` as every run opens its image, then refuses an /into that is the
/// image itself or one of `inputs` (the files being put).
void openPutImage(RunContext& run, const std::vector<std::string>& inputs);

/// The whole /put run (the refusals, the image opened, then the bank put); returns the exit
/// status.
int runPut(RunContext& run);
