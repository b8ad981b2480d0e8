// A song as the manifest and the page describe it.

#include "driver/describe.h"

#include <gtest/gtest.h>

namespace {

// Calls describeSong on songs built by hand, with no image or run behind them: first a written
// song with every argument filled, then two entries that must stop at the index.
TEST(DescribeSong, FieldsFromTheSongItsNotesAndItsMatch) {
  Song song;
  song.index = 3, song.file = "seq_180000_003.mid", song.written = true, song.bytes = 700;
  song.standardMidi = true, song.damaged = true, song.midiTracks = 2;
  std::vector<SongNote> notes;
  // 100 notes more than the roll's cap of 4000, so report.notes and the roll's size must differ
  // below.
  for (uint32_t n = 0; n < 4100; ++n)
    notes.push_back({n * 10, n * 10 + 5, 0, 60, 100, static_cast<uint8_t>(n % 3 == 0 ? 9 : 2)});
  SongMatch match{0x0C4E20, 1, 4000, 4100, nullptr};
  const SongReport report = describeSong(song, notes, match, 41000, 20.5, "seq_180000_003.flac");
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
  // Note 0 has program 9 and note 1 has 2, so the list is ascending, not in order of first use.
  EXPECT_EQ(report.programs, (std::vector<int32_t>{2, 9}));
  ASSERT_TRUE(report.playsWith);
  EXPECT_EQ(report.playsWith->control, 0x0C4E20u);
  EXPECT_EQ(report.playsWith->covered, 4000);
  EXPECT_EQ(report.render, "seq_180000_003.flac");
  EXPECT_EQ(report.roll.size(), 4000u);  // what the page draws

  // An empty entry, and one whose file was not written: the index only.
  for (bool empty : {true, false}) {
    Song none;
    none.index = 1, none.empty = empty, none.file = "seq_180000_001.mid";
    // Filled arguments show that the blank fields come from the early return, not from blank
    // input.
    const SongReport r = describeSong(none, notes, match, 1, 1.0, "x.flac");
    EXPECT_TRUE(r.empty);
    EXPECT_EQ(r.file, "");
    EXPECT_FALSE(r.playsWith);
    EXPECT_TRUE(r.roll.empty());
  }
}

}  // namespace
