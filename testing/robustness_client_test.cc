// Damaged images with /sf2, /loops, /aifc and /inst: whatever the fields say, the run ends
// normally or with a fatal error, never a crash, and every soundfont it leaves loads in
// FluidSynth, every WAV and AIFF file opens in libsndfile, every AIFC file is whole and the
// instrument file reads back.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/clients.h"
#include "testing/inspect.h"
#include "testing/inst_reader.h"
#include "testing/run_tool.h"
#include "testing/soundfont_reader.h"

namespace {

uint32_t big32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = at; i < at + 4 && i < bytes.size(); ++i)
    value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

// Extreme values in every field the soundfont and the loop chunk use.
RomBuilder extremeBank() {
  BankImage b;
  const uint32_t raw = b.addRawWave(sineWave(301, 30, 9000), LoopSpec{300, 0xFFFFFFFF, 5}, 601);
  const uint32_t adpcm = b.addAdpcmWave(3, LoopSpec{47, 2, 0xFFFFFFFF});
  const uint32_t empty = b.addRawWave({}, LoopSpec{0, 0, 1});
  const uint32_t s0 = b.addSound(raw, KeyMapSpec{255, 0, 200, 3, 255, -128},
                                 EnvelopeSpec{-1, INT32_MAX, INT32_MIN, 0, 255}, 255, 255);
  const uint32_t s1 =
      b.addSound(adpcm, KeyMapSpec{0, 0, 0, 0, 0, 127}, EnvelopeSpec{1, 1, 1, 255, 0}, 0, 0);
  const uint32_t s2 = b.addSound(empty, std::nullopt, EnvelopeSpec{0, 0, 0, 0, 0});
  const uint32_t i0 = b.addInstrument({s0, s1, s2, s0}, 255, 255);
  const uint32_t i1 = b.addInstrument({s2}, 0, 0);
  return b.image({b.addBank({i0, i1, 0, i0}, i1), 0, b.addBank({i1}, i0, 0)});
}

// Checks one run: no crash, and every output readable by its client. Returns whether it
// wrote a soundfont.
bool checkRun(const RomBuilder& image, const std::string& what) {
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(),
              {"/sf2", "x.sf2", "/loops", "/aifc", "/inst", "x.inst", writeTempImage(image)});
  ToolRun run = runTool(args);
  EXPECT_TRUE(run.status == 0 || run.status == 1) << what << ": status " << run.status;
  TempDir dir;
  for (const auto& [name, contents] : run.files) {
    const std::string path = dir.file(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    if (name == "x.sf2") {
      EXPECT_EQ(run.status, 0) << what;
      EXPECT_EQ(readSoundFont(contents).error, "") << what;
      Synth synth(path);
      EXPECT_TRUE(synth.loaded()) << what;
      for (const SynthPreset& p : synth.presets()) synth.play(p.bank, p.program, 60, 256);
    } else if (name.ends_with(".WAV") && run.status == 0) {
      // libsndfile refuses a sample rate of 0, whatever the file holds.
      const WavInstrument inst = readWavInstrument(path);
      EXPECT_EQ(inst.opened, little32(contents, 24) != 0) << what << " " << name;
      EXPECT_TRUE(inst.present || !inst.opened) << what << " " << name;
    } else if (name.ends_with(".AIFF") && run.status == 0) {
      EXPECT_TRUE(readWavInstrument(path).opened) << what << " " << name;
    } else if (name.ends_with(".AIFC")) {
      EXPECT_EQ(contents.compare(0, 4, "FORM"), 0) << what << " " << name;
      EXPECT_EQ(big32(contents, 4), contents.size() - 8) << what << " " << name;
    } else if (name == "x.inst") {
      std::string error;
      readInstFile(contents, error);
      EXPECT_EQ(error, "") << what;
    }
  }
  return run.files.count("x.sf2") != 0;
}

TEST(DamagedImageClient, ExtremeFieldsGiveLoadableFiles) {
  EXPECT_TRUE(checkRun(extremeBank(), "extremes"));
}

TEST(DamagedImageClient, MutatedBanksNeverCrashAndLoad) {
  const RomBuilder base = extremeBank();
  std::mt19937 random(0x5F2);
  int soundFonts = 0;
  for (int mutant = 0; mutant < 150; ++mutant) {
    RomBuilder image = base;
    const int changes = 1 + mutant % 4;
    for (int c = 0; c < changes; ++c) {
      const uint32_t at = BankImage::kCtl + random() % 0x300;
      image.put8(at, random() % 4 == 0 ? 0xFF : random() & 0xFF);
    }
    soundFonts += checkRun(image, "mutant " + std::to_string(mutant));
    if (HasFailure()) return;
  }
  EXPECT_GT(soundFonts, 75);  // most damage still leaves a bank to write
}

}  // namespace
