// Runs that cannot write every output (a file size limit, a small file system): every file
// left in the folder is whole, the counts are of those files, an earlier run's file under a
// name that could not be written is left as it was, and the run ends with status 3.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/inspect.h"
#include "testing/run_tool.h"
#include "testing/sequence_layout.h"

namespace {

constexpr long kFileLimit = 16384;
constexpr uint32_t kSequenceBank = 0x80000;

// Waves of many sizes (some above the file limit, some below), and a short and a long song.
RomBuilder mixedImage() {
  BankImage b;
  std::vector<uint32_t> sounds;
  for (size_t count : {100, 12000, 3000, 9000, 500, 20000})
    sounds.push_back(b.addSound(b.addRawWave(sineWave(count, 20, 1000))));
  RomBuilder image = b.image({b.addBank({b.addInstrument(sounds)})});
  std::vector<uint8_t> longSong = standardMidiFile(62);
  longSong.resize(30000, 0);
  putSequenceBank(image, kSequenceBank, {standardMidiFile(60), longSong});
  return image;
}

std::vector<std::string> mixedArgs(const std::string& image) {
  return {"/c",     "0x1000", "/t",    "0x100000", "/aifc", "/inst",
          "i.inst", "/sf2",   "s.sf2", "/midi",    image};
}

// The names the "Unable to ..." lines of `err` give, each line checked to be printed once.
std::set<std::string> unwrittenNames(const std::string& err) {
  std::set<std::string> names;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("Unable to")) continue;
    const std::string name = line.substr(line.rfind(' ') + 1);
    EXPECT_TRUE(names.insert(name).second) << "reported twice: " << line;
  }
  return names;
}

size_t countEnding(const std::map<std::string, std::string>& files, const std::string& suffix) {
  size_t count = 0;
  for (const auto& [name, contents] : files) count += name.ends_with(suffix) ? 1 : 0;
  return count;
}

// The header file with its WAV count line taken out (it counts the files written).
std::string withoutWavCount(const std::string& header) {
  const size_t line = header.find("|*| Wavs");
  if (line == std::string::npos) return header;
  return header.substr(0, line) + header.substr(header.find('\n', line) + 1);
}

// `run` in a folder that held an "old" file under every name `whole` (a run that could
// write everything) wrote: each name holds what `whole` wrote there, or, reported once as
// not written, the old file; nothing else is left; the counts are of the files written.
void expectWholeOrOld(const ToolRun& run, const ToolRun& whole) {
  EXPECT_EQ(run.status, 3) << run.err;
  const std::set<std::string> unwritten = unwrittenNames(run.err);
  EXPECT_FALSE(unwritten.empty()) << run.err;
  std::map<std::string, std::string> written;
  for (const auto& [name, contents] : run.files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(whole.files.count(name)) << "left behind";
    const std::string& expected = whole.files.at(name);
    if (contents == "old " + name) {
      EXPECT_TRUE(unwritten.count(name));
    } else {
      EXPECT_FALSE(unwritten.count(name));
      written[name] = contents;
      // Compared without printing them: most are binary.
      if (name == "CONTROL.H")
        EXPECT_TRUE(withoutWavCount(contents) == withoutWavCount(expected));
      else
        EXPECT_TRUE(contents == expected) << contents.size() << " bytes, not " << expected.size();
    }
  }
  EXPECT_EQ(run.files.size(), whole.files.size());
  EXPECT_LT(written.size(), whole.files.size());
  const size_t wavs = countEnding(written, ".WAV");
  char counts[128];
  std::snprintf(counts, sizeof counts, "\n%zu .wav files extracted\n%zu .aifc and %zu .aiff files",
                wavs, countEnding(written, ".AIFC"), countEnding(written, ".AIFF"));
  EXPECT_TRUE(contains(run.out, counts)) << run.out;
  std::snprintf(counts, sizeof counts, "\n%zu .mid files extracted\n",
                countEnding(written, ".mid"));
  EXPECT_TRUE(contains(run.out, counts)) << run.out;
  if (written.count("CONTROL.H")) {
    EXPECT_TRUE(contains(written["CONTROL.H"], bannerLine("Wavs", static_cast<int>(wavs))));
  }
}

// Fills `folder` with an old file under every name of `whole`.
void putOldFiles(const std::string& folder, const ToolRun& whole) {
  for (const auto& [name, contents] : whole.files) {
    std::FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const bool put = std::fputs(("old " + name).c_str(), file) >= 0;
    ASSERT_TRUE(std::fclose(file) == 0 && put);
  }
}

TEST(FullDisk, FileSizeLimitLeavesWholeFilesAndEndsWithThree) {
  const std::string image = writeTempImage(mixedImage());
  const ToolRun whole = runTool(mixedArgs(image));
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(whole.files.size(), 17u);  // 6 WAV, 6 AIFF, header, .inst, .sf2, 2 songs
  TempDir folder;
  putOldFiles(folder.path(), whole);
  const ToolRun run = runToolIn(folder.path(), mixedArgs(image), kFileLimit);
  expectWholeOrOld(run, whole);
  // The files above the limit, and only those, are the ones not written.
  for (const auto& [name, contents] : whole.files)
    EXPECT_EQ(run.files.at(name) == "old " + name, contents.size() > kFileLimit) << name;
}

// A file system of 256 KiB, about two thirds of what the run writes, the old files
// taking a page each (mounting one needs root: skipped without).
TEST(FullDisk, SmallFileSystemLeavesWholeFilesAndEndsWithThree) {
  const std::string image = writeTempImage(mixedImage());
  const ToolRun whole = runTool(mixedArgs(image));
  ASSERT_EQ(whole.status, 0) << whole.err;
  TempDir folder;
  if (mount("tmpfs", folder.path().c_str(), "tmpfs", 0, "size=256k,mode=755") != 0)
    GTEST_SKIP() << "no tmpfs mount (needs root)";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder.path()};
  putOldFiles(folder.path(), whole);
  const ToolRun run = runToolIn(folder.path(), mixedArgs(image));
  expectWholeOrOld(run, whole);
}

// Under /all: a bank that could not write some files says so in its summary line, and the
// run ends with 3; so does a run whose banks are whole but whose own files (songs) are not.
TEST(FullDisk, AllBanksSayWhichBankCouldNotWrite) {
  RomBuilder image = cartridgeImage(0x40000);
  // Bank A's second and third waves are over the limit (510, 515 and 520 frames of 32
  // bytes); bank B's are small.
  StandardBankLayout a{0x1000, 0, 3, 3, 510, 1};
  a.table = (standardControlEnd(a) + 15) & ~15u;
  putStandardBank(image, a);
  StandardBankLayout b{0x20000, 0, 2, 2, 24, 2};
  b.table = (standardControlEnd(b) + 15) & ~15u;
  putStandardBank(image, b);
  std::vector<uint8_t> longSong = standardMidiFile(62);
  longSong.resize(30000, 0);
  putSequenceBank(image, 0x38000, {longSong});
  const std::string path = writeTempImage(image);

  TempDir folder;
  const ToolRun banks = runToolIn(folder.path(), {"/all", path}, kFileLimit);
  EXPECT_EQ(banks.status, 3) << banks.err;
  EXPECT_TRUE(contains(banks.out, ", 1 .wav files, ok, but 2 files could not be written\n"))
      << banks.out;
  EXPECT_TRUE(contains(banks.out, ", 2 .wav files, ok\n")) << banks.out;

  TempDir songs;
  const ToolRun run = runToolIn(songs.path(), {"/all", "/midi", "/t", "0", path}, kFileLimit);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(contains(run.err, "Unable to write seq_038000_000.mid\n")) << run.err;
  EXPECT_FALSE(contains(run.out, "could not be written")) << run.out;
  EXPECT_FALSE(run.files.count("seq_038000_000.mid"));
}

}  // namespace
