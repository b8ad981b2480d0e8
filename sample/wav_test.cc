/*
 * Checks the WAV writer from outside: each test lays out a small image, hands wavetables to
 * writeSample, then reads the resulting files back and looks at the run's counters and table of
 * handled samples. The image must be opened before a sample is written, and ADPCM waves also need
 * a book entry in the registry, whose index goes into the wave. Output names come from
 * walkIndices, and the absolute offset, tblBase plus the wave's base, decides whether a sample is
 * new. This state is global, so loops that reuse an offset reset it between cases. Errors that end
 * the process run in a child, while the parent inspects the files left behind.
 */
#include "sample/wav.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/state.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/samples.h"
#include "testing/bank_image.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads without a bounds check, so the caller must know that b[at + 1] exists; parseWav tests the
// held chunk length first.
uint16_t little16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

/// What a RIFF WAVE file declares, read chunk by chunk.
struct WavFile {
  bool riff = false;  // "RIFF" .... "WAVE"
  // Set for any input, also one that is not a RIFF file; every other field then stays at zero or
  // empty.
  size_t fileSize = 0;
  uint32_t riffSize = 0;
  uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0, extension = 0;
  uint32_t rate = 0, byteRate = 0;
  uint32_t factSamples = 0;
  // The size the chunk header declares. It may exceed data.size() when the file was cut short or
  // still holds its placeholder sizes.
  uint32_t dataSize = 0;
  Bytes data;  // the data chunk as far as the file holds it
};

// Walks the chunks from offset 12 and accepts them in any order. Sizes are reported as declared,
// but bytes are taken only as far as the file goes, so damaged files can be inspected too. For the
// writer's layout the walk goes fmt at 12, fact at 12 + 8 + 18 = 38, data at 38 + 8 + 4 = 50, with
// the samples from 58.
WavFile parseWav(const Bytes& bytes) {
  WavFile wav;
  wav.fileSize = bytes.size();
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return wav;
  wav.riff = true;
  wav.riffSize = little32(bytes, 4);
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
    const uint32_t size = little32(bytes, at + 4);
    const size_t body = at + 8;
    // The loop condition guarantees body <= bytes.size(), so this subtraction cannot wrap.
    const size_t held = std::min<size_t>(size, bytes.size() - body);
    // 18 bytes, not the 16 of a plain PCM fmt chunk, because the extension size at body + 16 is
    // read as well.
    if (id == "fmt " && held >= 18) {
      wav.format = little16(bytes, body);
      wav.channels = little16(bytes, body + 2);
      wav.rate = little32(bytes, body + 4);
      wav.byteRate = little32(bytes, body + 8);
      wav.blockAlign = little16(bytes, body + 12);
      wav.bits = little16(bytes, body + 14);
      wav.extension = little16(bytes, body + 16);
    } else if (id == "fact" && held >= 4) {
      wav.factSamples = little32(bytes, body);
    } else if (id == "data") {
      wav.dataSize = size;
      wav.data.assign(bytes.begin() + body, bytes.begin() + body + held);
    }
    // RIFF chunks are padded to an even length. Advancing by the held length rather than the
    // declared one keeps an oversized declaration from carrying the walk far beyond the buffer;
    // the loop simply ends.
    at = body + held + (held & 1);
  }
  return wav;
}

// The name is relative, so the tests count on the working directory being the output directory
// that files() lists.
Bytes readFile(const std::string& name) {
  std::string text = readWholeFile(name);
  return Bytes(text.begin(), text.end());
}

/// Little-endian PCM of `samples`.
Bytes pcm(const std::vector<int16_t>& samples) {
  Bytes bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

// The book is an index into structRegistry, where 0 means no book. Fields not set here are zero.
ALWaveTable makeWave(int32_t base, int32_t len, uint8_t type, int32_t book = 0) {
  ALWaveTable wave{};
  wave.base = base;
  wave.len = len;
  wave.type = type;
  wave.waveInfo.adpcmWave.book = book;
  return wave;
}

// Predictor 0 all zero; predictor 1 turns each code into s1 plus the running code sum.
std::vector<int16_t> twoPredictors() {
  // Two predictors of order 2 take 2 * 2 * 8 = 32 values, eight per row. Indices 24 to 31 are the
  // last row of predictor 1, the one applied to the previous sample s1; 2048 stands for 1.0 in the
  // format's 11-bit fixed point.
  std::vector<int16_t> values(32, 0);
  for (int i = 24; i < 32; ++i) values[i] = 2048;
  return values;
}
// Header 0x01 means scale 0 and predictor 1. The eight codes of 1 add up to 1..8 from s1 = 0; the
// eight codes of 0 then hold the value at s1 = 8, which gives kRampPcm.
const Bytes kRampFrame = {0x01, 0x11, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00};
const Bytes kRampPcm = pcm({1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8});

class WavWriterTest : public MolvDirTest {
 protected:
  void SetUp() override {
    MolvDirTest::SetUp();
    // Set after the base class's SetUp so that nothing done there can replace it.
    outputSampleRate = 22050;
  }

  /// As MolvTest's, but the image lives in this test's own directory: the shared scratch
  /// directory is removed by the exit of a death test's child.
  void openImage(const RomBuilder& image, bool byteSwapped = false) {
    // A new name for each call, so a test that opens several images does not overwrite one opened
    // earlier.
    const std::string path = imageDir_.file("image" + std::to_string(images_++) + ".rom");
    ASSERT_TRUE(image.write(path, byteSwapped));
    ASSERT_TRUE(romOpen(path.c_str()));
    // Must agree with the order the image was just written in, or the reader would see every byte
    // pair exchanged.
    romSetByteSwapped(byteSwapped);
  }

  /// The names of the files in the output directory, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratchDir().path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  /// Appends an entry holding `record` (entry 0 first, when missing); returns its index.
  int32_t addEntry(StructKind kind, StructRecord record) {
    // Keeps index 0 for the null entry, so a returned index is never 0 and cannot be mistaken for
    // "no book" in a wave.
    if (structRegistry.empty()) addNullEntry();
    StructEntry entry{};
    entry.kind = kind;
    entry.record = std::move(record);
    // Derived from the index, so that no two entries added here share an offset.
    entry.romOffset = 0x100000 + static_cast<int32_t>(structRegistry.size());
    structRegistry.push_back(std::move(entry));
    return static_cast<int32_t>(structRegistry.size()) - 1;
  }
  int32_t addBook() { return addEntry(KindAdpcmBook, ALADPCMBook{2, 2, twoPredictors()}); }

  // Separate from the output directory, so that image files never show up in files().
  TempDir imageDir_;
  int images_ = 0;
};

// The expected sizes follow from the data size d: the file has 58 + d bytes, the RIFF size is 50 +
// d (the file less its first 8 bytes) and the fact count is d / 2. One 9-byte ADPCM frame gives 16
// samples, so d = 32, and the sizes are 90, 82 and 16.
struct SizeCase {
  const char* name;
  uint8_t type;
  int32_t len;
  int32_t rate;
  size_t fileSize;
  uint32_t riffSize, factSamples, dataSize;
};

TEST_F(WavWriterTest, HeaderFieldsAndSizes) {
  const SizeCase cases[] = {
      {"ADPCM len 0", 0, 0, 44100, 58, 50, 0, 0},
      {"ADPCM len 9", 0, 9, 22050, 90, 82, 16, 32},
      {"raw len 1000", 1, 1000, 32000, 1058, 1050, 500, 1000},
  };
  RomBuilder image;
  image.putBytes(0x200, kRampFrame).resize(0x800);
  openImage(image);
  const int32_t book = addBook();
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use offset 0x200; without the reset the second and third would count as already
    // handled and write nothing.
    resetSampleList();
    outputSampleRate = c.rate;
    writeSample(makeWave(0x200, c.len, c.type, book));
    // The writer leaves the image position just past the sample's bytes, also for length 0.
    EXPECT_EQ(romTell(), 0x200 + c.len);

    const std::string name = c.type == 0 ? "A000000.WAV" : "@000000.WAV";
    const Bytes bytes = readFile(name);
    const WavFile wav = parseWav(bytes);
    ASSERT_TRUE(wav.riff);
    EXPECT_EQ(wav.fileSize, c.fileSize);
    EXPECT_EQ(wav.riffSize, c.riffSize);
    EXPECT_EQ(wav.factSamples, c.factSamples);
    EXPECT_EQ(wav.dataSize, c.dataSize);
    EXPECT_EQ(wav.data.size(), c.dataSize);
    EXPECT_EQ(wav.format, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(wav.byteRate, static_cast<uint32_t>(2 * c.rate));
    EXPECT_EQ(wav.blockAlign, 2);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.extension, 0);
    // The fixed layout: fmt at 12 (size 18), fact at 38, data at 50.
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 20),
              std::string("fmt \x12\0\0\0", 8));
    EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 46),
              std::string("fact\x04\0\0\0", 8));
    EXPECT_EQ(std::string(bytes.begin() + 50, bytes.begin() + 54), "data");
    // Checks the raw bytes, independently of parseWav: 44100 is 0xAC44, and the byte rate 88200 is
    // 0x00015888, both stored low byte first.
    if (c.rate == 44100) {
      EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 32),
                Bytes({0x44, 0xAC, 0x00, 0x00, 0x88, 0x58, 0x01, 0x00}));
    }
    if (c.type == 0 && c.len == 9) {
      EXPECT_EQ(wav.data, kRampPcm);
    }
  }
  // resetSampleList forgets the handled offsets but not the count, so all three files are
  // included.
  EXPECT_EQ(runCounters.wavs, 3);
}

// The letter is 'A' for ADPCM and '@' for raw, followed by bank, instrument and sound. Each number
// has at least two digits but is not cut: bank 12, instrument 1234 and sound 7 give A12123407.
TEST_F(WavWriterTest, NamesComeFromTypeAndWalkIndices) {
  struct NameCase {
    uint8_t type;
    int16_t bank, instrument, sound;
    const char* name;
  };
  const NameCase cases[] = {
      {0, 0, 5, 2, "A000502.WAV"},
      {1, 0, 5, 2, "@000502.WAV"},
      {0, 12, 1234, 7, "A12123407.WAV"},
  };
  openImage(RomBuilder().resize(0x100));
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    walkIndices = {c.bank, c.instrument, c.sound};
    writeSample(makeWave(0, 0, c.type, 0));  // len 0: nothing to decode, any type
    // Every case writes offset 0, so the list is cleared for the next one.
    resetSampleList();
    EXPECT_TRUE(fs::exists(c.name));
  }
}

TEST_F(WavWriterTest, OneFilePerAbsoluteOffset) {
  RomBuilder image;
  image.resize(0x400);
  for (uint32_t i = 0; i < 0x400; ++i) image.put8(i, i * 7);
  openImage(image);

  walkIndices.sound = 1;
  writeSample(makeWave(0x10, 4, 1));
  walkIndices.sound = 2;
  writeSample(makeWave(0x10, 8, 1));  // same sample reached again: nothing happens
  EXPECT_EQ(files(), std::vector<std::string>({"@000001.WAV"}));
  EXPECT_EQ(parseWav(readFile("@000001.WAV")).dataSize, 4u);

  // Now 0x20 + 0x10 = 0x30, an offset not seen before.
  tblBase = 0x20;
  writeSample(makeWave(0x10, 4, 1));  // same base, other table: a new sample
  EXPECT_EQ(files(), std::vector<std::string>({"@000001.WAV", "@000002.WAV"}));
  // 0x8 + 0x8 = 0x10, which the first call already handled, so neither the count nor the table
  // grows.
  tblBase = 0x8;
  writeSample(makeWave(0x8, 4, 1));  // 0x10 again, reached under another base
  EXPECT_EQ(runCounters.wavs, 2);
  EXPECT_EQ(sampleList.handledCount(), 2);

  tblBase = 0;
  writeSample(makeWave(0x100, 6, 1));  // a distinct sample under the same name replaces it
  EXPECT_EQ(files(), std::vector<std::string>({"@000001.WAV", "@000002.WAV"}));
  EXPECT_EQ(parseWav(readFile("@000002.WAV")).dataSize, 6u);
  EXPECT_EQ(runCounters.wavs, 3);

  tblBase = 0x7FFFFFF0;  // absolute offsets wrap at 32 bits
  // 0x7FFFFFF0 + 0x80000210 = 0x100000200, which keeps only 0x200 in 32 bits. It is the fourth
  // distinct offset after 0x10, 0x30 and 0x100, hence table[3].
  writeSample(makeWave(static_cast<int32_t>(0x80000210u), 2, 1));
  EXPECT_EQ(runCounters.wavs, 4);
  EXPECT_EQ(sampleList.table[3], 0x200);
}

TEST_F(WavWriterTest, FullTableReplacesItsLastEntry) {
  openImage(RomBuilder().resize(0x10000));
  // Filled while the name cannot be opened (failed samples are recorded too), which keeps
  // the 4096 calls cheap.
  ASSERT_EQ(mkdir("@000000.WAV", 0755), 0);
  // Each failed open prints a message; capturing keeps thousands of them out of the test log.
  testing::internal::CaptureStderr();
  for (int32_t i = 0; i < kSampleTableSlots; ++i) writeSample(makeWave(2 * i, 0, 1));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(rmdir("@000000.WAV"), 0);
  ASSERT_EQ(sampleList.handledCount(), kSampleTableSlots);
  ASSERT_EQ(runCounters.wavs, 0);
  // The offsets entered are 0, 2, 4 and so on, so this is the one in the last slot, the only slot
  // reused once the table is full.
  const int32_t last = 2 * (kSampleTableSlots - 1);

  writeSample(makeWave(0x9000, 0, 1));  // new: takes the last slot
  EXPECT_EQ(runCounters.wavs, 1);
  EXPECT_EQ(sampleList.handledCount(), kSampleTableSlots);
  EXPECT_EQ(sampleList.table[kSampleTableSlots - 1], 0x9000);
  EXPECT_EQ(sampleList.table[kSampleTableSlots - 2], last - 2);

  writeSample(makeWave(0x9000, 0, 1));  // still remembered
  writeSample(makeWave(0, 0, 1));       // the first entry is never displaced
  writeSample(makeWave(last - 2, 0, 1));
  EXPECT_EQ(runCounters.wavs, 1);

  // Its slot went to 0x9000 above, so it counts as new and in turn pushes 0x9000 out.
  writeSample(makeWave(last, 0, 1));  // overwritten, so written again
  EXPECT_EQ(runCounters.wavs, 2);
  writeSample(makeWave(0x9000, 0, 1));  // displaced in turn
  EXPECT_EQ(runCounters.wavs, 3);
  EXPECT_EQ(sampleList.handledCount(), kSampleTableSlots);
}

TEST_F(WavWriterTest, WavOutputOff) {
  openImage(RomBuilder().resize(0x100));
  runOptions.writeWavs = false;
  writeSample(makeWave(0, 16, 1));
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(runCounters.wavs, 0);
  // With output off the sample is not even recorded as handled.
  EXPECT_EQ(sampleList.handledCount(), 0);
}

TEST_F(WavWriterTest, UnopenableFileIsReportedOnceAndNotCounted) {
  openImage(RomBuilder().resize(0x100));
  ASSERT_EQ(mkdir("A000000.WAV", 0755), 0);
  testing::internal::CaptureStderr();
  // The wave has no book, which would be fatal once a frame is decoded; the failed open returns
  // before that.
  writeSample(makeWave(0x10, 9, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nUnable to open .wav output file A000000.WAV\n");
  EXPECT_EQ(runCounters.wavs, 0);
  EXPECT_EQ(sampleList.handledCount(), 1);

  testing::internal::CaptureStderr();
  writeSample(makeWave(0x10, 9, 0));  // handled already: no second attempt
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(runCounters.wavs, 0);
}

// A file size limit stops the second, long WAV file: it is reported once and left absent,
// neither the count nor the header's banner takes it as extracted, and the run ends with 3.
// Run in a child of its own, where the limit holds for the tool it starts.
TEST(WavWriteFailure, CutShortFileIsReportedAndNotCounted) {
  BankImage b;
  // 100 samples make a file of 58 + 200 = 258 bytes, below the limit set in the child; the 20000
  // of the long wave make 40058, above it.
  const uint32_t shortWave = b.addRawWave(sineWave(100, 20, 1000));
  const uint32_t longWave = b.addRawWave(sineWave(20000, 20, 1000));
  // Written before the limit applies, since the image holds the long wave and would itself be cut
  // short.
  const std::string image = writeTempImage(
      b.image({b.addBank({b.addInstrument({b.addSound(shortWave), b.addSound(longWave)})})}));
  std::vector<std::string> args = BankImage::args();
  args.push_back(image);
  auto runCutShort = [&args] {
    // By default SIGXFSZ kills the process. An ignored signal stays ignored across exec, so in the
    // tool the write fails with an error it can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {16384, 16384};
    setrlimit(RLIMIT_FSIZE, &limit);
    ToolRun run = runTool(args);
    const std::string& header = run.files["CONTROL.H"];
    const size_t banner = header.find("|*| Wavs");
    const std::string message = "Unable to write to .wav output file @000001.WAV\n";
    const size_t first = run.err.find(message);
    // The message must occur exactly once. The two files allowed are CONTROL.H and the short WAV,
    // so a partial or temporary file left behind also fails the check.
    const bool ok = run.status == 3 && first != std::string::npos &&
                    run.err.find(message, first + 1) == std::string::npos &&
                    run.files.count("@000001.WAV") == 0 && run.files["@000000.WAV"].size() == 258 &&
                    run.files.size() == 2 && run.out.ends_with("\n1 .wav files extracted\n") &&
                    banner != std::string::npos &&
                    header.compare(banner, header.find('\n', banner) - banner,
                                   "|*| Wavs                    1\r") == 0;
    // The parent learns only the exit status, so the details of a failure are printed here.
    if (!ok)
      std::fprintf(stderr, "status %d\nstdout:\n%s\nstderr:\n%s\nheader:\n%s\n", run.status,
                   run.out.c_str(), run.err.c_str(), header.c_str());
    std::fflush(stderr);
    // Leaves without running exit handlers inherited from the parent, which still needs the image
    // for the run below.
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(runCutShort(), testing::ExitedWithCode(0), "");

  ToolRun whole = runTool(args);  // the same run without the limit
  EXPECT_EQ(whole.err.find("Unable to write"), std::string::npos);
  EXPECT_TRUE(whole.out.ends_with("\n2 .wav files extracted\n")) << whole.out;
  EXPECT_EQ(whole.files["@000001.WAV"].size(), 40058u);
}

TEST_F(WavWriterTest, InvalidLengthIsRefused) {
  struct LengthCase {
    int32_t len;
    const char* message;  // nullptr: written
  };
  // The limit is the size of the whole image, 0x100 bytes here: exactly that length is written and
  // one byte more is refused.
  const LengthCase cases[] = {
      {-1, "\nInvalid sample length -1, @000000.WAV not written\n"},
      {INT32_MIN, "\nInvalid sample length -2147483648, @000000.WAV not written\n"},
      {0x101, "\nInvalid sample length 257, @000000.WAV not written\n"},
      {0x100, nullptr},  // the whole image
  };
  RomBuilder image;
  image.resize(0x100);
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.len);
    resetRunState();
    openImage(image);
    testing::internal::CaptureStderr();
    writeSample(makeWave(0, c.len, 1));
    const std::string err = testing::internal::GetCapturedStderr();
    // A refused sample is recorded as handled too, which is why the valid length tried afterwards
    // writes nothing.
    EXPECT_EQ(sampleList.handledCount(), 1);
    if (c.message != nullptr) {
      EXPECT_EQ(err, c.message);
      EXPECT_TRUE(files().empty());
      EXPECT_EQ(runCounters.wavs, 0);
      writeSample(makeWave(0, 4, 1));  // the offset stays handled
      EXPECT_TRUE(files().empty());
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(parseWav(readFile("@000000.WAV")).dataSize, 0x100u);
      EXPECT_EQ(runCounters.wavs, 1);
      fs::remove("@000000.WAV");
    }
  }
}

TEST_F(WavWriterTest, RawSamplesAreByteSwappedAndPaddedWithZeros) {
  struct RawCase {
    const char* name;
    int32_t table, base, len;
    Bytes data;
  };
  // The image holds big-endian words and the file little-endian ones, so bytes change places in
  // pairs counted from the sample's own start, even an odd one. An unpaired last byte is kept as
  // it is. Bytes outside the image read as zero, and the declared length stays in full; the last
  // case starts at 0x10 - 0x12 = -2.
  const RawCase cases[] = {
      {"odd last byte kept", 0, 0x10, 5, {0x34, 0x12, 0x78, 0x56, 0x9A}},
      {"odd start", 0, 0x11, 4, {0x56, 0x34, 0x9A, 0x78}},
      {"past the image end", 0, 0x3C, 8, {0x22, 0x11, 0x44, 0x33, 0, 0, 0, 0}},
      {"wholly past the end", 0, 0x40, 6, Bytes(6, 0)},
      {"negative offset", 0x10, -0x12, 4, Bytes(4, 0)},
  };
  RomBuilder image;
  image.putBytes(0x10, {0x12, 0x34, 0x56, 0x78, 0x9A}).putBytes(0x3C, {0x11, 0x22, 0x33, 0x44});
  // The cases past the end depend on the image ending at exactly 0x40.
  ASSERT_EQ(image.size(), 0x40u);
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetRunState();
    openImage(image);
    tblBase = c.table;
    writeSample(makeWave(c.base, c.len, 1));
    const WavFile wav = parseWav(readFile("@000000.WAV"));
    EXPECT_EQ(wav.dataSize, static_cast<uint32_t>(c.len));
    EXPECT_EQ(wav.data, c.data);
  }
}

TEST_F(WavWriterTest, ByteSwappedImageGivesTheSameFiles) {
  // A fixed seed keeps the contents the same on every run.
  std::mt19937 random(1234);
  RomBuilder image;
  image.resize(0x4000);
  for (uint32_t i = 0; i < 0x4000; ++i) image.put8(i, random());
  // The mask leaves predictor 0 or 1, the two that addBook's book has; any other would end the
  // run.
  for (uint32_t frame = 0; frame < 100; ++frame)  // 900 bytes of ADPCM with legal predictors
    image.put8(0x1000 + 9 * frame, (random() & 0xF0) | (random() & 1));
  const ALWaveTable waves[] = {
      makeWave(0x1000, 900, 0, 1),  // ADPCM, one large read
      makeWave(0x2000, 1000, 1),    // raw, one large read
      makeWave(0x3001, 301, 1),     // raw at an odd offset
      makeWave(0x3F00, 0x200, 1),   // raw running past the end
  };
  std::map<std::string, Bytes> results[2];
  for (bool swapped : {false, true}) {
    resetRunState();
    openImage(image, swapped);
    // The waves above name book entry 1, so the book must land at that index.
    ASSERT_EQ(addBook(), 1);
    for (const ALWaveTable& wave : waves) {
      // Gives each wave its own file name, 1 to 4 in both passes.
      ++walkIndices.sound;
      writeSample(wave);
    }
    for (const std::string& name : files()) {
      results[swapped][name] = readFile(name);
      // Empties the directory, so the second pass cannot pick up files from the first.
      fs::remove(name);
    }
  }
  ASSERT_EQ(results[0].size(), 4u);
  // Compares names as well as contents.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(parseWav(results[0]["A000001.WAV"]).dataSize, 100u * 32);
}

struct FatalCase {
  const char* name;
  Bytes sample;  // image bytes at 0x101
  int32_t offset, len;
  uint8_t type;
  int bookEntry;  // 0 NULL, 1 the two-predictor book, 2 an envelope
  const char* message;
  const char* file;
  Bytes data;  // what follows the header with its placeholder sizes
};

TEST_F(WavWriterTest, FatalErrorsLeaveTheFileAsWritten) {
  Bytes ramps = kRampPcm;
  ramps.insert(ramps.end(), kRampPcm.begin(), kRampPcm.end());
  // The second frame starts from s1 = 8, so it yields 9..16 and then stays at 16. Only low bytes
  // are touched, and none exceeds 16, so there is no carry into the high byte.
  for (size_t i = 32; i < 64; i += 2) ramps[i] += 8;  // the second frame goes on from 8
  // Two good frames, then one whose header asks for predictor 2, while the book ends at 1. The 64
  // bytes already decoded must be in the file.
  const Bytes badThird = {0x01, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0,
                          0x01, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0,
                          0x02, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0};
  // An unknown type is fatal even at length 0 and uses the '@' name. Without a usable book, even
  // predictor 0 is illegal, so nothing follows the header.
  const FatalCase cases[] = {
      {"unknown type 2",
       {},
       0x100,
       16,
       2,
       0,
       "\nUnknown wavetable type... Aborting...\n",
       "@000000.WAV",
       {}},
      {"unknown type 255",
       {},
       0x100,
       0,
       255,
       0,
       "\nUnknown wavetable type... Aborting...\n",
       "@000000.WAV",
       {}},
      {"illegal predictor in the third frame", badThird, 0x101, 27, 0, 1,
       "\nIllegal predictor number 2. I 0 S 0 WBase 000000(000101) = 000101\n", "A000000.WAV",
       ramps},
      {"no book",
       {0x00},
       0x101,
       9,
       0,
       0,
       "\nIllegal predictor number 0. I 0 S 0 WBase 000000(000101) = 000101\n",
       "A000000.WAV",
       {}},
      {"book link to another kind",
       {0x00},
       0x101,
       9,
       0,
       2,
       "\nIllegal predictor number 0. I 0 S 0 WBase 000000(000101) = 000101\n",
       "A000000.WAV",
       {}},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetRunState();
    RomBuilder image;
    image.putBytes(0x101, c.sample).resize(0x200);
    openImage(image);
    addBook();
    addEntry(KindEnvelope, ALEnvelope{});
    // The call runs in a child process, so the parent's state is unchanged, but the file the child
    // leaves in the shared directory can be read here.
    EXPECT_EXIT(writeSample(makeWave(c.offset, c.len, c.type, c.bookEntry)),
                testing::ExitedWithCode(1), literal(c.message));
    const Bytes bytes = readFile(c.file);
    ASSERT_EQ(bytes.size(), 58 + c.data.size());
    // A fatal error comes before the real sizes are filled in. The placeholders at 4, 46 and 54
    // agree with each other: 13780 + 50 = 13830 and 13780 / 2 = 6890.
    EXPECT_EQ(little32(bytes, 4), 13830u);
    EXPECT_EQ(little32(bytes, 46), 6890u);
    EXPECT_EQ(little32(bytes, 54), 13780u);
    EXPECT_EQ(Bytes(bytes.begin() + 58, bytes.end()), c.data);
    fs::remove(c.file);
    EXPECT_TRUE(files().empty());  // no file left under a hidden name
  }
}

// Both conditions are needed for the error: 512 bytes at an odd offset is fatal, while 511 bytes
// there, or 512 at an even offset, is written.
TEST_F(WavWriterTest, LargeSampleAtAnOddOffsetIsFatal) {
  openImage(RomBuilder().resize(0x1000));
  EXPECT_EXIT(writeSample(makeWave(0x101, 512, 1)), testing::ExitedWithCode(1),
              literal("Reading big chunk at a non-word aligned offset\n"));
  // Offset 0x101 is still new here, because the fatal call recorded it only in the child's copy of
  // the table.
  writeSample(makeWave(0x101, 511, 1));
  writeSample(makeWave(0x400, 512, 1));
  EXPECT_EQ(runCounters.wavs, 2);
}

}  // namespace
