// The events of a Standard MIDI File as stored, for the consumers of a song's events (the
// .mid file itself is copied as stored): channel messages, tempo changes and each track's
// end; other meta events and system exclusive messages are skipped.

#include <cstdint>
#include <vector>

#include "rom/rom.h"  // bigEndian32
#include "sequence/sequence.h"
#include "sequence/variable_number.h"

namespace {

constexpr size_t kChunkHead = 8;  // four letters and a 32-bit length
constexpr uint32_t kMaxTick = 0x0FFFFFFF;

// Reads the events of one MTrk chunk's bytes [at, end) into `track`.
class ChunkReader {
 public:
  ChunkReader(const std::vector<uint8_t>& bytes, size_t at, size_t end)
      : bytes_(bytes), at_(at), end_(end) {}

  bool read(SongTrack& track) {
    for (;;) {
      uint32_t delta;
      if (!number(delta)) return false;
      const uint64_t at = uint64_t{track.end} + delta;
      uint8_t byte;
      if (at > kMaxTick || !next(byte)) return false;
      const auto tick = static_cast<uint32_t>(at);
      const Step step = byte == 0xFF                   ? meta(tick, track)
                        : byte == 0xF0 || byte == 0xF7 ? skipSystemExclusive()
                        : byte >= 0xF0                 ? Step::Damage  // no other belongs here
                                                       : channelMessage(byte, tick, track);
      if (step != Step::Read) return step == Step::End;
      track.end = tick;
    }
  }

  // The next byte of the chunk; false at its end.
  bool next(uint8_t& byte) {
    if (at_ >= end_) return false;
    byte = bytes_[at_++];
    return true;
  }

 private:
  enum class Step { Read, End, Damage };

  bool number(uint32_t& value) { return readVariableNumber(*this, value); }

  // A meta event: a tempo change is kept, the end of track ends the track, others are skipped.
  Step meta(uint32_t tick, SongTrack& track) {
    uint8_t type;
    uint32_t length;
    if (!next(type) || !number(length) || end_ - at_ < length) return Step::Damage;
    if (type == 0x2F) {
      track.end = tick;
      return Step::End;
    }
    if (type == 0x51 && length == 3) {
      SongEvent e;
      e.kind = SongEvent::Kind::Tempo;
      e.tick = tick;
      e.tempo = uint32_t{bytes_[at_]} << 16 | uint32_t{bytes_[at_ + 1]} << 8 | bytes_[at_ + 2];
      track.events.push_back(e);
    }
    at_ += length;
    return Step::Read;
  }

  Step skipSystemExclusive() {
    uint32_t length;
    if (!number(length) || end_ - at_ < length) return Step::Damage;
    at_ += length;
    return Step::Read;
  }

  // A channel message, its status `byte` or, for a data byte, the running one.
  Step channelMessage(uint8_t byte, uint32_t tick, SongTrack& track) {
    SongEvent e;
    e.tick = tick;
    uint8_t status = byte;
    if (byte < 0x80) {
      if (running_ == 0) return Step::Damage;
      status = running_;
      --at_;  // the byte is the first data byte
    }
    running_ = status;
    const uint8_t kind = status & 0xF0;
    e.length = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    e.bytes[0] = status;
    for (uint8_t i = 1; i < e.length; ++i)
      if (!next(e.bytes[i]) || e.bytes[i] >= 0x80) return Step::Damage;
    track.events.push_back(e);
    return Step::Read;
  }

  const std::vector<uint8_t>& bytes_;
  size_t at_, end_;
  uint8_t running_ = 0;  // the last channel status, 0 before any
};

}  // namespace

bool readStandardMidi(const std::vector<uint8_t>& midi, std::vector<SongTrack>& tracks,
                      uint16_t& division) {
  tracks.clear();
  division = 0;
  if (midi.size() < kChunkHead + 6) return false;
  const uint32_t headLength = bigEndian32(midi.data() + 4);
  const uint32_t count = uint32_t{midi[10]} << 8 | midi[11];
  division = static_cast<uint16_t>(midi[12] << 8 | midi[13]);
  if (headLength < 6) return false;
  size_t at = kChunkHead + headLength;
  while (tracks.size() < count) {
    if (at > midi.size() || midi.size() - at < kChunkHead) return false;
    const uint32_t length = bigEndian32(midi.data() + at + 4);
    const bool isTrack =
        midi[at] == 'M' && midi[at + 1] == 'T' && midi[at + 2] == 'r' && midi[at + 3] == 'k';
    const size_t start = at + kChunkHead;
    const size_t end = midi.size() - start < length ? midi.size() : start + length;
    at = end;
    if (!isTrack) continue;  // a chunk of another kind is skipped
    tracks.emplace_back();
    SongTrack& track = tracks.back();
    track.whole = ChunkReader(midi, start, end).read(track);
    if (!track.whole) return false;
  }
  return true;
}
