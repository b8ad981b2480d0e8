/*
 * Checks the choice of a bank and the note data that choice rests on. The first test builds blocks
 * in code and compares each match as a short text. The others read songs from bytes to check
 * programs, note ends and lengths, and check how notes are grouped into counted kinds.
 */
#include "soundtrack/match.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "sequence/sequence.h"
#include "testing/sequence_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The velocity range defaults to the full 0 to 127, so a case spells it out only where velocity
// matters. The last two key map values play no part in matching.
SoundResult sound(uint8_t keyMin, uint8_t keyMax, uint8_t velocityMin = 0,
                  uint8_t velocityMax = 127) {
  SoundResult s;
  s.keyMap = SoundResult::KeyMap{keyMin, keyMax, velocityMin, velocityMax, 60, 0};
  return s;
}

InstrumentResult instrument(int32_t slot, std::vector<SoundResult> sounds) {
  InstrumentResult i;
  i.slot = slot;
  i.sounds = std::move(sounds);
  return i;
}

// A bank's index is its place in the outer list. `ok` keeps its default, so a case for a failed
// block has to clear it.
BankResult block(uint32_t control, std::vector<std::vector<InstrumentResult>> banks) {
  BankResult b;
  b.control = control;
  b.style = BankStyle::Standard;
  for (size_t i = 0; i < banks.size(); ++i) {
    BankIndexResult bank;
    bank.index = static_cast<int32_t>(i);
    bank.instruments = std::move(banks[i]);
    b.banks.push_back(std::move(bank));
  }
  return b;
}

SongNote noteOf(uint8_t program, uint8_t key, uint8_t velocity) {
  SongNote n;
  n.program = program;
  n.key = key;
  n.velocity = velocity;
  return n;
}

// The control offset is printed in decimal: 0x100 reads 256 and 0x500 reads 1280.
std::string text(const std::optional<SongMatch>& match) {
  if (!match) return "none";
  return std::to_string(match->control) + " bank " + std::to_string(match->bank) + " " +
         std::to_string(match->covered) + "/" + std::to_string(match->notes);
}

// The matching rule on banks built in code.
TEST(MatchSong, MostCoveredNotesThenLowerOffsetThenLowerIndex) {
  // Program 0 key 60 soft, program 0 key 60 loud, program 2 key 40, program 9 key 60.
  const std::vector<SongNote> notes = {noteOf(0, 60, 20), noteOf(0, 60, 120), noteOf(2, 40, 64),
                                       noteOf(9, 60, 64)};
  // Of the four notes, `wide` covers the two of program 0, `soft` only the one with velocity 20,
  // and `low` the one of program 2, as key 40 lies in 30 to 50.
  const InstrumentResult wide = instrument(0, {sound(0, 127)});
  const InstrumentResult soft = instrument(0, {sound(0, 127, 0, 63)});
  const InstrumentResult low = instrument(2, {sound(30, 50)});
  // The negative slot and the percussion flag each keep an instrument out of the match.
  InstrumentResult drums = instrument(-1, {sound(0, 127)});
  drums.percussion = true;
  struct Case {
    const char* name;
    std::vector<BankResult> blocks;
    std::string match;
  };
  // These two blocks hold instruments that would cover 3 of 4 notes, so "none" can only come from
  // the style and `ok` checks.
  BankResult nStyle = block(0x100, {{wide, low}});
  nStyle.style = BankStyle::NStyle;
  BankResult failed = block(0x100, {{wide, low}});
  failed.ok = false;
  // No instrument here sits in slot 9, so the note of program 9 stays uncovered and 3 of 4 is the
  // highest score.
  const std::vector<Case> cases = {
      {"velocity ranges: the soft sound covers one of the two",
       {block(0x500, {{soft}})},
       "1280 bank 0 1/4"},
      {"the bank covering more wins over the lower offset",
       {block(0x100, {{soft}}), block(0x500, {{wide}})},
       "1280 bank 0 2/4"},
      {"a tie: the lower control offset",
       {block(0x500, {{wide}}), block(0x100, {{wide}})},
       "256 bank 0 2/4"},
      {"a tie in one block: the lower bank index",
       {block(0x100, {{low}, {low}})},
       "256 bank 0 1/4"},
      {"a NULL slot (not listed) and a program beyond the instrument count cover nothing",
       {block(0x100, {{instrument(1, {sound(0, 127)})}})},
       "none"},
      {"one bank holding both programs", {block(0x100, {{wide}, {wide, low}})}, "256 bank 1 3/4"},
      {"percussion, N-style banks and failed folders take no part",
       {block(0x100, {{drums}}), nStyle, failed},
       "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(matchSong(notes, c.blocks)), c.match) << c.name;
  // Two arguments select the overload that takes notes, so the empty list also passes through
  // noteKinds.
  EXPECT_EQ(text(matchSong({}, {block(0x100, {{wide}})})), "none") << "a song without notes";
}

// A note's program is the last program change on its channel before it in the .mid file's
// order (tick, then track, then order in the track); its end the note off.
TEST(SongNotes, ProgramsInTheFileOrderAndNoteEnds) {
  Song song;
  // Both tracks set channel 1 at tick 0, first to program 5, then to 7. Track 0 plays a 16-tick
  // note between the two changes; track 1 plays a 32-tick note at tick 16, which ends at 16 + 32 =
  // 48.
  readCompressedSong(
      compressedSequence({{0,
                           {0x00, 0xC1, 0x05, 0x00, 0x91, 0x3C, 0x64, 0x10, 0x10, 0xC0, 0x03, 0x00,
                            0x90, 0x40, 0x00, 0x00, 0x00, 0xFF, 0x2F}},
                          {1, {0x00, 0xC1, 0x07, 0x10, 0x91, 0x3E, 0x50, 0x20, 0x00, 0xFF, 0x2F}}}),
      song.tracks, song.division);
  const std::vector<SongNote> notes = songNotes(song);
  ASSERT_EQ(notes.size(), 2u);  // velocity 0 is no note
  EXPECT_EQ(notes[0].tick, 0u);
  EXPECT_EQ(notes[0].program, 5);  // track 1's change at tick 0 comes after the note
  EXPECT_EQ(notes[0].endTick, 16u);
  EXPECT_EQ(notes[1].program, 7);
  EXPECT_EQ(notes[1].channel, 1);
  EXPECT_EQ(notes[1].endTick, 48u);
  EXPECT_EQ(songPrograms(notes), (std::vector<int32_t>{5, 7}));
  // Both end-of-track events stand at tick 16, so the song's end has to come from the last note's
  // end.
  EXPECT_EQ(songEndTick(song), 48u);
  // 48 ticks at 96 per quarter note are half a quarter, and a quarter lasts 0.5 s at the default
  // tempo.
  EXPECT_DOUBLE_EQ(*songSeconds(song), 0.25);

  Song stored;
  stored.standardMidi = true;
  ASSERT_TRUE(readStandardMidi(standardMidiFile(64), stored.tracks, stored.division));
  const std::vector<SongNote> one = songNotes(stored);
  // Stops the test here on a wrong size, before `one[0]` would read past the end.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].key, 64);
  EXPECT_EQ(one[0].endTick, 96u);
  EXPECT_DOUBLE_EQ(*songSeconds(stored), 0.5);
  // The set top bit marks SMPTE time: the high byte 0xE7 is -25 as a signed byte, the low byte
  // 0x28 is 40. No length in seconds is expected for such a division.
  stored.division = 0xE728;  // 25 frames of 40 ticks
  EXPECT_FALSE(songSeconds(stored));
}

// What the run keeps of a song's notes: each program, key and velocity once, ascending,
// with its number of notes, whatever order the notes come in.
TEST(SongNotes, KindsCountEachProgramKeyAndVelocity) {
  std::vector<SongNote> notes;
  // Equal notes are kept apart in this list, so counting only neighbours would give wrong totals.
  for (const auto& [program, key, velocity] :
       std::vector<std::tuple<uint8_t, uint8_t, uint8_t>>{{5, 60, 100},
                                                          {0, 61, 1},
                                                          {5, 60, 100},
                                                          {0, 60, 127},
                                                          {1, 0, 100},
                                                          {0, 61, 1},
                                                          {5, 60, 100}}) {
    SongNote note;
    note.program = program, note.key = key, note.velocity = velocity;
    notes.push_back(note);
  }
  std::string kinds;
  for (const NoteKind& kind : noteKinds(notes))
    kinds += std::to_string(kind.program) + "/" + std::to_string(kind.key) + "/" +
             std::to_string(kind.velocity) + "x" + std::to_string(kind.count) + " ";
  // Sorted by program, then key, then velocity: 0/60/127 precedes 0/61/1 despite its higher
  // velocity. The counts add up to the 7 notes.
  EXPECT_EQ(kinds, "0/60/127x1 0/61/1x2 1/0/100x1 5/60/100x3 ");
  EXPECT_TRUE(noteKinds({}).empty());
}

}  // namespace
