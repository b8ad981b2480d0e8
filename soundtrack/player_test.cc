#include "soundtrack/player.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/sequence.h"
#include "soundtrack/render.h"
#include "testing/sequence_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stored track bytes, each after a delta time of 0 unless given.
// A note of a duration below 128.
Bytes note(uint8_t duration, uint8_t delta = 0) { return {delta, 0x90, 0x3C, 0x64, duration}; }
Bytes tempo(uint32_t microseconds, uint8_t delta = 0) {
  return {delta,
          0xFF,
          0x51,
          static_cast<uint8_t>(microseconds >> 16),
          static_cast<uint8_t>(microseconds >> 8),
          static_cast<uint8_t>(microseconds)};
}
const Bytes kEnd = {0x00, 0xFF, 0x2F};

Song compressedSong(const std::vector<SequenceTrack>& tracks, uint32_t division = 96) {
  Song song;
  readCompressedSong(compressedSequence(tracks, division), song.tracks, song.division);
  return song;
}

// At 96 ticks per quarter note and 500,000 us per quarter, 96 ticks are half a second.
constexpr uint64_t kHalf = 22050;
constexpr uint64_t kTail = 2 * 44100, kFade = 10 * 44100;

struct LengthCase {
  const char* name;
  Song song;
  uint64_t frames;
  bool fades;
  uint64_t fadeStart;
};

// Each loop rule against the length it gives, to the frame.
TEST(RenderPlan, LoopsGiveTheirLengths) {
  auto counted = [](uint8_t count) {
    return compressedSong({{0, join({loopStart(0), note(96), loopEnd(count, 96), kEnd})}});
  };
  const std::vector<LengthCase> cases = {
      {"no loop: the last note ends after the end of track",
       compressedSong({{0, {0x00, 0x90, 0x3C, 0x64, 0x81, 0x40, 0x60, 0xFF, 0x2F}}}),
       2 * kHalf + kTail, false, 0},
      {"count 0 plays the body once", counted(0), kHalf + kTail, false, 0},
      {"count 1 plays it twice", counted(1), 2 * kHalf + kTail, false, 0},
      {"count 3 four times", counted(3), 4 * kHalf + kTail, false, 0},
      {"forever: the body twice, then the fade", counted(255), 2 * kHalf + kFade, true, 2 * kHalf},
      {"nested: the inner count starts afresh on each outer pass",
       compressedSong({{0, join({loopStart(0), loopStart(1), note(96), loopEnd(2, 96),
                                 loopEnd(1, 0), kEnd})}}),
       6 * kHalf + kTail, false, 0},
      {"two forever tracks: the later second pass is the loop point",
       compressedSong({{0, join({loopStart(0), note(96), loopEnd(255, 96), kEnd})},
                       {1, join({note(96),
                                 loopStart(0, 96),
                                 note(96),
                                 {0x60, 0xC1, 0x01},
                                 {0x60, 0xC1, 0x02},
                                 loopEnd(255, 96),
                                 kEnd})}}),
       7 * kHalf + kFade, true, 7 * kHalf},
      {"a tempo change inside a loop applies again on each pass",
       // 0.5 s, then 96 ticks at twice the speed: 0.25 s; the second pass all at it: 0.5 s.
       compressedSong(
           {{0, join({loopStart(0), note(96), tempo(250000, 96), loopEnd(1, 96), kEnd})}}),
       kHalf + kHalf / 2 + kHalf + kTail, false, 0},
      {"a loop end that closes no start does not jump",
       compressedSong({{0, join({note(96), loopEnd(255, 96), kEnd})}}), kHalf + kTail, false, 0},
      {"nor one whose body takes no time",
       compressedSong({{0, join({note(96), loopStart(0, 96), loopEnd(255, 0), kEnd})}}),
       kHalf + kTail, false, 0},
      {"frames rounded to the nearest: 96 ticks at 97 per quarter",
       compressedSong({{0, join({note(96), kEnd})}}, 97), 21823 + kTail, false, 0},
  };
  for (const LengthCase& c : cases) {
    const RenderPlan plan = playSong(c.song, nullptr);
    EXPECT_EQ(plan.frames, c.frames) << c.name;
    EXPECT_EQ(plan.fades, c.fades) << c.name;
    EXPECT_EQ(plan.fadeStart, c.fadeStart) << c.name;
    EXPECT_FALSE(plan.capped) << c.name;
  }
}

// The slowest tempo and a long note reach the limit of 30 minutes; a forever loop whose loop
// point lies past it too; the fade is linear from the loop point to the end.
TEST(RenderPlan, ThirtyMinutesAtMostAndTheFade) {
  const Song slow = compressedSong({{0, join({tempo(0xFFFFFF),
                                              {0x00, 0x90, 0x3C, 0x64, 0x81, 0xA0, 0x00},
                                              kEnd})}});  // 20,480 ticks of 16.7 s / 96
  const Song slowLoop = compressedSong({{0, join({tempo(0xFFFFFF),
                                                  loopStart(0),
                                                  note(96),
                                                  {0xE0, 0x00, 0xFF, 0x2D, 0xFF, 0xFF, 0, 0, 0, 0},
                                                  kEnd})}});
  for (const Song* song : {&slow, &slowLoop}) {
    const RenderPlan plan = playSong(*song, nullptr);
    EXPECT_EQ(plan.frames, uint64_t{1800} * 44100);
    EXPECT_TRUE(plan.capped);
  }
  RenderPlan plan;
  plan.fades = true;
  plan.fadeStart = 1000;
  EXPECT_EQ(fadeGain(plan, 999), 1.0);
  EXPECT_EQ(fadeGain(plan, 1000), 1.0);
  EXPECT_DOUBLE_EQ(fadeGain(plan, 1000 + kFade / 4), 0.75);
  EXPECT_EQ(fadeGain(plan, 1000 + kFade), 0.0);
  plan.fades = false;
  EXPECT_EQ(fadeGain(plan, 1000 + kFade), 1.0);
}

// The messages a song gives, with their frames.
std::vector<std::string> played(const Song& song, size_t most = 32) {
  SongPlayer player(song);
  std::vector<std::string> lines;
  PlayedEvent e;
  while (lines.size() < most && player.next(e)) {
    if (e.length == 0) continue;
    std::string line = std::to_string(e.frame);
    for (uint8_t i = 0; i < e.length; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", e.bytes[i]);
      line += hex;
    }
    lines.push_back(line);
  }
  return lines;
}

// After a jump the track reads on after its loop start, that event's delta counted from
// the loop end; notes sounding end at their own time; across tracks, simultaneous events go
// by track order, note offs first within a track; bank selects are not followed.
TEST(SongPlayer, EventsAtTheirFrames) {
  const Song song =
      compressedSong({{0, join({loopStart(0), note(72, 48), loopEnd(1, 48), kEnd})},
                      {1, join({{0x00, 0xB1, 0x00, 0x05, 0x00, 0xB1, 0x20, 0x01, 0x00, 0xC1, 0x07},
                                note(96),
                                {0x60, 0x91, 0x3E, 0x50, 0x00},
                                kEnd})}});
  EXPECT_EQ(played(song),
            (std::vector<std::string>{"0 C1 07", "0 90 3C 64", "11025 90 3C 64", "22050 80 3C 40",
                                      "22050 91 3E 50", "22050 81 3E 40", "27563 80 3C 40",
                                      "33075 90 3C 64", "49613 80 3C 40"}));
}

// A stored Standard MIDI File plays as stored: its loop controllers are controllers, its
// tempo events apply where they stand.
TEST(SongPlayer, StandardMidiFilePlaysAsStored) {
  const Bytes file = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,
                      1,    0,    96,   'M',  'T',  'r',  'k',  0,    0,    0,
                      27,  // events
                      0x00, 0xB0, 0x66, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x60, 0xFF, 0x51,
                      0x03, 0x03, 0xD0, 0x90, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xB0, 0x67,
                      0x00, 0x00, 0xFF, 0x2F, 0x00};
  Song song;
  song.standardMidi = true;
  ASSERT_TRUE(readStandardMidi(file, song.tracks, song.division));
  EXPECT_EQ(played(song), (std::vector<std::string>{"0 B0 66 00", "0 90 3C 64", "33075 80 3C 40",
                                                    "33075 B0 67 00"}));
  EXPECT_EQ(playSong(song, nullptr).frames, 33075 + kTail);
}

}  // namespace
