#pragma once
// A Standard MIDI File given to /put, read whole and tolerantly: format 0 or 1 with ticks per
// quarter note, running status, length fields that disagree with the track's end, tracks
// cut short or meeting bytes that make no event (each ends at its last whole event).

#include <cstdint>
#include <string>
#include <vector>

/// One event of a track as stored, its status written out (running status resolved).
struct MidiEvent {
  enum class Kind : uint8_t {
    Channel,  // a channel message: `bytes` is status and its one or two data bytes
    Tempo,    // a tempo meta event: `tempo` microseconds per quarter note
    Other,    // any other meta event or a system exclusive message, as stored
  };
  Kind kind = Kind::Channel;
  uint32_t tick = 0;
  uint32_t tempo = 0;
  std::vector<uint8_t> bytes;  // the event's bytes as a file holds them, without delta time
};

/// One track: its events in stored order and the tick it ends at (its end of track, else its
/// last whole event).
struct MidiTrack {
  std::vector<MidiEvent> events;
  uint32_t end = 0;
};

struct MidiFile {
  int format = 0;
  uint16_t division = 0;  // ticks per quarter note
  std::vector<MidiTrack> tracks;
};

/// What readMidiFile found.
enum class MidiRead { Read, NotMidi, Smpte };

/// Reads `bytes` as a Standard MIDI File into `file`. NotMidi comes with what is wrong in
/// `problem` (no header, a header that does not parse, no track).
MidiRead readMidiFile(const std::vector<uint8_t>& bytes, MidiFile& file, std::string& problem);

/// The channel message status of `event` when it is one, else 0.
inline uint8_t channelStatus(const MidiEvent& event) {
  return event.kind == MidiEvent::Kind::Channel ? event.bytes[0] : 0;
}

/// Every event of `file` in one list: by tick; at one tick in the order of their tracks,
/// then as stored. `trackOf` (when given) receives each event's track index.
std::vector<MidiEvent> mergedEvents(const MidiFile& file, std::vector<int>* trackOf = nullptr);

/// `file` as one track of format 0: every event of `mergedEvents` (channel messages with
/// their status), one end of track at the last tick.
std::vector<uint8_t> formatZeroFile(const MidiFile& file);
