#pragma once
// Builds sequence banks in code for tests, benchmarks, the fuzz seeds and the demo: the
// compressed form of a song from its tracks' stored bytes, and a bank of songs placed in
// an image.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "testing/rom_builder.h"

/// One track of a compressed sequence: its channel (0 to 15) and its bytes as stored.
struct SequenceTrack {
  int channel;
  std::vector<uint8_t> bytes;
};

/// A compressed sequence: the header (16 track offsets, `division`), then the tracks' bytes
/// in the order given, the first at 0x44.
std::vector<uint8_t> compressedSequence(const std::vector<SequenceTrack>& tracks,
                                        uint32_t division = 96);

/// Puts a sequence bank at `at`: revision "S1", the count, the entry table, then each
/// sequence 16-aligned after it. An empty sequence becomes an empty entry (offset 0,
/// length 0). Returns the end of the last sequence, rounded up to 16.
uint32_t putSequenceBank(RomBuilder& image, uint32_t at,
                         const std::vector<std::vector<uint8_t>>& sequences);

/// Puts a sequence bank's revision, count and entry table at `at`, each entry an offset from
/// `at` and a length as given; the songs are the caller's to place.
void putSequenceTable(RomBuilder& image, uint32_t at,
                      const std::vector<std::pair<uint32_t, uint32_t>>& entries);

/// The byte strings `parts`, one after another.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts);
/// A track's stored loop start numbered `number`, after a delta time of `delta`.
std::vector<uint8_t> loopStart(uint8_t number, uint8_t delta = 0);
/// A track's stored loop end of `count` (its current count the same, distance 0), after a
/// delta time of `delta`.
std::vector<uint8_t> loopEnd(uint8_t count, uint8_t delta);

/// A small Standard MIDI File of format 0: one note of `key` for a quarter note.
std::vector<uint8_t> standardMidiFile(uint8_t key);
