/*
 * Appends Standard MIDI File bytes to plain vectors. Notes, tempos and track ends all go through
 * event(), which writes the delta time and hands the bytes to raw(), so a builder's vector is a
 * finished chunk body at any moment. midiFile() then writes the header and copies each body behind
 * its own chunk header, checking nothing.
 */
#include "testing/midi_builder.h"

#include <cstddef>

namespace {

// Seven bits a byte, highest group first, with the top bit set on all but the last. 200 splits
// into 0x48 and 1 and comes out as 0x81 0x48. Five groups hold any 32-bit value; 0 still gives one
// byte.
void putNumber(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
}

}  // namespace

MidiTrackBuilder& MidiTrackBuilder::event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
  putNumber(bytes_, delta);
  return raw(bytes);
}

// `channel` must be 0 to 15, or it alters the status bits. The next event's delta counts from this
// note's end.
MidiTrackBuilder& MidiTrackBuilder::note(uint32_t delta, uint8_t channel, uint8_t key,
                                         uint8_t velocity, uint32_t ticks) {
  const auto on = static_cast<uint8_t>(0x90 | channel);
  return event(delta, {on, key, velocity}).event(ticks, {on, key, 0});
}

// Only the low 24 bits are written: 500000 gives 07 A1 20.
MidiTrackBuilder& MidiTrackBuilder::tempo(uint32_t delta, uint32_t microseconds) {
  return event(delta,
               {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
                static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)});
}

MidiTrackBuilder& MidiTrackBuilder::end(uint32_t delta) { return event(delta, {0xFF, 0x2F, 0x00}); }

MidiTrackBuilder& MidiTrackBuilder::raw(std::initializer_list<uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> midiFile(uint16_t format, uint16_t division,
                              const std::vector<MidiTrackBuilder>& tracks,
                              const std::vector<uint32_t>& lengths) {
  std::vector<uint8_t> out;
  out.reserve(14);
  auto put16 = [&](uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
  };
  auto name = [&](const char* letters) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(letters[i]));
  };
  name("MThd");
  put32(out, 6);
  put16(format);
  put16(static_cast<uint32_t>(tracks.size()));
  put16(division);
  for (size_t i = 0; i < tracks.size(); ++i) {
    name("MTrk");
    const std::vector<uint8_t>& bytes = tracks[i].bytes();
    // A given length changes only this field; the whole body still follows, so the two can
    // disagree.
    put32(out, i < lengths.size() ? lengths[i] : static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}
