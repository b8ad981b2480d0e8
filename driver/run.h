#pragma once
// The run's context: the options parsed once from the command line and the result of every
// control block it extracted, with the points where features that span banks plug in.

#include <cstdint>
#include <string>
#include <vector>

#include "bank/result.h"
#include "base/state.h"
#include "soundtrack/match.h"

struct RunContext {
  RunOptions options;              // the command line's options, parsed once
  std::vector<BankResult> blocks;  // one per control block extracted, in image order
  // With /midi, once the banks are read: every song (sequenceBanks()) with the bank it plays
  // with and, with /render, its FLAC file; in file-name order.
  std::vector<SongPlay> plays;
  int status = 0;              // the exit status the run ends with
  std::string outcome = "ok";  // or the run's own fatal message, line ends trimmed
  bool imageRead = false;      // the image was opened: the two below are known
  int64_t imageBytes = 0;
  bool byteSwapped = false;
  bool reported = false;  // the manifest and the page (/json, /html) had their turn
};

/// Right after the pass that found the songs (before any bank is read).
void afterSongs(RunContext& run);
/// After the bank (single run: after its WAV count lines) or every bank of /all (after the
/// summary) has been read and its lines printed; `run.blocks` holds their results.
void afterBanksRead(RunContext& run);
/// At the very end of the run, and on its fatal path (after the message; `run.blocks` then
/// holds what the bank being extracted completed, with its outcome).
void finishRun(RunContext& run);
