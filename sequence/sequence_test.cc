#include "sequence/sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/fixture.h"
#include "testing/sequence_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The events of a Standard MIDI File of format 1, one line each: "track tick bytes", the
// tick absolute and the bytes in hexadecimal; the header as the first line. A file that
// does not parse gives a line saying where.
Lines eventsOf(const Bytes& midi) {
  Lines lines;
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | midi.at(at + i);
    return v;
  };
  char text[64];
  if (midi.size() < 14 || std::string(midi.begin(), midi.begin() + 4) != "MThd")
    return {"no header"};
  std::snprintf(text, sizeof text, "format %u tracks %u division %u", be(8, 2), be(10, 2),
                be(12, 2));
  lines.push_back(text);
  size_t at = 14;
  for (uint32_t track = 0; track < be(10, 2); ++track) {
    if (at + 8 > midi.size() || std::string(midi.begin() + at, midi.begin() + at + 4) != "MTrk")
      return lines.push_back("bad chunk"), lines;
    const size_t end = at + 8 + be(at + 4, 4);
    at += 8;
    uint32_t tick = 0;
    while (at < end) {
      uint32_t delta = 0;
      uint8_t byte;
      do {
        byte = midi.at(at++);
        delta = delta << 7 | (byte & 0x7F);
      } while (byte & 0x80);
      tick += delta;
      const uint8_t status = midi.at(at);
      size_t length = status == 0xFF ? 3 + midi.at(at + 2) : (status & 0xE0) == 0xC0 ? 2 : 3;
      std::string line = std::to_string(track) + " " + std::to_string(tick);
      for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, " %02X", midi.at(at + i));
        line += text;
      }
      lines.push_back(line);
      at += length;
    }
    if (at != end) return lines.push_back("track overrun"), lines;
  }
  if (at != midi.size()) lines.push_back("trailing bytes");
  return lines;
}

struct ConvertCase {
  const char* name;
  Bytes sequence;
  bool whole;
  Lines events;
};

const Bytes kEnd = {0x00, 0xFF, 0x2F};

// Every event kind, in the converter's order, against the events it must write.
TEST(ConvertSequence, EventsOfEachKind) {
  // A pattern at the largest distance, 0xFFFF back: track 1 repeats track 0's note on.
  Bytes far = compressedSequence({{0, join({{0x00, 0x90, 0x3C, 0x64, 0x10}, kEnd})}});
  far.resize(0x45 + 0xFFFF - 1, 0);  // the pattern "90 3C 64 10" begins at 0x45
  const auto track1 = static_cast<uint32_t>(far.size());
  for (int i = 0; i < 4; ++i) far[4 + i] = static_cast<uint8_t>(track1 >> (24 - 8 * i));
  // Delta 0, then the marker, its first byte 0xFFFF after the pattern's.
  for (uint8_t b : {0x00, 0xFE, 0xFF, 0xFF, 0x04, 0x00, 0xFF, 0x2F}) far.push_back(b);

  const std::vector<ConvertCase> cases = {
      {"notes, running status, note offs before the events of their tick",
       compressedSequence(
           {{0, join({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x60, 0x3E, 0x64, 0x30}, kEnd})}}, 480),
       true,
       {"format 1 tracks 2 division 480", "0 144 FF 2F 00", "1 0 90 3C 64", "1 96 80 3C 40",
        "1 96 90 3E 64", "1 144 80 3E 40", "1 144 FF 2F 00"}},
      {"velocity 0, duration 0, other channel messages as read, channel of the status",
       compressedSequence(
           {{3, join({{0x00, 0x90, 0x3C, 0x00, 0x05, 0x00, 0x91, 0x40, 0x50, 0x00, 0x00, 0xC1,
                       0x05, 0x00, 0x82, 0x30, 0x10, 0x02, 0xE2, 0x00, 0x40, 0x00, 0xD2, 0x11,
                       0x00, 0xA2, 0x30, 0x22, 0x00, 0xB2, 0x07, 0x64, 0x00, 0x35, 0x05},
                      {0x10, 0xFF, 0x2F}})}}),
       true,
       {"format 1 tracks 2 division 96", "0 18 FF 2F 00", "1 0 80 3C 40", "1 0 91 40 50",
        "1 0 81 40 40", "1 0 C1 05", "1 0 82 30 10", "1 2 E2 00 40", "1 2 D2 11", "1 2 A2 30 22",
        "1 2 B2 07 64", "1 2 B2 35 05", "1 18 FF 2F 00"}},
      {"tempo of two tracks in the first track; a pattern holding an escaped FE",
       // track 0: tempo 07 FE 20 at 0 (its FE escaped), then a marker repeating the stored
       // "FF 51 07 FE FE" (7 bytes back, 5 long), read as tempo 07 FE FE at 16;
       // track 1: tempo at 16 and a note.
       compressedSequence(
           {{0,
             {0x00, 0xFF, 0x51, 0x07, 0xFE, 0xFE, 0x20, 0x10, 0xFE, 0x00, 0x07, 0x05, 0x00, 0xFF,
              0x2F}},
            {1, join({{0x10, 0xFF, 0x51, 0x0F, 0x42, 0x40, 0x00, 0x91, 0x30, 0x40, 0x08}, kEnd})}}),
       true,
       {"format 1 tracks 3 division 96", "0 0 FF 51 03 07 FE 20", "0 16 FF 51 03 07 FE FE",
        "0 16 FF 51 03 0F 42 40", "0 24 FF 2F 00", "1 16 FF 2F 00", "2 16 91 30 40",
        "2 24 81 30 40", "2 24 FF 2F 00"}},
      {"nested loops, counts below and above 128, forever, and an end with no open start",
       compressedSequence(
           {{2, join({{0x00, 0xFF, 0x2E, 0x01, 0xFF, 0x00, 0xFF, 0x2E, 0x02, 0xFF, 0x10,
                       0x90, 0x3C, 0x64, 0x08, 0x08, 0xFF, 0x2D, 0x03, 0x00, 0,    0,
                       0,    0x0C, 0x00, 0xFF, 0x2D, 0xFF, 0x00, 0,    0,    0,    0x20,
                       0x00, 0xFF, 0x2D, 0x80, 0x00, 0,    0,    0,    0x00},
                      kEnd})}}),
       true,
       {"format 1 tracks 2 division 96", "0 24 FF 2F 00", "1 0 B2 66 01", "1 0 B2 66 02",
        "1 16 90 3C 64", "1 24 80 3C 40", "1 24 B2 68 03", "1 24 B2 67 02", "1 24 B2 67 01",
        "1 24 B2 69 00", "1 24 B2 67 00", "1 24 FF 2F 00"}},
      {"a pattern 0xFFFF bytes back, into another track",
       far,
       true,
       {"format 1 tracks 3 division 96", "0 16 FF 2F 00", "1 0 90 3C 64", "1 16 80 3C 40",
        "1 16 FF 2F 00", "2 0 90 3C 64", "2 16 80 3C 40", "2 16 FF 2F 00"}},
  };
  for (const ConvertCase& c : cases) {
    Bytes midi;
    EXPECT_EQ(convertSequence(c.sequence, midi), c.whole) << c.name;
    EXPECT_EQ(eventsOf(midi), c.events) << c.name;
  }
}

// Each kind of damage: the events read whole before it are written, and the track ends at
// the tick of the last of them (a note off later than that included).
TEST(ConvertSequence, DamageKeepsWhatWasReadWhole) {
  // A note of duration 0 at 0, a program change at 32: what every damaged track keeps.
  const Bytes before = {0x00, 0x90, 0x3C, 0x64, 0x00, 0x20, 0xC0, 0x05};
  const Lines kept = {"format 1 tracks 2 division 96",
                      "0 32 FF 2F 00",
                      "1 0 90 3C 64",
                      "1 0 80 3C 40",
                      "1 32 C0 05",
                      "1 32 FF 2F 00"};
  const std::vector<std::pair<const char*, Bytes>> damage = {
      {"the sequence ends before the end of track", {0x10, 0x90, 0x3E}},
      {"an unknown meta event", {0x10, 0xFF, 0x01, 0x00}},
      {"a system status byte", {0x10, 0xF0, 0x00}},
      {"an escaped FE as status", {0x10, 0xFE, 0xFE, 0x00}},
      {"a data byte of 0x80 or more", {0x10, 0x90, 0x3C, 0x90, 0x10}},
      {"a loop number above 127", {0x10, 0xFF, 0x2E, 0x80, 0xFF}},
      {"a delta time of five bytes", {0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 0x01}},
      {"a duration of five bytes", {0x10, 0x90, 0x3C, 0x64, 0x81, 0x81, 0x81, 0x81, 0x00}},
      {"a pattern from before the sequence", {0x10, 0xFE, 0x7F, 0x00, 0x01}},
      {"a pattern reaching the marker", {0x10, 0xFE, 0x00, 0x02, 0x03}},
      {"a pattern marker cut by the end", {0x10, 0xFE, 0x00}},
      {"a tick beyond 0x0FFFFFFF", {0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01}},
  };
  for (const auto& [name, tail] : damage) {
    Bytes midi;
    EXPECT_FALSE(convertSequence(compressedSequence({{0, join({before, tail})}}), midi)) << name;
    EXPECT_EQ(eventsOf(midi), kept) << name;
  }

  // Running status needs a status first; a note off past the last tick is damage too.
  Bytes midi;
  EXPECT_FALSE(convertSequence(compressedSequence({{0, {0x00, 0x3C, 0x64, 0x10}}}), midi));
  EXPECT_EQ(eventsOf(midi),
            (Lines{"format 1 tracks 2 division 96", "0 0 FF 2F 00", "1 0 FF 2F 00"}));
  EXPECT_FALSE(convertSequence(
      compressedSequence(
          {{0, {0x00, 0x90, 0x3C, 0x64, 0x20, 0xFF, 0xFF, 0xFF, 0x7F, 0x91, 0x3C, 0x64, 0x01}}}),
      midi));
  EXPECT_EQ(eventsOf(midi), (Lines{"format 1 tracks 2 division 96", "0 32 FF 2F 00", "1 0 90 3C 64",
                                   "1 32 80 3C 40", "1 32 FF 2F 00"}));

  // Only the damaged track is cut; the other is whole.
  EXPECT_FALSE(convertSequence(
      compressedSequence({{0, {0x00, 0xF1}}, {1, join({{0x40, 0xC1, 0x02}, kEnd})}}), midi));
  EXPECT_EQ(eventsOf(midi), (Lines{"format 1 tracks 3 division 96", "0 64 FF 2F 00", "1 0 FF 2F 00",
                                   "2 64 C1 02", "2 64 FF 2F 00"}));
}

}  // namespace
