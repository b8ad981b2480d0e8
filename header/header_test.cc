/*
 * Checks the header writer by comparing its text byte for byte. Most tests put entries straight
 * into structRegistry with add(), set runOptions or runCounters, then call write(), which captures
 * both output streams and reads CONTROL.H back; blocks() goes on to strip the banner and turn CR
 * LF into line feeds. Links in the records are registry indexes, so the order of the add() calls
 * decides which names are printed. The last test instead builds a whole image, runs the tool on it
 * in both byte orders and compares with a stored file.
 */
#include "header/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "records/registry.h"
#include "testing/fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The file form of `text`: every line feed as CR LF.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Fills the registry directly and runs the writer in a scratch directory.
class HeaderTest : public MolvDirTest {
 protected:
  void SetUp() override {
    MolvDirTest::SetUp();
    // The null entry takes index 0, which links print as NULL, so the first add() of a test gets
    // index 1.
    addNullEntry();
  }

  // Returns the index of the new entry, the number other records use to link to it. Kind and
  // record are stored independently, with no check that they agree, so a test can build a
  // mismatched entry on purpose.
  static int32_t add(const char* name, StructKind kind, StructRecord record, int32_t offset = 0) {
    StructEntry& entry = structRegistry.emplace_back();
    // A name longer than the entry's array is cut to fit and still terminated.
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.kind = kind;
    entry.record = std::move(record);
    entry.romOffset = offset;
    return static_cast<int32_t>(structRegistry.size()) - 1;
  }

  /// Runs writeHeaderFile; returns CONTROL.H as written, standard output in `out`.
  std::string write() {
    // Capture covers just the writer, so text printed by the test itself stays out of `out` and
    // `err`.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    writeHeaderFile();
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    // Reads CONTROL.H whatever headerFileName says; a test that names another file ignores this
    // result and reads that file itself.
    return readWholeFile(scratchDir().file("CONTROL.H"));
  }

  /// The blocks after the banner, each CR LF read back as a line feed.
  std::string blocks() {
    // Gives a test the blocks alone, so expected text can use plain line feeds and need not repeat
    // the counts.
    std::string file = write();
    size_t end = file.find("\\*/\r\n\r\n");
    // Returning the whole file under a label makes the caller's comparison fail with the actual
    // contents in the message.
    if (end == std::string::npos) return "no banner: " + file;
    // The marker is 7 bytes long: backslash, star, slash and two CR LF pairs.
    std::string rest = file.substr(end + 7);
    std::string text;
    // Drops a carriage return when a line feed follows; one standing alone is kept and shows up in
    // the comparison.
    for (size_t i = 0; i < rest.size(); ++i)
      if (!(rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n')) text += rest[i];
    // Expanding the text again must give back the original bytes. A bare line feed in the file
    // would come back as CR LF and differ, which the stripped text alone could not reveal.
    EXPECT_EQ(crlf(text), rest) << "a line feed without its carriage return";
    return text;
  }

  // Directory order is unspecified, so the result suits a search for a name, not comparison as a
  // whole.
  std::string filesInDir() const {
    std::string names;
    for (const auto& entry : fs::directory_iterator(scratchDir().path()))
      names += entry.path().filename().string() + " ";
    return names;
  }

  // Captured text of the latest write(); each call overwrites both.
  std::string out, err;
};

// One row of BlocksByKind: a label for failure messages, a function that fills the registry, and
// the expected blocks with plain line feeds.
struct BlockCase {
  const char* what;
  std::function<void()> fill;
  std::string expected;
};

TEST_F(HeaderTest, BlocksByKind) {
  const BlockCase cases[] = {
      {"top-bit count gives an empty list; bytes zero-extended; offset past 16 MiB",
       [] {
         // The count 0x8000 is negative as a signed 16-bit value and prints widened to 32 bits as
         // FFFF8000, while flags 0xFF and pad 0x80 stay FF and 80. The offset has seven digits,
         // more than the usual six, and must not be cut.
         add("Bank", KindBank, ALBank{static_cast<int16_t>(0x8000), 0xFF, 0x80, -1, 0, {}},
             0x1234567);
       },
       "ALBank Bank = { // Offset: 0x1234567\n"
       "    FFFF8000, // instCount\n"
       "          FF, // flags\n"
       "          80, // pad\n"
       "    FFFFFFFF, // sampleRate\n"
       "        NULL, // percussion\n"
       "  { // insts\n"
       "},\n"
       "};\n\n"},
      {"a list of 8 fills one line (width 1)",
       [] {
         // Width 1 removes the padding, which leaves the line breaks of the list easy to see.
         runOptions.fieldWidth = 1;
         // The revision prints as two characters, high byte first: 0x42 is B and 0x31 is 1. All
         // eight links hold index 2, the entry added next.
         add("File", KindBankFile, ALBankFile{0x4231, 8, std::vector<int32_t>(8, 2)}, 0xB2C40);
         // A KindNull entry gets no block of its own, yet its name is still printed where a record
         // links to it.
         add("B", KindNull, {});
       },
       "ALBankFile File = { // Offset: 0x0B2C40\n"
       "  'B1', // revision\n"
       "  8, // bankCount\n"
       "  { // banks\n"
       "  B, B, B, B, B, B, B, B, },\n"
       "};\n\n"},
      {"a list of 9 wraps after 8 (width 1)",
       [] {
         runOptions.fieldWidth = 1;
         // The values 1 to 11 are all different, so two swapped fields would show; 10 and 11 print
         // as A and B. The ninth sound starts a second line.
         add("Inst", KindInstrument,
             ALInstrument{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF, -1, 9,
                          std::vector<int32_t>(9, 2)});
         add("B", KindNull, {});
       },
       "ALInstrument Inst = { // Offset: 0x000000\n"
       "  1, // volume\n"
       "  2, // pan\n"
       "  3, // priority\n"
       "  4, // flags\n"
       "  5, // tremType\n"
       "  6, // tremRate\n"
       "  7, // tremDepth\n"
       "  8, // tremDelay\n"
       "  9, // vibType\n"
       "  A, // vibRate\n"
       "  B, // vibDepth\n"
       "  FF, // vibDelay\n"
       "  FFFFFFFF, // bendRange\n"
       "  9, // soundCount\n"
       "  { // sounds\n"
       "  B, B, B, B, B, B, B, B, \n"
       "  B, },\n"
       "};\n\n"},
      {"a directory of 5 puts 4 pairs on its first line (width 1)",
       [] {
         runOptions.fieldWidth = 1;
         // Each pair is a link and an offset, so four pairs make the same eight items per line as
         // other lists. Link 0 prints NULL, and its offset keeps all seven digits.
         add("NFile", KindNDirectory,
             NDirectory{1, 5, {{2, 0x10}, {2, 0x10}, {2, 0x10}, {2, 0x10}, {0, 0x1234567}}});
         add("NInst0", KindNull, {});
       },
       "NDirectory NFile = { // Offset: 0x000000\n"
       "  1, // wType\n"
       "  5, // itemCount\n"
       "  { // Instruments\n"
       "  NInst0, 0x000010, NInst0, 0x000010, NInst0, 0x000010, NInst0, 0x000010, \n"
       "  NULL, 0x1234567, },\n"
       "};\n\n"},
      {"a book without predictors; one of order 4 still prints 16 values",
       [] {
         add("Book0", KindAdpcmBook, ALADPCMBook{4, 0, {}}, 0x100);
         // One predictor prints two rows of eight whatever the order. Values carry a sign, even
         // +0, and are right-aligned to six characters, the length of -32768.
         add("Book1", KindAdpcmBook,
             ALADPCMBook{4,
                         1,
                         {32767, -32768, 0, 1, -1, 100, -1000, 9999,  //
                          -2, 2, -22, 222, -2222, 22222, 0, 7}},
             0x200);
       },
       "ALADPCMBook Book0 = { // Offset: 0x000100\n"
       "           4, // order\n"
       "           0, // npredictors\n"
       "  { // Predictors\n"
       "},\n"
       "};\n\n"
       "ALADPCMBook Book1 = { // Offset: 0x000200\n"
       "           4, // order\n"
       "           1, // npredictors\n"
       "  { // Predictors\n"
       "  +32767, -32768,    +0,    +1,    -1,  +100, -1000, +9999, \n"
       "     -2,    +2,   -22,  +222, -2222, +22222,    +0,    +7, },\n"
       "};\n\n"},
      {"a long name pushes its line; a short one is padded; NULL links",
       [] {
         // Links 2 and 3 are the two entries added below. With the default width of 10, the
         // 26-character name runs past its column uncut and K is padded on the left.
         add("Sound0000", KindSound, ALSound{2, 3, 0, 0x40, 0x7F, 1}, 0x200);
         add("AVeryLongEnvelopeName12345", KindNull, {});
         add("K", KindNull, {});
       },
       "ALSound Sound0000 = { // Offset: 0x000200\n"
       "  AVeryLongEnvelopeName12345, // envelope\n"
       "           K, // keyMap\n"
       "        NULL, // wavetable\n"
       "          40, // samplePan\n"
       "          7F, // sampleVolume\n"
       "           1, // flags\n"
       "};\n\n"},
      {"a negative width pads names and numbers on the right",
       [] {
         // As in printf, a negative width means left-aligned: Keym is followed by eight spaces to
         // fill 12 characters.
         runOptions.fieldWidth = -12;
         // The base note 60 prints in hexadecimal as 3C, and detune -3 as FFFFFFFD after sign
         // extension.
         add("Keym", KindKeyMap, ALKeyMap{0, 0x7F, 1, 0x7F, 60, -3});
         // The envelope link is index 1, a key map: the name printed depends on the index alone,
         // not on the kind of the entry found there.
         add("Sound", KindSound, ALSound{1, 0, 3, 0x40, 0, 0});
         add("LongerThan12Chars", KindNull, {});
       },
       "ALKeyMap Keym = { // Offset: 0x000000\n"
       "  0           , // velocityMin\n"
       "  7F          , // velocityMax\n"
       "  1           , // keyMin\n"
       "  7F          , // keyMax\n"
       "  3C          , // keyBase\n"
       "  FFFFFFFD    , // detune\n"
       "};\n\n"
       "ALSound Sound = { // Offset: 0x000000\n"
       "  Keym        , // envelope\n"
       "  NULL        , // keyMap\n"
       "  LongerThan12Chars, // wavetable\n"
       "  40          , // samplePan\n"
       "  0           , // sampleVolume\n"
       "  0           , // flags\n"
       "};\n\n"},
      {"a raw wave's union holds its loop only; an ADPCM wave with null links",
       [] {
         // The book field of a raw wave holds no defined value and is not printed.
         add("Wave0000", KindWaveTable, ALWaveTable{0x100, 1000, 1, 0, {{2, 77}}}, 0x400);
         add("Loop0000", KindRawLoop, ALRawLoop{{0, 0x3E7, 0xFFFFFFFF}}, 0x420);
         // Type 0 selects the ADPCM form, which prints both loop and book even when both are null;
         // type 1 above prints the loop alone.
         add("Wave0001", KindWaveTable, ALWaveTable{-1, 0, 0, 0xFF, {{0, 0}}}, 0x440);
         add("Loop0001", KindAdpcmLoop, ALADPCMloop{{1, 2, 3}}, 0x460);
       },
       "ALWaveTable Wave0000 = { // Offset: 0x000400\n"
       "         100, // base\n"
       "         3E8, // len\n"
       "           1, // type\n"
       "           0, // flags\n"
       "  { // union\n"
       "    Loop0000, // waveInfo.rawWave.loop\n"
       "},\n"
       "};\n\n"
       "ALRawLoop Loop0000 = { // Offset: 0x000420\n"
       "           0, // start\n"
       "         3E7, // end\n"
       "    FFFFFFFF, // count\n"
       "};\n\n"
       "ALWaveTable Wave0001 = { // Offset: 0x000440\n"
       "    FFFFFFFF, // base\n"
       "           0, // len\n"
       "           0, // type\n"
       "          FF, // flags\n"
       "  { // union\n"
       "        NULL, // waveInfo.adpcmWave.loop\n"
       "        NULL, // waveInfo.adpcmWave.book\n"
       "},\n"
       "};\n\n"
       "ALADPCMloop Loop0001 = { // Offset: 0x000460\n"
       "           1, // start\n"
       "           2, // end\n"
       "           3, // count\n"
       "};\n\n"},
      {"revision bytes are raw: a zero byte stays, a line feed becomes CR LF",
       [] {
         // The high byte is zero, so the expected text holds a NUL; its `s` suffix keeps the
         // literal from ending there.
         add("File", KindBankFile, ALBankFile{0x0042, 0, {}});
         // High byte 0x0A is a line feed, written to the file as CR LF. A count of -1 prints as
         // FFFFFFFF and the list stays empty.
         add("File", KindBankFile, ALBankFile{0x0A31, -1, {}});
       },
       "ALBankFile File = { // Offset: 0x000000\n"
       "  '\0B', // revision\n"
       "           0, // bankCount\n"
       "  { // banks\n"
       "},\n"
       "};\n\n"
       "ALBankFile File = { // Offset: 0x000000\n"
       "  '\n1', // revision\n"
       "    FFFFFFFF, // bankCount\n"
       "  { // banks\n"
       "},\n"
       "};\n\n"s},
      {"N-style blocks; signed bytes sign-extended; a line feed in a name",
       [] {
         add("NInst00", KindNInstrument, NInstrument{-1, 1, 1, 0x80000000u, 3, 0x10, {2}}, 0x20);
         // Unknown link 3 and wavetable link 4 are the entries added next, while the plain 4
         // between them prints as a number. The signed -2 and -3 become FFFFFFFE and FFFFFFFD.
         add("Sound0000", KindNSound, NSound{-2, -3, 0x7F, 3, 4, 5, 4, 6, 7, 0xFFFFFFFFu}, 0x40);
         // The line feed appears both in this block's heading and in the sound that links here,
         // and blocks() checks that each became CR LF.
         add("Unk\n0000", KindNUnk, NUnk{{1, 2, 3, 4}}, 0x60);
         add("Wave0000", KindNWaveTable, NWaveTable{9, 0x4F00, 5, 0, 0x1B00, 1, 2, 3}, 0x80);
         add("NLoop0000", KindNLoop, NLoop{{0xA, 0xB, 0xC, 0xD}}, 0xA0);
       },
       "NInstrument NInst00 = { // Offset: 0x000020\n"
       "    FFFFFFFF, // wUnk\n"
       "           1, // soundCount\n"
       "           1, // dwUnk1\n"
       "    80000000, // dwUnk2\n"
       "           3, // dwUnk3\n"
       "          10, // dwBase\n"
       "  { // sounds\n"
       "   Sound0000, },\n"
       "};\n\n"
       "NSound Sound0000 = { // Offset: 0x000040\n"
       "    FFFFFFFE, // wUnk0\n"
       "    FFFFFFFD, // wUnk1\n"
       "          7F, // wUnk2\n"
       "    Unk\n0000, // unknown\n"
       "           4, // dwUnk3\n"
       "           5, // dwUnk4\n"
       "    Wave0000, // wavetable\n"
       "           6, // dwUnk5\n"
       "           7, // dwUnk6\n"
       "    FFFFFFFF, // dwUnk7\n"
       "};\n\n"
       "NUnk Unk\n0000 = { // Offset: 0x000060\n"
       "           1, // dwUnk1\n"
       "           2, // dwUnk2\n"
       "           3, // dwUnk3\n"
       "           4, // dwUnk4\n"
       "};\n\n"
       "NWaveTable Wave0000 = { // Offset: 0x000080\n"
       "           9, // dwUnk1\n"
       "        4F00, // dwBase\n"
       "   NLoop0000, // loop\n"
       "        NULL, // book\n"
       "        1B00, // dwLen\n"
       "           1, // dwUnk2\n"
       "           2, // dwUnk3\n"
       "           3, // dwUnk4\n"
       "};\n\n"
       "NLoop NLoop0000 = { // Offset: 0x0000A0\n"
       "           A, // dwUnk1\n"
       "           B, // dwUnk2\n"
       "           C, // dwUnk3\n"
       "           D, // dwUnk4\n"
       "};\n\n"},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, entries from the previous case would shift the indexes written into the
    // records, and a changed field width would carry over. The null entry goes back in before
    // fill() so that index 1 comes next.
    resetRunState();
    addNullEntry();
    c.fill();
    EXPECT_EQ(blocks(), c.expected);
  }
}

TEST_F(HeaderTest, BannerAloneForARegistryOfNullOnly) {
  // The counts differ in length, so a swapped counter or a shifted column would show.
  runCounters = {1, 22, 333, 4444, 123456};
  const std::string head =
      "/*\\\n"
      "|*| MOLV sound bank extractor\n"
      "|*|\n"
      "|*| Banks                   1\n"
      "|*| Instruments            22\n"
      "|*| Sounds                333\n"
      "|*| Reused References    4444\n"
      "|*| Struct Count            0\n";
  // writeWavs decides whether the Wavs line is in the banner; verbose decides whether standard
  // output gets its closing line feed. The null entry is left out of Struct Count, which stays 0.
  const struct {
    bool writeWavs, verbose;
    std::string file, out;
  } cases[] = {
      {true, true, head + "|*| Wavs                123456\n\\*/\n\n", "\n"},
      {false, true, head + "\\*/\n\n", "\n"},
      {true, false, head + "|*| Wavs                123456\n\\*/\n\n", ""},
  };
  for (const auto& c : cases) {
    runOptions.writeWavs = c.writeWavs;
    runOptions.verbose = c.verbose;
    EXPECT_EQ(write(), crlf(c.file));
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, "");
  }
}

// Every entry gets its progress line and counts in the banner, even one of no known kind.
TEST_F(HeaderTest, ProgressLinesAndEntriesOfUnknownKind) {
  add("Odd", static_cast<StructKind>(200), {});
  add("Keym", KindKeyMap, ALKeyMap{1, 2, 3, 4, 5, 6});
  add("Mismatch", KindBank, ALKeyMap{});  // a record that is not the kind's: no block
  std::string file = write();
  EXPECT_NE(file.find("|*| Struct Count            3\r\n"), std::string::npos);
  // The key map's block follows the banner directly, so the unknown entry before it left not even
  // a blank line.
  EXPECT_NE(file.find("\\*/\r\n\r\nALKeyMap Keym = {"), std::string::npos);
  EXPECT_EQ(file.find("Odd"), std::string::npos);
  EXPECT_EQ(file.find("Mismatch"), std::string::npos);
  // Each progress line ends in a bare carriage return, so on a terminal the next one overwrites
  // it; one line feed closes the series.
  EXPECT_EQ(out,
            "Dumping structs (1 of 3) to CONTROL.H\r"
            "Dumping structs (2 of 3) to CONTROL.H\r"
            "Dumping structs (3 of 3) to CONTROL.H\r"
            "\n");

  runOptions.verbose = false;
  write();
  EXPECT_EQ(out, "");
}

// /o names the file, also in the progress lines; an existing file is replaced.
TEST_F(HeaderTest, NamedByOption) {
  // 127 characters is the longest name accepted; the next test shows 128 refused.
  const std::string name127(127, 'h');
  std::FILE* old = std::fopen(name127.c_str(), "wb");
  ASSERT_NE(old, nullptr);
  // The old file is longer than the new header, so bytes left behind by a missing truncation would
  // make the comparison fail.
  std::fputs(std::string(5000, 'x').c_str(), old);
  std::fclose(old);
  add("Keym", KindKeyMap, ALKeyMap{});
  // The same registry written under the default name gives the text that the renamed file must
  // match.
  const std::string expected = write();
  ASSERT_FALSE(expected.empty());

  runOptions.headerFileName = name127;
  write();
  EXPECT_EQ(readWholeFile(scratchDir().file(name127)), expected);
  EXPECT_EQ(out, "Dumping structs (1 of 1) to " + name127 + "\r\n");
}

TEST_F(HeaderTest, FilesThatCannotBeWritten) {
  fs::create_directory(scratchDir().file("sub"));
  // /dev/full opens normally and then refuses each write for lack of space, which reaches the
  // failure after opening.
  fs::create_symlink("/dev/full", scratchDir().file("full"));
  add("Keym", KindKeyMap, ALKeyMap{});
  const struct {
    std::string name, err;
  } cases[] = {
      {"sub", "Unable to write to header file sub\n"},
      {std::string(128, 'h'), "Header filename too long (max 127 characters)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runOptions.headerFileName = c.name;
    write();
    EXPECT_EQ(err, c.err);
    // Output is verbose here, so an empty stream shows that no progress is printed before the file
    // is open.
    EXPECT_EQ(out, "");
    // A refused name must not fall back to the default file, nor leave a file under the long name
    // or inside the directory.
    EXPECT_EQ(filesInDir().find("CONTROL.H"), std::string::npos);
    EXPECT_EQ(filesInDir().find(std::string(128, 'h')), std::string::npos);
    EXPECT_TRUE(fs::is_empty(scratchDir().file("sub")));
  }

  // A write that fails once the file is open (a full disk) is reported, not ignored.
  runOptions.headerFileName = "full";
  write();
  EXPECT_EQ(err, "Unable to write to header file full\n");
}

// The worked example, end to end: the bank file at 0x0B2C40 with one bank, instrument and
// sound, and one ADPCM wave in the sample table.
RomBuilder workedExampleImage(uint32_t table) {
  // Links inside the bank file are relative to this offset: the 0x10 stored for banks[0] means ctl
  // + 0x10. The wave's base is relative to the sample table instead.
  constexpr uint32_t ctl = 0x0B2C40;
  RomBuilder rom;
  rom.put32(0, 0x80371240);  // so that a byte-swapped copy is recognised
  // ALBankFile: revision, bankCount, banks[0].
  rom.put16(ctl, 0x4231).put16(ctl + 2, 1).put32(ctl + 4, 0x10);
  // ALBank: instCount, flags, pad, sampleRate, percussion, insts[0].
  rom.put16(ctl + 0x10, 1).put32(ctl + 0x14, 22050).put32(ctl + 0x18, 0).put32(ctl + 0x1C, 0x20);
  // ALInstrument: volume, pan, priority, eight zero bytes, bendRange, soundCount, sounds[0].
  rom.put8(ctl + 0x20, 127).put8(ctl + 0x21, 64).put8(ctl + 0x22, 5);
  rom.put16(ctl + 0x2C, 200).put16(ctl + 0x2E, 1).put32(ctl + 0x30, 0x40);
  // ALSound: envelope, keyMap, wavetable, samplePan, sampleVolume, flags.
  rom.put32(ctl + 0x40, 0x50).put32(ctl + 0x44, 0x60).put32(ctl + 0x48, 0x70);
  rom.put8(ctl + 0x4C, 64).put8(ctl + 0x4D, 127);
  // ALEnvelope: attackTime, middleTime, releaseTime, attackVolume, decayVolume.
  rom.put32(ctl + 0x50, 0).put32(ctl + 0x54, 0xFFFFFFFF).put32(ctl + 0x58, 200000);
  rom.put8(ctl + 0x5C, 127).put8(ctl + 0x5D, 127);
  // ALKeyMap: velocityMin, velocityMax, keyMin, keyMax, keyBase, detune -3.
  rom.put8(ctl + 0x61, 127).put8(ctl + 0x63, 127).put8(ctl + 0x64, 60).put8(ctl + 0x65, 0xFD);
  // ALWaveTable: base, len, type 0, flags 0, two ignored bytes, loop, book.
  rom.put32(ctl + 0x70, 0x4F00).put32(ctl + 0x74, 0x1B00).put16(ctl + 0x7A, 0xFFFF);
  rom.put32(ctl + 0x7C, 0x90).put32(ctl + 0x80, 0xC0);
  // ALADPCMloop: start, end, count.
  rom.put32(ctl + 0x90, 0x1000).put32(ctl + 0x94, 0x3000).put32(ctl + 0x98, 0xFFFFFFFF);
  // ALADPCMBook: order, npredictors, 32 values.
  const int16_t predictors[32] = {-1380, -1702, -1771, -1617, -1303, -902,  -490,  -122,    //
                                  2468,  2877,  2931,  2682,  2209,  1609,  977,   400,     //
                                  0,     5,     -17,   388,   1024,  -2048, 32767, -32768,  //
                                  2048,  1,     0,     -1,    100,   -100,  9,     12};
  // Order 2 times 2 predictors times 8 gives the 32 values, stored as 16-bit numbers from ctl +
  // 0xC8.
  rom.put32(ctl + 0xC0, 2).put32(ctl + 0xC4, 2);
  for (uint32_t i = 0; i < 32; ++i)
    rom.put16(ctl + 0xC8 + 2 * i, static_cast<uint16_t>(predictors[i]));
  // The sample: 768 frames alternating between predictors 0 and 1, all scales.
  for (uint32_t frame = 0; frame < 0x1B00 / 9; ++frame) {
    // Each frame takes nine bytes, one header and eight of data, so 0x1B00 bytes hold 768 frames.
    uint32_t at = table + 0x4F00 + 9 * frame;
    // The high half of the header is the scale and the low half the predictor: frame 17 gets 0x11,
    // scale 1 with predictor 1.
    rom.put8(at, ((frame % 16) << 4) | (frame % 2));
    for (uint32_t k = 1; k < 9; ++k) rom.put8(at + k, (frame * 7 + k * 13) & 0xFF);
  }
  return rom;
}

TEST(HeaderEndToEnd, WorkedExampleMatchesTheGoldenFile) {
  const std::string golden =
      readWholeFile(std::string(MOLV_SOURCE_DIR) + "/header/testdata/worked_example.h");
  // Size and line count guard the stored file itself. If its CR LF pairs were turned into line
  // feeds it would shrink by 99 bytes to 2255, and the failure would point here rather than at the
  // writer.
  ASSERT_EQ(golden.size(), 2354u);
  ASSERT_EQ(std::count(golden.begin(), golden.end(), '\n'), 99);

  std::string progress;
  // Nine structures are written: bank file, bank, instrument, sound, envelope, key map, wave, loop
  // and book.
  for (int i = 1; i <= 9; ++i)
    progress += "Dumping structs (" + std::to_string(i) + " of 9) to CONTROL.H\r";
  const std::string out =
      "Ripping Bank File\n"
      "Ripping 1/1 instruments (SR: 22050, Original: 22050)\r\n" +
      progress + "\n1 .wav files extracted\n";

  // The bank data ends at 0x0B2D48, well below the table, so the two do not overlap.
  const RomBuilder image = workedExampleImage(0x0C0000);
  // Both byte orders must yield identical messages and files, since the image is the same once its
  // order is recognised.
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "big-endian");
    ToolRun run = runTool({"/c", "0xB2C40", "/t", "0xC0000", writeTempImage(image, swapped)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "\nRipping from .ctl offset 0x0B2C40, .tbl offset 0x0C0000\n");
    EXPECT_EQ(run.out, out);
    // Checked before the lookups by name, so a stray third file fails the test.
    ASSERT_EQ(run.files.size(), 2u);
    // A frame decodes to 16 samples of two bytes, 32 bytes in all, so 768 frames give 24576 bytes
    // on top of the other 58.
    EXPECT_EQ(run.files["A000000.WAV"].size(), 58u + 768 * 32);
    EXPECT_EQ(run.files["CONTROL.H"], golden);
  }
}

}  // namespace
