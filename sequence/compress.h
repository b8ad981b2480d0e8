#pragma once
// A MIDI file's song in the compressed sequence form: its channel messages gathered into one
// track per channel (notes with their durations, the loop controllers as loop markers, the
// tempo changes in the first track), then written as stored bytes with pattern markers for
// repeated runs. What readCompressedSong reads back from the bytes is exactly the tracks.

#include <cstdint>
#include <vector>

#include "sequence/midi_file.h"
#include "sequence/song.h"

/// The song a MIDI file gives in the compressed form, as readCompressedSong reads it back.
struct ChannelSong {
  std::vector<SongTrack> tracks;  // one per channel with events, in channel order
  uint16_t division = 0;
  int dropped = 0;        // meta events and system exclusive messages the form cannot carry
  int countsLowered = 0;  // loop ends whose count of 254 became 253
};

/// The tracks of `file` by channel.
ChannelSong channelSong(const MidiFile& file);

/// How hard compressSong looks for patterns.
enum class Packing {
  Plain,     // no pattern markers
  Greedy,    // the longest earlier run at each place, tracks by channel
  Smallest,  // the smallest of several ways of choosing
};

/// The stored bytes of `song`: header, tracks, pattern markers wherever they make it smaller.
/// Empty in the one case no layout keeps every loop end free of 0xFE.
std::vector<uint8_t> compressSong(const ChannelSong& song, Packing packing = Packing::Smallest);

/// Whether two tracks hold the same events (kind, tick, bytes, duration, tempo, loops) and end.
bool sameTrack(const SongTrack& a, const SongTrack& b);
