// A compressed sequence's tracks as events, and those events as a Standard MIDI File. The
// event reader expands pattern markers while reading each track and keeps each note on with
// its duration, each loop marker and each tempo change as one event; the .mid writer turns
// each note into a note on and a note off, the loop markers into controllers, and gathers
// every tempo change into the first track. Reads nothing but the sequence's own bytes.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rom/rom.h"  // bigEndian32
#include "sequence/sequence.h"
#include "sequence/variable_number.h"

namespace {

// The header: 16 track offsets, then the division, each 32-bit big-endian.
constexpr int kTrackCount = 16;
constexpr size_t kHeaderSize = 4 * kTrackCount + 4;
// No tick of a written event may exceed this: a delta time has at most 4 bytes of 7 bits.
constexpr uint64_t kMaxTick = 0x0FFFFFFF;
// The escape byte of a pattern marker.
constexpr uint8_t kEscape = 0xFE;
// Controllers standing for the loop markers.
constexpr uint8_t kLoopStartController = 102;
constexpr uint8_t kLoopEndController = 103;
constexpr uint8_t kLoopCountController = 104;      // a count below 128
constexpr uint8_t kLoopCountHighController = 105;  // a count of 128 or more, less 128
// A loop count of this value loops forever and writes no count controller.
constexpr uint8_t kLoopForever = 255;
// The release velocity of every note off written for a note on.
constexpr uint8_t kNoteOffVelocity = 0x40;

// Reads a track as stored, with every pattern marker replaced by the bytes it stands for.
class TrackReader {
 public:
  TrackReader(const std::vector<uint8_t>& sequence, size_t start)
      : bytes_(sequence), position_(start) {}

  // The next byte; false at the end of the sequence or at a marker whose bytes do not lie
  // inside the sequence before it.
  bool next(uint8_t& byte) {
    for (;;) {
      if (patternLeft_ > 0) {
        byte = bytes_[pattern_++];
        --patternLeft_;
        return true;
      }
      const size_t size = bytes_.size();
      if (position_ >= size) return false;
      if (bytes_[position_] != kEscape) {
        byte = bytes_[position_++];
        return true;
      }
      if (position_ + 1 >= size) return false;
      if (bytes_[position_ + 1] == kEscape) {
        byte = kEscape;
        position_ += 2;
        return true;
      }
      if (position_ + 3 >= size) return false;
      const size_t distance = size_t{bytes_[position_ + 1]} << 8 | bytes_[position_ + 2];
      const size_t length = bytes_[position_ + 3];
      // The pattern's bytes must begin inside the sequence and end before the marker.
      if (distance > position_ || distance < length) return false;
      pattern_ = position_ - distance;
      patternLeft_ = length;
      position_ += 4;
    }
  }

  // A data byte: below 0x80.
  bool data(uint8_t& byte) { return next(byte) && byte < 0x80; }

  // A variable-length number of at most 4 bytes.
  bool number(uint32_t& value) { return readVariableNumber(*this, value); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_;
  size_t pattern_ = 0;      // next byte of the pattern being read
  size_t patternLeft_ = 0;  // bytes of it still to read
};

// What one step of the event reader did.
enum class Step { Read, End, Damage };

// The reading of one track: the reader, the track it fills and what the steps share.
struct TrackRead {
  TrackReader reader;
  SongTrack& track;
  std::vector<int32_t> openLoops;  // indices of the loop starts no end has closed yet
  uint8_t running = 0;             // the last channel status, 0 before any
};

// A channel message of two or three bytes.
SongEvent message(uint32_t at, uint8_t status, uint8_t first, int second = -1) {
  SongEvent e;
  e.tick = at;
  e.length = second < 0 ? 2 : 3;
  e.bytes[0] = status;
  e.bytes[1] = first;
  e.bytes[2] = static_cast<uint8_t>(second < 0 ? 0 : second);
  return e;
}

// Tempo: three bytes, no length.
Step readTempo(TrackRead& read, uint32_t at) {
  uint8_t t[3];
  if (!read.reader.next(t[0]) || !read.reader.next(t[1]) || !read.reader.next(t[2]))
    return Step::Damage;
  SongEvent e;
  e.kind = SongEvent::Kind::Tempo;
  e.tick = at;
  e.tempo = uint32_t{t[0]} << 16 | uint32_t{t[1]} << 8 | t[2];
  read.track.events.push_back(e);
  return Step::Read;
}

// Loop start: its number, then one byte not checked.
Step readLoopStart(TrackRead& read, uint32_t at) {
  uint8_t number, unchecked;
  if (!read.reader.data(number) || !read.reader.next(unchecked)) return Step::Damage;
  SongEvent e;
  e.kind = SongEvent::Kind::LoopStart;
  e.tick = at;
  e.loop = number;
  read.openLoops.push_back(static_cast<int32_t>(read.track.events.size()));
  read.track.events.push_back(e);
  return Step::Read;
}

// Loop end: the count, the current count and a 32-bit distance; it closes the latest open
// start.
Step readLoopEnd(TrackRead& read, uint32_t at) {
  uint8_t b[6];
  for (uint8_t& x : b)
    if (!read.reader.next(x)) return Step::Damage;
  SongEvent e;
  e.kind = SongEvent::Kind::LoopEnd;
  e.tick = at;
  e.count = b[0];
  if (!read.openLoops.empty()) {
    e.target = read.openLoops.back();
    read.openLoops.pop_back();
  }
  read.track.events.push_back(e);
  return Step::Read;
}

Step readMeta(TrackRead& read, uint32_t at) {
  uint8_t type;
  if (!read.reader.next(type)) return Step::Damage;
  switch (type) {
    case 0x2F:
      return Step::End;
    case 0x51:
      return readTempo(read, at);
    case 0x2E:
      return readLoopStart(read, at);
    case 0x2D:
      return readLoopEnd(read, at);
    default:
      return Step::Damage;  // an unknown meta event
  }
}

// A note on: key, velocity and its duration; velocity 0 is a note off now, its duration
// meaning nothing.
Step readNote(TrackRead& read, uint32_t at, uint8_t status, uint8_t key, uint8_t velocity) {
  uint32_t duration;
  if (!read.reader.number(duration)) return Step::Damage;
  if (velocity == 0) {
    read.track.events.push_back(
        message(at, static_cast<uint8_t>(0x80 | (status & 0x0F)), key, kNoteOffVelocity));
    return Step::Read;
  }
  if (uint64_t{at} + duration > kMaxTick) return Step::Damage;
  SongEvent e = message(at, status, key, velocity);
  e.kind = SongEvent::Kind::Note;
  e.duration = duration;
  read.track.events.push_back(e);
  return Step::Read;
}

// A channel message, its status given or the running one reused.
Step readChannelMessage(TrackRead& read, uint32_t at, uint8_t byte) {
  uint8_t status = byte, first;
  if (byte < 0x80) {
    if (read.running == 0) return Step::Damage;  // a data byte with no status to reuse
    status = read.running;
    first = byte;
  } else if (!read.reader.data(first)) {
    return Step::Damage;
  }
  read.running = status;
  const uint8_t kind = status & 0xF0;
  if (kind == 0xC0 || kind == 0xD0) {
    read.track.events.push_back(message(at, status, first));
    return Step::Read;
  }
  uint8_t second;
  if (!read.reader.data(second)) return Step::Damage;
  if (kind == 0x90) return readNote(read, at, status, first, second);
  read.track.events.push_back(message(at, status, first, second));
  return Step::Read;
}

// One event: its delta time, then a meta event or a channel message.
Step readEvent(TrackRead& read) {
  uint32_t delta;
  uint8_t byte;
  if (!read.reader.number(delta)) return Step::Damage;
  const uint64_t at64 = uint64_t{read.track.end} + delta;
  if (at64 > kMaxTick || !read.reader.next(byte)) return Step::Damage;
  const auto at = static_cast<uint32_t>(at64);
  Step step = byte == 0xFF  ? readMeta(read, at)
              : byte < 0xF0 ? readChannelMessage(read, at, byte)
                            : Step::Damage;  // no system message is stored
  if (step != Step::Damage) read.track.end = at;
  return step;
}

// One output event of the .mid writer.
struct Event {
  uint32_t tick;
  uint8_t length;
  uint8_t bytes[6];
};

Event event(uint32_t tick, std::initializer_list<uint8_t> bytes) {
  Event e{tick, static_cast<uint8_t>(bytes.size()), {}};
  std::copy(bytes.begin(), bytes.end(), e.bytes);
  return e;
}

// One output track. At each tick the note offs of earlier notes come first, in the order
// their note ons were read, then the events read at that tick in stream order (a note of
// duration 0 ends among these, right after its note on).
struct Track {
  std::vector<Event> events;    // in tick order
  std::vector<Event> noteOffs;  // of notes with a duration, in the order of their note ons
  uint32_t end = 0;             // the tick of its end of track
};

// A compressed note: its note on, and its note off `duration` later (among the events when
// that is now). Returns the note off's tick.
uint32_t putNote(Track& track, const SongEvent& e) {
  track.events.push_back(event(e.tick, {e.bytes[0], e.bytes[1], e.bytes[2]}));
  const uint32_t end = e.tick + e.duration;
  const auto off = static_cast<uint8_t>(0x80 | (e.bytes[0] & 0x0F));
  (e.duration == 0 ? track.events : track.noteOffs)
      .push_back(event(end, {off, e.bytes[1], kNoteOffVelocity}));
  return end;
}

// A loop end: its count controller (none for a forever loop), then the loop it closes.
void putLoopEnd(Track& track, const SongTrack& song, const SongEvent& e, uint8_t loopChannel) {
  if (e.count != kLoopForever)
    track.events.push_back(e.count < 128
                               ? event(e.tick, {loopChannel, kLoopCountController, e.count})
                               : event(e.tick, {loopChannel, kLoopCountHighController,
                                                static_cast<uint8_t>(e.count - 128)}));
  const uint8_t closed = e.target >= 0 ? song.events[e.target].loop : 0;
  track.events.push_back(event(e.tick, {loopChannel, kLoopEndController, closed}));
}

// The output track of `song` with its tempo events appended to `tempos`.
Track outputTrack(const SongTrack& song, std::vector<Event>& tempos) {
  Track track;
  const auto loopChannel = static_cast<uint8_t>(0xB0 | (song.channel & 0x0F));
  uint32_t lastNoteOff = 0;
  track.events.reserve(song.events.size());
  for (const SongEvent& e : song.events) {
    switch (e.kind) {
      case SongEvent::Kind::Message:
        track.events.push_back(Event{e.tick, e.length, {e.bytes[0], e.bytes[1], e.bytes[2]}});
        break;
      case SongEvent::Kind::Note:
        lastNoteOff = std::max(lastNoteOff, putNote(track, e));
        break;
      case SongEvent::Kind::Tempo:
        tempos.push_back(
            event(e.tick, {0xFF, 0x51, 0x03, static_cast<uint8_t>(e.tempo >> 16),
                           static_cast<uint8_t>(e.tempo >> 8), static_cast<uint8_t>(e.tempo)}));
        break;
      case SongEvent::Kind::LoopStart:
        track.events.push_back(event(e.tick, {loopChannel, kLoopStartController, e.loop}));
        break;
      case SongEvent::Kind::LoopEnd:
        putLoopEnd(track, song, e, loopChannel);
        break;
    }
  }
  track.end = std::max(song.end, lastNoteOff);
  return track;
}

void putNumber(std::vector<uint8_t>& out, uint32_t value) {
  if (value < 0x80)  // nearly every delta time
    out.push_back(static_cast<uint8_t>(value));
  else
    putVariableNumber(out, value);
}

bool earlier(const Event& a, const Event& b) { return a.tick < b.tick; }

// One MTrk chunk: `events` (in tick order) merged with `noteOffs`, which go first at equal
// ticks, then the end of track at `end`.
void writeTrack(std::vector<uint8_t>& out, const std::vector<Event>& events,
                std::vector<Event>& noteOffs, uint32_t end) {
  std::stable_sort(noteOffs.begin(), noteOffs.end(), earlier);
  // At most 4 bytes of delta time and 6 of event each, and the end of track.
  out.reserve(out.size() + 8 + 10 * (events.size() + noteOffs.size()) + 7);
  out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
  const size_t start = out.size();
  uint32_t now = 0;
  auto put = [&](const Event& e) {
    putNumber(out, e.tick - now);
    now = e.tick;
    for (uint8_t i = 0; i < e.length; ++i) out.push_back(e.bytes[i]);
  };
  auto off = noteOffs.begin();
  for (const Event& e : events) {
    for (; off != noteOffs.end() && off->tick <= e.tick; ++off) put(*off);
    put(e);
  }
  for (; off != noteOffs.end(); ++off) put(*off);
  putNumber(out, end - now);
  out.insert(out.end(), {0xFF, 0x2F, 0x00});
  const auto length = static_cast<uint32_t>(out.size() - start);
  for (int i = 0; i < 4; ++i) out[start - 4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
}

}  // namespace

bool readCompressedTrack(const std::vector<uint8_t>& sequence, size_t start, int channel,
                         SongTrack& track) {
  track = SongTrack{};
  track.channel = channel;
  track.whole = false;
  TrackRead read{TrackReader(sequence, start), track, {}, 0};
  for (;;) {
    const Step step = readEvent(read);
    if (step == Step::Read) continue;
    track.whole = step == Step::End;
    return track.whole;
  }
}

bool readCompressedSong(const std::vector<uint8_t>& sequence, std::vector<SongTrack>& tracks,
                        uint16_t& division) {
  tracks.clear();
  division = 0;
  if (sequence.size() < kHeaderSize) return false;
  bool whole = true;
  for (int i = 0; i < kTrackCount; ++i) {
    const uint32_t start = bigEndian32(sequence.data() + 4 * i);
    if (start == 0) continue;
    tracks.emplace_back();
    SongTrack& track = tracks.back();
    track.channel = i;
    if (start < kHeaderSize || start >= sequence.size()) {
      track.whole = false;
      whole = false;
      continue;
    }
    whole = readCompressedTrack(sequence, start, i, track) && whole;
  }
  division = static_cast<uint16_t>(bigEndian32(sequence.data() + 4 * kTrackCount) & 0x7FFF);
  return whole;
}

std::vector<uint8_t> compressedSongMidi(const std::vector<SongTrack>& tracks, uint16_t division) {
  std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  const auto trackCount = static_cast<uint16_t>(tracks.size() + 1);
  midi.push_back(static_cast<uint8_t>(trackCount >> 8));
  midi.push_back(static_cast<uint8_t>(trackCount));
  midi.push_back(static_cast<uint8_t>(division >> 8 & 0x7F));
  midi.push_back(static_cast<uint8_t>(division));

  std::vector<Track> out;
  out.reserve(tracks.size());
  std::vector<Event> tempos;
  uint32_t end = 0;
  for (const SongTrack& track : tracks) {
    out.push_back(outputTrack(track, tempos));
    end = std::max(end, out.back().end);
  }
  std::stable_sort(tempos.begin(), tempos.end(), earlier);  // track order at equal ticks
  std::vector<Event> none;
  writeTrack(midi, tempos, none, end);
  for (Track& track : out) writeTrack(midi, track.events, track.noteOffs, track.end);
  return midi;
}

bool convertSequence(const std::vector<uint8_t>& sequence, std::vector<uint8_t>& midi) {
  midi.clear();
  std::vector<SongTrack> tracks;
  uint16_t division = 0;
  const bool whole = readCompressedSong(sequence, tracks, division);
  if (sequence.size() < kHeaderSize) return false;
  midi = compressedSongMidi(tracks, division);
  return whole;
}
