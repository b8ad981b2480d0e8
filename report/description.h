#pragma once
// One description of the whole run, the single source of the manifest (/json) and the
// page (/html): the image, every control block's result, every song with its matching and
// its render.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bank/result.h"
#include "sequence/song.h"

struct SongReport {
  int32_t index = 0;
  bool empty = false;         // an empty entry: every field below is null in the manifest
  std::string file;           // the .mid file (relative to the run's folder)
  bool standardMidi = false;  // "midi", else "compressed"
  uint32_t bytes = 0;
  bool damaged = false;
  int32_t tracks = 0;  // the .mid file's track count
  int32_t notes = 0;
  uint32_t ticks = 0;             // the .mid file's last end-of-track tick
  std::optional<double> seconds;  // the same by its tempo events; none for SMPTE timing
  std::vector<int32_t> programs;  // distinct programs of its notes, ascending
  struct Match {
    uint32_t control = 0;
    int32_t bank = 0;
    int32_t covered = 0;
    int32_t notes = 0;
  };
  std::optional<Match> playsWith;
  std::string render;          // its FLAC, empty when none
  std::vector<SongNote> roll;  // first pass, at most what the page draws (unless taken below)
};

struct SequenceBankReport {
  uint32_t offset = 0;
  int32_t count = 0;
  std::vector<SongReport> songs;
};

struct RunDescription {
  std::string image;      // as given
  bool imageRead = true;  // it was opened: its bytes and byte order are known (else null)
  int64_t bytes = 0;
  bool byteSwapped = false;
  std::string outcome = "ok";             // or the run's own fatal message, line ends trimmed
  std::vector<std::string> scanFindings;  // what the scan found, one line each (the page)
  std::string linkBase;  // the page's links start with it: the run's folder from the page's
  std::vector<BankResult> blocks;  // in image order
  bool midi = false;               // /midi (or /render) was given
  std::vector<SequenceBankReport> sequenceBanks;
  // When set, the piano roll of song `song` of sequence bank `bank` (indices into
  // sequenceBanks), taken as the page draws it, song by song, in place of its `roll`.
  std::function<std::vector<SongNote>(size_t bank, size_t song)> takeRoll;
};
