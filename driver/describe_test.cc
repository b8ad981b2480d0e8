// A song as the manifest and the page describe it.

#include "driver/describe.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(DescribeSong, FieldsFromTheEntryItsFactsAndItsMatch) {
  SongEntry song;
  song.index = 3, song.file = "seq_180000_003.mid", song.written = true, song.bytes = 700;
  song.standardMidi = true, song.damaged = true, song.midiTracks = 2;
  SongFacts facts;
  facts.notes = 4100, facts.programs = {2, 9}, facts.endTick = 41000, facts.seconds = 20.5;
  song.facts = std::make_shared<const SongFacts>(facts);
  SongMatch match{0x0C4E20, 1, 4000, 4100, nullptr};
  const SongReport report = describeSong(song, match, "seq_180000_003.flac");
  EXPECT_FALSE(report.empty);
  EXPECT_EQ(report.index, 3);
  EXPECT_EQ(report.file, "seq_180000_003.mid");
  EXPECT_TRUE(report.standardMidi);
  EXPECT_TRUE(report.damaged);
  EXPECT_EQ(report.bytes, 700u);
  EXPECT_EQ(report.tracks, 2);
  EXPECT_EQ(report.notes, 4100);
  EXPECT_EQ(report.ticks, 41000u);
  EXPECT_EQ(report.seconds, 20.5);
  EXPECT_EQ(report.programs, (std::vector<int32_t>{2, 9}));
  ASSERT_TRUE(report.playsWith);
  EXPECT_EQ(report.playsWith->control, 0x0C4E20u);
  EXPECT_EQ(report.playsWith->covered, 4000);
  EXPECT_EQ(report.render, "seq_180000_003.flac");
  EXPECT_TRUE(report.roll.empty());  // taken by the page, song by song

  // An empty entry, and one whose file was not written: the index only.
  for (bool empty : {true, false}) {
    SongEntry none = song;
    none.index = 1, none.empty = empty, none.written = false;
    const SongReport r = describeSong(none, match, "x.flac");
    EXPECT_TRUE(r.empty);
    EXPECT_EQ(r.file, "");
    EXPECT_FALSE(r.playsWith);
  }
}

// The roll is the song's first notes, at most what the page draws; none for a song that
// could not be read.
TEST(DescribeSong, RollIsTheFirstNotes) {
  Song song;
  song.tracks.emplace_back();
  for (uint32_t n = 0; n < 4100; ++n) {
    SongEvent e;
    e.kind = SongEvent::Kind::Note;
    e.tick = n * 10, e.duration = 5, e.length = 3;
    e.bytes[0] = 0x92, e.bytes[1] = static_cast<uint8_t>(n % 128), e.bytes[2] = 100;
    song.tracks[0].events.push_back(e);
  }
  const std::vector<SongNote> roll = songRoll(&song);
  ASSERT_EQ(roll.size(), 4000u);
  EXPECT_EQ(roll[3999].tick, 39990u);
  EXPECT_EQ(roll[3999].endTick, 39995u);
  EXPECT_EQ(roll[3999].channel, 2);
  EXPECT_TRUE(songRoll(nullptr).empty());
}

}  // namespace
