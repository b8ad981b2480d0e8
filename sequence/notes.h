#pragma once
// A song's notes as the .mid file holds them, its length, and the facts the run keeps of
// them once the song's events are let go.

#include <cstdint>
#include <optional>
#include <vector>

#include "sequence/song.h"

/// The notes of `song` in the order the .mid file holds them: by tick, then track order,
/// then order within the track; each with the program in force on its channel.
std::vector<SongNote> songNotes(const Song& song);
/// Each distinct program, key and velocity of `notes` once, with its number of notes.
std::vector<NoteKind> noteKinds(const std::vector<SongNote>& notes);
/// The last end-of-track tick of the song's .mid file (first pass, no loops).
uint32_t songEndTick(const Song& song);
/// The .mid file's length in seconds by its tempo events (500,000 us per quarter note until
/// the first); none for a division in SMPTE frames.
std::optional<double> songSeconds(const Song& song);
/// The distinct programs of `notes`, ascending.
std::vector<int32_t> songPrograms(const std::vector<SongNote>& notes);
/// All of the above that the run keeps of `song`.
SongFacts songFacts(const Song& song);
