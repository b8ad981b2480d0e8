// /build end to end: sources in the dialect's every form compiled and read back, broken
// sources and sample files with their exact messages, and banks taken apart by /aifc /inst
// and built again.

#include "compile/compile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "sample/aifc.h"  // putExtended
#include "testing/bank_image.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace fs = std::filesystem;

namespace {

constexpr ByteOrder kBig = ByteOrder::Big;

struct TestLoop {
  uint32_t start, end, count = 0xFFFFFFFF;
  std::vector<int16_t> state = std::vector<int16_t>(16, 0);
};

Bytes commonChunk(uint16_t channels, uint32_t frames, uint32_t rate, const char* compression) {
  Bytes body;
  append16(body, channels, kBig);
  append32(body, frames, kBig);
  append16(body, 16, kBig);
  uint8_t extended[10];
  putExtended(extended, rate);
  body.insert(body.end(), extended, extended + 10);
  if (compression != nullptr) {
    appendText(body, compression);
    body.push_back(11);
    appendText(body, "VADPCM ~4-1");
  }
  return body;
}

Bytes formFile(const char* form, const Bytes& chunks, const Bytes& data) {
  Bytes sound = {0, 0, 0, 0, 0, 0, 0, 0};
  sound.insert(sound.end(), data.begin(), data.end());
  Bytes body;
  appendText(body, form);
  body.insert(body.end(), chunks.begin(), chunks.end());
  appendChunk(body, "SSND", sound, kBig);
  Bytes file;
  appendChunk(file, "FORM", body, kBig);
  return file;
}

/// A 16-bit AIFF file of `pcm`, with a sustain loop between two markers when given.
Bytes aiffFile(const std::vector<int16_t>& pcm, std::optional<TestLoop> loop = {},
               uint16_t channels = 1) {
  Bytes chunks, data;
  appendChunk(chunks, "COMM",
              commonChunk(channels, uint32_t(pcm.size()) / channels, 22050, nullptr), kBig);
  if (loop) {
    Bytes markers;
    append16(markers, 2, kBig);
    for (uint32_t id : {1u, 2u}) {
      append16(markers, id, kBig);
      append32(markers, id == 1 ? loop->start : loop->end, kBig);
      markers.insert(markers.end(), {0, 0});
    }
    appendChunk(chunks, "MARK", markers, kBig);
    Bytes instrument = {60, 0, 0, 127, 1, 127, 0, 0};
    for (uint32_t value : {1u, 1u, 2u, 0u, 0u, 0u}) append16(instrument, value, kBig);
    appendChunk(chunks, "INST", instrument, kBig);
  }
  for (int16_t value : pcm) append16(data, uint16_t(value), kBig);
  return formFile("AIFF", chunks, data);
}

Bytes toolchainChunk(const char* name) {
  Bytes body;
  appendText(body, "stoc");
  body.push_back(11);
  appendText(body, name);
  append16(body, 1, kBig);
  return body;
}

/// A VADPCM AIFC file of `frames` with a one-predictor book of `book`, and a loop.
Bytes aifcFile(const Bytes& frames, const std::vector<int16_t>& book,
               std::optional<TestLoop> loop = {}, bool withBook = true) {
  Bytes chunks;
  appendChunk(chunks, "COMM", commonChunk(1, uint32_t(frames.size() / 9 * 16), 22050, "VAPC"),
              kBig);
  if (withBook) {
    Bytes codes = toolchainChunk("VADPCMCODES");
    append16(codes, 2, kBig);
    append16(codes, uint32_t(book.size() / 16), kBig);
    for (int16_t value : book) append16(codes, uint16_t(value), kBig);
    appendChunk(chunks, "APPL", codes, kBig);
  }
  if (loop) {
    Bytes loops = toolchainChunk("VADPCMLOOPS");
    append16(loops, 1, kBig);
    for (uint32_t value : {loop->start, loop->end, loop->count}) append32(loops, value, kBig);
    for (int16_t value : loop->state) append16(loops, uint16_t(value), kBig);
    appendChunk(chunks, "APPL", loops, kBig);
  }
  return formFile("AIFC", chunks, frames);
}

void writeFile(const std::string& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void writeFile(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

std::vector<int16_t> ramp(int count, int step) {
  std::vector<int16_t> values;
  for (int i = 0; i < count; ++i) values.push_back(int16_t(i * step - 1000));
  return values;
}

/// Frames of legal headers (predictor 0, scale 3) and varied codes.
Bytes adpcmFrames(int count) {
  Bytes frames;
  for (int f = 0; f < count; ++f) {
    frames.push_back(0x30);
    for (int i = 0; i < 8; ++i) frames.push_back(uint8_t(f * 31 + i * 7));
  }
  return frames;
}

std::vector<int16_t> bookValues() {
  std::vector<int16_t> book(16);
  for (int i = 0; i < 16; ++i) book[size_t(i)] = int16_t(i * 100 - 700);
  return book;
}

class BuildTest : public MolvDirTest {
 protected:
  int run(std::vector<std::string> args) {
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

  /// The control block and table built from source `text`; empty on an error.
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> build(const std::string& text) {
    writeFile("bank.inst", text);
    BuiltBank built;
    std::string error;
    EXPECT_TRUE(buildBankFile("bank.inst", "bank.inst", built, error)) << error;
    return {built.control, built.table};
  }

  std::string out, err;
};

// A bank as /inst writes it: the names and sample files its extraction gives back.
const char* const kCanonical = R"(envelope Envp0000
{
    attackTime = 10;
    attackVolume = 127;
    decayTime = -1;
    decayVolume = 90;
    releaseTime = 300;
}

keymap Keym0000
{
    velocityMin = 0;
    velocityMax = 127;
    keyMin = 10;
    keyMax = 80;
    keyBase = 60;
    detune = -5;
}

keymap Keym0001
{
    velocityMin = 1;
    velocityMax = 100;
    keyMin = 81;
    keyMax = 127;
    keyBase = 90;
    detune = 0;
}

sound Sound0000
{
    use ("@000000.AIFF");
    pan = 30;
    volume = 100;
    envelope = Envp0000;
    keymap = Keym0000;
}

sound Sound0001
{
    use ("A000001.AIFC");
    pan = 64;
    volume = 127;
    envelope = Envp0000;
    keymap = Keym0001;
}

instrument Inst00
{
    volume = 90;
    pan = 40;
    priority = 5;
    tremeloType = 1;
    tremeloRate = 2;
    tremeloDepth = 3;
    tremeloDelay = 4;
    vibratoType = 5;
    vibratoRate = 6;
    vibratoDepth = 7;
    vibratoDelay = 8;
    bendRange = 200;
    sound = Sound0000;
    sound = Sound0001;
}

bank Bank
{
    sampleRate = 22050;
    instrument [0] = Inst00;
}
)";

void writeCanonicalSamples() {
  writeFile("@000000.AIFF", aiffFile(ramp(40, 50), TestLoop{4, 36}));
  writeFile("A000001.AIFC",
            aifcFile(adpcmFrames(5), bookValues(), TestLoop{16, 80, 3, ramp(16, 9)}));
}

}  // namespace

// What /inst writes builds into a bank whose extraction writes the same source and the same
// sample files back; hand-written forms of the same bank build into the same bytes.
TEST_F(BuildTest, DialectFormsBuildTheSameBank) {
  writeCanonicalSamples();
  const auto canonical = build(kCanonical);
  writeFile("built.ctl", Bytes(canonical.first));
  writeFile("built.tbl", Bytes(canonical.second));
  fs::create_directory("back");
  fs::current_path("back");
  ASSERT_EQ(run({"/q", "/aifc", "/inst", "back.inst", "../built.ctl"}), 0) << err;
  EXPECT_EQ(readWholeFile("back.inst"), kCanonical);
  EXPECT_EQ(readWholeFile("@000000.AIFF"), readWholeFile("../@000000.AIFF"));
  EXPECT_EQ(readWholeFile("A000001.AIFC"), readWholeFile("../A000001.AIFC"));
  fs::current_path("..");

  const char* const forms[] = {
      // Comments, objects in another order, references before definitions, defaults left
      // out, hexadecimal and signs, meta properties.
      R"(// the bank first
bank Bank { metaCtlWriteOrder = 0; sampleRate = 0x5622; instrument [0] = Inst00; }
/* an instrument of
   two sounds */
instrument Inst00 { volume = 90; pan = 40; tremeloType = 1; tremeloRate = 2;
  tremeloDepth = 3; tremeloDelay = 4; vibratoType = 5; vibratoRate = 6; vibratoDepth = 7;
  vibratoDelay = 8; sound = Sound0000; sound = Sound0001; metaName = "lead"; }
sound Sound0001 { use ("A000001.AIFC"); envelope = Envp0000; keymap = Keym0001; }
sound Sound0000 { use ("@000000.AIFF"); pan = 30; volume = 100; envelope = Envp0000;
  keymap = Keym0000; }
keymap Keym0001 { velocityMin = 1; velocityMax = 100; keyMin = 81; keyBase = 90; }
keymap Keym0000 { keyMin = 10; keyMax = 80; detune = -5; }
envelope Envp0000 { attackTime = 10; decayTime = -1; decayVolume = 90; releaseTime = 300; }
)",
      // No white space at all where none is needed; other names.
      "envelope e{attackTime=10;decayTime=-0x1;decayVolume=90;releaseTime=300;}"
      "keymap k{keyMin=10;keyMax=80;detune=-5;}keymap l{velocityMin=1;velocityMax=100;"
      "keyMin=81;keyBase=90;}sound s{use(\"@000000.AIFF\");pan=30;volume=100;envelope=e;"
      "keymap=k;}sound t{use(\"A000001.AIFC\");envelope=e;keymap=l;}instrument i{volume=90;"
      "pan=40;tremeloType=1;tremeloRate=2;tremeloDepth=3;tremeloDelay=4;vibratoType=5;"
      "vibratoRate=6;vibratoDepth=7;vibratoDelay=8;sound[1]=t;sound[0]=s;}instrument j{}"
      "bank b{sampleRate=22050;instrument[0]=j;instrument[0]=i;}",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(build(form), canonical);
  }
}

// Every structure in the walk's order at a multiple of 8, links as offsets into the block,
// null slots as 0, defaults where the source says nothing, and the sample in the table.
TEST_F(BuildTest, LayoutOfASmallBank) {
  writeFile("a.aiff", aiffFile(ramp(40, 50), TestLoop{4, 36}));
  const auto [control, table] = build(
      "sound S { use (\"a.aiff\"); }\n"
      "instrument I { sound [1] = S; }\n"
      "bank B { sampleRate = 8000; instrument [1] = I; percussionDefault = I; }\n");
  const std::vector<uint8_t> expected = {
      'B',  '1',  0, 1,  0, 0, 0,    8,                             // bank file: one bank
      0,    2,    0, 0,  0, 0, 0x1F, 0x40, 0,    0,    0,    32,    // 2 slots, 8000 Hz, I
      0,    0,    0, 0,  0, 0, 0,    32,   0,    0,    0,    0,     // slot 0 null, slot 1 I
      0x7F, 0x40, 5, 0,  0, 0, 0,    0,    0,    0,    0,    0,     // instrument defaults
      0,    200,  0, 2,  0, 0, 0,    0,    0,    0,    0,    56,    // 2 slots, slot 0 null
      0,    0,    0, 0,  0, 0, 0,    0,    0,    0,    0,    72,    // sound: no envelope
      0x40, 0x7F, 0, 0,                                             // or key map
      0,    0,    0, 0,  0, 0, 0,    80,   1,    0,    0,    0,     // raw wave of 80 bytes
      0,    0,    0, 96, 0, 0, 0,    0,    0,    0,    0,    0,     // its loop, no book
      0,    0,    0, 4,  0, 0, 0,    36,   0xFF, 0xFF, 0xFF, 0xFF,  // forever
  };
  EXPECT_EQ(control, expected);
  Bytes samples;
  for (int16_t value : ramp(40, 50)) append16(samples, uint16_t(value), kBig);
  EXPECT_EQ(table, samples);
}

// Equal structures are written once, files of the same bytes share one copy in the table;
// the counts are of what is written.
TEST_F(BuildTest, EqualStructuresShared) {
  writeFile("a.aiff", aiffFile(ramp(40, 50), TestLoop{4, 36}));
  writeFile("copy.aiff", aiffFile(ramp(40, 50), TestLoop{4, 36}));
  writeFile("bank.inst",
            "envelope E1 { attackTime = 1; } envelope E2 { attackTime = 1; }\n"
            "keymap K1 {} keymap K2 { keyBase = 60; }\n"
            "sound S1 { use (\"a.aiff\"); envelope = E1; keymap = K1; }\n"
            "sound S2 { use (\"copy.aiff\"); envelope = E2; keymap = K2; }\n"
            "instrument I1 { sound = S1; } instrument I2 { sound = S2; }\n"
            "bank B1 { instrument [0] = I1; instrument [1] = I2; }\n"
            "bank B2 { instrument [0] = I2; instrument [1] = I1; }\n");
  ASSERT_EQ(run({"/build", "bank.inst"}), 0) << err;
  EXPECT_EQ(out,
            "Building bank.ctl and bank.tbl from bank.inst: 1 banks, 1 instruments, 1 sounds, "
            "1 samples (0 encoded)\nbank.ctl: 140 bytes, bank.tbl: 80 bytes\n");
  EXPECT_EQ(err, "");
  const std::string control = readWholeFile("bank.ctl");
  EXPECT_EQ(control.substr(0, 12), std::string("B1\0\2\0\0\0\x10\0\0\0\x10", 12));
}

// Every fault of a source or a sample file: one line naming the source, the line (0 for a
// sample file) and the cause, exit status 1, and no file written, not even a hidden one.
TEST_F(BuildTest, BrokenSourcesAndSampleFiles) {
  writeFile("a.aiff", aiffFile(ramp(40, 50)));
  writeFile("empty.aiff", aiffFile({}));
  writeFile("stereo.aiff", aiffFile(ramp(40, 50), {}, 2));
  writeFile("nobook.aifc", aifcFile(adpcmFrames(2), bookValues(), {}, false));
  writeFile("nocomm.aiff", std::string("FORM\0\0\0\4AIFF", 12));
  fs::create_directory("folder");
  const std::string uses = "instrument I { sound = S; } bank B { instrument [0] = I; }\n";
  std::string tooMany;
  for (int i = 0; i < 2100; ++i) {
    const std::string n = std::to_string(i);
    tooMany += "envelope E" + n + " { attackTime = " + n + "; } sound S" + n + " { envelope = E" +
               n + "; }\n";
  }
  tooMany += "instrument I {";
  for (int i = 0; i < 2100; ++i) tooMany += " sound = S" + std::to_string(i) + ";";
  tooMany += " }\nbank B { instrument [0] = I; }\n";
  const struct {
    std::string source, err;
  } cases[] = {
      {"bank B { sampleRate = 1 }", "bank.inst:1: expected ';', found '}'\n"},
      {"bank B {\n  sampleRate 1; }", "bank.inst:2: expected '=', found '1'\n"},
      {"bank B { sampleRate = ; }", "bank.inst:1: expected a value, found ';'\n"},
      {"bank { }", "bank.inst:1: expected a name, found '{'\n"},
      {"bank B ( }", "bank.inst:1: expected '{', found '('\n"},
      {"bank B { sampleRate = 1;",
       "bank.inst:1: expected a property name or '}', found end of file\n"},
      {"\n\n{", "bank.inst:3: expected an object kind, found '{'\n"},
      {"\xEF\xBB\xBF\xC3\xA9", "bank.inst:1: expected an object kind, found byte 0xC3\n"},
      {"bank B { sampleRate = 12ab; }", "bank.inst:1: invalid number '12ab'\n"},
      {"bank B { instrument [x] = I; }", "bank.inst:1: expected a slot number, found 'x'\n"},
      {"/* never closed\n bank B {}", "bank.inst:1: expected '*/', found end of file\n"},
      {"sound S { use (\"a.aiff); }", "bank.inst:1: expected '\"', found end of line\n"},
      {"sound S { use \"a.aiff\"; }", "bank.inst:1: expected '(', found \"a.aiff\"\n"},
      {"banks B {}", "bank.inst:1: unknown object kind 'banks'\n"},
      {"bank B { volume = 1; }", "bank.inst:1: unknown bank property 'volume'\n"},
      {"keymap K {\n velocity = 1; }", "bank.inst:2: unknown keymap property 'velocity'\n"},
      {"bank B { instrument [0] = I; }", "bank.inst:1: undefined name 'I'\n"},
      {"envelope E {} bank B { percussionDefault = E; }",
       "bank.inst:1: 'E' is an envelope, not an instrument\n"},
      {"envelope E {}\nkeymap E {}\nbank B {}",
       "bank.inst:2: name 'E' is already defined on line 1\n"},
      {"bank B { sampleRate = X; }", "bank.inst:1: expected a number, found 'X'\n"},
      {"sound S { keymap = 5; }", "bank.inst:1: expected a name, found '5'\n"},
      {"sound S { pan [1] = 5; }", "bank.inst:1: pan takes no [slot]\n"},
      {"keymap K { keyMin = 128; }", "bank.inst:1: keyMin 128 is out of range (0 to 127)\n"},
      {"keymap K { velocityMax = -1; }",
       "bank.inst:1: velocityMax -1 is out of range (0 to 127)\n"},
      {"keymap K { keyMin = 80;\n keyMax = 60; }", "bank.inst:2: keyMin 80 is above keyMax 60\n"},
      {"keymap K { detune = 0x80; }", "bank.inst:1: detune 0x80 is out of range (-128 to 127)\n"},
      {"sound S { volume = 128; }", "bank.inst:1: volume 128 is out of range (0 to 127)\n"},
      {"instrument I { pan = 200; }", "bank.inst:1: pan 200 is out of range (0 to 127)\n"},
      {"envelope E { attackTime = 2147483648; }",
       "bank.inst:1: attackTime 2147483648 is out of range (-2147483648 to 2147483647)\n"},
      {"envelope E { releaseTime = -99999999999999999999999; }",
       "bank.inst:1: releaseTime -99999999999999999999999 is out of range (-2147483648 to "
       "2147483647)\n"},
      {"bank B { instrument [32767] = I; } instrument I {}",
       "bank.inst:1: slot 32767 is out of range (0 to 32766)\n"},
      {"sound S { use (\"\"); }", "bank.inst:1: use names no file\n"},
      {"", "bank.inst:1: the source defines no bank\n"},
      {"envelope E {}\n", "bank.inst:2: the source defines no bank\n"},
      {tooMany, "bank.inst:2102: more than 4095 structures: a bank file holds at most 4095\n"},
      {"sound S { use (\"missing.aiff\"); }" + uses,
       "bank.inst:0: cannot read missing.aiff: No such file or directory\n"},
      {"sound S { use (\"folder\"); }" + uses,
       "bank.inst:0: cannot read folder: not a regular file\n"},
      {"sound S { use (\"empty.aiff\"); }" + uses,
       "bank.inst:0: empty.aiff holds no sample frames\n"},
      {"sound S { use (\"stereo.aiff\"); }" + uses,
       "bank.inst:0: stereo.aiff has 2 channels: give a mono file\n"},
      {"sound S { use (\"nobook.aifc\"); }" + uses,
       "bank.inst:0: nobook.aifc has no VADPCMCODES codebook\n"},
      {"sound S { use (\"nocomm.aiff\"); }" + uses, "bank.inst:0: nocomm.aiff has no COMM chunk\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 80));
    writeFile("bank.inst", c.source);
    const auto before = scratchFiles();
    EXPECT_EQ(run({"/build", "bank.inst"}), 1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(scratchFiles().size(), before.size());
  }
  EXPECT_EQ(run({"/build", "none.inst"}), 1);
  EXPECT_EQ(err, "none.inst:0: cannot read none.inst: No such file or directory\n");
}

namespace {

/// Banks of every kind: ADPCM and raw waves (one of an odd length), looped and not, a
/// percussion instrument, null slots, structures reached twice, two banks sharing an
/// instrument; nothing equal that is not the same structure (the source cannot say a
/// trailing null slot: none here).
RomBuilder variedBanks() {
  BankImage b;
  const uint32_t adpcmLooped = b.addAdpcmWave(6, LoopSpec{16, 96, 0xFFFFFFFF});
  const uint32_t rawLooped = b.addRawWave(sineWave(100, 20, 8000), LoopSpec{10, 90, 0xFFFFFFFF});
  const uint32_t raw = b.addRawWave(sineWave(61, 7, 3000), {}, 121);  // an odd last byte
  const uint32_t s0 = b.addSound(adpcmLooped, KeyMapSpec{0, 127, 0, 59, 48, 3},
                                 EnvelopeSpec{100, 2000, 300, 120, 90}, 30, 100);
  const uint32_t s1 = b.addSound(rawLooped, KeyMapSpec{0, 127, 60, 127, 72, -4});
  const uint32_t s2 = b.addSound(raw, std::nullopt, EnvelopeSpec{-1, 5, 6, 7, 8});
  const uint32_t s3 = b.addSound(raw, KeyMapSpec{10, 20, 30, 40, 50, 60}, {}, 1, 2);
  const uint32_t noWave = b.addSound(0, KeyMapSpec{1, 2, 3, 4, 5, 6});
  const uint32_t i0 = b.addInstrument({s0, s1}, 90, 40);
  const uint32_t i1 = b.addInstrument({s2, s0, noWave}, 80, 50);
  const uint32_t percussion = b.addInstrument({s3}, 70, 60);
  return b.image({b.addBank({i0, 0, i1}, percussion, 32000), b.addBank({0, i0}, 0, 16000)});
}

/// A bank of ADPCM waves of random frames, looped from `loopStart` or not (-1).
RomBuilder standardBank(int64_t loopStart) {
  RomBuilder image = cartridgeImage(0x40000);
  putStandardBank(image, {0x1000, 0x10000, 2, 2, 24, 9, false, loopStart});
  return image;
}

}  // namespace

// /aifc /inst takes a bank apart, /build puts it together again, and its extraction from
// the two built files writes the same source and the same sample files; the control block
// lists its structures in increasing offset order.
TEST_F(BuildTest, RoundTripsThroughTheSources) {
  const struct {
    const char* what;
    RomBuilder image;
    std::vector<std::string> offsets;
  } cases[] = {
      {"varied", variedBanks(), BankImage::args()},
      {"looped", standardBank(5), {"/c", "0x1000", "/t", "0x10000"}},
      {"not looped", standardBank(-1), {"/c", "0x1000", "/t", "0x10000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* folder : {"orig", "back"}) fs::remove_all(folder);
    clearScratchDir();
    fs::create_directory("orig");
    fs::current_path("orig");
    std::vector<std::string> args = c.offsets;
    for (const char* a : {"/q", "/aifc", "/inst", "bank.inst"}) args.push_back(a);
    args.push_back(writeTempImage(c.image));
    ASSERT_EQ(run(args), 0) << err;
    fs::current_path("..");
    ASSERT_EQ(run({"/q", "/build", "orig/bank.inst"}), 0) << err;
    fs::create_directory("back");
    fs::current_path("back");
    ASSERT_EQ(run({"/q", "/aifc", "/inst", "bank.inst", "../bank.ctl"}), 0) << err;
    fs::current_path("..");
    for (const auto& entry : fs::directory_iterator("orig")) {
      const std::string name = entry.path().filename().string();
      if (name == "CONTROL.H") continue;
      EXPECT_EQ(readWholeFile("back/" + name), readWholeFile("orig/" + name)) << name;
    }
    ASSERT_EQ(run({"/q", "/c", "0", "/t", "0", "bank.ctl"}), 0) << err;
    const std::string header = readWholeFile("CONTROL.H");
    long last = -1;
    for (size_t at = header.find("// Offset: 0x"); at != std::string::npos;
         at = header.find("// Offset: 0x", at + 1)) {
      const long offset = std::stol(header.substr(at + 13, 6), nullptr, 16);
      EXPECT_GT(offset, last);
      last = offset;
    }
    EXPECT_GT(last, 0);
  }
}

// Beside /build only /q; the source may lie in another folder, its samples beside it; the
// two files go into the current one under the source's name, replacing earlier ones whole;
// a source whose own name the output would take is refused.
TEST_F(BuildTest, CommandLine) {
  fs::create_directory("src");
  writeFile("src/a.aiff", aiffFile(ramp(40, 50)));
  writeFile("src/bank.inst",
            "sound S { use (\"a.aiff\"); } instrument I { sound = S; }\n"
            "bank B { instrument [0] = I; }\n");
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"/build", "/c", "0", "src/bank.inst"},
        {"/build", "/aifc", "src/bank.inst"},
        {"extra", "/build", "src/bank.inst"}}) {
    EXPECT_EQ(run(refused), 1);
    EXPECT_EQ(err, "/build takes no option but /q\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists("bank.ctl") || fs::exists("bank.tbl"));
  }
  writeFile("bank.ctl", std::string("old"));
  ASSERT_EQ(run({"/q", "/build", "src/bank.inst"}), 0) << err;
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(readWholeFile("bank.ctl").size(), 84u);
  EXPECT_EQ(readWholeFile("bank.tbl").size(), 80u);
  EXPECT_EQ(scratchFiles().size(), 3u);  // src, bank.ctl, bank.tbl: nothing hidden left

  ASSERT_EQ(run({"/build", "src/bank.inst"}), 0) << err;
  EXPECT_EQ(out,
            "Building bank.ctl and bank.tbl from src/bank.inst: 1 banks, 1 instruments, "
            "1 sounds, 1 samples (0 encoded)\nbank.ctl: 84 bytes, bank.tbl: 80 bytes\n");

  fs::copy_file("src/bank.inst", "bank.ctl", fs::copy_options::overwrite_existing);
  EXPECT_EQ(run({"/build", "bank.ctl"}), 1);
  EXPECT_EQ(err, "bank.ctl:0: building it would write bank.ctl over it\n");
}

namespace {

/// A 16-bit PCM WAV file of `channels` interleaved channels at `rate`, with a smpl chunk of
/// one forward loop [start, end] (the last sample played, as the chunk stores it) when given.
Bytes wavFile(const std::vector<int16_t>& pcm, uint32_t rate, uint16_t channels = 1,
              std::optional<std::pair<uint32_t, uint32_t>> loop = {}) {
  constexpr ByteOrder kLittle = ByteOrder::Little;
  Bytes format, data, body;
  for (uint32_t value : {1u, uint32_t{channels}}) append16(format, value, kLittle);
  append32(format, rate, kLittle);
  append32(format, rate * 2 * channels, kLittle);
  append16(format, 2u * channels, kLittle);
  append16(format, 16, kLittle);
  for (int16_t value : pcm) append16(data, uint16_t(value), kLittle);
  appendText(body, "WAVE");
  appendChunk(body, "fmt ", format, kLittle);
  appendChunk(body, "data", data, kLittle);
  if (loop) {
    Bytes sampler;
    for (uint32_t value : {0u, 0u, 1000000000u / rate, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, loop->first,
                           loop->second, 0u, 0u})
      append32(sampler, value, kLittle);
    appendChunk(body, "smpl", sampler, kLittle);
  }
  Bytes file;
  appendChunk(file, "RIFF", body, kLittle);
  return file;
}

uint32_t big32(const std::vector<uint8_t>& bytes, uint32_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

/// The wave of the first sound of the first instrument of the first bank of `control`.
uint32_t firstWave(const std::vector<uint8_t>& control) {
  const uint32_t bank = big32(control, 4);
  const uint32_t instrument = big32(control, bank + 12);
  return big32(control, big32(control, instrument + 16) + 8);
}

double snr(const std::vector<int16_t>& reference, const std::string& wav) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const auto decoded = int16_t(uint8_t(wav[58 + 2 * i]) | uint8_t(wav[59 + 2 * i]) << 8);
    signal += double(reference[i]) * reference[i];
    noise += (double(reference[i]) - decoded) * (double(reference[i]) - decoded);
  }
  return 10 * std::log10(signal / noise);
}

}  // namespace

// Any other sound file is encoded: its loop kept (the state is the decoded frame holding the
// loop start), resampled to its bank's rate; more than one channel or no sound file refused.
TEST_F(BuildTest, SoundFilesEncoded) {
  const std::vector<int16_t> tone = sineWave(2000, 50, 12000);
  writeFile("tone.wav", wavFile(tone, 22050, 1, std::pair{200u, 1599u}));
  std::vector<int16_t> twice;
  for (size_t i = 0; i < 2 * tone.size(); ++i) twice.push_back(tone[i / 2]);
  writeFile("fast.wav", wavFile(twice, 44100));
  writeFile("stereo.wav", wavFile(twice, 22050, 2));
  writeFile("junk.bin", std::string("not a sound at all"));
  writeFile("nothing.wav", std::string());
  writeFile("silent.wav", wavFile({}, 22050));
  const auto source = [](const char* file) {
    return std::string("sound S { use (\"") + file +
           "\"); } instrument I { sound = S; } bank B { sampleRate = 22050; instrument [0] = I; }";
  };
  writeFile("bank.inst", source("tone.wav"));
  ASSERT_EQ(run({"/build", "bank.inst"}), 0) << err;
  EXPECT_TRUE(contains(out, "1 samples (1 encoded)\n")) << out;
  const std::string control = readWholeFile("bank.ctl");
  const std::vector<uint8_t> block(control.begin(), control.end());
  const uint32_t wave = firstWave(block);
  EXPECT_EQ(big32(block, wave + 4), 125u * 9);  // 2000 samples: 125 frames
  const uint32_t loop = big32(block, wave + 12), book = big32(block, wave + 16);
  EXPECT_EQ(big32(block, loop), 200u);
  EXPECT_EQ(big32(block, loop + 4), 1600u);
  EXPECT_EQ(big32(block, loop + 8), 0xFFFFFFFFu);
  EXPECT_EQ(big32(block, book), 2u);
  EXPECT_EQ(big32(block, book + 4), 4u);
  fs::create_directory("back");
  fs::current_path("back");
  ASSERT_EQ(run({"/q", "../bank.ctl"}), 0) << err;
  fs::current_path("..");
  const std::string decoded = readWholeFile("back/A000000.WAV");
  EXPECT_GT(snr(tone, decoded), 30.0);
  // The state is the decoded frame that holds the loop start (samples 192..207).
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(
        int16_t(big32(block, loop + 12 + 2 * i) >> 16),
        int16_t(uint8_t(decoded[58 + 2 * (192 + i)]) | uint8_t(decoded[59 + 2 * (192 + i)]) << 8));

  writeFile("bank.inst", source("fast.wav"));
  ASSERT_EQ(run({"/q", "/build", "bank.inst"}), 0) << err;
  fs::current_path("back");
  ASSERT_EQ(run({"/q", "../bank.ctl"}), 0) << err;
  fs::current_path("..");
  EXPECT_GT(snr(tone, readWholeFile("back/A000000.WAV")), 20.0);

  for (const auto& [file, message] :
       {std::pair{"stereo.wav", "stereo.wav has 2 channels: give a mono file"},
        std::pair{"junk.bin", "junk.bin is not a sound file"},
        std::pair{"nothing.wav", "nothing.wav is not a sound file"},
        std::pair{"silent.wav", "silent.wav holds no sample frames"}}) {
    writeFile("bank.inst", source(file));
    EXPECT_EQ(run({"/build", "bank.inst"}), 1);
    EXPECT_EQ(err, std::string("bank.inst:0: ") + message + "\n");
  }
}

// The most structures a bank file may hold is the most a run reads back: 4095, the bank file
// among them (here 1 + bank + instrument + 2046 sounds with an envelope each).
TEST_F(BuildTest, StructureLimitIsTheReadersLimit) {
  const auto source = [](int sounds) {
    std::string text = "bank B { instrument [0] = I; }\ninstrument I {";
    for (int i = 0; i < sounds; ++i) text += " sound = S" + std::to_string(i) + ";";
    text += " }\n";
    for (int i = 0; i < sounds; ++i) {
      const std::string n = std::to_string(i);
      text += "sound S" + n + " { envelope = E" + n + "; } envelope E" + n +
              " { attackTime = " + n + "; }\n";
    }
    return text;
  };
  writeFile("bank.inst", source(2047));
  EXPECT_EQ(run({"/build", "bank.inst"}), 1);
  EXPECT_EQ(err, "bank.inst:1: more than 4095 structures: a bank file holds at most 4095\n");
  writeFile("bank.inst", source(2046));
  ASSERT_EQ(run({"/q", "/build", "bank.inst"}), 0) << err;
  EXPECT_EQ(run({"/q", "/c", "0", "/t", "0", "bank.ctl"}), 0) << err;
  EXPECT_TRUE(contains(readWholeFile("CONTROL.H"), bannerLine("Struct Count", 4095)));
}
