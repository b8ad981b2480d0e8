/*
 * Compares the AIFC and AIFF files the tool writes beside its WAV files with expected ones, byte
 * for byte. Each case builds a small bank image in memory, runs the tool on it and looks at the
 * files and messages. The helpers assemble an expected file chunk by chunk and copy codebook, loop
 * state and sound data out of the image, so the image must be patched before it is written out and
 * then serves as input and as reference.
 */
#include "sample/aifc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Keeps the low 16 bits: the casts drop the rest, so be32 can pass its whole value for the lower
// half.
std::string be16(uint32_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}
std::string be32(uint32_t value) { return be16(value >> 16) + be16(value); }
// The size field leaves out the pad byte: a body of 209 bytes is announced as 209 and takes 210.
// The pad needs the s suffix, since a plain literal holding one zero would convert to an empty
// string.
std::string chunk(const std::string& id, const std::string& body) {
  return id + be32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? "\0"s : "");
}
std::string form(const std::string& type, const std::string& chunks) {
  return "FORM" + be32(static_cast<uint32_t>(4 + chunks.size())) + type + chunks;
}
uint32_t big32(const RomBuilder& rom, uint32_t at) {
  const std::vector<uint8_t>& b = rom.bytes();
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::string imageBytes(const RomBuilder& rom, uint32_t at, uint32_t count) {
  return {rom.bytes().begin() + at, rom.bytes().begin() + at + count};
}

// 22050 as an 80-bit extended number.
const std::string kRate22050("\x40\x0D\xAC\x44\0\0\0\0\0\0", 10);

}  // namespace

TEST(Extended, RatesAsAiffStoresThem) {
  // The first two bytes are the exponent plus 16383, the rest the value shifted until its top bit
  // is set. 22050 is 0x5622 and lies between 2^14 and 2^15, so the exponent is 0x400D and the
  // mantissa starts with 0xAC44. 44100 is twice that: the same mantissa, exponent 0x400E. Zero has
  // no top bit to shift to and is ten zero bytes.
  const struct {
    uint32_t value;
    std::string bytes;
  } cases[] = {
      {0, std::string(10, '\0')},
      {1, std::string("\x3F\xFF\x80\0\0\0\0\0\0\0", 10)},
      {22050, kRate22050},
      {44100, std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10)},
      {0xFFFFFFFF, std::string("\x40\x1E\xFF\xFF\xFF\xFF\0\0\0\0", 10)},
  };
  for (const auto& c : cases) {
    uint8_t out[10];
    putExtended(out, c.value);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), c.bytes) << c.value;
  }
}

// Each file whole, chunk by chunk, for ADPCM and raw waves with and without a loop: the
// codebook and loop state as they lie in the image, the sound data as the table stores it
// (a partial last frame and an odd length included).
TEST(SourceFiles, ChunksFieldByField) {
  BankImage b;
  const uint32_t looped = b.addAdpcmWave(2, LoopSpec{16, 32, 5});
  const uint32_t plain = b.addAdpcmWave(3);
  const uint32_t rawLooped = b.addRawWave(sineWave(100, 20, 1000), LoopSpec{10, 90, 1});
  const uint32_t raw = b.addRawWave(sineWave(101, 25, 3000), std::nullopt, 201);
  std::vector<uint32_t> sounds;
  for (uint32_t wave : {looped, plain, rawLooped, raw}) sounds.push_back(b.addSound(wave));
  RomBuilder rom = b.image({b.addBank({b.addInstrument(sounds)})});
  const uint32_t ctl = BankImage::kCtl, tbl = BankImage::kTbl;
  // Coefficients, loop state and frames with values: order 3 of 2 predictors reads 96
  // bytes, past the book's own 32 into what follows it.
  const uint32_t book = ctl + big32(rom, ctl + plain + 16);
  // A wave record holds the offset of its sound data at byte 0, counted from tbl, and those of its
  // loop and codebook at bytes 12 and 16, counted from ctl.
  rom.put32(book, 3).put32(book + 4, 2);
  for (uint32_t i = 0; i < 16; ++i) rom.put16(book + 8 + 2 * i, 0x1000 + i);
  const uint32_t loop = ctl + big32(rom, ctl + looped + 12);
  for (uint32_t i = 0; i < 16; ++i) rom.put16(loop + 12 + 2 * i, 0xFF00 + i);
  for (uint32_t wave : {looped, plain})
    for (uint32_t i = 0; i < 27; i += 9) rom.put8(tbl + big32(rom, ctl + wave) + i, 0x10);
  rom.put32(ctl + plain + 4, 22);  // two frames and four bytes

  ToolRun run = runTool({"/c", "0x1000", "/t", "0x100000", "/aifc", writeTempImage(rom)});
  ASSERT_EQ(run.status, 0) << run.err;
  // The order 3 book still lies within the image, so it is written without complaint.
  EXPECT_EQ(run.err.find("codebook"), std::string::npos) << run.err;
  EXPECT_TRUE(contains(run.out, "4 .wav files extracted\n2 .aifc and 2 .aiff files extracted\n"))
      << run.out;

  // `frames` is a count of samples, 32 for two 9-byte frames of 16, while `len` counts stored
  // bytes. Order and predictors come from the patched image, so the plain wave expects 3 * 2 * 16
  // = 96 codebook bytes.
  auto adpcm = [&](uint32_t wave, uint32_t frames, uint32_t len, const std::string& loops) {
    const uint32_t bookAt = ctl + big32(rom, ctl + wave + 16);
    const uint32_t order = big32(rom, bookAt), predictors = big32(rom, bookAt + 4);
    return form(
        "AIFC",
        chunk("COMM", be16(1) + be32(frames) + be16(16) + kRate22050 + "VAPC" + "\x0bVADPCM ~4-1") +
            chunk("APPL", "stoc\x0bVADPCMCODES" + be16(1) + be16(order) + be16(predictors) +
                              imageBytes(rom, bookAt + 8, order * predictors * 16)) +
            loops +
            chunk("SSND", be32(0) + be32(0) + imageBytes(rom, tbl + big32(rom, ctl + wave), len)));
  };
  EXPECT_EQ(run.files["A000000.AIFC"],
            adpcm(looped, 32, 18,
                  chunk("APPL", "stoc\x0bVADPCMLOOPS" + be16(1) + be16(1) + be32(16) + be32(32) +
                                    be32(5) + imageBytes(rom, loop + 12, 32))));
  // 22 / 9 leaves two whole frames, hence 32 samples, yet the sound chunk keeps all 22 bytes.
  EXPECT_EQ(run.files["A000001.AIFC"], adpcm(plain, 32, 22, ""));

  // len / 2 rounds down: 201 bytes are announced as 100 samples, but the sound chunk still carries
  // the odd byte and gets a pad.
  auto aiff = [&](uint32_t wave, uint32_t len, const std::string& loopChunks) {
    return form(
        "AIFF",
        chunk("COMM", be16(1) + be32(len / 2) + be16(16) + kRate22050) + loopChunks +
            chunk("SSND", be32(0) + be32(0) + imageBytes(rom, tbl + big32(rom, ctl + wave), len)));
  };
  // A zero length byte and its pad. The explicit 2 is needed because the string would otherwise
  // end at the first zero.
  const std::string emptyName("\0\0", 2);
  // The sustain loop in INST names marker ids 1 and 2, not positions; MARK places those at samples
  // 10 and 90.
  EXPECT_EQ(run.files["@000002.AIFF"],
            aiff(rawLooped, 200,
                 chunk("MARK",
                       be16(2) + be16(1) + be32(10) + emptyName + be16(2) + be32(90) + emptyName) +
                     chunk("INST", std::string("\x3C\0\0\x7F\x01\x7F\0\0", 8) + be16(1) + be16(1) +
                                       be16(2) + be16(0) + be16(0) + be16(0))));
  EXPECT_EQ(run.files["@000003.AIFF"], aiff(raw, 201, ""));
}

// A codebook the chunk cannot carry: no AIFC file, a message, the WAV file as ever.
TEST(SourceFiles, NoUsableCodebook) {
  // A book takes order * predictors * 16 bytes, so the first two cases come to nothing. 0x10000000
  // * 16 is 2^32, which wraps to 0 in 32-bit arithmetic and would pass a size check done in that
  // width. 0x8000 is one more than a signed 16-bit field can hold.
  const struct {
    const char* what;
    uint32_t order, predictors;
  } cases[] = {
      {"order 0", 0, 1},
      {"no predictors", 2, 0},
      {"more than the image", 0x10000000, 1},
      {"order beyond 16 bits", 0x8000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BankImage b;
    const uint32_t wave = b.addAdpcmWave(0);
    RomBuilder rom = b.image({b.addBank({b.addInstrument({b.addSound(wave)})})});
    const uint32_t book = BankImage::kCtl + big32(rom, BankImage::kCtl + wave + 16);
    rom.put32(book, c.order).put32(book + 4, c.predictors);
    ToolRun run = runTool({"/c", "0x1000", "/t", "0x100000", "/aifc", writeTempImage(rom)});
    // An unusable codebook costs the one AIFC file, not the run: the status stays 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.err, "No usable codebook for A000000.AIFC: not written\n")) << run.err;
    EXPECT_EQ(run.files.count("A000000.AIFC"), 0u);
    EXPECT_EQ(run.files.count("A000000.WAV"), 1u);
    EXPECT_TRUE(contains(run.out, "1 .wav files extracted\n0 .aifc and 0 .aiff files extracted\n"))
        << run.out;
  }
}

// The source files follow the WAV files: none with /t 0, no line with /q, nothing without
// /aifc.
TEST(SourceFiles, OnlyBesideWavFiles) {
  BankImage b;
  const uint32_t sound = b.addSound(b.addRawWave({1, 2, 3}));
  const std::string image = writeTempImage(b.image({b.addBank({b.addInstrument({sound})})}));
  ToolRun off = runTool({"/c", "0x1000", "/t", "0", "/aifc", image});
  EXPECT_EQ(off.files.count("@000000.AIFF"), 0u);
  EXPECT_FALSE(contains(off.out, ".aifc")) << off.out;
  ToolRun quiet = runTool({"/q", "/c", "0x1000", "/t", "0x100000", "/aifc", image});
  EXPECT_EQ(quiet.files.count("@000000.AIFF"), 1u);
  EXPECT_EQ(quiet.out, "");
  ToolRun plain = runTool({"/c", "0x1000", "/t", "0x100000", image});
  EXPECT_EQ(plain.files.count("@000000.AIFF"), 0u);
  EXPECT_FALSE(contains(plain.out, ".aifc")) << plain.out;
}

class SourceFileFailures : public MolvDirTest {};

// A file that cannot be created or written is reported and not counted; the image itself is
// never replaced.
TEST_F(SourceFileFailures, ReportedNotCounted) {
  BankImage b;
  const uint32_t adpcm = b.addSound(b.addAdpcmWave(1));
  const uint32_t raw = b.addSound(b.addRawWave({1, 2}));
  const RomBuilder rom = b.image({b.addBank({b.addInstrument({adpcm, raw})})});
  // Two different failures: a directory under the output's name cannot be opened for writing,
  // while /dev/full opens but refuses the data as if the disk were full.
  fs::create_directory("A000000.AIFC");
  fs::create_symlink("/dev/full", "@000001.AIFF");
  std::vector<std::string> args = {"molv",     "/c",    "0x1000",           "/t",
                                   "0x100000", "/aifc", writeTempImage(rom)};
  // argv points into the strings of `args`, so it is rebuilt on each call; that lets a later run
  // see a changed last argument.
  auto runArgs = [&args](std::string& out, std::string& err, int status) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runMolv(static_cast<int>(args.size()), argv.data()), status);
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
  };
  std::string out, err;
  runArgs(out, err, 3);  // files that could not be written
  EXPECT_TRUE(contains(err,
                       "Unable to open .aifc output file A000000.AIFC\n"
                       "Unable to write to .aiff output file @000001.AIFF\n"))
      << err;
  EXPECT_TRUE(contains(out, "2 .wav files extracted\n0 .aifc and 0 .aiff files extracted\n"))
      << out;

  // The image under the name the AIFC file would get.
  fs::remove("A000000.AIFC");
  // With the link gone the AIFF file can be written, so the second run counts one .aiff and still
  // no .aifc.
  fs::remove("@000001.AIFF");
  ASSERT_TRUE(rom.write("A000000.AIFC"));
  args.back() = "A000000.AIFC";
  runArgs(out, err, 0);  // a refusal is no failed write
  EXPECT_TRUE(contains(err, "Not writing A000000.AIFC: it is the image being read\n")) << err;
  EXPECT_EQ(readWholeFile("A000000.AIFC"), imageBytes(rom, 0, rom.size()));
  EXPECT_TRUE(contains(out, "2 .wav files extracted\n0 .aifc and 1 .aiff files extracted\n"))
      << out;
}
