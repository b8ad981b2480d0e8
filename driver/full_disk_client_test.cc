// What libsndfile makes of the WAV and AIFF files a run leaves when it cannot write them
// all: each opens, with every sample frame its wave holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/clients.h"
#include "testing/run_tool.h"
#include "testing/sequence_layout.h"

namespace {

TEST(FullDiskClient, EveryFileLeftOpensWhole) {
  BankImage b;
  std::vector<uint32_t> sounds;
  const std::vector<size_t> counts = {100, 12000, 3000, 9000, 500, 20000};
  for (size_t count : counts) sounds.push_back(b.addSound(b.addRawWave(sineWave(count, 20, 1000))));
  const std::string image = writeTempImage(b.image({b.addBank({b.addInstrument(sounds)})}));
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), {"/aifc", "/loops", image});
  TempDir folder;
  const ToolRun run = runToolIn(folder.path(), args, 16384);
  EXPECT_EQ(run.status, 3) << run.err;
  size_t opened = 0;
  for (size_t sound = 0; sound < counts.size(); ++sound) {
    for (const char* extension : {".WAV", ".AIFF"}) {
      const std::string name =
          "@0000" + std::string(sound < 10 ? "0" : "") + std::to_string(sound) + extension;
      SCOPED_TRACE(name);
      if (!run.files.count(name)) continue;
      const WavInstrument file = readWavInstrument(folder.file(name));
      EXPECT_TRUE(file.opened);
      EXPECT_EQ(file.frames, static_cast<int64_t>(counts[sound]));
      ++opened;
    }
  }
  EXPECT_EQ(opened, 6u);  // the three short waves' files; the others are absent
}

// A render that cannot be written is reported, leaves nothing under any name, and the run
// ends with 3; the files that fit are there.
TEST(FullDiskClient, RenderThatCannotBeWrittenLeavesNothing) {
  BankImage b;
  RomBuilder image = b.image(
      {b.addBank({b.addInstrument({b.addSound(b.addRawWave(sineWave(2000, 50, 12000)))})})});
  putSequenceBank(image, 0x200000,
                  {compressedSequence({{0, {0x00, 0x90, 0x3C, 0x64, 0x60, 0x00, 0xFF, 0x2F}}})});
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), {"/render", writeTempImage(image)});
  TempDir folder;
  const ToolRun run = runToolIn(folder.path(), args, 65536);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(run.err.ends_with("Unable to write seq_200000_000.flac\n")) << run.err;
  std::vector<std::string> names;
  for (const auto& [name, contents] : run.files) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>({"@000000.WAV", "CONTROL.H", "seq_200000_000.mid"}));
}

}  // namespace
