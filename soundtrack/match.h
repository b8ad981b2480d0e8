#pragma once
// Which bank plays a song: the bank index whose instruments cover the most of its notes.

#include <cstdint>
#include <optional>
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
