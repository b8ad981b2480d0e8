// A run whose image file is cut shorter, or grows, while the run reads it: the cut ends the
// run with one message and status 1, leaving no output; growth changes nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/all.h"
#include "rom/mapped.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/inspect.h"
#include "testing/sequence_layout.h"

namespace {

constexpr uint32_t kBankA = 0x1000;
constexpr uint32_t kBankN = 0x20000;
constexpr uint32_t kTableN = 0x24000;

// The standard bank, its table directly behind its control block.
StandardBankLayout bankA() {
  StandardBankLayout a{kBankA, 0, 2, 2, 24, 1};
  a.table = (standardControlEnd(a) + 15) & ~15u;
  return a;
}

// A standard bank whose table its worker must find, and an N-style bank unless left out, in
// `size` bytes.
RomBuilder twoBankImage(uint32_t size, bool nStyle = true) {
  RomBuilder image = cartridgeImage(size);
  putStandardBank(image, bankA());
  if (nStyle) putNStyleBank(image, kBankN, kTableN);
  return image;
}

// What the test hook does to the image file, and when.
struct ImageChange {
  std::string path;          // the image's name on the command line
  std::string file;          // its absolute path, for the hook (a worker changes folder)
  int atRead = 1;            // the guarded read of the mapped image it happens at, from 1
  bool inChildOnly = false;  // instead: at the first guarded read of any other process
  off_t cutTo = 0;           // the size the file is cut to
  bool grow = false;         // instead: bytes are appended
};
ImageChange change;
pid_t testProcess = 0;
int guardedReads = 0;

void changeImage(const void*, size_t) {
  ++guardedReads;
  if (change.inChildOnly ? getpid() == testProcess : guardedReads != change.atRead) return;
  if (change.grow) {
    std::FILE* file = std::fopen(change.file.c_str(), "ab");
    if (!file) return;
    for (int i = 0; i < 0x3000; ++i) std::fputc(0x42, file);
    std::fclose(file);
  } else if (truncate(change.file.c_str(), change.cutTo) != 0) {
    std::perror("truncate");
  }
}

class ChangedImageTest : public MolvDirTest {
 protected:
  void SetUp() override {
    MolvDirTest::SetUp();
    change = ImageChange{};
    testProcess = getpid();
    guardedReads = 0;
    mappedReadTestHook = changeImage;
  }
  void TearDown() override {
    mappedReadTestHook = nullptr;
    workerTestHook = nullptr;
    MolvDirTest::TearDown();
  }

  /// Runs molv in-process with `args` and the image last; returns the exit status. Both
  /// streams are captured when `out` is given (standard output into it); else they are left
  /// alone for a death test to read.
  int run(std::vector<std::string> args, std::string* out = nullptr) {
    if (change.file.empty()) change.file = std::filesystem::absolute(change.path).string();
    args.insert(args.begin(), "molv");
    args.push_back(change.path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!out) return runMolv(static_cast<int>(args.size()), argv.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = runMolv(static_cast<int>(args.size()), argv.data());
    testing::internal::GetCapturedStderr();
    *out = testing::internal::GetCapturedStdout();
    return status;
  }

  /// Every file and folder under the scratch directory, by path: contents ("" for a folder).
  std::map<std::string, std::string> allFiles() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratchDir().path()))
      found[std::filesystem::relative(entry.path(), scratchDir().path()).string()] =
          entry.is_directory() ? "" : readWholeFile(entry.path().string());
    return found;
  }

  std::string message() const {
    return "Image " + change.path + " changed while it was being read\n";
  }
};

// Cut at any read of the mapping the run makes, the run stops with the message, status 1,
// and nothing written: in the scan (a chunk, the next chunk) and, with /all, in the scan and
// in the index of non-zero bytes built before the workers start.
TEST_F(ChangedImageTest, RunStopsWithTheMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    uint32_t size;
    int atRead;
    off_t cutTo;
  };
  const Case cases[] = {
      {"the scan's only chunk", {}, 0x30000, 1, 0},
      {"the scan's second chunk, at a page inside it", {"/o", "X.H"}, 0x500000, 2, 0x401000},
      {"/all's scan, songs and a soundfont asked for",
       {"/all", "/sf2", "s.sf2", "/midi"},
       0x30000,
       1,
       0x800},
      {"/all's index", {"/all", "/loops"}, 0x30021, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change.path = change.file = writeTempImage(twoBankImage(c.size));
    change.atRead = c.atRead;
    change.cutTo = c.cutTo;
    std::vector<std::string> quiet = c.options;
    quiet.insert(quiet.begin(), "/q");
    EXPECT_EXIT(run(quiet), testing::ExitedWithCode(1), message() + "$");
    EXPECT_TRUE(allFiles().empty());
  }
}

// A single run whose sample read finds the file cut shorter stops with the message; the WAV
// file it had created for that sample does not stay, the ones written whole before it do.
int64_t cutAtRead = -1;
void cutAtFileRead(int64_t offset) {
  if (cutAtRead < 0 || offset < cutAtRead) return;
  if (truncate(change.file.c_str(), cutAtRead) != 0) std::perror("truncate");
  cutAtRead = -1;
}

TEST_F(ChangedImageTest, SampleReadLeavesNoHalfWrittenWave) {
  StandardBankLayout layout = bankA();
  layout.frames = 200;  // samples read from the file itself, not from the image buffer
  RomBuilder image = cartridgeImage(0x30000);
  putStandardBank(image, layout);
  change.path = change.file = writeTempImage(image);
  mappedReadTestHook = nullptr;
  const std::vector<std::string> options = {"/q", "/c", std::to_string(kBankA), "/t",
                                            std::to_string(layout.table)};
  std::string out;
  ASSERT_EQ(run(options, &out), 0);
  const std::map<std::string, std::string> whole = allFiles();
  ASSERT_EQ(whole.count("A000100.WAV"), 1u);
  for (const auto& entry : std::filesystem::directory_iterator(scratchDir().path()))
    std::filesystem::remove_all(entry.path());

  cutAtRead = layout.table + 1;  // the second sample's read
  fileReadTestHook = cutAtFileRead;
  EXPECT_EXIT(run(options), testing::ExitedWithCode(1), message() + "$");
  fileReadTestHook = nullptr;
  cutAtRead = -1;
  const std::map<std::string, std::string> left = allFiles();
  EXPECT_EQ(left.size(), 1u);
  ASSERT_EQ(left.count("A000000.WAV"), 1u);
  EXPECT_EQ(left.at("A000000.WAV"), whole.at("A000000.WAV"));
}

// Cut after the songs were written, the run stops with the message; the page written on the
// way out describes the songs, but their rolls, read again from the file, are not drawn.
TEST_F(ChangedImageTest, PageAfterTheCutDrawsNoRollOfALostSong) {
  StandardBankLayout layout = bankA();
  layout.frames = 200;
  RomBuilder image = cartridgeImage(0x30000);
  putStandardBank(image, layout);
  putSequenceBank(image, 0x20000, {standardMidiFile(64)});
  change.path = change.file = writeTempImage(image);
  mappedReadTestHook = nullptr;
  // At the second sample's read, not at the song pass's 64 KiB blocks: the songs go too.
  cutAtRead = layout.table + 1;
  fileReadTestHook = [](int64_t offset) {
    if (offset < 0x10000) cutAtFileRead(offset);
  };
  EXPECT_EXIT(run({"/q", "/c", std::to_string(kBankA), "/t", std::to_string(layout.table), "/midi",
                   "/html", "p.html"}),
              testing::ExitedWithCode(1), message() + "$");
  fileReadTestHook = nullptr;
  cutAtRead = -1;
  const std::map<std::string, std::string> left = allFiles();
  const std::vector<uint8_t> song = standardMidiFile(64);
  EXPECT_EQ(left.at("seq_020000_000.mid"), std::string(song.begin(), song.end()));
  ASSERT_EQ(left.count("p.html"), 1u);
  EXPECT_TRUE(contains(left.at("p.html"), "seq_020000_000.mid: 0 notes drawn"));
  EXPECT_TRUE(contains(left.at("p.html"), "Drawn up to note 0 of 1."));
}

// A worker of /all whose table search meets the cut ends with the message as its outcome,
// naming the image as the user did, and leaves no folder.
TEST_F(ChangedImageTest, WorkerEndsWithTheMessage) {
  ASSERT_TRUE(twoBankImage(0x30000, false).write("game.z64"));
  change.path = "game.z64";
  change.inChildOnly = true;
  std::string out;
  EXPECT_EQ(run({"/all"}, &out), 1);
  EXPECT_TRUE(contains(
      out, "ctl_001000: standard, .tbl ?, 0 instruments, 0 sounds, 0 .wav files, " + message()))
      << out;
  const std::map<std::string, std::string> left = allFiles();
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(left.count("game.z64"), 1u);
}

// A worker reads the image the run opened. Cut shorter before its walk, its bank ends with the
// message and writes nothing; replaced by another file or grown, its outputs are those of the
// image as the run opened it.
enum class WorkerFinds { Cut, Replaced, Grown };
WorkerFinds workerFinds = WorkerFinds::Cut;

// In the first bank's worker only: workers run at once, and two renaming copies over one
// another would race.
void changeBeforeWorkerRun(uint32_t control) {
  if (control != kBankA) return;
  if (workerFinds == WorkerFinds::Cut) {
    if (truncate(change.file.c_str(), 0x8000) != 0) std::perror("truncate");
  } else if (workerFinds == WorkerFinds::Replaced) {
    const std::string copy = change.file + ".new";
    std::filesystem::copy_file(change.file, copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(copy, change.file);
  } else {
    changeImage(nullptr, 0);
  }
}

TEST_F(ChangedImageTest, WorkerFindsTheImageTheRunScanned) {
  const RomBuilder image = twoBankImage(0x30000);
  change.path = change.file = writeTempImage(image);
  mappedReadTestHook = nullptr;
  std::string out;
  ASSERT_EQ(run({"/all", "/q"}, &out), 0);
  const std::map<std::string, std::string> plain = allFiles();
  ASSERT_EQ(plain.size(), 7u);  // two folders, two headers, three WAV files
  workerTestHook = changeBeforeWorkerRun;
  for (WorkerFinds finds : {WorkerFinds::Cut, WorkerFinds::Replaced, WorkerFinds::Grown}) {
    SCOPED_TRACE(static_cast<int>(finds));
    for (const auto& entry : std::filesystem::directory_iterator(scratchDir().path()))
      std::filesystem::remove_all(entry.path());
    ASSERT_TRUE(image.write(change.file));
    workerFinds = finds;
    change.grow = finds == WorkerFinds::Grown;
    const int status = run({"/all"}, &out);
    if (finds != WorkerFinds::Cut) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(allFiles(), plain);
      continue;
    }
    // Each bank's summary line: the message and no folder, or (for a bank whose bytes the run
    // had read before the cut) ok with every file the whole image gives.
    const std::map<std::string, std::string> left = allFiles();
    int failed = 0;
    for (const std::string folder : {"ctl_001000", "ctl_020000"}) {
      const size_t line = out.find(folder + ": ");
      ASSERT_NE(line, std::string::npos) << out;
      const std::string summary = out.substr(line, out.find('\n', line) - line + 1);
      const std::string ending = ", 0 instruments, 0 sounds, 0 .wav files, " + message();
      std::map<std::string, std::string> mine, whole;
      for (const auto& [name, hash] : left)
        if (name.rfind(folder, 0) == 0) mine[name] = hash;
      for (const auto& [name, hash] : plain)
        if (name.rfind(folder, 0) == 0) whole[name] = hash;
      if (summary.size() >= 3 && summary.substr(summary.size() - 3) == "ok\n") {
        EXPECT_EQ(mine, whole) << folder;
      } else {
        ++failed;
        EXPECT_EQ(summary.substr(summary.size() - std::min(summary.size(), ending.size())), ending);
        EXPECT_TRUE(mine.empty()) << folder;
      }
    }
    EXPECT_GE(failed, 1) << out;
    EXPECT_EQ(status, failed == 2 ? 1 : 0);
  }
  workerTestHook = nullptr;
}

// Bytes appended while the run reads the image change no output, in either byte order.
TEST_F(ChangedImageTest, GrowthChangesNothing) {
  const std::string table = std::to_string(bankA().table);  // the scan's guess is another
  const std::vector<std::vector<std::string>> runs = {{"/all", "/sf2", "s.sf2", "/loops"},
                                                      {"/sf2", "s.sf2", "/midi", "/t", table}};
  for (const std::vector<std::string>& options : runs)
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(options[0] + (swapped ? ", byte-swapped" : ", big-endian"));
      const RomBuilder image = twoBankImage(0x30021);
      std::string out;
      change.path = change.file = writeTempImage(image, swapped);
      mappedReadTestHook = nullptr;
      EXPECT_EQ(run(options, &out), 0);
      const std::map<std::string, std::string> before = allFiles();
      EXPECT_EQ(before.count(options[0] == "/all" ? "ctl_001000/s.sf2" : "s.sf2"), 1u);
      for (const auto& entry : std::filesystem::directory_iterator(scratchDir().path()))
        std::filesystem::remove_all(entry.path());
      ASSERT_TRUE(image.write(change.path, swapped));

      mappedReadTestHook = changeImage;
      change.grow = true;
      guardedReads = 0;
      EXPECT_EQ(run(options, &out), 0);
      EXPECT_EQ(allFiles(), before);
      change.grow = false;
      for (const auto& entry : std::filesystem::directory_iterator(scratchDir().path()))
        std::filesystem::remove_all(entry.path());
    }
}

}  // namespace
