#include "driver/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "records/registry.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace {

const char kUsage[] =
    "MOLV sound bank extractor\n"
    "usage:\n"
    "  MOLV [/c offset] [/t offset] [/q] [/f width] [/o header]\n"
    "       [/n template] [/a ratio] filename\n"
    "  /c offset   Offset of Sound Bank Control Block (.ctl)\n"
    "  /t offset   Offset of Sound Bank Table Block   (.tbl) Default = 0\n"
    "  /q          Quiet operation\n"
    "  /o header   Header filename. Default = CONTROL.H\n"
    "  /f width    Width of generated fields in header file. Default = 10\n"
    "  /n template Struct naming template. Default = %t%2i%2s\n"
    "              %t Struct Name      %b Bank\n"
    "              %i Instrument       %s Sound\n"
    "              %c Struct Id\n"
    "  /s srate    Force sample rate to given value\n"
    "  /a ratio    Sampling rate adjustment. Default = 1.0 (none)\n"
    "  filename    ROM Filename. Any format (byte swapped or not)\n"
    "\n";

// An image with an unknown magic at 0x40, so a run ends after the dispatch.
std::string unknownMagicImage() {
  RomBuilder image;
  image.put16(0x40, 0x1234).put16(0x42, 1).resize(0x100);
  return writeTempImage(image);
}

// Runs molv with `args` in `dir`, which may hold files already; returns the exit status and
// fills `err` with standard error.
int runToolIn(const std::string& dir, const std::vector<std::string>& args, std::string& err) {
  TempDir streams;
  const std::string errPath = streams.file("stderr");
  std::vector<std::string> copies = {MOLV_BINARY};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    int error = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || error < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(error, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  err = readWholeFile(errPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// No output file replaces the image, whatever names it: the header (/o), the soundfont
// (/sf2), a WAV file, in a single run and from the folder of an /all worker. The file is
// skipped with a notice, the image stays as it was and the run goes on.
TEST(DriverRun, NoOutputReplacesTheImage) {
  RomBuilder rom = cartridgeImage(0x8000);
  StandardBankLayout layout{0x1000, 0, 2, 2, 24, 1};
  layout.table = (standardControlEnd(layout) + 15) & ~15u;
  putStandardBank(rom, layout);
  const std::vector<uint8_t> stored = rom.stored(false);
  const std::string original(stored.begin(), stored.end());
  char table[16];
  std::snprintf(table, sizeof table, "0x%X", layout.table);
  const std::vector<std::string> single = {"/c", "0x1000", "/t", table};
  const std::vector<std::string> all = {"/all"};

  struct Case {
    const char* name;
    std::vector<std::string> offsets;  // single run or /all
    std::string image;                 // its path in the working folder
    std::string link;                  // a hard link to it, when not empty
    std::vector<std::string> options;
    std::string refused;  // the path the notice names
    std::string folder;   // where the run's other WAV file lands
  } cases[] = {
      {"/o image", single, "game.z64", "", {"/o", "game.z64"}, "game.z64", "."},
      {"/sf2 image", single, "game.z64", "", {"/sf2", "game.z64"}, "game.z64", "."},
      {"/o hard link", single, "game.z64", "copy.bin", {"/o", "copy.bin"}, "copy.bin", "."},
      {"image named like a WAV file", single, "A000000.WAV", "", {}, "A000000.WAV", "."},
      // With /all a name leaving the bank's folder is refused before the scan: the image
      // lies in the folder here.
      {"/all /o image",
       all,
       "ctl_001000/game.z64",
       "",
       {"/o", "game.z64"},
       "game.z64",
       "ctl_001000"},
      {"/all /sf2 image",
       all,
       "ctl_001000/game.z64",
       "",
       {"/sf2", "game.z64"},
       "game.z64",
       "ctl_001000"},
      {"/all, image named like a WAV file",
       all,
       "ctl_001000/A000000.WAV",
       "",
       {},
       "A000000.WAV",
       "ctl_001000"},
  };
  namespace fs = std::filesystem;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(fs::path(dir.file(c.image)).parent_path());
    ASSERT_TRUE(rom.write(dir.file(c.image)));
    if (!c.link.empty()) fs::create_hard_link(dir.file(c.image), dir.file(c.link));
    std::vector<std::string> args = c.offsets;
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.image);
    std::string err;
    EXPECT_EQ(runToolIn(dir.path(), args, err), 0) << err;
    const std::string notice = "Not writing " + c.refused + ": it is the image being read\n";
    const size_t at = err.find(notice);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(notice, at + 1), std::string::npos) << err;
    EXPECT_TRUE(readWholeFile(dir.file(c.image)) == original);
    EXPECT_TRUE(fs::exists(dir.file(c.folder + "/A000100.WAV")));
  }
}

TEST(DriverRun, UsageWithoutArguments) {
  ToolRun run = runTool({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kUsage);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.files.empty());
}

// --help, -h and --version alone answer on standard output with status 0; beside any
// other argument they are image names, as every last argument is.
TEST(DriverRun, HelpAndVersion) {
  for (const char* help : {"--help", "-h"}) {
    ToolRun run = runTool({help});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.substr(0, sizeof kUsage - 1), kUsage) << help;
    std::string more = run.out.substr(sizeof kUsage - 1);
    EXPECT_TRUE(contains(more, "  --help  ") && contains(more, "  --version  ")) << more;
    EXPECT_EQ(more.back(), '\n');
    EXPECT_TRUE(run.files.empty());
  }
  ToolRun version = runTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "molv 1.0\n");
  EXPECT_EQ(version.err, "");

  ToolRun asImage = runTool({"/q", "--version"});
  EXPECT_EQ(asImage.status, 1);
  EXPECT_EQ(asImage.err, "Unable to open file --version");
  EXPECT_EQ(asImage.out, "");
}

TEST(DriverRun, ImagesThatDoNotOpen) {
  TempDir dir;
  for (const std::string& name : {dir.file("missing.z64"), dir.path()}) {
    ToolRun run = runTool({"/c", "0", name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Unable to open file " + name);
    EXPECT_EQ(run.out, "");
  }
}

struct RunCase {
  std::vector<std::string> options;
  std::string err;  // standard error before the image's name is known
};

TEST(DriverRun, OffsetsAndWavSwitch) {
  std::string image = unknownMagicImage();
  const RunCase cases[] = {
      {{"/c", "0x40"}, "\nRipping from .ctl offset 0x000040, .tbl offset 0x000000\n"},
      {{"/c", "64", "/t", "0x1F00"}, "\nRipping from .ctl offset 0x000040, .tbl offset 0x001F00\n"},
      {{"/c", "0x40", "/t", "0"},
       "\nA .tbl file offset of zero has been specified. .wav files won't be created.\n"
       "\nRipping from .ctl offset 0x000040\n"},
      {{"/c", "0x40", "/t", "0x"},
       "\nA .tbl file offset of zero has been specified. .wav files won't be created.\n"
       "\nRipping from .ctl offset 0x000040\n"},
      // /t refused by the following option, which still counts.
      {{"/c", "0x40", "/t", "/q"}, "\nRipping from .ctl offset 0x000040, .tbl offset 0x000000\n"},
  };
  for (const RunCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(image);
    ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "Unrecognized bank magic number 0x1234.");  // whatever /q says
    EXPECT_TRUE(run.files.empty());
  }
}

TEST(DriverRun, SingleArgumentIsTheImage) {
  // No /c: the scanner runs and finds nothing in this image.
  ToolRun run = runTool({unknownMagicImage()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Couldn't find .ctl file"), std::string::npos);
}

TEST(DriverRun, NamingTemplateTooLong) {
  ToolRun run = runTool({"/n", std::string(32, 'a'), "/c", "0x40", unknownMagicImage()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Naming template too long (max 31 characters)\n");
  ToolRun fits = runTool({"/n", std::string(31, 'a'), "/c", "0x40", unknownMagicImage()});
  EXPECT_EQ(fits.status, 0);
}

TEST(DriverRun, DebugDump) {
  RomBuilder bytes;
  for (uint32_t p = 0; p < 40; ++p) bytes.put8(p, p);
  std::string image = writeTempImage(bytes);
  struct DumpCase {
    std::vector<std::string> options;
    std::string out;
  };
  const DumpCase cases[] = {
      {{"/debug", "/t", "34"}, "22 23 \n:000024 24 25 26 27 "},  // partial first line
      {{"/debug", "/t", "0x22", "/q"}, ""},
      {{"/debug", "/t", "40"}, ""},  // at the end: nothing
      {{"/debug", "/c", "0x10", "/t", "36"}, "\n:000024 24 25 26 27 "},
  };
  for (const DumpCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(image);
    ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  ToolRun whole = runTool({"/debug", image});  // from 0 without /t
  EXPECT_EQ(whole.out.substr(0, 13), "\n:000000 00 0");
  EXPECT_NE(whole.out.find(" 11 \n:000012 12 "), std::string::npos);
}

TEST(DriverRun, UpperCaseSpellingsAreIgnored) {
  ToolRun run = runTool({"/Q", "/DEBUG", "/c", "0x40", unknownMagicImage()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Unrecognized bank magic number 0x1234.");
}

class DriverTest : public MolvTest {};

TEST_F(DriverTest, DispatchReturnsToTheBankWhenTheImageEndsEarly) {
  RomBuilder image;
  image.put16(0x3E, 0x4231).resize(0x40);  // magic read, count beyond the end
  openImage(image);
  ctlBase = 0x3E;
  addNullEntry();
  romSeek(ctlBase);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(readBank());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(structRegistry[1].romOffset, 0x3E);
  EXPECT_EQ(std::get<ALBankFile>(structRegistry[1].record).bankCount, 0);
}

}  // namespace
