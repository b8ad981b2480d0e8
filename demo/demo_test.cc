// End to end on the generated demo image: without /c the scanner finds the standard bank
// file and its sample table, in both byte orders with identical output; with /c and /t the
// N-style bank extracts too. The offsets and contents are those laid out by make_demo.cc.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "records/registry.h"
#include "sample/adpcm.h"
#include "testing/fixture.h"
#include "testing/inspect.h"
#include "testing/inst_reader.h"
#include "testing/run_tool.h"

using namespace std::string_literals;

#ifndef MOLV_MAKE_DEMO

TEST(DemoImage, NeedsTheGenerator) {
  GTEST_SKIP() << "molv_tests was built without MOLV_MAKE_DEMO (the generator's path)";
}

#else

namespace {

// A generated pair of demo images, made once for all tests of this file.
struct DemoImages {
  TempDir dir;
  std::string bigEndian = dir.file("demo.z64");
  std::string byteSwapped = dir.file("demo.v64");
  int status;
  DemoImages() {
    std::string command = std::string("'") + MOLV_MAKE_DEMO + "' '" + bigEndian + "' '" +
                          byteSwapped + "' </dev/null";
    status = std::system(command.c_str());
  }
};

const DemoImages& demoImages() {
  static DemoImages images;
  return images;
}

struct Wav {
  uint32_t sampleRate = 0;
  std::vector<int16_t> samples;
};

// Parses a WAV file as the tool writes it, checking its size fields on the way.
Wav parseWav(const std::string& name, const std::string& bytes) {
  Wav wav;
  EXPECT_GE(bytes.size(), 58u) << name;
  if (bytes.size() < 58) return wav;
  EXPECT_EQ(bytes.substr(0, 4), "RIFF") << name;
  EXPECT_EQ(little32(bytes, 4), bytes.size() - 8) << name;
  EXPECT_EQ(little32(bytes, 54), bytes.size() - 58) << name;
  wav.sampleRate = little32(bytes, 24);
  for (size_t at = 58; at + 1 < bytes.size(); at += 2)
    wav.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                               static_cast<uint8_t>(bytes[at + 1]) << 8));
  return wav;
}

// Rising zero crossings in samples [from, to): the number of periods of a clean tone.
int risingCrossings(const std::vector<int16_t>& s, size_t from, size_t to) {
  int count = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i) count += s[i - 1] < 0 && s[i] >= 0;
  return count;
}

int peak(const std::vector<int16_t>& s) {
  int p = 0;
  for (int16_t v : s) p = std::max(p, std::abs(int{v}));
  return p;
}

std::vector<std::string> names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [name, contents] : files) out.push_back(name);
  return out;
}

class DemoImage : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(demoImages().status, 0) << "molv_make_demo failed"; }
};

// The standard bank: bank 0 at 22050 Hz, bank 1 at 16000 Hz whose percussion instrument
// takes the index after its two instruments. Shared sounds and wavetables give no files.
const std::map<std::string, uint32_t> kStandardWavs = {
    {"A000000.WAV", 22050},  // 440 Hz tone
    {"A000001.WAV", 22050},  // arpeggio, also a sound of instrument 2
    {"@000100.WAV", 22050},  // raw square
    {"A000201.WAV", 22050},  // plucked string
    {"A100000.WAV", 16000},  // bells
    {"@100100.WAV", 16000},  // raw triangle
    {"A100200.WAV", 16000},  // percussion: kick
    {"A100201.WAV", 16000},  // percussion: snare
};

TEST_F(DemoImage, ScannerFindsTheStandardBankInBothByteOrders) {
  std::map<std::string, std::string> bigEndianFiles;
  for (const std::string& image : {demoImages().bigEndian, demoImages().byteSwapped}) {
    SCOPED_TRACE(image);
    ToolRun run = runTool({image});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Found possible .ctl offset: 0x0C4E20\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Found possible .tbl offset: 0x0C52C0\n"), std::string::npos) << run.err;
    // The standard hit is the only one of its kind; the N-style blocks come after it.
    EXPECT_EQ(run.err.find("Found possible .ctl offset"),
              run.err.rfind("Found possible .ctl offset"));
    EXPECT_NE(run.err.find("\nRipping from .ctl offset 0x0C4E20, .tbl offset 0x0C52C0\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("Found possible .ctl (N-Style) offset: 0x21C400\n"), std::string::npos);
    EXPECT_NE(run.out.find("Found possible .tbl (N-Style) offset: 0x2A0800\n"), std::string::npos);
    EXPECT_NE(run.out.find("8 .wav files extracted\n"), std::string::npos) << run.out;

    std::vector<std::string> expected = {"CONTROL.H"};
    for (const auto& [name, rate] : kStandardWavs) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(run.files), expected);
    for (const auto& [name, rate] : kStandardWavs) {
      Wav wav = parseWav(name, run.files[name]);
      EXPECT_EQ(wav.sampleRate, rate) << name;
      EXPECT_GT(peak(wav.samples), 4000) << name << " is silent";
    }

    const std::string& header = run.files["CONTROL.H"];
    for (const char* line :
         {"|*| Banks                   2\r\n", "|*| Instruments             6\r\n",
          "|*| Sounds                 10\r\n", "|*| Reused References      19\r\n",
          "|*| Wavs                    8\r\n", "// Offset: 0x0C4E20\r\n", "// Offset: 0x0C5290\r\n",
          "// Offset: 0x0C5270\r\n"})
      EXPECT_NE(header.find(line), std::string::npos) << line;

    if (bigEndianFiles.empty())
      bigEndianFiles = run.files;
    else
      EXPECT_TRUE(run.files == bigEndianFiles) << "the byte orders give different files";
  }
}

// With /midi the demo's two songs come out beside the same files: the compressed one as a
// Standard MIDI File of a tempo track and two tracks, the other as stored; both play with
// the demo's bank 0, as the quick start's demo run shows after the WAV count.
TEST_F(DemoImage, SongsWithMidi) {
  ToolRun plain = runTool({demoImages().bigEndian});
  for (const std::string& image : {demoImages().bigEndian, demoImages().byteSwapped}) {
    SCOPED_TRACE(image);
    ToolRun run = runTool({"/midi", image});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Found possible .tbl offset: 0x0C52C0\n"
                           "Found sequence bank at 0x180000: 2 sequences\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("Extracting 2 sequences from 0x180000\n2 .mid files extracted\n"),
              std::string::npos);
    EXPECT_TRUE(run.out.ends_with(
        "8 .wav files extracted\n"
        "Song seq_180000_000.mid plays with bank 0 of .ctl 0x0C4E20 (13 of 13 notes)\n"
        "Song seq_180000_001.mid plays with bank 0 of .ctl 0x0C4E20 (4 of 4 notes)\n"))
        << run.out;
    const std::string song = run.files["seq_180000_000.mid"];
    EXPECT_EQ(song.substr(0, 14), std::string("MThd\0\0\0\6\0\1\0\3\0\x60", 14));
    EXPECT_EQ(run.files["seq_180000_001.mid"].substr(0, 4), "MThd");
    run.files.erase("seq_180000_000.mid");
    run.files.erase("seq_180000_001.mid");
    EXPECT_TRUE(run.files == plain.files);
  }
}

// The samples sound as generated: the ADPCM tone holds 440 Hz through its loop region, the
// raw square is copied exactly (two levels, 220 Hz).
TEST_F(DemoImage, SamplesKeepTheirPitchAndLevels) {
  ToolRun run = runTool({demoImages().bigEndian});
  ASSERT_EQ(run.status, 0) << run.err;

  Wav tone = parseWav("A000000.WAV", run.files["A000000.WAV"]);
  ASSERT_EQ(tone.samples.size(), 13248u);  // 828 frames of 16
  EXPECT_EQ(risingCrossings(tone.samples, 4416, 4416 + 4 * 2205), 4 * 44);
  EXPECT_NEAR(peak(tone.samples), 12000, 300);

  Wav square = parseWav("@000100.WAV", run.files["@000100.WAV"]);
  ASSERT_EQ(square.samples.size(), 5u * 2205);
  for (int16_t v : square.samples) ASSERT_TRUE(v == 6000 || v == -6000) << v;
  EXPECT_EQ(risingCrossings(square.samples, 0, square.samples.size()), 5 * 22 - 1);
}

TEST_F(DemoImage, NStyleBankExtractsWithItsOffsetsGiven) {
  for (const std::string& image : {demoImages().bigEndian, demoImages().byteSwapped}) {
    SCOPED_TRACE(image);
    ToolRun run = runTool({"/c", "0x21C400", "/t", "0x2A0800", image});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "\nRipping from .ctl offset 0x21C400, .tbl offset 0x2A0800\n");
    EXPECT_NE(run.out.find("4 .wav files extracted\n"), std::string::npos) << run.out;
    // Two instruments with two sounds each, each instrument's samples at its own base.
    EXPECT_EQ(names(run.files),
              (std::vector<std::string>{"A000000.WAV", "A000001.WAV", "A000100.WAV", "A000101.WAV",
                                        "CONTROL.H"}));
    for (const char* name : {"A000000.WAV", "A000001.WAV", "A000100.WAV", "A000101.WAV"}) {
      Wav wav = parseWav(name, run.files[name]);
      EXPECT_EQ(wav.sampleRate, 22050u) << name;
      EXPECT_GT(peak(wav.samples), 4000) << name << " is silent";
    }
    const std::string& header = run.files["CONTROL.H"];
    for (const char* line :
         {"|*| Instruments             2\r\n", "|*| Sounds                  4\r\n",
          "|*| Wavs                    4\r\n", "// Offset: 0x21C400\r\n"})
      EXPECT_NE(header.find(line), std::string::npos) << line;
  }
}

// The chunks of an IFF file after its form type, each id with its bodies in order; checks
// the FORM size on the way.
std::map<std::string, std::vector<std::string> > iffChunks(const std::string& name,
                                                           const std::string& bytes) {
  std::map<std::string, std::vector<std::string> > chunks;
  auto big32 = [&bytes](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
      v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "FORM") << name;
  EXPECT_EQ(big32(4), bytes.size() - 8) << name;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = big32(at + 4);
    chunks[bytes.substr(at, 4)].push_back(bytes.substr(at + 8, size));
    at += 8 + size + size % 2;
  }
  return chunks;
}

int16_t big16(const std::string& bytes, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                              static_cast<uint8_t>(bytes[at + 1]));
}

class DemoSourceFiles : public MolvDirTest {
 protected:
  void SetUp() override {
    MolvDirTest::SetUp();
    ASSERT_EQ(demoImages().status, 0) << "molv_make_demo failed";
  }
};

// With /aifc and /inst: every AIFC holds the table's bytes, which the project's decoder
// turns into the WAV file's samples with the file's own codebook; every AIFF holds the
// WAV's samples big-endian; the instrument file reads back as the registry, each sound
// using the file of its wave's sample. A struct name gives the file its indices.
TEST_F(DemoSourceFiles, SamplesAsStoredAndTheBankAsSource) {
  std::vector<std::string> args = {"molv",
                                   "/c",
                                   "0x0C4E20",
                                   "/t",
                                   "0x0C52C0",
                                   "/aifc",
                                   "/inst",
                                   "demo.inst",
                                   "/n",
                                   "%t%1b%3i%2s",
                                   demoImages().bigEndian};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(runMolv(static_cast<int>(args.size()), argv.data()), 0);
  testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(out,
                       "Writing instrument file demo.inst (2 banks, 6 instruments, 10 "
                       "sounds)\n8 .wav files extracted\n6 .aifc and 2 .aiff files extracted\n"))
      << out;

  const std::string image = readWholeFile(demoImages().bigEndian);
  std::map<int32_t, std::string> fileOfSample;  // by absolute offset
  std::map<int32_t, std::string> fileOfWave;    // by wavetable index
  for (size_t i = 1; i < structRegistry.size(); ++i) {
    const auto* wave = recordAt<ALWaveTable>(static_cast<int32_t>(i));
    if (wave == nullptr) continue;
    const int32_t absolute = 0x0C52C0 + wave->base;
    const bool adpcm = wave->type == 0;
    std::string stem(1, adpcm ? 'A' : '@');
    stem += structRegistry[i].name + 4;
    auto [known, isNew] = fileOfSample.emplace(absolute, stem + (adpcm ? ".AIFC" : ".AIFF"));
    fileOfWave[static_cast<int32_t>(i)] = known->second;
    if (!isNew) continue;
    const std::string& name = known->second;
    SCOPED_TRACE(name);
    auto chunks = iffChunks(name, readWholeFile(name));
    ASSERT_EQ(chunks["SSND"].size(), 1u);
    const std::string data = chunks["SSND"][0].substr(8);
    EXPECT_EQ(data, image.substr(static_cast<size_t>(absolute), static_cast<size_t>(wave->len)));
    const Wav wav = parseWav(stem + ".WAV", readWholeFile(stem + ".WAV"));
    std::vector<int16_t> samples;
    if (adpcm) {
      ASSERT_EQ(chunks["APPL"].size(), 2u) << "codebook and loop";
      const std::string& codes = chunks["APPL"][0];
      ASSERT_EQ(codes.substr(0, 18), "stoc\x0bVADPCMCODES\0\x01"s);
      ALADPCMBook book{big16(codes, 18), big16(codes, 20), {}};
      ASSERT_EQ(book.order, 2);
      for (size_t at = 22; at + 1 < codes.size(); at += 2)
        book.predictors.push_back(big16(codes, at));
      ASSERT_EQ(book.predictors.size(), 16u * static_cast<size_t>(book.npredictors));
      samples.resize(16 * data.size() / 9);
      resetAdpcmState();
      decodeAdpcmFrames(reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<int32_t>(data.size()), &book, samples.data());
      // The loop as the image holds it, its decoder state included.
      const int32_t loop = wave->waveInfo.adpcmWave.loop;
      const auto at = static_cast<size_t>(structRegistry[loop].romOffset);
      EXPECT_EQ(chunks["APPL"][1], "stoc\x0bVADPCMLOOPS\0\x01\0\x01"s + image.substr(at, 44));
    } else {
      EXPECT_EQ(chunks["APPL"].size(), 0u);
      EXPECT_EQ(chunks["MARK"].size(), 1u);
      EXPECT_EQ(chunks["INST"].size(), 1u);
      for (size_t at = 0; at + 1 < data.size(); at += 2) samples.push_back(big16(data, at));
    }
    EXPECT_EQ(samples, wav.samples);
  }
  EXPECT_EQ(fileOfSample.size(), 8u);

  std::map<int, std::string> useFiles;
  for (size_t i = 1; i < structRegistry.size(); ++i)
    if (const auto* sound = recordAt<ALSound>(static_cast<int32_t>(i)))
      useFiles[static_cast<int>(i)] = fileOfWave.at(sound->wavetable);
  std::string error;
  const std::vector<InstObject> objects = readInstFile(readWholeFile("demo.inst"), error);
  EXPECT_EQ(error, "");
  expectInstMatchesRegistry(objects, useFiles);
}

// Both byte orders give the same source files; the N-style bank gets AIFC files without
// loops and no instrument file.
TEST_F(DemoImage, SourceFilesInBothByteOrdersAndNStyle) {
  ToolRun bigEndian = runTool({"/aifc", "/inst", "demo.inst", demoImages().bigEndian});
  ToolRun swapped = runTool({"/aifc", "/inst", "demo.inst", demoImages().byteSwapped});
  EXPECT_EQ(bigEndian.files.size(), 18u);
  EXPECT_TRUE(bigEndian.files == swapped.files) << "the byte orders give different files";

  ToolRun nStyle = runTool(
      {"/c", "0x21C400", "/t", "0x2A0800", "/aifc", "/inst", "n.inst", demoImages().bigEndian});
  EXPECT_EQ(nStyle.status, 0);
  EXPECT_TRUE(contains(nStyle.err, "No instrument file for an N-style bank\n")) << nStyle.err;
  EXPECT_TRUE(contains(nStyle.out, "4 .wav files extracted\n4 .aifc and 0 .aiff files extracted\n"))
      << nStyle.out;
  EXPECT_EQ(nStyle.files.count("n.inst"), 0u);
  for (const char* name : {"A000000.AIFC", "A000001.AIFC", "A000100.AIFC", "A000101.AIFC"}) {
    auto chunks = iffChunks(name, nStyle.files[name]);
    EXPECT_EQ(chunks["APPL"].size(), 1u) << name << ": a codebook and no loop";
    EXPECT_EQ(chunks["SSND"].size(), 1u) << name;
  }
}

}  // namespace

#endif
