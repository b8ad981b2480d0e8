// The page in a real browser: headless Chromium opens it from the file system, with every
// sample and render beside it (written by libsndfile for a described run, by the tool for the
// demo); a screenshot is kept as an artifact. The demo's manifest against its WAV files.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "testing/clients.h"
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

#if defined(MOLV_MAKE_DEMO) && defined(MOLV_JQ)
// The demo's run with its songs rendered and its loops: every sample of the manifest is the
// WAV file libsndfile reads (frames, rate, loop as the smpl chunk holds it), every song names
// its bank and its FLAC file, and its page opens in Chromium with a player per sample and per
// render. The top of its screenshot is the README's.
TEST(PageClient, DemoManifestEqualsTheFilesAndItsPageOpens) {
  TempDir dir;
  const std::string command = "cd '" + dir.path() +
                              "' && '" MOLV_MAKE_DEMO "' demo.z64 demo.v64 && '" MOLV_BINARY
                              "' /q /render /loops /json demo.json /html demo.html demo.z64 "
                              ">out.txt 2>err.txt </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << readWholeFile(dir.file("err.txt"));
  const std::string samples = runJq(
      ".controlBlocks[].samples[] | [.file, .frames, .rate, (.loop // {start: 0, end: 0, count: "
      "0} | .start, .end, .count)] | map(tostring) | join(\" \")",
      dir.file("demo.json"), true);
  std::istringstream lines(samples);
  std::string file;
  int64_t frames, rate, start, end, count;
  int seen = 0, looped = 0;
  while (lines >> file >> frames >> rate >> start >> end >> count) {
    SCOPED_TRACE(file);
    ++seen;
    const WavInstrument inst = readWavInstrument(dir.file(file));
    ASSERT_TRUE(inst.opened);
    EXPECT_EQ(inst.frames, frames);
    EXPECT_EQ(inst.sampleRate, rate);
    EXPECT_EQ(inst.loopCount, count != 0 ? 1 : 0);
    if (count == 0) continue;
    ++looped;
    EXPECT_EQ(inst.loopStart, start);
    EXPECT_EQ(inst.loopEnd, end);
    EXPECT_EQ(inst.playCount, count == 0xFFFFFFFF ? 0 : count);
  }
  EXPECT_EQ(seen, 8);
  EXPECT_EQ(looped, 3);
  // Both songs play with bank 0 and were rendered; every file named is there.
  EXPECT_EQ(runJq("[.sequenceBanks[].songs[] | [.playsWith.bank, .render]]", dir.file("demo.json")),
            "[[0,\"seq_180000_000.flac\"],[0,\"seq_180000_001.flac\"]]\n");
  for (const char* file : {"seq_180000_000.mid", "seq_180000_000.flac", "seq_180000_001.flac"})
    EXPECT_TRUE(std::filesystem::exists(dir.file(file))) << file;
  EXPECT_EQ(checkManifest(dir.file("demo.json")), "");
  std::filesystem::create_directories(MOLV_ARTIFACT_DIR);
  EXPECT_EQ(browsePage(dir.file("demo.html"), MOLV_ARTIFACT_DIR "/demo-page.png",
                       MOLV_ARTIFACT_DIR "/demo-page-top.png"),
            "");
}
#endif

}  // namespace

#endif
