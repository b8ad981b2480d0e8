#pragma once
// One control block's extraction: its walk with its sample table, and every output of that
// bank (WAV and source files, header file, instrument file, soundfont) in the current
// directory, returned as the bank's result.

#include <cstdint>
#include <string>

#include "bank/result.h"
#include "base/state.h"

/// One control block to extract.
struct BankJob {
  uint32_t control = 0;      // the control block's image offset
  int32_t table = 0;         // the sample table's image offset (0: sample offsets are absolute)
  std::string folder = ".";  // where the outputs go, relative to the run's folder
};

/// Extracts the bank of `job` with `options` (their writeWavs says whether WAV files are
/// written) from the open image, from fresh walk state, printing what a run prints from
/// "Ripping from" to the WAV count lines. A fatal error ends the process as always; its
/// hook can take bankResultSoFar first.
BankResult extractBank(const BankJob& job, const RunOptions& options);

/// Empties what a walk fills: registry, sample table and list, spool, source file names,
/// decoder history, walk indices and counters.
void resetWalkState();

/// Whether an extraction is under way (between its start and its return).
bool bankInProgress();
/// The result of the extraction under way as far as it got, with `outcome` (ok false).
BankResult bankResultSoFar(const std::string& outcome);

/// The first non-empty line of a fatal message, as a result's outcome gives it.
std::string fatalOutcome(const char* message);
