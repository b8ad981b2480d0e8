#pragma once
// Builds Standard MIDI Files in code for tests and benchmarks: tracks of events with their
// delta times, and the file around them (header, chunk lengths).

#include <cstdint>
#include <initializer_list>
#include <vector>

/// One MTrk chunk's events, each a delta time and the bytes given (running status, damage
/// and all: the bytes are written as they come).
class MidiTrackBuilder {
 public:
  /// An event `delta` ticks after the last: the delta time, then `bytes`.
  MidiTrackBuilder& event(uint32_t delta, std::initializer_list<uint8_t> bytes);
  /// A note of `ticks` on `channel`: a note on, then its note off as a note on of velocity 0.
  MidiTrackBuilder& note(uint32_t delta, uint8_t channel, uint8_t key, uint8_t velocity,
                         uint32_t ticks);
  /// A tempo meta event.
  MidiTrackBuilder& tempo(uint32_t delta, uint32_t microseconds);
  /// The end of track meta event.
  MidiTrackBuilder& end(uint32_t delta = 0);
  /// Bytes as they come, with no delta time.
  MidiTrackBuilder& raw(std::initializer_list<uint8_t> bytes);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

/// A file of `format` with `division` ticks per quarter note and `tracks`, each chunk's
/// length field its bytes' count (or `lengths[i]` when given).
std::vector<uint8_t> midiFile(uint16_t format, uint16_t division,
                              const std::vector<MidiTrackBuilder>& tracks,
                              const std::vector<uint32_t>& lengths = {});
