// A loose control block as the image: the table file beside it or named by /tbl, the line
// that says so, offsets within each file, and the two files safe from every output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace fs = std::filesystem;

namespace {

class LooseTest : public MolvDirTest {
 protected:
  void SetUp() override {
    MolvDirTest::SetUp();
    BankImage b;
    const uint32_t sound = b.addSound(b.addRawWave(sineWave(100, 20, 8000), LoopSpec{10, 90}));
    const RomBuilder image = b.image({b.addBank({b.addInstrument({sound})})});
    const std::vector<uint8_t>& bytes = image.bytes();
    control.assign(bytes.begin() + BankImage::kCtl, bytes.begin() + BankImage::kCtl + 0x1000);
    table.assign(bytes.begin() + BankImage::kTbl, bytes.end());
    fs::create_directory("image");
    fs::current_path("image");
    ASSERT_EQ(run(BankImage::args(), writeTempImage(image)), 0) << err;
    fs::current_path("..");
  }

  int run(std::vector<std::string> args, const std::string& image) {
    args.push_back(image);
    args.insert(args.begin(), "molv");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runMolv(static_cast<int>(args.size()), argv.data());
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    return status;
  }

  static void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::vector<uint8_t> control, table;
  std::string out, err;
};

}  // namespace

// The table beside the control file (its case mirrored, else any case), or the one /tbl
// names with /t an offset into it, /t 0 included: the same WAV file as from the image.
TEST_F(LooseTest, TableBesideOrNamed) {
  std::vector<uint8_t> prefixed = table;
  prefixed.insert(prefixed.begin(), 16, 0xEE);
  const struct {
    const char* what;
    std::vector<std::string> files;  // control, table
    std::vector<std::string> args;
    std::string reading;
    const char* tableOffset;
  } cases[] = {
      {"beside",
       {"bank.ctl", "bank.tbl"},
       {},
       "../bank.ctl with its sample table ../bank.tbl",
       "0x000000"},
      {"upper case",
       {"BANK.CTL", "BANK.TBL"},
       {},
       "../BANK.CTL with its sample table ../BANK.TBL",
       "0x000000"},
      {"other case",
       {"bank.Ctl", "bank.TBL"},
       {},
       "../bank.Ctl with its sample table ../bank.TBL",
       "0x000000"},
      {"named",
       {"ctl.bin", "tbl.bin"},
       {"/tbl", "../tbl.bin"},
       "../ctl.bin with its sample table ../tbl.bin",
       "0x000000"},
      {"named, /t 0",
       {"ctl.bin", "tbl.bin"},
       {"/tbl", "../tbl.bin", "/t", "0"},
       "../ctl.bin with its sample table ../tbl.bin",
       "0x000000"},
      {"offset",
       {"bank.ctl", "both.bin"},
       {"/t", "16", "/tbl", "../both.bin"},
       "../bank.ctl with its sample table ../both.bin",
       "0x000010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("out");
    for (const auto& entry : fs::directory_iterator("."))
      if (entry.is_regular_file()) fs::remove(entry.path());
    put(c.files[0], control);
    put(c.files[1], c.files[1] == "both.bin" ? prefixed : table);
    fs::create_directory("out");
    fs::current_path("out");
    const int status = run(c.args, "../" + c.files[0]);
    fs::current_path("..");
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err, "Reading " + c.reading + "\n\nRipping from .ctl offset 0x000000, .tbl offset " +
                       c.tableOffset + "\n");
    EXPECT_EQ(readWholeFile("out/@000000.WAV"), readWholeFile("image/@000000.WAV"));
  }
}

// Without a table file beside it, or with /c, a .ctl file is an image as before; /all reads
// the one bank of a loose pair as a plain run; no output replaces either file of the pair; a
// table file that does not open ends the run.
TEST_F(LooseTest, OtherwiseAnImage) {
  put("bank.ctl", control);
  const ToolRun scanned = runTool({fs::absolute("bank.ctl").string()});
  EXPECT_TRUE(contains(scanned.err, ".ctl offset not specified")) << scanned.err;
  EXPECT_FALSE(contains(scanned.err, "Reading")) << scanned.err;
  put("bank.tbl", table);
  EXPECT_EQ(run({"/c", "0", "/t", "0"}, "bank.ctl"), 0);
  EXPECT_FALSE(contains(err, "Reading")) << err;
  EXPECT_EQ(run({"/q", "/all"}, "bank.ctl"), 0);
  EXPECT_EQ(err,
            "Reading bank.ctl with its sample table bank.tbl\n\nRipping from .ctl offset "
            "0x000000, .tbl offset 0x000000\n");
  EXPECT_EQ(readWholeFile("@000000.WAV"), readWholeFile("image/@000000.WAV"));
  // The manifest describes the control file as the image, the table at its own offset.
  EXPECT_EQ(run({"/q", "/json", "m.json"}, "bank.ctl"), 0);
  const std::string manifest = readWholeFile("m.json");
  EXPECT_TRUE(contains(manifest, "\"bytes\": 4096,")) << manifest.substr(0, 300);
  EXPECT_TRUE(contains(manifest, "\"table\": 0,")) << manifest.substr(0, 600);
  EXPECT_EQ(run({"/o", "bank.tbl"}, "bank.ctl"), 0);
  EXPECT_TRUE(contains(err, "Not writing bank.tbl: it is the image being read\n")) << err;
  EXPECT_EQ(readWholeFile("bank.tbl").size(), table.size());
  std::vector<std::string> args = {"molv", "/tbl", "none.tbl", "bank.ctl"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Anchored at its start only: a sanitizer may add its notes of other threads after it.
  EXPECT_EXIT(runMolv(static_cast<int>(args.size()), argv.data()), testing::ExitedWithCode(1),
              "^Unable to open sample table none.tbl\n");
}
