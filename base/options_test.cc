#include "base/options.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace {

class OptionsTest : public MolvTest {};

struct IntCase {
  std::vector<std::string> args;
  int32_t start;     // the field before the lookup
  int position;      // what intOption answers
  int32_t expected;  // the field afterwards
};

TEST_F(OptionsTest, IntOptionRules) {
  const IntCase cases[] = {
      {{"/c", "1000", "rom"}, 7, 1, 1000},
      {{"/c", "0x3E8", "rom"}, 7, 1, 1000},
      {{"/c", "0x3e8", "rom"}, 7, 1, 1000},
      {{"/c", "0X400", "rom"}, 7, 1, 0},  // only a lower-case x marks hexadecimal
      {{"/c", "12abc", "rom"}, 7, 1, 12},
      {{"/c", "abc", "rom"}, 7, 1, 0},
      {{"/c", "  -5", "rom"}, 7, 1, -5},
      {{"/c", "+0x10", "rom"}, 7, 1, 0},     // the prefix must come first
      {{"/c", "0x 1F", "rom"}, 7, 1, 0x1F},  // white space after the prefix
      {{"/c", "0x-1", "rom"}, 7, 1, -1},
      {{"/c", "0x", "rom"}, 7, 1, 7},                    // no digit: kept, but present
      {{"/c", "0x0x10", "rom"}, 7, 1, 0},                // a second prefix is no hex digit run
      {{"/c", "0x123456789", "rom"}, 7, 1, 0x23456789},  // wraps modulo 2^32
      {{"/c", "4294967297", "rom"}, 7, 1, 1},
      {{"/c", "99999999999999999999", "rom"}, 7, 1, static_cast<int32_t>(1661992959u)},
      {{"/c", "/q", "rom"}, 7, 0, 7},  // a value beginning with "/" is refused
      {{"rom", "/c"}, 7, 0, 7},        // option as the last argument
      {{"/C", "5", "rom"}, 7, 0, 7},   // case-sensitive
      {{"/cc", "5", "rom"}, 7, 0, 7},
      {{"x", "/c", "5", "/c", "6", "rom"}, 7, 2, 5},  // the first occurrence counts
      {{"/c", "/c", "6", "rom"}, 7, 0, 7},            // first occurrence has no value
  };
  for (const IntCase& c : cases) {
    setArguments(c.args);
    int32_t field = c.start;
    EXPECT_EQ(intOption("c", field), c.position) << c.args[1];
    EXPECT_EQ(field, c.expected) << c.args[1];
  }
}

TEST_F(OptionsTest, FloatOptionReadsOnlyDecimalNumbers) {
  const std::pair<const char*, double> cases[] = {
      {"1.5", 1.5},   {"0.5e1", 5.0}, {" -2", -2.0}, {".25", 0.25},  {"3.", 3.0},  {"2e", 2.0},
      {"1e-1x", 0.1}, {"inf", 0.0},   {"nan", 0.0},  {"0x1p3", 0.0}, {"abc", 0.0}, {".", 0.0},
  };
  for (const auto& [text, expected] : cases) {
    setArguments({"/a", text, "rom"});
    double field = 9.0;
    EXPECT_EQ(floatOption("a", field), 1) << text;
    EXPECT_DOUBLE_EQ(field, expected) << text;
  }
}

TEST_F(OptionsTest, StringOptionAndFindOption) {
  setArguments({"/n", "/q", "/q", "/o", "", "/rom"});
  std::string field = "kept";
  EXPECT_EQ(stringOption("n", field), 0);  // refused value, still an option itself
  EXPECT_EQ(field, "kept");
  EXPECT_EQ(findOption("q"), 2);
  EXPECT_EQ(stringOption("o", field), 4);
  EXPECT_EQ(field, "");
  EXPECT_EQ(findOption("rom"), 6);  // the file name matches an option of that name
  EXPECT_EQ(findOption("Q"), 0);

  setArguments({});
  EXPECT_EQ(findOption("q"), 0);
}

}  // namespace

namespace {

// The options of a whole command line; an /all worker's read with the image at its absolute
// path, where an option whose value is the image's name counts as not given.
TEST_F(OptionsTest, ParseRunOptions) {
  std::vector<std::string> args = {"molv",   "/q",    "/t",    "0",      "/n",    "%b%t", "/f",
                                   "-4",     "/a",    "1.5",   "/s",     "0x3E8", "/c",   "0x40",
                                   "/loops", "/aifc", "/inst", "x.inst", "/midi", "/all", "/debug",
                                   "/sf2",   "x.sf2", "/o",    "x.h",    "rom"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  RunOptions o = parseRunOptions(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(o.imageName, "rom");
  EXPECT_FALSE(o.verbose);
  EXPECT_TRUE(o.tableGiven);
  EXPECT_FALSE(o.writeWavs);
  EXPECT_EQ(o.namingTemplate, "%b%t");
  EXPECT_EQ(o.fieldWidth, -4);
  EXPECT_DOUBLE_EQ(o.rateRatio, 1.5);
  EXPECT_TRUE(o.sampleRateForced);
  EXPECT_EQ(o.sampleRate, 1000);
  EXPECT_TRUE(o.controlGiven);
  EXPECT_EQ(o.control, 0x40);
  EXPECT_TRUE(o.writeLoops && o.writeAifc && o.instrumentFile && o.writeMidi && o.allBanks &&
              o.debug && o.soundFont);
  EXPECT_EQ(o.instrumentFileName, "x.inst");
  EXPECT_EQ(o.soundFontName, "x.sf2");
  EXPECT_EQ(o.headerFileName, "x.h");

  const struct {
    std::vector<std::string> args;
    const char* image;  // nullptr: as given
    std::string header;
    int32_t width;
    bool forced, inst;
  } cases[] = {
      {{"/o", "rom"}, nullptr, "rom", 10, false, false},
      {{"/o", "rom"}, "/abs/rom", "CONTROL.H", 10, false, false},
      {{"/f", "rom"}, nullptr, "CONTROL.H", 0, false, false},
      {{"/f", "rom"}, "/abs/rom", "CONTROL.H", 10, false, false},
      {{"/s", "rom"}, nullptr, "CONTROL.H", 10, true, false},
      {{"/s", "rom"}, "/abs/rom", "CONTROL.H", 10, false, false},
      {{"/inst", "rom"}, nullptr, "CONTROL.H", 10, false, true},
      {{"/inst", "rom"}, "/abs/rom", "CONTROL.H", 10, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> line = {"molv"};
    line.insert(line.end(), c.args.begin(), c.args.end());
    std::vector<char*> pointers;
    for (std::string& a : line) pointers.push_back(a.data());
    const RunOptions parsed =
        parseRunOptions(static_cast<int>(pointers.size()), pointers.data(), c.image);
    SCOPED_TRACE(c.args[0] + (c.image ? " with the absolute path" : ""));
    EXPECT_EQ(parsed.headerFileName, c.header);
    EXPECT_EQ(parsed.fieldWidth, c.width);
    EXPECT_EQ(parsed.sampleRateForced, c.forced);
    EXPECT_EQ(parsed.instrumentFile, c.inst);
    EXPECT_EQ(parsed.imageName, c.image ? c.image : "rom");
  }
  EXPECT_EQ(argumentVector, nullptr);  // the kept arguments are left alone
}

}  // namespace
