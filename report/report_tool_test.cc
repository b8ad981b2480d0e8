// /json and /html through the whole tool: the same outputs with and without them, the
// manifest of every way a run ends, and the folders of /all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/report_run.h"
#include "testing/run_tool.h"
#include "testing/sequence_layout.h"
#include "testing/well_formed.h"

namespace {

// A bank with shared structures, a NULL slot and a percussion instrument: one wave used by
// two sounds, a sound used by two instruments, and a looped raw wave.
RomBuilder sharedBank() {
  BankImage b;
  const uint32_t tone = b.addRawWave(sineWave(400, 40, 8000), LoopSpec{100, 400, 0xFFFFFFFF});
  const uint32_t drum = b.addAdpcmWave(6);
  const uint32_t low = b.addSound(tone, KeyMapSpec{0, 127, 0, 59, 48, 0});
  const uint32_t high = b.addSound(tone, KeyMapSpec{0, 127, 60, 127, 72, 10},
                                   EnvelopeSpec{1000, 200000, 50000, 127, 64});
  const uint32_t hit = b.addSound(drum, std::nullopt);
  const uint32_t first = b.addInstrument({low, high});
  const uint32_t second = b.addInstrument({high}, 100, 30);
  const uint32_t drums = b.addInstrument({hit});
  return b.image({b.addBank({first, 0, second}, drums), b.addBank({second})});
}

std::vector<std::string> with(std::vector<std::string> args, const std::string& image) {
  args.push_back(image);
  return args;
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
  writeText(dir.file(name), text);
  return dir.file(name);
}

TEST(ReportTool, EveryOtherOutputStaysAsItIs) {
  const std::string image = writeTempImage(sharedBank());
  std::vector<std::string> base = BankImage::args();
  base.insert(base.end(), {"/sf2", "x.sf2", "/loops", "/aifc", "/inst", "x.inst"});
  std::vector<std::string> both = base;
  both.insert(both.end(), {"/json", "run.json", "/html", "run.html"});
  const ToolRun plain = runTool(with(base, image));
  ToolRun reported = runTool(with(both, image));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(reported.status, 0);
  EXPECT_EQ(reported.err, plain.err);
  // Two lines more at the end of standard output, the manifest's first.
  EXPECT_EQ(reported.out, plain.out + "Writing manifest run.json\nWriting page run.html\n");
  EXPECT_EQ(jsonProblem(reported.files["run.json"]), "");
  EXPECT_EQ(pageProblem(reported.files["run.html"]), "");
  reported.files.erase("run.json");
  reported.files.erase("run.html");
  EXPECT_EQ(reported.files, plain.files);
  // Quiet: no line of its own.
  std::vector<std::string> quiet = both;
  quiet.push_back("/q");
  const ToolRun q = runTool(with(quiet, image));
  EXPECT_EQ(q.out, "");
  EXPECT_EQ(q.files.count("run.json") + q.files.count("run.html"), 2u);
}

#if defined(MOLV_JQ)
// The manifest against what the run wrote: every file it names exists, its counts are the
// header's banner, shared structures are listed under each user.
TEST(ReportTool, ManifestOfASharedBankEqualsTheRun) {
  TempDir dir;
  const std::string image = writeTempImage(sharedBank());
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), {"/aifc", "/json", "run.json"});
  const ToolRun run = runTool(with(args, image));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string json = writeFile(dir, "run.json", run.files.at("run.json"));
  const std::string names = runJq(
      "[.controlBlocks[] | .header, .soundfont, .instrumentFile, (.samples[] | .file, .source),"
      " (.banks[].instruments[].sounds[].sample)] | map(select(. != null)) | unique | .[]",
      json, true);
  size_t count = 0;
  for (size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_EQ(run.files.count(names.substr(at, end - at)), 1u) << names.substr(at, end - at);
    ++count;
  }
  EXPECT_EQ(count, 1u + 2 + 2);  // the header, two WAV files and their AIFF and AIFC files
  // The banner's counts: distinct banks, instruments and sounds, and the WAV files.
  const std::string& header = run.files.at("CONTROL.H");
  const auto banner = [&](const std::string& what) {
    const size_t at = header.find("|*| " + what);
    return std::stoi(header.substr(at + 4 + what.size()));
  };
  const std::string block = ".controlBlocks[0]";
  EXPECT_EQ(runJq("[" + block + ".banks[].offset] | unique | length", json),
            std::to_string(banner("Banks")) + "\n");
  EXPECT_EQ(runJq("[" + block + ".banks[].instruments[].offset] | unique | length", json),
            std::to_string(banner("Instruments")) + "\n");
  EXPECT_EQ(runJq("[" + block + ".banks[].instruments[].sounds[].offset] | unique | length", json),
            std::to_string(banner("Sounds")) + "\n");
  EXPECT_EQ(runJq(block + ".samples | length", json), std::to_string(banner("Wavs")) + "\n");
  // The NULL slot is left out, the percussion instrument comes last without a slot, the
  // second bank lists the shared instrument again.
  EXPECT_EQ(runJq("[" + block + ".banks[] | [.instruments[] | .slot]]", json),
            "[[0,2,null],[0]]\n");
  EXPECT_EQ(runJq("[" + block + ".banks[] | .instruments[] | .name] | .[1] == .[3]", json),
            "true\n");
  EXPECT_EQ(runJq(block + ".banks[0].instruments[2].sounds[0] | [.keyMin, .envelope]", json),
            "[null,null]\n");
  EXPECT_EQ(runJq(block + ".samples[] | select(.type == \"raw\") | .loop", json),
            "{\"start\":100,\"end\":400,\"count\":4294967295}\n");
  EXPECT_EQ(runJq(block + " | [.table, .style, .folder, .outcome]", json),
            "[1048576,\"standard\",\".\",\"ok\"]\n");
#ifdef MOLV_PYTHON3
  EXPECT_EQ(checkManifest(json), "");
#endif
}
#endif

#if defined(MOLV_JQ)
// The songs of the run: each entry with its kind, damage, programs and match; an empty entry
// null throughout; the page says the same.
TEST(ReportTool, SongsWithTheirBanks) {
  RomBuilder image = sharedBank();
  const std::vector<uint8_t> program5 = {0x00, 0xC3, 0x05, 0x10, 0x93, 0x40, 0x70, 0x81,
                                         0x00, 0x20, 0xB3, 0x07, 0x50, 0x00, 0xFF, 0x2F};
  const std::vector<uint8_t> cut = {0x00, 0x90, 0x3C};
  putSequenceBank(image, 0x80000,
                  {compressedSequence({{3, program5}}),
                   {},
                   standardMidiFile(64),
                   compressedSequence({{0, cut}})});
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), {"/midi", "/json", "s.json", "/html", "s.html"});
  const ToolRun run = runTool(with(args, writeTempImage(image)));
  ASSERT_EQ(run.status, 0) << run.err;
  TempDir dir;
  const std::string json = writeFile(dir, "s.json", run.files.at("s.json"));
  struct Query {
    const char* filter;
    const char* answer;
  };
  for (const Query& q : {
           Query{".sequenceBanks[0] | [.offset, .count, (.songs | length)]", "[524288,4,4]"},
           Query{".sequenceBanks[0].songs[0] | [.file, .kind, .damaged, .programs, .playsWith]",
                 "[\"seq_080000_000.mid\",\"compressed\",false,[5],null]"},
           Query{".sequenceBanks[0].songs[1] | [.index, .file, .kind, .notes, .programs]",
                 "[1,null,null,null,null]"},
           Query{".sequenceBanks[0].songs[2] | [.kind, .tracks, .notes, .programs, .playsWith]",
                 "[\"midi\",1,1,[0],{\"offset\":4096,\"bank\":0,\"notes\":1}]"},
           Query{".sequenceBanks[0].songs[3] | [.damaged, .render]", "[true,null]"},
       }) {
    EXPECT_EQ(runJq(q.filter, json), std::string(q.answer) + "\n") << q.filter;
  }
  for (const char* song : {"seq_080000_000.mid", "seq_080000_002.mid", "seq_080000_003.mid"})
    EXPECT_EQ(run.files.count(song), 1u) << song;
#ifdef MOLV_PYTHON3
  EXPECT_EQ(checkManifest(json), "");
#endif
  const std::string& page = run.files.at("s.html");
  EXPECT_EQ(pageProblem(page), "");
  for (const char* words : {"<td class=\"bad\">damaged</td>", "no bank holds its notes",
                            "plays with bank 0 of .ctl 0x001000 (1 of 1 notes)", "empty entry"})
    EXPECT_NE(page.find(words), std::string::npos) << words;
}
#endif

// Every way a run ends leaves a manifest that says how, and the run's status as without it.
TEST(ReportTool, ManifestOfEveryEnding) {
  TempDir dir;
  RomBuilder falseBank = cartridgeImage(0x10000);
  putFalseBankFile(falseBank, 0x1000);
  const std::string bogus = writeTempImage(falseBank);
  const std::string empty = writeTempImage(cartridgeImage(0x1000));
  RomBuilder unknown = cartridgeImage(0x2000);
  unknown.put16(0x1000, 0x1234);
  const std::string magic = writeTempImage(unknown);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* outcome;       // the run's
    const char* blockOutcome;  // its control block's, "" for none
  };
  const Case cases[] = {
      {"no image", {dir.file("missing.z64")}, 1, "Unable to open file " /* + name */, ""},
      {"nothing found", {empty}, 1, "Couldn't find .ctl file... Exiting...", ""},
      {"fatal in the bank",
       {"/c", "0x1000", bogus},
       1,
       "Abnormal termination. Bogus pointer",
       "Abnormal termination. Bogus pointer"},
      {"unknown magic", {"/c", "0x1000", magic}, 0, "ok", "Unrecognized bank magic number 0x1234."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"/json", "m.json", "/html", "m.html"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = runTool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.out.ends_with("Writing manifest m.json\nWriting page m.html\n")) << run.out;
    ASSERT_EQ(run.files.count("m.json"), 1u);
    const std::string& json = run.files["m.json"];
    EXPECT_EQ(jsonProblem(json), "");
    EXPECT_EQ(pageProblem(run.files["m.html"]), "");
    EXPECT_NE(json.find("\"outcome\": \"" + std::string(c.outcome)), std::string::npos) << json;
    if (*c.blockOutcome)
      EXPECT_NE(json.find("      \"outcome\": \"" + std::string(c.blockOutcome)), std::string::npos)
          << json;
    else
      EXPECT_NE(json.find("\"controlBlocks\": []"), std::string::npos) << json;
#ifdef MOLV_PYTHON3
    EXPECT_EQ(checkManifest(writeFile(dir, "m.json", json)), "");
#endif
  }
}

// With /all the run writes both after the workers and names every output by its folder;
// a worker's fatal error is its block's, the run itself ends ok.
TEST(ReportTool, EveryBankNamesItsFolders) {
  RomBuilder image = cartridgeImage(0x400000);
  StandardBankLayout bank{0x10000, 0x20000};
  putStandardBank(image, bank);
  putFalseBankFile(image, 0x200000);
  ToolRun run = runTool({"/all", "/json", "all.json", "/html", "all.html", writeTempImage(image)});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string& json = run.files["all.json"];
  EXPECT_EQ(jsonProblem(json), "");
  // After the workers and the summary.
  const size_t summary = run.out.rfind("ctl_200000: standard");
  ASSERT_NE(summary, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.find('\n', summary) + 1),
            "Writing manifest all.json\nWriting page all.html\n");
  for (const char* expected :
       {"  \"outcome\": \"ok\",", "\"folder\": \"ctl_010000\"", "\"folder\": \"ctl_200000\"",
        "\"file\": \"ctl_010000/A000000.WAV\"", "\"sample\": \"ctl_010000/A000100.WAV\"",
        "\"header\": \"ctl_010000/CONTROL.H\"", "\"outcome\": \"Abnormal termination."}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }
  EXPECT_EQ(run.files.count("ctl_010000/A000000.WAV"), 1u);
  EXPECT_EQ(run.files.count("ctl_010000/all.json"), 0u);  // the workers write none
  const std::string& page = run.files["all.html"];
  EXPECT_EQ(pageProblem(page), "");
  EXPECT_NE(page.find("src=\"ctl_010000/A000000.WAV\""), std::string::npos);
}

}  // namespace
