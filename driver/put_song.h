#pragma once
// /put seq_SSSSSS_NNN.mid /into new.z64: one song of a sequence bank replaced. The MIDI file
// is read and stored in the old entry's form (compressed, or a Standard MIDI File), the bank
// rebuilt around it in its place, and the copy of the image proven by reading the bank back
// with the converter /midi uses.

#include <cstdint>
#include <string>

#include "driver/run.h"

/// The sequence bank and the entry a song's file name gives.
struct SongName {
  uint32_t bank = 0;
  int32_t index = 0;
};

/// Reads `path`'s file name as seq_SSSSSS_NNN.mid (S hexadecimal, at least 6 digits; N
/// decimal, at least 3; any case); false when it is not one.
bool parseSongName(const std::string& path, SongName& name);

/// The whole /put run of a song; returns the exit status.
int runPutSong(RunContext& run);
