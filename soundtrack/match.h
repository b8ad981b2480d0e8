#pragma once
// Which bank plays a song: the bank index whose instruments cover the most of its notes;
// and what else the run tells of a song's notes and length.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/result.h"
#include "sequence/song.h"

/// The notes of `song` in the order the .mid file holds them: by tick, then track order,
/// then order within the track; each with the program in force on its channel.
std::vector<SongNote> songNotes(const Song& song);

struct SongMatch {
  uint32_t control = 0;               // the control block's offset
  int32_t bank = 0;                   // the bank index
  int32_t covered = 0;                // notes it covers
  int32_t notes = 0;                  // all the song's notes
  const BankResult* block = nullptr;  // the control block's result
};

/// The bank that covers the most notes (ties: lower control offset, then lower bank
/// index) among the standard blocks that ended ok; none when no bank covers a note.
std::optional<SongMatch> matchSong(const std::vector<SongNote>& notes,
                                   const std::vector<BankResult>& blocks);

/// The last end-of-track tick of the song's .mid file (first pass, no loops).
uint32_t songEndTick(const Song& song);
/// The .mid file's length in seconds by its tempo events (500,000 us per quarter note until
/// the first); none for a division in SMPTE frames.
std::optional<double> songSeconds(const Song& song);
/// The distinct programs of `notes`, ascending.
std::vector<int32_t> songPrograms(const std::vector<SongNote>& notes);

/// A song of the run with the bank it plays with.
struct SongPlay {
  const Song* song = nullptr;
  std::optional<SongMatch> match;
  std::string render;  // its FLAC file, once /render wrote it; empty otherwise
};

/// Every song of `banks` that is not an empty entry, in file-name order, matched with
/// `blocks`; prints "Song ... plays with bank ..." or "Song ...: no bank holds its notes"
/// for each on standard output unless `quiet`.
std::vector<SongPlay> matchSongs(const std::vector<SequenceBank>& banks,
                                 const std::vector<BankResult>& blocks, bool quiet);
