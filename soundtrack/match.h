#pragma once
// Which bank plays a song: the bank index whose instruments cover the most of its notes;
// and what else the run tells of a song's notes and length.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/result.h"
#include "sequence/notes.h"
#include "sequence/song.h"

struct SongMatch {
  uint32_t control = 0;               // the control block's offset
  int32_t bank = 0;                   // the bank index
  int32_t covered = 0;                // notes it covers
  int32_t notes = 0;                  // all the song's notes
  const BankResult* block = nullptr;  // the control block's result
};

/// The bank that covers the most of a song's `notes`, counted by their `kinds` (ties: lower
/// control offset, then lower bank index) among the standard blocks that ended ok; none
/// when no bank covers a note.
std::optional<SongMatch> matchSong(const std::vector<NoteKind>& kinds, int32_t notes,
                                   const std::vector<BankResult>& blocks);
/// The same for the notes themselves.
std::optional<SongMatch> matchSong(const std::vector<SongNote>& notes,
                                   const std::vector<BankResult>& blocks);

/// A song of the run with the bank it plays with.
struct SongPlay {
  const SongEntry* song = nullptr;
  std::optional<SongMatch> match;
  std::string render;  // its FLAC file, once /render wrote it; empty otherwise
};

/// Every song of `banks` that is not an empty entry, in file-name order, matched with
/// `blocks`; prints "Song ... plays with bank ..." or "Song ...: no bank holds its notes"
/// for each on standard output unless `quiet`.
std::vector<SongPlay> matchSongs(const std::vector<SequenceBank>& banks,
                                 const std::vector<BankResult>& blocks, bool quiet);
