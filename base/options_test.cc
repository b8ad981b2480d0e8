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
