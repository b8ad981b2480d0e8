// The manifest and the page written from descriptions built in code: the manifest as the
// schema and jq read it, the page as an HTML parser reads it, its drawings and its size,
// and the rules every named output follows.

#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "report/text.h"
#include "sample/wav.h"
#include "testing/fixture.h"
#include "testing/report_run.h"
#include "testing/well_formed.h"

namespace {

// Counts the times `needle` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

TEST(ReportText, EscapesEveryStringIntoValidUtf8) {
  struct Case {
    // The json member includes the surrounding quotes, because jsonString adds them. The inputs
    // are std::string rather than char pointers so that the last case can carry a NUL inside its
    // three bytes.
    std::string bytes, json, html;
  };
  // Broken UTF-8 is replaced byte by byte, not once per sequence: the cut \xE2\x99 becomes two
  // U+FFFD and the three-byte surrogate becomes three.
  const Case cases[] = {
      {"A000000.WAV", "\"A000000.WAV\"", "A000000.WAV"},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"", "say &quot;hi&quot;\\"},
      {"\nBogus\tpointer\r\n", "\"\\u000ABogus\\u0009pointer\\u000D\\u000A\"",
       "\nBogus\tpointer\xEF\xBF\xBD\n"},
      {"<a href='x'>&", "\"<a href='x'>&\"", "&lt;a href=&#39;x&#39;&gt;&amp;"},
      {"caf\xC3\xA9 \xE2\x99\xAA", "\"caf\xC3\xA9 \xE2\x99\xAA\"", "caf\xC3\xA9 \xE2\x99\xAA"},
      // A lone continuation byte, a cut sequence, an overlong slash, a surrogate, 0xFF.
      {"a\x80z", "\"a\xEF\xBF\xBDz\"", "a\xEF\xBF\xBDz"},
      {"\xE2\x99", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("\xFF\0x", 3), "\"\xEF\xBF\xBD\\u0000x\"", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(jsonString(c.bytes), c.json);
    EXPECT_EQ(htmlText(c.bytes), c.html);
  }
  EXPECT_EQ(urlPath("ctl_0C4E20/@000100.WAV"), "ctl_0C4E20/@000100.WAV");
  // Left as they are, '#' would start a fragment, '?' a query and '%' an escape, so the link would
  // miss the file. The slash of the line above stays because it separates folders.
  EXPECT_EQ(urlPath("a b#1?%:x.flac"), "a%20b%231%3F%25%3Ax.flac");
}

// The strict readers the fuzz target uses catch what they are for.
TEST(ReportText, StrictReadersRefuseBrokenText) {
  for (const char* bad : {"{\"a\": 1,}", "{\"a\" 1}", "[01]", "\"a\\u00\"", "\"\x01\"", "\"\xC3\"",
                          "[1] 2", "nul", "{\"a\": [1, 2}"})
    EXPECT_NE(jsonProblem(bad), "") << bad;
  EXPECT_EQ(jsonProblem(" {\"a\": [1, -2.5e3, true, null, \"\\u00e9\"]}\n"), "");
  const std::string head = "<!DOCTYPE html>\n<html><body>";
  for (const char* bad : {"<p><b>x</p></b>", "<p>a < b</p>", "<p>&nbsp;</p>", "<p title=x>y</p>",
                          "<p title=\"a<b\">y</p>", "<p>open"})
    EXPECT_NE(pageProblem(head + bad + "</body></html>\n"), "") << bad;
  // The same head and tail pass here, so each refusal above comes from the fragment between them.
  // Void elements, self-closed SVG shapes and a bare '<' inside a script must not be taken for
  // errors.
  EXPECT_EQ(pageProblem(head + "<audio controls src=\"a&amp;b\"></audio><br><svg><rect/></svg>" +
                        "<script>if (a<b) x();</script></body></html>\n"),
            "");
}

TEST(Manifest, KeysInOrderNullsAndFolders) {
  const RunDescription run = describedRun();
  const std::string text = manifestText(run);
  EXPECT_EQ(jsonProblem(text), "");
  // The first lines: two spaces a level, one member a line.
  EXPECT_EQ(
      text.rfind("{\n  \"molv\": \"1.0\",\n  \"image\": {\n    \"file\": \"game \\\"1\\\".z64\",\n"
                 "    \"bytes\": 4194304,\n    \"byteSwapped\": true\n  },\n  \"outcome\": \"ok\",",
                 0),
      0u);
  EXPECT_EQ(text.back(), '\n');
  // Every output named from the run's folder; the fatal message without its line ends.
  for (const char* expected :
       {"\"file\": \"ctl_001000/A000000.WAV\"", "\"header\": \"ctl_001000/CONTROL.H\"",
        "\"sample\": \"ctl_001000/A000000.WAV\"", "\"source\": \"ctl_001000/A000000.AIFC\"",
        "\"soundfont\": \"ctl_001000/game.sf2\"", "\"instrumentFile\": null",
        "\"outcome\": \"Bogus pointer 0x7FFF0000 in ALInstrument\"", "\"style\": null",
        "\"table\": null", "\"slot\": null", "\"keyMin\": null", "\"envelope\": null",
        "\"sample\": null", "\"seconds\": 12.346", "\"seconds\": null", "\"render\": \"seq.flac\"",
        "\"playsWith\": null", "\"programs\": [\n"}) {
    // The search covers the whole text, so this proves that a line is present but not which block
    // or song it belongs to; the jq queries below check the places.
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // The N-style block lists no banks, the temporary soundfont of a render is not named.
  EXPECT_EQ(occurrences(text, "\"sampleRate\""), 2u);
  EXPECT_EQ(text.find("render.sf2"), std::string::npos);

  // Without midi the key stays and holds null instead of a list. The closing brace in the expected
  // text also pins it as the last member.
  RunDescription plain = run;
  plain.midi = false;
  EXPECT_NE(manifestText(plain).find("\"sequenceBanks\": null\n}"), std::string::npos);
  // A run that ended before its image was read: the two facts about the image become null, the
  // control blocks an empty list, and the line end that opens the outcome is dropped. The whole
  // text is compared, so any new key must be added here too.
  RunDescription fatal;
  fatal.image = "x.z64";
  fatal.imageRead = false;
  fatal.outcome = "\nUnable to open file x.z64";
  EXPECT_EQ(
      manifestText(fatal),
      "{\n  \"molv\": \"1.0\",\n  \"image\": {\n    \"file\": \"x.z64\",\n    \"bytes\": null,\n"
      "    \"byteSwapped\": null\n  },\n  \"outcome\": \"Unable to open file x.z64\",\n"
      "  \"controlBlocks\": [],\n  \"sequenceBanks\": null\n}\n");
}

#if defined(MOLV_PYTHON3) && defined(MOLV_JQ)
TEST(Manifest, SchemaValidAndReadByJq) {
  TempDir dir;
  RunDescription fatal;
  fatal.image = "x.z64";
  fatal.imageRead = false;
  fatal.outcome = "Unable to open file x.z64";
  RunDescription plain = describedRun();
  plain.midi = false;
  for (const RunDescription& run : {describedRun(), plain, fatal}) {
    writeText(dir.file("m.json"), manifestText(run));
    EXPECT_EQ(checkManifest(dir.file("m.json")), "");
  }
  // The loop above left the fatal run in this file, so the described run has to be written again
  // before the queries.
  writeText(dir.file("m.json"), manifestText(describedRun()));
  struct Query {
    // The answers are compact JSON without the line end that jq puts after a result; the
    // comparison adds it.
    const char* filter;
    const char* answer;
  };
  for (const Query& q : {
           Query{".controlBlocks | length", "4"},
           Query{"[.controlBlocks[].style]", "[\"standard\",\"N-style\",null,\"standard\"]"},
           Query{"[.controlBlocks[0].banks[0].instruments[].slot]", "[0,2,null]"},
           Query{".controlBlocks[0].samples[0].loop",
                 "{\"start\":16,\"end\":64,\"count\":"
                 "4294967295}"},
           Query{"[.controlBlocks[0].samples[].type]", "[\"adpcm\",\"raw\"]"},
           Query{".sequenceBanks[0].songs[1] | [.file, .kind, .damaged, .playsWith]",
                 "[null,null,null,null]"},
           Query{".sequenceBanks[0].songs[0].playsWith",
                 "{\"offset\":4096,\"bank\":1,\"notes\":3}"},
           Query{".image.file", "\"game \\\"1\\\".z64\""},
       }) {
    EXPECT_EQ(runJq(q.filter, dir.file("m.json")), std::string(q.answer) + "\n") << q.filter;
  }
}
#endif

TEST(Page, DrawsEveryPartAndShowsTheDamage) {
  const RunDescription run = describedRun();
  const std::string page = pageText(run);
  EXPECT_EQ(pageProblem(page), "");
  // One player per sample and per render, none fetched before it is played.
  EXPECT_EQ(occurrences(page, "<audio "), 4u);
  // Equal totals stand for one preload attribute per player, so a player added without it fails
  // here.
  EXPECT_EQ(occurrences(page, "<audio "), occurrences(page, "preload=\"none\""));
  EXPECT_NE(page.find("src=\"ctl_001000/@000200.WAV\""), std::string::npos);
  // A key map per instrument (4 standard ones), a box per sound with a key map (3).
  EXPECT_EQ(occurrences(page, "<svg class=\"keys key\""), 4u);
  EXPECT_EQ(occurrences(page, "<rect class=\"s\""), 3u);
  EXPECT_EQ(occurrences(page, "<svg class=\"env\""), 1u);
  EXPECT_EQ(occurrences(page, "<svg class=\"wave\""), 3u);
  EXPECT_EQ(occurrences(page, "<svg class=\"roll\""), 3u);
  for (const char* words :
       {"plays with bank 1 of .ctl 0x001000 (3 of 4 notes)", "no bank holds its notes",
        "<td class=\"bad\">damaged</td>", "Ended: Bogus pointer 0x7FFF0000 in ALInstrument",
        "Unrecognized bank magic number 0x1234.", "<td class=\"bad\">not written</td>",
        "Found possible .ctl offset: 0x001000", "empty entry", "12.346 s", "960 ticks",
        "byte-swapped", "game &quot;1&quot;.z64", "href=\"#ctl_001000\"",
        "Drawn up to note 4000 of 5000."}) {
    EXPECT_NE(page.find(words), std::string::npos) << words;
  }
  // A page in another folder links back to the run's.
  RunDescription elsewhere = run;
  // The base goes in front of every link to an output, but links within the page must keep their
  // bare '#'.
  elsewhere.linkBase = "../";
  const std::string moved = pageText(elsewhere);
  EXPECT_NE(moved.find("src=\"../ctl_001000/@000200.WAV\""), std::string::npos);
  EXPECT_NE(moved.find("href=\"../seq_180000_000.mid\""), std::string::npos);
  // The links that should have moved are all src and href attributes of the first page less its
  // '#' links. A link written without the base makes the left side smaller.
  EXPECT_EQ(
      occurrences(moved, "=\"../"),
      occurrences(page, "src=\"") + occurrences(page, "href=\"") - occurrences(page, "href=\"#"));
  // Nothing fetched: no absolute link, no remote address.
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);
  EXPECT_EQ(page.find("src=\"/"), std::string::npos);
#ifdef MOLV_PYTHON3
  TempDir dir;
  writeText(dir.file("p.html"), page);
  EXPECT_EQ(checkPage(dir.file("p.html")), "");
#endif
}

TEST(Page, SizeStaysWithinItsBudget) {
  // 300 samples of 512 columns at full swing, one sound each; a song of 5000 notes.
  RunDescription run;
  run.image = "big.z64";
  run.midi = true;
  BankResult block;
  block.style = BankStyle::Standard;
  block.wavOutput = true;
  BankIndexResult bank;
  for (int i = 0; i < 300; ++i) {
    InstrumentResult inst;
    inst.slot = i, inst.name = "Inst" + std::to_string(i), inst.offset = 0x1000 + 16 * i;
    SoundResult sound;
    sound.name = "Sound" + std::to_string(i);
    sound.keyMap = SoundResult::KeyMap{0, 127, 0, 127, 60, -5};
    sound.envelope = SoundResult::Envelope{100000, 127, 2000000, 90, 300000};
    // "A00", three digits and "00.WAV" make 12 characters and a NUL, which fits in 16. For i = 7
    // the name is A0000700.WAV; more than 1000 samples would need a wider field.
    char file[16];
    std::snprintf(file, sizeof file, "A00%03d00.WAV", i);
    sound.sample = file;
    inst.sounds.push_back(sound);
    bank.instruments.push_back(inst);
    SampleResult sample;
    sample.file = file, sample.offset = 0x100000 + 0x1000 * i, sample.rate = 22050;
    sample.frames = 4000000, sample.loop = SampleResult::Loop{1000, 3999999, 0xFFFFFFFF};
    // Each column is a pair, lowest then highest value, so a sample carries 1024 numbers, at their
    // longest when printed.
    for (int c = 0; c < 512; ++c) sample.peaks.push_back(-32768), sample.peaks.push_back(32767);
    block.samples.push_back(sample);
  }
  // The bank is added only once the loop has filled it: push_back copies, so instruments added to
  // the local afterwards would not reach the run.
  block.banks.push_back(bank);
  run.blocks.push_back(block);
  SequenceBankReport songs;
  songs.count = 1;
  SongReport song;
  song.file = "seq_000000_000.mid", song.notes = 5000, song.ticks = 4000000;
  // Notes start 800 ticks apart and last 799, so none overlap. The last one ends at 4999 * 800 +
  // 799 = 3999999, just inside the song's 4000000 ticks.
  for (uint32_t n = 0; n < 5000; ++n)
    song.roll.push_back(SongNote{n * 800, n * 800 + 799, static_cast<uint8_t>(n % 16),
                                 static_cast<uint8_t>(n % 128), 100, 0});
  songs.songs.push_back(song);
  run.sequenceBanks.push_back(songs);
  const size_t size = pageText(run).size();
  // The limit is 3817472 bytes: 12 KiB for each sample together with its instrument and sound,
  // plus two fixed allowances of 64 KiB.
  EXPECT_LE(size, 64 * 1024 + 300 * 12 * 1024 + 64 * 1024) << size;
}

// The rules of a named output, for both writers.
class ReportFileTest : public MolvDirTest {};

TEST_F(ReportFileTest, NamesChecksAndMessages) {
  const RunDescription run = describedRun();
  // A folder already holding the name makes the write fail even though the name itself is
  // acceptable.
  std::filesystem::create_directory("folder");
  struct Case {
    std::string name;
    bool verbose;
    std::string out, err;
    bool written;
  };
  for (bool manifest : {true, false}) {
    const std::string what = manifest ? "manifest" : "page";
    const std::string title = manifest ? "Manifest" : "Page";
    // Made anew for each writer, since the first pass removes it after checking that it was
    // replaced.
    writeText("old.out", "old");
    // The cases also fix the order of the steps. A name of 128 characters is refused before the
    // "Writing" line, even when verbose, while a folder or a missing parent is announced first and
    // fails afterwards.
    const std::vector<Case> cases = {
        {"run.out", true, "Writing " + what + " run.out\n", "", true},
        {"old.out", false, "", "", true},  // replaced
        {std::string(127, 'n'), false, "", "", true},
        {std::string(128, 'm'), true, "", title + " filename too long (max 127 characters)\n",
         false},
        {"folder", true, "Writing " + what + " folder\n", "Unable to write folder\n", false},
        {"missing/x.out", true, "Writing " + what + " missing/x.out\n",
         "Unable to write missing/x.out\n", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(what + " " + c.name);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      manifest ? writeManifest(run, c.name, c.verbose) : writePage(run, c.name, c.verbose);
      // Both captures must be collected before the next case, as googletest allows only one
      // capture of each stream at a time.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
      if (!c.written) continue;
      EXPECT_EQ(readWholeFile(c.name), manifest ? manifestText(run) : pageText(run));
      // Removed so that the second writer starts without the file and the listing at the end shows
      // only what a failed write left behind.
      std::filesystem::remove(c.name);
    }
  }
  // The image itself, by another name, open or already closed: left alone.
  const std::string image = writeTempImage(cartridgeImage(64));
  // The link gives the image a second name, so comparing the two names as text would not notice
  // that they are the same file.
  std::filesystem::create_symlink(image, "image.z64");
  RunDescription self = run;
  self.image = image;
  // The open pass comes first and its romClose leaves the image closed for the second, where the
  // check has to work from the description's image name alone.
  for (bool open : {true, false}) {
    SCOPED_TRACE(open);
    if (open) {
      ASSERT_TRUE(romOpen(image.c_str()));
    }
    testing::internal::CaptureStderr();
    writeManifest(self, "image.z64", true);
    writePage(self, "image.z64", false);
    // The refusal appears for the verbose manifest and for the quiet page alike.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Not writing image.z64: it is the image being read\n"
              "Not writing image.z64: it is the image being read\n");
    romClose();
  }
  // The image was made with 64 bytes; a writer that opened it for writing would have changed its
  // size.
  EXPECT_EQ(readWholeFile(image).size(), 64u);
  // Nothing else is left in the folder: no unnamed remains of a failed write.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    left.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "image.z64"}));
}

}  // namespace
