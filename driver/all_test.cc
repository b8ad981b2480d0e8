#include "driver/all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "testing/bank_image.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace {

// The banks of the multi-bank image, in image order.
constexpr uint32_t kBankA = 0x1000;  // table directly behind its control block
constexpr uint32_t kBankB = 0x4000;  // table at kTableB, unrelated data before it
constexpr uint32_t kTableB = 0xC000;
constexpr uint32_t kBankC = 0x10000;  // 128 instruments, table directly behind
constexpr uint32_t kBankN = 0x20000;  // N-style, table at kTableN
constexpr uint32_t kTableN = 0x24000;
constexpr uint32_t kFalse = 0x30000;  // a bank file whose walk ends on a bogus pointer

uint32_t alignUp(uint32_t value) { return (value + 15) & ~15u; }

struct MultiBankImage {
  RomBuilder image = cartridgeImage(0x34000);
  uint32_t tableA = 0;
  uint32_t tableC = 0;
};

MultiBankImage multiBankImage() {
  MultiBankImage m;
  StandardBankLayout a{kBankA, 0, 2, 2, 24, 1};
  a.table = m.tableA = alignUp(standardControlEnd(a));
  putStandardBank(m.image, a);
  StandardBankLayout b{kBankB, kTableB, 3, 3, 30, 2};
  putStandardBank(m.image, b);
  putUnrelatedData(m.image, 0x8000, kTableB);
  StandardBankLayout c{kBankC, 0, 128, 4, 20, 3};
  c.table = m.tableC = alignUp(standardControlEnd(c));
  putStandardBank(m.image, c);
  putNStyleBank(m.image, kBankN, kTableN);
  putFalseBankFile(m.image, kFalse);
  return m;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", value);
  return text;
}

std::string folderOf(uint32_t control) {
  char text[16];
  std::snprintf(text, sizeof text, "ctl_%06X", control);
  return text;
}

std::string bankLine(int index, int total, uint32_t control, uint32_t table) {
  return "Bank " + std::to_string(index) + " of " + std::to_string(total) + ": .ctl offset " +
         hex(control) + ", .tbl offset " + (table != 0 ? hex(table) : "none") + ", folder " +
         folderOf(control) + "\n";
}

// The files under `folder` of a run, by their names inside it.
std::map<std::string, std::string> filesIn(const ToolRun& run, const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& [path, contents] : run.files)
    if (path.rfind(folder + "/", 0) == 0) found[path.substr(folder.size() + 1)] = contents;
  return found;
}

struct Expected {
  uint32_t control;
  uint32_t table;
};

// Every folder, byte for byte, and both streams are those of single runs with the right /c
// and /t and the same other options (the soundfont, loop chunks, source files and
// instrument file too); the false bank
// leaves no folder. Both byte orders give the same folders.
TEST(AllBanks, EachFolderIsASingleRun) {
  MultiBankImage m = multiBankImage();
  const std::vector<Expected> banks = {
      {kBankA, m.tableA}, {kBankB, kTableB}, {kBankC, m.tableC}, {kBankN, kTableN}, {kFalse, 0}};
  const std::string image = writeTempImage(m.image);
  const std::vector<std::vector<std::string>> optionSets = {
      {"/f", "8"}, {"/sf2", "banks.sf2", "/loops"}, {"/aifc", "/inst", "banks.inst"}};
  for (const std::vector<std::string>& options : optionSets) {
    auto withOptions = [&options](std::vector<std::string> args, const std::string& rom) {
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(rom);
      return args;
    };
    ToolRun all = runTool(withOptions({"/q", "/all"}, image));
    EXPECT_EQ(all.status, 0) << options[0];

    std::string out, err;
    for (size_t i = 0; i < banks.size(); ++i) {
      const Expected& bank = banks[i];
      ToolRun single = runTool(withOptions(
          {"/c", hex(bank.control), "/t", bank.table ? hex(bank.table) : "0", "/q"}, image));
      out += bankLine(static_cast<int>(i + 1), 5, bank.control, bank.table) + single.out;
      err += single.err;
      const std::string folder = folderOf(bank.control);
      EXPECT_EQ(filesIn(all, folder), single.files) << folder << " " << options[0];
      EXPECT_EQ(all.files.count(folder), single.files.empty() ? 0u : 1u) << folder;
    }
    EXPECT_EQ(all.out, out);
    ASSERT_GE(all.err.size(), err.size());
    EXPECT_EQ(all.err.substr(all.err.size() - err.size()), err);
    EXPECT_TRUE(
        contains(filesIn(all, folderOf(kBankC)).at("CONTROL.H"), "Instruments           128"));
    const size_t soundfont = options[0] == "/sf2" ? 1 : 0;
    // Three waves and the header; three source files and the instrument file with /aifc.
    const size_t sources = options[0] == "/aifc" ? 4 : 0;
    EXPECT_EQ(filesIn(all, folderOf(kBankB)).size(), 4u + soundfont + sources);
    if (sources) {
      EXPECT_EQ(filesIn(all, folderOf(kBankN)).count("banks.inst"), 0u);
      EXPECT_TRUE(contains(all.err, "No instrument file for an N-style bank\n"));
    }

    if (soundfont) continue;  // a soundfont names its image file, which differs here
    ToolRun swapped = runTool(withOptions({"/q", "/all"}, writeTempImage(m.image, true)));
    EXPECT_EQ(swapped.status, 0);
    EXPECT_EQ(swapped.out, all.out);
    EXPECT_EQ(swapped.files, all.files);
  }
}

// Without /q a summary follows, one line per bank.
TEST(AllBanks, Summary) {
  ToolRun all = runTool({"/all", writeTempImage(multiBankImage().image)});
  EXPECT_EQ(all.status, 0);
  MultiBankImage m = multiBankImage();
  const std::string summary =
      "ctl_001000: standard, .tbl " + hex(m.tableA) +
      ", 2 instruments, 2 sounds, 2 .wav files, ok\n"
      "ctl_004000: standard, .tbl 0x00C000, 3 instruments, 3 sounds, 3 .wav files, ok\n"
      "ctl_010000: standard, .tbl " +
      hex(m.tableC) +
      ", 128 instruments, 128 sounds, 4 .wav files, ok\n"
      "ctl_020000: N-style, .tbl 0x024000, 1 instruments, 1 sounds, 1 .wav files, ok\n"
      "ctl_030000: standard, .tbl none, 0 instruments, 0 sounds, 0 .wav files, Abnormal "
      "termination. Bogus pointer found: Offset 030020 - Ptr 80000000\n";
  ASSERT_GE(all.out.size(), summary.size());
  EXPECT_EQ(all.out.substr(all.out.size() - summary.size()), summary);
}

// How /all meets the other options: /t for every bank, /c and /debug win, a lone bank that
// fails gives status 1, and a folder that exists is reused.
TEST(AllBanks, WithOtherOptions) {
  MultiBankImage m = multiBankImage();
  const std::string image = writeTempImage(m.image);

  ToolRun noTables = runTool({"/q", "/all", "/t", "0", image});
  EXPECT_EQ(noTables.status, 0);
  EXPECT_TRUE(contains(noTables.out, bankLine(1, 5, kBankA, 0)));
  EXPECT_TRUE(contains(noTables.out, bankLine(4, 5, kBankN, 0)));
  for (const auto& [path, contents] : noTables.files)
    EXPECT_EQ(path.find(".WAV"), std::string::npos) << path;

  ToolRun oneTable = runTool({"/q", "/all", "/t", hex(kTableB), image});
  EXPECT_TRUE(contains(oneTable.out, bankLine(1, 5, kBankA, kTableB)));
  EXPECT_TRUE(contains(oneTable.out, bankLine(4, 5, kBankN, kTableB)));

  ToolRun single = runTool({"/c", hex(kBankA), image});
  ToolRun named = runTool({"/all", "/c", hex(kBankA), image});
  EXPECT_EQ(named.err, "/all ignored: /c names the bank\n" + single.err);
  EXPECT_EQ(named.out, single.out);
  EXPECT_EQ(named.files, single.files);
  EXPECT_EQ(named.status, single.status);

  ToolRun dump = runTool({"/all", "/c", "0x10", "/t", "0x33FF0", "/debug", image});
  ToolRun plainDump = runTool({"/c", "0x10", "/t", "0x33FF0", "/debug", image});
  EXPECT_EQ(dump.out, plainDump.out);
  EXPECT_EQ(dump.err, plainDump.err);
  EXPECT_EQ(dump.status, 1);

  // "/all" as the last argument is the image name.
  EXPECT_EQ(runTool({"/q", "/all"}).err, "Unable to open file /all");

  RomBuilder lone = cartridgeImage(0x2000);
  putFalseBankFile(lone, 0x1000);
  ToolRun failed = runTool({"/all", writeTempImage(lone)});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.files.empty());
  EXPECT_TRUE(contains(failed.out,
                       "ctl_001000: standard, .tbl none, 0 instruments, 0 sounds, "
                       "0 .wav files, Abnormal termination. Bogus pointer found"));
}

// A test hook that makes bank A crash, bank B spin and bank C sleep.
void misbehave(uint32_t control) {
  if (control == kBankA) std::abort();
  volatile int spin = 0;
  while (control == kBankB) spin = spin + 1;
  if (control == kBankC)
    for (;;) pause();
}

class AllBanksWorkers : public MolvDirTest {
 protected:
  void TearDown() override {
    workerTestHook = nullptr;
    workerLimits = WorkerLimits{};
    MolvDirTest::TearDown();
  }

  /// Runs molv /all (and `options`) in-process on `image`, in the scratch directory;
  /// returns its standard output. The run's results are left in `run`.
  std::string runAll(const std::string& image, int& status,
                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"/all"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    std::string out;
    status = runCaptured(run, args, &out);
    return out;
  }

  RunContext run;
};

// The run receives every worker's result, in image order: what each folder holds, and how
// each bank ended.
TEST_F(AllBanksWorkers, EveryWorkerHandsBackItsResult) {
  MultiBankImage m = multiBankImage();
  int status = -1;
  runAll(writeTempImage(m.image), status, {"/aifc"});
  EXPECT_EQ(status, 0);
  const struct {
    uint32_t control;
    uint32_t table;
    BankStyle style;
    int32_t instruments, wavs;
    size_t banks;
  } expected[] = {{kBankA, m.tableA, BankStyle::Standard, 2, 2, 1},
                  {kBankB, kTableB, BankStyle::Standard, 3, 3, 1},
                  {kBankC, m.tableC, BankStyle::Standard, 128, 4, 1},
                  {kBankN, kTableN, BankStyle::NStyle, 1, 1, 0},
                  {kFalse, 0, BankStyle::Standard, 0, 0, 0}};
  ASSERT_EQ(run.blocks.size(), std::size(expected));
  for (size_t i = 0; i < run.blocks.size(); ++i) {
    const BankResult& r = run.blocks[i];
    SCOPED_TRACE(r.folder);
    EXPECT_EQ(r.control, expected[i].control);
    EXPECT_EQ(r.folder, folderOf(expected[i].control));
    EXPECT_EQ(r.table, static_cast<int32_t>(expected[i].table));
    EXPECT_EQ(r.style, expected[i].style);
    EXPECT_EQ(r.instruments, expected[i].instruments);
    EXPECT_EQ(r.wavs, expected[i].wavs);
    EXPECT_EQ(r.aifcs, expected[i].wavs);
    EXPECT_EQ(r.banks.size(), expected[i].banks);
    ASSERT_EQ(r.samples.size(), static_cast<size_t>(r.wavs));
    for (const SampleResult& sample : r.samples) {
      EXPECT_EQ(readWholeFile(r.folder + "/" + sample.file).substr(0, 4), "RIFF") << sample.file;
      EXPECT_EQ(readWholeFile(r.folder + "/" + sample.source).substr(8, 4), "AIFC");
    }
    if (r.banks.size() == 1) {
      EXPECT_EQ(r.banks[0].instruments.size(), static_cast<size_t>(r.instruments));
    }
  }
  for (size_t i = 0; i + 1 < run.blocks.size(); ++i) {
    EXPECT_EQ(run.blocks[i].outcome, "ok");
    EXPECT_TRUE(run.blocks[i].ok);
    EXPECT_EQ(run.blocks[i].header, "CONTROL.H");
  }
  EXPECT_EQ(run.blocks[4].outcome,
            "Abnormal termination. Bogus pointer found: Offset 030020 - Ptr 80000000");
  EXPECT_FALSE(run.blocks[4].ok);
  EXPECT_EQ(run.blocks[4].header, "");
}

// A worker's fatal error leaves the bank indices its walk completed and the samples written
// whole before it.
TEST_F(AllBanksWorkers, FatalWorkerHandsBackWhatItCompleted) {
  BankImage b;
  const uint32_t wave = b.addRawWave(sineWave(64, 16, 1000));
  const uint32_t bank = b.addBank({b.addInstrument({b.addSound(wave)})});
  // The second bank index points outside the image's reach.
  const std::string image = writeTempImage(b.image({bank, 0x80000000}));
  int status = -1;
  runAll(image, status, {"/t", "0x100000"});
  EXPECT_EQ(status, 1);
  ASSERT_EQ(run.blocks.size(), 1u);
  const BankResult& r = run.blocks[0];
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.outcome.rfind("Abnormal termination. Bogus pointer found", 0), 0u) << r.outcome;
  ASSERT_EQ(r.banks.size(), 1u);
  EXPECT_EQ(r.banks[0].index, 0);
  ASSERT_EQ(r.banks[0].instruments.size(), 1u);
  EXPECT_EQ(r.banks[0].instruments[0].sounds.at(0).sample, "@000000.WAV");
  ASSERT_EQ(r.samples.size(), 1u);
  EXPECT_EQ(r.samples[0].file, "@000000.WAV");
  EXPECT_EQ(r.wavs, 1);
}

// An existing folder is reused: the files the run writes replace those of the same names,
// nothing else in it is touched.
TEST_F(AllBanksWorkers, ExistingFolderIsReused) {
  std::filesystem::create_directory("ctl_001000");
  std::FILE* keep = std::fopen("ctl_001000/KEEP.TXT", "w");
  std::FILE* old = std::fopen("ctl_001000/CONTROL.H", "w");
  ASSERT_TRUE(keep && old);
  std::fputs("mine", keep);
  std::fputs("old", old);
  std::fclose(keep);
  std::fclose(old);
  int status = -1;
  runAll(writeTempImage(multiBankImage().image), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readWholeFile("ctl_001000/KEEP.TXT"), "mine");
  EXPECT_TRUE(contains(readWholeFile("ctl_001000/CONTROL.H"), "ALBankFile File"));
  EXPECT_EQ(readWholeFile("ctl_001000/A000000.WAV").substr(0, 4), "RIFF");
}

// A worker that crashes or hangs ends alone: the others are extracted, the summary tells.
TEST_F(AllBanksWorkers, CrashAndHangEndOnlyTheirBank) {
  MultiBankImage m = multiBankImage();
  std::string image = writeTempImage(m.image);
  workerTestHook = misbehave;
  workerLimits.cpuSeconds = 1;
  workerLimits.wallSeconds = 3;
  int status = -1;
  std::string out = runAll(image, status);
  EXPECT_EQ(status, 0);

  EXPECT_TRUE(contains(out, "ctl_001000: standard, .tbl " + hex(m.tableA) +
                                ", ? instruments, ? sounds, ? .wav files, crashed (signal " +
                                std::to_string(SIGABRT) + ")\n"))
      << out;
  EXPECT_TRUE(contains(out,
                       "ctl_004000: standard, .tbl 0x00C000, ? instruments, ? sounds, ? "
                       ".wav files, hung (stopped at its time limit)\n"))
      << out;
  EXPECT_TRUE(contains(out, ".tbl " + hex(m.tableC) +
                                ", ? instruments, ? sounds, ? .wav files, hung (stopped at its "
                                "time limit)\n"))
      << out;
  EXPECT_TRUE(contains(out,
                       "ctl_020000: N-style, .tbl 0x024000, 1 instruments, 1 sounds, 1 "
                       ".wav files, ok\n"))
      << out;
  std::map<std::string, std::string> files = scratchFiles();
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count("ctl_020000"), 1u);

  // The run holds a result for each, in image order, with the summary's words.
  ASSERT_EQ(run.blocks.size(), 5u);
  EXPECT_EQ(run.blocks[0].outcome, "crashed (signal " + std::to_string(SIGABRT) + ")");
  EXPECT_EQ(run.blocks[0].table, static_cast<int32_t>(m.tableA));
  EXPECT_EQ(run.blocks[1].outcome, "hung (stopped at its time limit)");
  EXPECT_EQ(run.blocks[2].outcome, "hung (stopped at its time limit)");
  EXPECT_EQ(run.blocks[3].outcome, "ok");
  EXPECT_EQ(run.blocks[3].wavs, 1);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(run.blocks[i].ok);
    EXPECT_TRUE(run.blocks[i].samples.empty());
  }
}

// An output name that leaves the bank's folder, or names the folder itself, would make every
// bank write one file: refused before the scan, naming the first such value on the command
// line, and nothing is written. A value the option does not take does not count.
TEST_F(AllBanksWorkers, OutputNamesOutsideTheFolderAreRefused) {
  struct Case {
    std::vector<std::string> options;
    const char* refused;
  };
  const Case cases[] = {
      {{"/o", "../ALL.H"}, "../ALL.H"},
      {{"/sf2", "../all.sf2", "/o", "../ALL.H"}, "../all.sf2"},
      {{"/o", "X.H", "/inst", "out/../../x.inst"}, "out/../../x.inst"},
      {{"/o", "."}, "."},
      {{"/sf2", "out/.."}, "out/.."},
      {{"/o", "/q", "/sf2", "./../s.sf2"}, "./../s.sf2"},
  };
  const std::string image = writeTempImage(multiBankImage().image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    std::vector<std::string> args = {"molv", "/all"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(image);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EXIT(runMolv(static_cast<int>(args.size()), argv.data()), testing::ExitedWithCode(1),
                std::string("^/all writes one ") + c.refused +
                    " per bank: give a name inside the bank's folder\n$");
    EXPECT_TRUE(scratchFiles().empty());
  }
}

// Names that stay inside the bank's folder work as ever, one file in each folder.
TEST_F(AllBanksWorkers, OutputNamesInsideTheFolderWork) {
  for (const char* folder : {"ctl_001000", "ctl_004000", "ctl_010000", "ctl_020000", "ctl_030000"})
    std::filesystem::create_directories(std::string(folder) + "/out");
  int status = -1;
  runAll(writeTempImage(multiBankImage().image), status,
         {"/o", "./out/../X.H", "/sf2", "game.sf2", "/inst", "out/b.inst"});
  EXPECT_EQ(status, 0);
  for (const char* folder : {"ctl_001000", "ctl_004000", "ctl_010000"}) {
    SCOPED_TRACE(folder);
    const std::string base = std::string(folder) + "/";
    EXPECT_TRUE(contains(readWholeFile(base + "X.H"), "ALBankFile File"));
    EXPECT_EQ(readWholeFile(base + "game.sf2").substr(0, 4), "RIFF");
    EXPECT_FALSE(readWholeFile(base + "out/b.inst").empty());
  }
}

}  // namespace
