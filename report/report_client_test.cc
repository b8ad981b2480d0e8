// The page in a real browser: headless Chromium opens it from the file system, with every
// sample and render beside it written by libsndfile; a screenshot is kept as an artifact.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/report.h"
#include "testing/report_run.h"
#include "testing/run_tool.h"

#ifdef MOLV_CHROMIUM

namespace {

// Writes `frames` frames of a tone at `rate` as a 16-bit file of `format`.
void writeSound(const std::string& path, int format, int rate, int frames) {
  SF_INFO info{};
  info.samplerate = rate, info.channels = 1, info.format = format | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path;
  std::vector<short> samples(frames);
  for (int i = 0; i < frames; ++i) samples[i] = static_cast<short>((i % 100) * 300 - 15000);
  sf_write_short(file, samples.data(), frames);
  sf_close(file);
}

TEST(PageClient, DamagedSongAndFailedBankOpenInChromium) {
  TempDir dir;
  const RunDescription run = describedRun();
  for (const BankResult& block : run.blocks) {
    std::filesystem::create_directories(dir.file(block.folder));
    for (const SampleResult& sample : block.samples)
      writeSound(dir.file(block.folder + "/" + sample.file), SF_FORMAT_WAV, sample.rate,
                 sample.frames);
  }
  writeSound(dir.file("seq.flac"), SF_FORMAT_FLAC, 44100, 44100 * 3 / 2);
  writeText(dir.file("run.html"), pageText(run));
  std::filesystem::create_directories(MOLV_ARTIFACT_DIR);
  EXPECT_EQ(browsePage(dir.file("run.html"), MOLV_ARTIFACT_DIR "/described-page.png"), "");
}

}  // namespace

#endif
