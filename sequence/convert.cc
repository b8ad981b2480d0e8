// The converter of a compressed sequence into a Standard MIDI File: expands pattern
// markers while reading each track, turns each note on with its duration into a note on
// and a note off, the loop markers into controllers, and gathers every tempo change into
// the first track. Reads nothing but the sequence's own bytes.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rom/rom.h"  // bigEndian32
#include "sequence/sequence.h"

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
  bool number(uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t byte;
      if (!next(byte)) return false;
      value = value << 7 | (byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_;
  size_t pattern_ = 0;      // next byte of the pattern being read
  size_t patternLeft_ = 0;  // bytes of it still to read
};

// One event of an output track.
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

// At each tick the note offs of earlier notes come first, in the order their note ons were
// read, then the events read at that tick in stream order (a note of duration 0 ends among
// these, right after its note on).
struct Track {
  std::vector<Event> events;    // as read, so in tick order
  std::vector<Event> noteOffs;  // of notes with a duration, in the order of their note ons
  uint32_t end = 0;             // the tick of its end of track
};

// Reads the track of channel `index` starting at `start`; its tempo events go to `tempos`.
// Returns false when the track is damaged: it then holds what was read whole before.
bool readTrack(const std::vector<uint8_t>& sequence, size_t start, int index, Track& track,
               std::vector<Event>& tempos) {
  TrackReader reader(sequence, start);
  const auto loopChannel = static_cast<uint8_t>(0xB0 | index);
  std::vector<uint8_t> openLoops;  // loop numbers of the starts no end has closed yet
  uint8_t running = 0;             // the last channel status, 0 before any
  uint32_t tick = 0;               // the tick of the last event read whole
  uint32_t lastNoteOff = 0;
  bool whole = false;
  for (;;) {
    uint32_t delta;
    uint8_t byte;
    if (!reader.number(delta)) break;
    const uint64_t at64 = uint64_t{tick} + delta;
    if (at64 > kMaxTick || !reader.next(byte)) break;
    const auto at = static_cast<uint32_t>(at64);

    if (byte == 0xFF) {
      uint8_t type;
      if (!reader.next(type)) break;
      if (type == 0x2F) {  // end of track
        tick = at;
        whole = true;
        break;
      }
      if (type == 0x51) {  // tempo: three bytes, no length
        uint8_t t[3];
        if (!reader.next(t[0]) || !reader.next(t[1]) || !reader.next(t[2])) break;
        tempos.push_back(event(at, {0xFF, 0x51, 0x03, t[0], t[1], t[2]}));
      } else if (type == 0x2E) {  // loop start: number, then one byte not checked
        uint8_t number, unchecked;
        if (!reader.data(number) || !reader.next(unchecked)) break;
        openLoops.push_back(number);
        track.events.push_back(event(at, {loopChannel, kLoopStartController, number}));
      } else if (type == 0x2D) {  // loop end: count, current count, 32-bit distance
        uint8_t b[6];
        bool got = true;
        for (uint8_t& x : b) got = got && reader.next(x);
        if (!got) break;
        const uint8_t count = b[0];
        if (count != kLoopForever) {
          if (count < 128)
            track.events.push_back(event(at, {loopChannel, kLoopCountController, count}));
          else
            track.events.push_back(event(
                at, {loopChannel, kLoopCountHighController, static_cast<uint8_t>(count - 128)}));
        }
        uint8_t closed = 0;
        if (!openLoops.empty()) {
          closed = openLoops.back();
          openLoops.pop_back();
        }
        track.events.push_back(event(at, {loopChannel, kLoopEndController, closed}));
      } else {
        break;  // an unknown meta event
      }
      tick = at;
      continue;
    }
    if (byte >= 0xF0) break;  // no system message is stored

    uint8_t status = byte, first;
    if (byte < 0x80) {
      if (running == 0) break;  // a data byte with no status to reuse
      status = running;
      first = byte;
    } else if (!reader.data(first)) {
      break;
    }
    running = status;
    const uint8_t kind = status & 0xF0;
    if (kind == 0xC0 || kind == 0xD0) {
      track.events.push_back(event(at, {status, first}));
      tick = at;
      continue;
    }
    uint8_t second;
    if (!reader.data(second)) break;
    if (kind != 0x90) {
      track.events.push_back(event(at, {status, first, second}));
      tick = at;
      continue;
    }
    uint32_t duration;
    if (!reader.number(duration)) break;
    const auto off = static_cast<uint8_t>(0x80 | (status & 0x0F));
    if (second == 0) {  // velocity 0: a note off now; the duration means nothing
      track.events.push_back(event(at, {off, first, kNoteOffVelocity}));
    } else {
      const uint64_t end = uint64_t{at} + duration;
      if (end > kMaxTick) break;
      track.events.push_back(event(at, {status, first, second}));
      // A note of duration 0 ends right after it, before the next event read.
      (duration == 0 ? track.events : track.noteOffs)
          .push_back(event(static_cast<uint32_t>(end), {off, first, kNoteOffVelocity}));
      lastNoteOff = std::max(lastNoteOff, static_cast<uint32_t>(end));
    }
    tick = at;
  }
  track.end = std::max(tick, lastNoteOff);
  return whole;
}

void putNumber(std::vector<uint8_t>& out, uint32_t value) {
  if (value < 0x80) {  // nearly every delta time
    out.push_back(static_cast<uint8_t>(value));
    return;
  }
  uint8_t groups[4];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0 && count < 4);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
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

bool convertSequence(const std::vector<uint8_t>& sequence, std::vector<uint8_t>& midi) {
  midi.clear();
  if (sequence.size() < kHeaderSize) return false;
  bool whole = true;
  std::vector<Track> tracks;
  std::vector<Event> tempos;
  for (int i = 0; i < kTrackCount; ++i) {
    const uint32_t start = bigEndian32(sequence.data() + 4 * i);
    if (start == 0) continue;
    tracks.emplace_back();
    if (start < kHeaderSize || start >= sequence.size()) {
      whole = false;
      continue;
    }
    whole = readTrack(sequence, start, i, tracks.back(), tempos) && whole;
  }
  const uint32_t division = bigEndian32(sequence.data() + 4 * kTrackCount);

  const auto trackCount = static_cast<uint16_t>(tracks.size() + 1);
  midi.insert(midi.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
  midi.push_back(static_cast<uint8_t>(trackCount >> 8));
  midi.push_back(static_cast<uint8_t>(trackCount));
  midi.push_back(static_cast<uint8_t>(division >> 8 & 0x7F));
  midi.push_back(static_cast<uint8_t>(division));

  uint32_t end = 0;
  for (const Track& track : tracks) end = std::max(end, track.end);
  std::stable_sort(tempos.begin(), tempos.end(), earlier);  // track order at equal ticks
  std::vector<Event> none;
  writeTrack(midi, tempos, none, end);
  for (Track& track : tracks) writeTrack(midi, track.events, track.noteOffs, track.end);
  return whole;
}
