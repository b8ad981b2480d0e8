#pragma once
// The songs of the run: a song read whole (its events as one reader gives them to every
// consumer, and the bytes of its .mid file) is held only while it is written, played or
// drawn; what the run keeps of every entry of every sequence bank is its place, its flags
// and a compact count of its notes, shared by the entries that name the same bytes.

#include <cstdint>
#include <memory>
#include <optional>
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

/// One song read whole, for the .mid writer, the player and the piano roll.
struct Song {
  uint32_t bank = 0;          // the sequence bank's image offset
  int32_t index = 0;          // the entry's index in it
  bool standardMidi = false;  // stored as a Standard MIDI File (else compressed)
  uint32_t bytes = 0;         // the entry's length in the image
  std::string file;           // "seq_%06X_%03d.mid"
  bool damaged = false;       // the conversion stopped at damage
  std::vector<uint8_t> midi;  // the .mid file's bytes as written (or as it would be)
  uint16_t division = 0;      // the .mid header's division field
  int32_t midiTracks = 0;     // the .mid file's track count
  std::vector<SongTrack> tracks;
};

/// One distinct program, key and velocity of a song's notes, with its number of notes.
struct NoteKind {
  uint8_t program = 0, key = 0, velocity = 0;
  int32_t count = 0;
};

/// What the run keeps of a song's notes: what the matching, the manifest and the page's
/// tables need.
struct SongFacts {
  std::vector<NoteKind> kinds;    // ascending by program, key, velocity
  int32_t notes = 0;              // note ons with velocity above 0
  std::vector<int32_t> programs;  // distinct programs of its notes, ascending
  uint32_t endTick = 0;           // the .mid file's last end-of-track tick
  std::optional<double> seconds;  // its length by its tempo events; none for SMPTE timing
};

/// One entry of a sequence bank as the run keeps it; its song is read again from the
/// image where its events are needed.
struct SongEntry {
  uint32_t bank = 0;                       // the sequence bank's image offset
  int32_t index = 0;                       // the entry's index in it
  bool empty = false;                      // an entry of length 0: nothing below is set
  bool standardMidi = false;               // stored as a Standard MIDI File (else compressed)
  uint32_t start = 0;                      // the song's image offset
  uint32_t bytes = 0;                      // the entry's length in the image
  std::string file;                        // "seq_%06X_%03d.mid"
  bool written = false;                    // the .mid file was written whole
  bool damaged = false;                    // the conversion stopped at damage
  uint16_t division = 0;                   // the .mid header's division field
  int32_t midiTracks = 0;                  // the .mid file's track count
  std::shared_ptr<const SongFacts> facts;  // shared by the entries naming the same bytes
};

/// One sequence bank found, every entry listed.
struct SequenceBank {
  uint32_t offset = 0;
  int32_t count = 0;
  std::vector<SongEntry> songs;
};

/// One note of a song as the .mid file holds it: a note on with velocity above 0.
struct SongNote {
  uint32_t tick = 0;     // its note on
  uint32_t endTick = 0;  // its note off (first pass, no loops)
  uint8_t channel = 0, key = 0, velocity = 0;
  uint8_t program = 0;  // the last program change on its channel before it, else 0
};
