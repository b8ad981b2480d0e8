// The MIDI files of /midi as other programs read them: FluidSynth's MIDI player plays each
// song to its end with the soundfont of the same run, and the sound is not silent; midicsv,
// an independent reader, lists the events a fixture must give.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sequence/sequence.h"
#include "testing/bank_image.h"
#include "testing/clients.h"
#include "testing/fixture.h"
#include "testing/sequence_layout.h"

namespace {

constexpr size_t kMinute = 60 * Synth::kRate;

// Runs molv with `args` and then the image in `dir`; returns its exit status.
int runIn(const TempDir& dir, const std::string& args, const std::string& image) {
  const std::string command = "cd '" + dir.path() + "' && '" MOLV_BINARY "' " + args + " '" +
                              image + "' >/dev/null 2>&1 </dev/null";
  return std::system(command.c_str());
}

// Every song written plays to its end in FluidSynth's player, audibly.
void expectSongsPlay(const TempDir& dir, const std::vector<std::string>& songs) {
  for (const std::string& song : songs) {
    MidiPlayback playback = playMidiFile(dir.file("songs.sf2"), dir.file(song), kMinute);
    EXPECT_TRUE(playback.midiFile) << song;
    EXPECT_TRUE(playback.finished) << song;
    EXPECT_GT(playback.totalTicks, 0) << song;
    EXPECT_GT(rms(playback.left, 0, playback.left.size()), 50.0) << song;
  }
}

#ifdef MOLV_MAKE_DEMO
TEST(SequenceClient, DemoSongsPlayWithTheDemoSoundFont) {
  TempDir dir;
  const std::string image = dir.file("demo.z64");
  ASSERT_EQ(
      std::system(("'" MOLV_MAKE_DEMO "' '" + image + "' '" + dir.file("demo.v64") + "'").c_str()),
      0);
  ASSERT_EQ(runIn(dir, "/sf2 songs.sf2 /midi", image), 0);
  expectSongsPlay(dir, {"seq_180000_000.mid", "seq_180000_001.mid"});
}
#endif

// The songs of a small bank, the damaged one included, play with that bank's soundfont.
TEST(SequenceClient, FixtureSongsPlayDamagedOneIncluded) {
  BankImage bank;
  uint32_t sound = bank.addSound(bank.addRawWave(sineWave(4000, 50, 12000), LoopSpec{0, 4000}));
  RomBuilder image = bank.image({bank.addBank({bank.addInstrument({sound})})});
  const std::vector<uint8_t> note = {0x00, 0x90, 0x3C, 0x64, 0x60};
  std::vector<uint8_t> whole = note, damaged = note;
  whole.insert(whole.end(), {0x60, 0x40, 0x64, 0x60, 0x00, 0xFF, 0x2F});
  damaged.insert(damaged.end(), {0x60, 0xF4});
  putSequenceBank(
      image, 0x200000,
      {compressedSequence({{0, whole}}), compressedSequence({{5, damaged}}), standardMidiFile(67)});
  TempDir dir;
  std::string args = "/sf2 songs.sf2 /midi";
  for (const std::string& given : BankImage::args()) args += " " + given;
  ASSERT_EQ(runIn(dir, args, writeTempImage(image)), 0);
  expectSongsPlay(dir, {"seq_200000_000.mid", "seq_200000_001.mid", "seq_200000_002.mid"});
}

#ifdef MOLV_MIDICSV
// midicsv reads a converted song event for event: tempo of two tracks in the first track,
// running status, a velocity 0 note, a pattern, nested loops and the other channel messages.
TEST(SequenceClient, MidicsvListsTheEvents) {
  const std::vector<uint8_t> sequence = compressedSequence(
      {{0, {0x00, 0xFF, 0x51, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2E, 0x01, 0xFF, 0x00, 0xFF, 0x2E,
            0x02, 0xFF, 0x00, 0x90, 0x3C, 0x64, 0x30, 0x30, 0x3E, 0x50, 0x30, 0x30, 0x3E, 0x00,
            0x00, 0x00, 0xFE, 0x00, 0x08, 0x03, 0x30, 0xFF, 0x2D, 0x02, 0x00, 0x00, 0x00, 0x00,
            0x10, 0x00, 0xFF, 0x2D, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0xFF, 0x2F}},
       {9, {0x00, 0xC9, 0x07, 0x18, 0xE9, 0x00, 0x50, 0x00, 0xD9, 0x40, 0x00, 0xB9, 0x07, 0x60,
            0x30, 0xFF, 0x51, 0x0F, 0x42, 0x40, 0x00, 0xA9, 0x24, 0x10, 0x00, 0xFF, 0x2F}}},
      120);
  std::vector<uint8_t> midi;
  ASSERT_TRUE(convertSequence(sequence, midi));
  TempDir dir;
  RomBuilder file;
  file.putBytes(0, midi);
  ASSERT_TRUE(file.write(dir.file("song.mid")));
  const std::string command =
      "'" MOLV_MIDICSV "' '" + dir.file("song.mid") + "' '" + dir.file("song.csv") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readWholeFile(dir.file("song.csv")),
            "0, 0, Header, 1, 3, 120\n"
            "1, 0, Start_track\n"
            "1, 0, Tempo, 500000\n"
            "1, 72, Tempo, 1000000\n"
            "1, 144, End_track\n"
            "2, 0, Start_track\n"
            "2, 0, Control_c, 0, 102, 1\n"
            "2, 0, Control_c, 0, 102, 2\n"
            "2, 0, Note_on_c, 0, 60, 100\n"
            "2, 48, Note_off_c, 0, 60, 64\n"
            "2, 48, Note_on_c, 0, 62, 80\n"
            "2, 96, Note_off_c, 0, 62, 64\n"
            "2, 96, Note_off_c, 0, 62, 64\n"
            "2, 96, Note_on_c, 0, 62, 80\n"
            "2, 144, Note_off_c, 0, 62, 64\n"
            "2, 144, Control_c, 0, 104, 2\n"
            "2, 144, Control_c, 0, 103, 2\n"
            "2, 144, Control_c, 0, 103, 1\n"
            "2, 144, End_track\n"
            "3, 0, Start_track\n"
            "3, 0, Program_c, 9, 7\n"
            "3, 24, Pitch_bend_c, 9, 10240\n"
            "3, 24, Channel_aftertouch_c, 9, 64\n"
            "3, 24, Control_c, 9, 7, 96\n"
            "3, 72, Poly_aftertouch_c, 9, 36, 16\n"
            "3, 72, End_track\n"
            "0, 0, End_of_file\n");
}
#endif

}  // namespace
