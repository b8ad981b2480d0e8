/*
 * Builds sequence data in memory as byte vectors, and writes banks of it into a RomBuilder image.
 * Songs come from compressedSequence or are assembled with join and the loop helpers, then go to
 * putSequenceBank, which lays them out itself. putSequenceTable writes just the table, from
 * offsets the caller chose.
 */
#include "testing/sequence_layout.h"

namespace {

constexpr uint32_t kHeaderSize = 0x44;

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  // Big-endian: the shifts run 24, 16, 8, 0.
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

std::vector<uint8_t> compressedSequence(const std::vector<SequenceTrack>& tracks,
                                        uint32_t division) {
  std::vector<uint8_t> out(kHeaderSize, 0);
  put32(out, 0x40, division);
  for (const SequenceTrack& track : tracks) {
    // The size before the insert is where this track will start, so the offset must be stored
    // first. Channels without a track keep offset 0.
    put32(out, 4 * static_cast<size_t>(track.channel), static_cast<uint32_t>(out.size()));
    out.insert(out.end(), track.bytes.begin(), track.bytes.end());
  }
  return out;
}

uint32_t putSequenceBank(RomBuilder& image, uint32_t at,
                         const std::vector<std::vector<uint8_t>>& sequences) {
  const auto count = static_cast<uint32_t>(sequences.size());
  image.put16(at, 0x5331).put16(at + 2, count);
  // Offsets count from `at`. Two entries end at 20, so the first sequence goes at 32.
  uint32_t next = (4 + 8 * count + 15) & ~15u;
  for (uint32_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& sequence = sequences[i];
    if (sequence.empty()) {
      image.put32(at + 4 + 8 * i, 0).put32(at + 8 + 8 * i, 0);
      // `next` stays put, so an empty sequence takes no room.
      continue;
    }
    image.put32(at + 4 + 8 * i, next).put32(at + 8 + 8 * i, static_cast<uint32_t>(sequence.size()));
    image.putBytes(at + next, sequence);
    next = (next + static_cast<uint32_t>(sequence.size()) + 15) & ~15u;
  }
  return at + next;
}

void putSequenceTable(RomBuilder& image, uint32_t at,
                      const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  image.put16(at, 0x5331).put16(at + 2, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    image.put32(at + 4 + 8 * static_cast<uint32_t>(i), entries[i].first)
        .put32(at + 8 + 8 * static_cast<uint32_t>(i), entries[i].second);
}

std::vector<uint8_t> standardMidiFile(uint8_t key) {
  // The note-off delta 0x60 is 96 ticks, one quarter note at this division. Changing the events
  // means updating the length 12.
  return {'M',  'T',  'h', 'd', 0,    0,    0,   6,  0,    0,    0,    1,
          0,    96,                                   // format 0, 1 track, 96 ticks
          'M',  'T',  'r', 'k', 0,    0,    0,   12,  // 12 bytes of events
          0x00, 0x90, key, 100, 0x60, 0x80, key, 64, 0x00, 0xFF, 0x2F, 0x00};
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<uint8_t> loopStart(uint8_t number, uint8_t delta) {
  return {delta, 0xFF, 0x2E, number, 0xFF};
}

std::vector<uint8_t> loopEnd(uint8_t count, uint8_t delta) {
  return {delta, 0xFF, 0x2D, count, count, 0, 0, 0, 0};
}
