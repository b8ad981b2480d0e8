#pragma once
// The songs of the run as values: every entry of every sequence bank found, with the bytes
// written as its .mid file and its events as one reader gives them to every consumer (the
// .mid writer, the matching of songs with banks, the player of /render, the manifest).

#include <cstdint>
#include <string>
#include <vector>

/// One event of a track, in the order the track holds it.
struct SongEvent {
  enum class Kind : uint8_t {
    Message,    // a channel message of `length` bytes (note offs, controllers, programs, ...)
    Note,       // a note on of a compressed song: bytes status, key, velocity (above 0),
                // ending `duration` ticks later (its note off is no event of its own)
    Tempo,      // `tempo` microseconds per quarter note from here on
    LoopStart,  // a compressed song's loop start, numbered `loop`
    LoopEnd,    // a compressed song's loop end: `count` (255 forever); `target` is the
                // index in this track of the loop start it closes, -1 when none
  };
  Kind kind = Kind::Message;
  uint32_t tick = 0;  // absolute tick in the track, first pass, no loops
  uint8_t length = 0;
  uint8_t bytes[3] = {};
  uint32_t duration = 0;
  uint32_t tempo = 0;
  uint8_t loop = 0;
  uint8_t count = 0;
  int32_t target = -1;
};

/// One track as read. A compressed song's tracks are its channel tracks (its tempo events
/// stay in the track that holds them); a stored Standard MIDI File's are its MTrk chunks.
struct SongTrack {
  std::vector<SongEvent> events;
  uint32_t end = 0;      // the tick of its end of track (damaged: of its last event read whole)
  bool whole = true;     // read to its end-of-track event
  int32_t channel = -1;  // a compressed song's track: its channel (the loop controllers')
};

/// One entry of a sequence bank.
struct Song {
  uint32_t bank = 0;          // the sequence bank's image offset
  int32_t index = 0;          // the entry's index in it
  bool empty = false;         // an entry of length 0: nothing below is set
  bool standardMidi = false;  // stored as a Standard MIDI File (else compressed)
  uint32_t bytes = 0;         // the entry's length in the image
  std::string file;           // "seq_%06X_%03d.mid"
  bool written = false;       // the .mid file was written whole
  bool damaged = false;       // the conversion stopped at damage
  std::vector<uint8_t> midi;  // the .mid file's bytes as written (or as it would be)
  uint16_t division = 0;      // the .mid header's division field
  int32_t midiTracks = 0;     // the .mid file's track count
  std::vector<SongTrack> tracks;
};

/// One sequence bank found, every entry listed.
struct SequenceBank {
  uint32_t offset = 0;
  int32_t count = 0;
  std::vector<Song> songs;
};

/// One note of a song as the .mid file holds it: a note on with velocity above 0.
struct SongNote {
  uint32_t tick = 0;     // its note on
  uint32_t endTick = 0;  // its note off (first pass, no loops)
  uint8_t channel = 0, key = 0, velocity = 0;
  uint8_t program = 0;  // the last program change on its channel before it, else 0
};
