// The soundfont and the loop chunks as the players read them: FluidSynth loads the file,
// lists the banks' presets and plays them at the right pitch, length, key range and level;
// libsndfile reads the loop and tuning of the WAV files.

#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/clients.h"
#include "testing/run_tool.h"
#include "testing/soundfont_reader.h"

namespace {

// The generator numbers the soundfont writer uses, as FluidSynth numbers them.
static_assert(GEN_PAN == 17 && GEN_VOLENVATTACK == 34 && GEN_VOLENVDECAY == 36 &&
              GEN_VOLENVSUSTAIN == 37 && GEN_VOLENVRELEASE == 38 && GEN_INSTRUMENT == 41 &&
              GEN_KEYRANGE == 43 && GEN_VELRANGE == 44 && GEN_ATTENUATION == 48 &&
              GEN_FINETUNE == 52 && GEN_SAMPLEID == 53 && GEN_SAMPLEMODE == 54 &&
              GEN_OVERRIDEROOTKEY == 58);

constexpr size_t kSecond = Synth::kRate;

// Bank 0: a looped 441 Hz sine (program 0), the same sine unlooped (1), the looped one
// over keys 60..72 only (2) and at a lower sample volume (3), the looped one as
// percussion; bank 1: the looped one again and a detuned sine.
struct Played {
  TempDir dir;
  ToolRun run;
  std::string soundFont;
};

const Played& played() {
  static Played* p = [] {
    auto* out = new Played;
    BankImage b;
    const std::vector<int16_t> sine = sineWave(2000, 50, 12000);  // 441 Hz at 22050 Hz
    const uint32_t looped = b.addRawWave(sine, LoopSpec{0, 2000, 0xFFFFFFFF});
    const uint32_t once = b.addRawWave(sine);
    const uint32_t tuned = b.addRawWave(sine, LoopSpec{100, 1100, 7});
    const uint32_t loud = b.addInstrument({b.addSound(looped)});
    const uint32_t single = b.addInstrument({b.addSound(once)});
    const uint32_t narrow = b.addInstrument({b.addSound(looped, KeyMapSpec{0, 127, 60, 72, 60})});
    const uint32_t quiet =
        b.addInstrument({b.addSound(looped, KeyMapSpec{}, std::nullopt, 64, 40)});
    const uint32_t detuned =
        b.addInstrument({b.addSound(tuned, KeyMapSpec{0, 127, 0, 127, 60, 50})});
    RomBuilder rom =
        b.image({b.addBank({loud, single, narrow, quiet}, loud), b.addBank({loud, detuned})});
    std::vector<std::string> args = BankImage::args();
    args.insert(args.end(), {"/sf2", "bank.sf2", "/loops", writeTempImage(rom)});
    out->run = runTool(args);
    out->soundFont = out->dir.file("bank.sf2");
    const std::string& sf2 = out->run.files["bank.sf2"];
    FILE* f = std::fopen(out->soundFont.c_str(), "wb");
    std::fwrite(sf2.data(), 1, sf2.size(), f);
    std::fclose(f);
    for (const auto& [name, contents] : out->run.files) {
      FILE* w = std::fopen(out->dir.file(name).c_str(), "wb");
      std::fwrite(contents.data(), 1, contents.size(), w);
      std::fclose(w);
    }
    return out;
  }();
  return *p;
}

TEST(SoundFontClient, FluidSynthListsTheBanksAsPresets) {
  ASSERT_EQ(played().run.status, 0) << played().run.err;
  Synth synth(played().soundFont);
  ASSERT_TRUE(synth.loaded());
  SoundFontFile sf = readSoundFont(played().run.files.at("bank.sf2"));
  ASSERT_EQ(sf.error, "");
  std::vector<SynthPreset> want;
  for (const SoundFontPreset& p : sf.presets) want.push_back({p.bank, p.program, p.name});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(synth.presets(), want);
  std::vector<std::pair<int, int>> numbers;
  for (const SynthPreset& p : want) numbers.push_back({p.bank, p.program});
  EXPECT_EQ(numbers, (std::vector<std::pair<int, int>>{
                         {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {128, 0}}));
}

TEST(SoundFontClient, NotesPlayAtPitchLengthRangeAndLevel) {
  Synth synth(played().soundFont);
  ASSERT_TRUE(synth.loaded());
  // Root key 60 plays the sample's 441 Hz; 12 keys up is an octave.
  const std::vector<int16_t> root = synth.play(0, 0, 60, kSecond);
  const std::vector<int16_t> octave = synth.play(0, 0, 72, kSecond);
  const int low = risingCrossings(root, kSecond / 10, kSecond);
  const int high = risingCrossings(octave, kSecond / 10, kSecond);
  EXPECT_NEAR(low, 441 * 0.9, 3);
  EXPECT_NEAR(high, 2 * low, 4);
  // The sample lasts 0.09 s: looped it still sounds after half a second, unlooped not.
  EXPECT_GT(rms(root, kSecond / 2, kSecond), 200);
  const std::vector<int16_t> once = synth.play(0, 1, 60, kSecond);
  EXPECT_GT(rms(once, 0, kSecond / 20), 200);
  EXPECT_LT(rms(once, kSecond / 2, kSecond), 1);
  // Keys outside the zone's range are silent.
  EXPECT_LT(rms(synth.play(0, 2, 50, kSecond / 4), 0, kSecond / 4), 1);
  EXPECT_GT(rms(synth.play(0, 2, 64, kSecond / 4), 0, kSecond / 4), 200);
  // Sample volume 40 of 127 plays quieter; the percussion preset plays the loud one.
  const double loud = rms(root, kSecond / 2, kSecond);
  const double quiet = rms(synth.play(0, 3, 60, kSecond), kSecond / 2, kSecond);
  EXPECT_GT(quiet, 0);
  EXPECT_LT(quiet, 0.8 * loud);
  EXPECT_NEAR(rms(synth.play(128, 0, 60, kSecond), kSecond / 2, kSecond), loud, loud * 0.01);
}

TEST(SoundFontClient, LibsndfileReadsLoopsAndTuning) {
  struct Case {
    const char* name;
    bool looped;
    int baseNote, detune;
    uint32_t start, end, count;
  };
  // Percussion first: instrument index 4 of bank 0 writes the looped sine.
  const Case cases[] = {
      {"@000400.WAV", true, 60, 0, 0, 2000, 0},
      {"@000100.WAV", false, 60, 0, 0, 0, 0},
      {"@100100.WAV", true, 59, 50, 100, 1100, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavInstrument inst = readWavInstrument(played().dir.file(c.name));
    ASSERT_TRUE(inst.opened);
    EXPECT_EQ(inst.frames, 2000);
    EXPECT_EQ(inst.sampleRate, 22050);
    ASSERT_TRUE(inst.present);
    EXPECT_EQ(inst.baseNote, c.baseNote);
    EXPECT_EQ(inst.detune, c.detune);
    EXPECT_EQ(inst.loopCount, c.looped ? 1 : 0);
    if (c.looped) {
      EXPECT_EQ(inst.loopMode, SF_LOOP_FORWARD);
      EXPECT_EQ(inst.loopStart, c.start);
      EXPECT_EQ(inst.loopEnd, c.end);
      EXPECT_EQ(inst.playCount, c.count);
    }
  }
}

}  // namespace
