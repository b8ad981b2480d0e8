// Under /all every output the manifest names and every link of the page leads, from the
// run's folder, to a file the run wrote.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/report_run.h"
#include "testing/run_tool.h"
#include "testing/sequence_layout.h"

namespace {

namespace fs = std::filesystem;

// The value of every href and src attribute of `page`, its entities and percent escapes
// decoded; links inside the page (#...) left out.
std::vector<std::string> pageLinks(const std::string& page) {
  std::vector<std::string> links;
  // The leading space keeps longer attribute names that merely end in href or src from matching.
  // The page is searched once per attribute, so all href values come before the src values, and
  // repeated links are kept.
  for (const char* attribute : {" href=\"", " src=\""}) {
    for (size_t at = page.find(attribute); at != std::string::npos;
         at = page.find(attribute, at + 1)) {
      const size_t start = at + std::char_traits<char>::length(attribute);
      const std::string raw = page.substr(start, page.find('"', start) - start);
      if (raw.empty() || raw[0] == '#') continue;
      std::string link;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 5, "&amp;") == 0) {
          link += '&';
          // Together with the loop's own increment, this steps over the five characters of the
          // entity.
          i += 4;
        } else if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(raw[i + 1]) &&
                   std::isxdigit(raw[i + 2])) {
          // Two hex digits become one byte, so %20 turns into a space; a "%" without two digits
          // after it is kept as it stands.
          link += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          link += raw[i];
        }
      }
      links.push_back(link);
    }
  }
  return links;
}

// Splits at line breaks and drops any text after the last one, so the input must end with a line
// break for its last line to count.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    found.push_back(text.substr(start, end - start));
  return found;
}

#ifdef MOLV_JQ
// Built only where MOLV_JQ is defined, since the names are pulled out of the manifest with a jq
// filter.
TEST(ReportNames, EveryNameAndLinkUnderAllLeadsToAFile) {
  RomBuilder image = cartridgeImage(0x400000);
  putStandardBank(image, StandardBankLayout{0x10000, 0x20000});
  putStandardBank(image, StandardBankLayout{0x100000, 0x110000, 3, 3, 30, 2});
  putSequenceBank(image, 0x300000, {standardMidiFile(60), standardMidiFile(64)});
  TempDir folder;
  // The page's path below goes through this folder and back out, so it has to exist before the
  // run.
  fs::create_directory(folder.file("pages"));
  const ToolRun run = runToolIn(
      folder.path(), {"/all", "/sf2", "w.sf2", "/aifc", "/inst", "./i.inst", "/midi", "/json",
                      "m.json", "/html", "pages/../p.html", writeTempImage(image)});
  ASSERT_EQ(run.status, 0) << run.err;
  // Every name of an output, wherever the manifest gives one (the image's aside).
  const std::string names = runJq(
      "del(.image) | .. | objects | to_entries[] | select(.key | IN(\"header\", "
      "\"soundfont\", \"instrumentFile\", \"file\", \"sample\", \"source\", "
      "\"render\")) | .value | strings",
      folder.file("m.json"), true);
  const std::vector<std::string> named = lines(names);
  // Without a minimum, a filter that matched nothing would leave the loop below with no names to
  // check and the test would pass.
  EXPECT_GE(named.size(), 20u) << names;
  for (const std::string& name : named) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(folder.file(name)));
  }
  // The line break in the searched text pins the end of the name. The second name keeps its "./"
  // just as it was given on the command line, after the folder of its block.
  EXPECT_NE(names.find("ctl_010000/w.sf2\n"), std::string::npos) << names;
  EXPECT_NE(names.find("ctl_100000/./i.inst\n"), std::string::npos) << names;

  const std::vector<std::string> links = pageLinks(run.files.at("p.html"));
  // The same guard as for the names: a page without links must not pass.
  EXPECT_GE(links.size(), 20u);
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(fs::is_regular_file(folder.file(link)));
  }
}
#endif

}  // namespace
