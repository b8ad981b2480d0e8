#include "driver/driver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "records/registry.h"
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
