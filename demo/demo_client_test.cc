// The demo image with /sf2 and /loops, as players read the results: FluidSynth loads the
// soundfont with the demo's banks as presets and sustains the looped waves; libsndfile
// reads the loops of the WAV files. The N-style bank gives a soundfont too.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/clients.h"
#include "testing/run_tool.h"
#include "testing/soundfont_reader.h"

#ifdef MOLV_MAKE_DEMO

namespace {

constexpr size_t kSecond = Synth::kRate;

// The demo image generated into a directory where the runs below also write.
struct DemoRun {
  TempDir dir;
  std::string image = dir.file("demo.z64");
  int generated = std::system(
      (std::string("'") + MOLV_MAKE_DEMO + "' '" + image + "' '" + dir.file("demo.v64") + "'")
          .c_str());
};

const DemoRun& demo() {
  static DemoRun* run = new DemoRun;
  return *run;
}

// Runs molv with `args` in a fresh folder under the demo's and returns that folder.
std::string runInFolder(const std::string& folder, const std::string& args) {
  const std::string path = demo().dir.file(folder);
  const std::string command = "mkdir -p '" + path + "' && cd '" + path + "' && '" MOLV_BINARY "' " +
                              args + " '" + demo().image + "' >out.txt 2>err.txt </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

TEST(DemoClient, SoundFontPlaysTheBanksAndWavLoopsRead) {
  ASSERT_EQ(demo().generated, 0);
  const std::string plain = runInFolder("plain", "");
  const std::string dir = runInFolder("sf2", "/sf2 demo.sf2 /loops");
  EXPECT_EQ(readWholeFile(dir + "/err.txt"), readWholeFile(plain + "/err.txt"));
  EXPECT_EQ(readWholeFile(dir + "/CONTROL.H"), readWholeFile(plain + "/CONTROL.H"));
  EXPECT_NE(readWholeFile(dir + "/out.txt")
                .find("Writing soundfont demo.sf2 (6 presets, 6 instruments, 8 samples)\n"
                      "8 .wav files extracted\n"),
            std::string::npos);

  SoundFontFile sf = readSoundFont(readWholeFile(dir + "/demo.sf2"));
  ASSERT_EQ(sf.error, "");
  EXPECT_EQ(sf.info["INAM"], std::string("demo.z64\0\0", 10));
  Synth synth(dir + "/demo.sf2");
  ASSERT_TRUE(synth.loaded());
  std::vector<SynthPreset> presets = synth.presets();
  std::vector<std::pair<int, int>> numbers;
  for (const SynthPreset& p : presets) numbers.push_back({p.bank, p.program});
  // Bank 0's three instruments, bank 1's two and its percussion.
  EXPECT_EQ(numbers,
            (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {128, 1}}));
  for (const SynthPreset& p : presets) EXPECT_FALSE(p.name.empty());

  // Bank 0 program 0: the looped 440 Hz tone (0.6 s long) on keys up to 63, root key 69,
  // still sounding after two seconds; the unlooped arpeggio (1.2 s) above it falls silent.
  const std::vector<int16_t> tone = synth.play(0, 0, 63, 2 * kSecond);
  EXPECT_GT(rms(tone, 3 * kSecond / 2, 2 * kSecond), 200);
  EXPECT_NEAR(risingCrossings(tone, kSecond, 2 * kSecond), 440 * std::pow(2, -6 / 12.0), 4);
  const std::vector<int16_t> arpeggio = synth.play(0, 0, 72, 2 * kSecond);
  EXPECT_GT(rms(arpeggio, 0, kSecond / 2), 100);
  EXPECT_LT(rms(arpeggio, 3 * kSecond / 2, 2 * kSecond), 1);

  struct Loop {
    const char* name;
    int count;
    uint32_t start, end;
  };
  for (const Loop& l : {Loop{"A000000.WAV", 1, 4416, 4416 + 4 * 2205},
                        Loop{"@000100.WAV", 1, 2205, 5 * 2205}, Loop{"@100100.WAV", 1, 1600, 6400},
                        Loop{"A000001.WAV", 0, 0, 0}, Loop{"A100200.WAV", 0, 0, 0}}) {
    SCOPED_TRACE(l.name);
    WavInstrument inst = readWavInstrument(dir + "/" + l.name);
    ASSERT_TRUE(inst.present);
    EXPECT_EQ(inst.loopCount, l.count);
    if (l.count) {
      EXPECT_EQ(inst.loopMode, SF_LOOP_FORWARD);
      EXPECT_EQ(inst.loopStart, l.start);
      EXPECT_EQ(inst.loopEnd, l.end);
      EXPECT_EQ(inst.playCount, 0u);  // forever
    }
  }
}

TEST(DemoClient, NStyleBankGivesASoundFont) {
  ASSERT_EQ(demo().generated, 0);
  const std::string dir = runInFolder("nstyle", "/c 0x21C400 /t 0x2A0800 /sf2 n.sf2 /loops");
  SoundFontFile sf = readSoundFont(readWholeFile(dir + "/n.sf2"));
  ASSERT_EQ(sf.error, "");
  ASSERT_EQ(sf.presets.size(), 2u);
  ASSERT_EQ(sf.instruments.size(), 2u);
  ASSERT_EQ(sf.samples.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sf.presets[i].bank, 0);
    EXPECT_EQ(sf.presets[i].program, i);
    EXPECT_EQ(sf.presets[i].name, sf.instruments[i].name);
    ASSERT_EQ(sf.instruments[i].zones.size(), 2u);
    for (int z = 0; z < 2; ++z) {
      const SoundFontZone& zone = sf.instruments[i].zones[z];
      EXPECT_EQ(zone.get(43), 127 << 8);  // keys 0..127
      EXPECT_EQ(zone.get(58), 60);
      EXPECT_EQ(zone.get(54), 0);
      EXPECT_EQ(zone.get(53), 2 * i + z);
    }
  }
  for (const SoundFontSample& s : sf.samples) {
    EXPECT_EQ(s.originalKey, 60);
    EXPECT_EQ(s.loopStart, s.start);
    EXPECT_EQ(s.loopEnd, s.end);
    EXPECT_EQ(s.rate, 22050u);
  }
  Synth synth(dir + "/n.sf2");
  ASSERT_TRUE(synth.loaded());
  EXPECT_EQ(synth.presets().size(), 2u);
  EXPECT_GT(rms(synth.play(0, 0, 60, kSecond / 4), 0, kSecond / 4), 100);
  WavInstrument inst = readWavInstrument(dir + "/A000000.WAV");
  ASSERT_TRUE(inst.present);
  EXPECT_EQ(inst.baseNote, 60);
  EXPECT_EQ(inst.loopCount, 0);
}

// libsndfile reads the demo's AIFF files with their loops (a square and a triangle looped
// over whole periods).
TEST(DemoClient, AiffFilesReadWithTheirLoops) {
  ASSERT_EQ(demo().generated, 0);
  const std::string dir = runInFolder("aifc", "/aifc");
  const struct {
    const char* name;
    int64_t frames;
    int rate;
    uint32_t start, end;
  } cases[] = {
      {"@000100.AIFF", 5 * 2205, 22050, 2205, 5 * 2205},
      {"@100100.AIFF", 4 * 1600, 16000, 1600, 4 * 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WavInstrument aiff = readWavInstrument(dir + "/" + c.name);
    ASSERT_TRUE(aiff.opened);
    EXPECT_EQ(aiff.frames, c.frames);
    EXPECT_EQ(aiff.sampleRate, c.rate);
    ASSERT_TRUE(aiff.present);
    EXPECT_EQ(aiff.loopMode, SF_LOOP_FORWARD);
    EXPECT_EQ(aiff.loopStart, c.start);
    EXPECT_EQ(aiff.loopEnd, c.end);
  }
}

}  // namespace

#endif
