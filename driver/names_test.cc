#include "driver/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/fixture.h"
#include "testing/run_tool.h"

namespace {

class OutputNames : public MolvTest {};

// Every pair among the header file, soundfont, instrument file, manifest and page, named
// alike as given or once "." and ".." are resolved, is refused: the two options in
// command-line order, the name as the second gave it. Under /all a bank's outputs and the
// run's own are compared apart.
TEST_F(OutputNames, TwoOutputsUnderOneNameAreFound) {
  const std::string longName(128, 'x');
  const struct {
    std::vector<std::string> args;
    bool allBanks;
    std::string refusal;  // "" when every output has its own name
  } cases[] = {
      {{"/json", "x", "/html", "x"}, false, "/json and /html would both write x"},
      {{"/html", "x", "/json", "x"}, false, "/html and /json would both write x"},
      {{"/sf2", "x", "/inst", "x"}, false, "/sf2 and /inst would both write x"},
      {{"/o", "x", "/json", "x"}, false, "/o and /json would both write x"},
      {{"/json", "x", "/o", "x"}, false, "/json and /o would both write x"},
      {{"/sf2", "CONTROL.H"}, false, "/o and /sf2 would both write CONTROL.H"},
      {{"/html", "./CONTROL.H"}, false, "/o and /html would both write ./CONTROL.H"},
      {{"/inst", "a/../y", "/json", "./y"}, false, "/inst and /json would both write ./y"},
      {{"/json", "d//y", "/html", "d/./y"}, false, "/json and /html would both write d/./y"},
      {{"/json", "../y", "/html", "d/../../y"},
       false,
       "/json and /html would both write d/../../y"},
      // The first output that meets an earlier name is the one named.
      {{"/json", "a", "/html", "b", "/sf2", "b", "/inst", "a"},
       false,
       "/html and /sf2 would both write b"},
      // An option given twice takes its first value, as everywhere.
      {{"/json", "a", "/json", "b", "/html", "b"}, false, ""},
      // Not a clash: different names, ".." at the top, names too long to be written, a
      // folders.
      {{"/json", "x", "/html", "y", "/sf2", "z", "/inst", "w", "/o", "v"}, false, ""},
      {{"/json", "../x", "/html", "x"}, false, ""},
      {{"/json", longName, "/html", longName}, false, ""},
      {{"/sf2", "/json", "CONTROL.H"}, false, "/o and /json would both write CONTROL.H"},
      {{"/json", "a/x", "/html", "b/x"}, false, ""},
      {{"/o", "/x", "/html", "x"}, false, ""},
      // /all: the bank's outputs in its folder, the run's in the run's.
      {{"/sf2", "x", "/json", "x"}, true, ""},
      {{"/o", "x", "/html", "x"}, true, ""},
      {{"/sf2", "x", "/inst", "./x"}, true, "/sf2 and /inst would both write ./x"},
      {{"/json", "x", "/html", "x"}, true, "/json and /html would both write x"},
      {{"/inst", "CONTROL.H"}, true, "/o and /inst would both write CONTROL.H"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line + (c.allBanks ? "(all)" : ""));
    setArguments(c.args);
    EXPECT_EQ(outputNameClash(c.allBanks),
              c.refusal.empty() ? "" : c.refusal + ": give each its own name\n");
  }
}

// The refusal comes before the scan and writes nothing, not even the manifest or the page;
// with /all it comes after the refusal of a name outside the bank's folder.
TEST(OutputNameRefusal, EndsTheRunBeforeAnythingIsWritten) {
  BankImage b;
  const std::string image =
      writeTempImage(b.image({b.addBank({b.addInstrument({b.addSound(b.addRawWave({1, 2}))})})}));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"/json", "x", "/html", "x"},
       "/json and /html would both write x: give each its own name\n"},
      {{"/midi", "/json", "m.json", "/sf2", "CONTROL.H", "/c", "0x1000"},
       "/o and /sf2 would both write CONTROL.H: give each its own name\n"},
      {{"/all", "/json", "j", "/html", "./j"},
       "/json and /html would both write ./j: give each its own name\n"},
      {{"/all", "/o", "../A.H", "/json", "j", "/html", "j"},
       "/all writes one ../A.H per bank: give a name inside the bank's folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = c.args;
    args.push_back(image);
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty()) << run.files.begin()->first;
  }
}

}  // namespace
