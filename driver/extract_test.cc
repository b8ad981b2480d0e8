#include "driver/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "sample/wav.h"
#include "testing/bank_image.h"
#include "testing/fixture.h"

namespace {

class BankResultTest : public MolvDirTest {
 protected:
  /// Runs molv in-process with `args` and the image; the streams are dropped.
  int runIn(RunContext& run, std::vector<std::string> args, const std::string& image) {
    args.push_back(image);
    return runCaptured(run, args);
  }
};

// Bank 0 and bank 2 are one bank: a melodic instrument in slot 0, slot 1 empty, and the
// percussion instrument also in slot 2. The percussion is walked first, so its sound names
// the raw wave's file that the melodic instrument's first sound shares.
struct TwoIndexBank {
  std::vector<int16_t> sine = sineWave(1000, 50, 8000);
  RomBuilder image;
  uint32_t keyed = 0;  // control-relative offset of the keyed sound
  TwoIndexBank() {
    BankImage b;
    const uint32_t raw = b.addRawWave(sine, LoopSpec{10, 900, 0xFFFFFFFF});
    const uint32_t adpcm = b.addAdpcmWave(4);
    keyed = b.addSound(raw, KeyMapSpec{1, 100, 20, 90, 64, -5}, EnvelopeSpec{10, 20, 30, 120, 60},
                       32, 110);
    const uint32_t plain = b.addSound(adpcm, std::nullopt);
    const uint32_t shared = b.addSound(raw, std::nullopt);
    const uint32_t melodic = b.addInstrument({keyed, plain}, 100, 20);
    const uint32_t drums = b.addInstrument({shared});
    const uint32_t bank = b.addBank({melodic, 0, drums}, drums, 16000);
    image = b.image({bank, 0, bank});
  }
};

// A single run's result: the bank indices with their instruments and sounds, the samples in
// the order written with the files beside them, the files and counts.
TEST_F(BankResultTest, SingleRunDescribesItsBank) {
  RunContext run;
  std::vector<std::string> args = {"/q", "/aifc", "/sf2", "bank.sf2"};
  for (const std::string& a : BankImage::args()) args.push_back(a);
  const TwoIndexBank layout;
  ASSERT_EQ(runIn(run, args, writeTempImage(layout.image)), 0);
  ASSERT_EQ(run.blocks.size(), 1u);
  const BankResult& r = run.blocks[0];
  EXPECT_EQ(r.control, BankImage::kCtl);
  EXPECT_EQ(r.table, static_cast<int32_t>(BankImage::kTbl));
  EXPECT_TRUE(r.wavOutput);
  EXPECT_EQ(r.style, BankStyle::Standard);
  EXPECT_EQ(r.folder, ".");
  EXPECT_EQ(r.outcome, "ok");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.header, "CONTROL.H");
  EXPECT_EQ(r.soundFont, "bank.sf2");
  EXPECT_TRUE(r.soundFontWritten);
  EXPECT_EQ(r.instrumentFile, "");
  EXPECT_EQ(r.instruments, 2);
  EXPECT_EQ(r.sounds, 3);
  EXPECT_EQ(r.wavs, 2);
  EXPECT_EQ(r.aifcs, 1);
  EXPECT_EQ(r.aiffs, 1);

  ASSERT_EQ(r.banks.size(), 2u);
  EXPECT_EQ(r.banks[0].index, 0);
  EXPECT_EQ(r.banks[1].index, 2);
  for (const BankIndexResult& bank : r.banks) {
    EXPECT_EQ(bank.sampleRate, 16000);
    ASSERT_EQ(bank.instruments.size(), 3u);
    const InstrumentResult& melodic = bank.instruments[0];
    EXPECT_EQ(melodic.slot, 0);
    EXPECT_FALSE(melodic.percussion);
    EXPECT_EQ(melodic.volume, 100);
    EXPECT_EQ(melodic.pan, 20);
    ASSERT_EQ(melodic.sounds.size(), 2u);
    const SoundResult& keyed = melodic.sounds[0];
    EXPECT_EQ(keyed.offset, static_cast<int32_t>(BankImage::kCtl + layout.keyed));
    ASSERT_TRUE(keyed.keyMap && keyed.envelope);
    EXPECT_EQ(keyed.keyMap->velocityMin, 1);
    EXPECT_EQ(keyed.keyMap->velocityMax, 100);
    EXPECT_EQ(keyed.keyMap->keyMin, 20);
    EXPECT_EQ(keyed.keyMap->keyMax, 90);
    EXPECT_EQ(keyed.keyMap->keyBase, 64);
    EXPECT_EQ(keyed.keyMap->detune, -5);
    EXPECT_EQ(keyed.envelope->attackTime, 10);
    EXPECT_EQ(keyed.envelope->decayTime, 20);
    EXPECT_EQ(keyed.envelope->releaseTime, 30);
    EXPECT_EQ(keyed.envelope->attackVolume, 120);
    EXPECT_EQ(keyed.envelope->decayVolume, 60);
    EXPECT_EQ(keyed.volume, 110);
    EXPECT_EQ(keyed.pan, 32);
    EXPECT_EQ(keyed.sample, "@000300.WAV");
    EXPECT_FALSE(melodic.sounds[1].keyMap || melodic.sounds[1].envelope);
    EXPECT_EQ(melodic.sounds[1].sample, "A000001.WAV");
    EXPECT_EQ(bank.instruments[1].slot, 2);
    EXPECT_EQ(bank.instruments[2].slot, -1);
    EXPECT_TRUE(bank.instruments[2].percussion);
    EXPECT_EQ(bank.instruments[2].name, bank.instruments[1].name);
    EXPECT_EQ(bank.instruments[2].sounds.at(0).sample, "@000300.WAV");
  }
  EXPECT_EQ(r.banks[0].instruments[0].sounds[0].name, "Sound0000");

  ASSERT_EQ(r.samples.size(), 2u);
  const SampleResult& raw = r.samples[0];
  EXPECT_EQ(raw.file, "@000300.WAV");
  EXPECT_EQ(raw.offset, static_cast<int32_t>(BankImage::kTbl));
  EXPECT_EQ(raw.type, kTypeRaw);
  EXPECT_EQ(raw.rate, 16000u);
  EXPECT_EQ(raw.frames, 1000u);
  ASSERT_TRUE(raw.loop.has_value());
  EXPECT_EQ(raw.loop->start, 10u);
  EXPECT_EQ(raw.loop->end, 900u);
  EXPECT_EQ(raw.loop->count, 0xFFFFFFFFu);
  EXPECT_EQ(raw.source, "@000300.AIFF");
  EXPECT_TRUE(raw.peaks.empty());  // not asked for
  const SampleResult& adpcm = r.samples[1];
  EXPECT_EQ(adpcm.file, "A000001.WAV");
  EXPECT_EQ(adpcm.offset, static_cast<int32_t>(BankImage::kTbl) + 2000);
  EXPECT_EQ(adpcm.type, kTypeAdpcm);
  EXPECT_EQ(adpcm.frames, 64u);
  EXPECT_FALSE(adpcm.loop.has_value());
  EXPECT_EQ(adpcm.source, "A000001.AIFC");
}

// With the peaks asked for, each sample gets min(512, frames) columns of the samples the
// WAV file holds: 512 for the 1000-point sine, one per point for the 64 silent points.
TEST_F(BankResultTest, PeaksFromTheWrittenSamples) {
  const TwoIndexBank bank;
  openImage(bank.image);
  RunOptions options;
  options.verbose = false;
  options.wantPeaks = true;
  BankJob job;
  job.control = BankImage::kCtl;
  job.table = static_cast<int32_t>(BankImage::kTbl);
  testing::internal::CaptureStderr();
  const BankResult r = extractBank(job, options);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.samples.size(), 2u);
  std::vector<int16_t> expected;
  for (size_t c = 0; c < 512; ++c) {
    const auto [low, high] = std::minmax_element(bank.sine.begin() + c * 1000 / 512,
                                                 bank.sine.begin() + (c + 1) * 1000 / 512);
    expected.push_back(*low);
    expected.push_back(*high);
  }
  EXPECT_EQ(r.samples[0].peaks, expected);
  EXPECT_EQ(r.samples[1].peaks, std::vector<int16_t>(2 * 64, 0));
}

}  // namespace
