// Damaged images: every fatal case ends with its message and status 1, WAV files finished
// before it stay complete, and counts or lengths from the image never drive an allocation,
// a loop or an index beyond what the image can justify.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/inspect.h"
#include "testing/run_tool.h"

namespace {

constexpr uint32_t kCtl = 0x100;

// A bank file with one bank of one instrument whose sounds each have their own ADPCM
// wavetable; every wave shares one 1-predictor book. Wave i lies at absolute offset
// 0x4000 + 0x100 i with `frames` frames, the last wave's frame headers set by `lastHeader`.
RomBuilder bankOfWaves(int waves, int frames, uint8_t lastHeader) {
  RomBuilder image;
  const uint32_t bank = 0x10, inst = 0x20, book = 0x60, sounds = 0x200;
  image.put16(kCtl, 0x4231).put16(kCtl + 2, 1).put32(kCtl + 4, bank);
  image.put16(kCtl + bank, 1).put32(kCtl + bank + 4, 22050).put32(kCtl + bank + 12, inst);
  image.put16(kCtl + inst + 14, waves);
  image.put32(kCtl + book + 4, 1);
  for (int i = 0; i < waves; ++i) {
    const uint32_t sound = sounds + 0x40 * i, wave = sound + 0x10;
    image.put32(kCtl + inst + 16 + 4 * i, sound);
    image.put32(kCtl + sound + 8, wave);
    image.put32(kCtl + wave, 0x4000 + 0x100 * i).put32(kCtl + wave + 4, 9 * frames);
    image.put32(kCtl + wave + 16, book);
    for (int f = 0; f < frames; ++f)
      image.put8(0x4000 + 0x100 * i + 9 * f, i == waves - 1 ? lastHeader : 0x20);
  }
  image.resize(0x8000);
  return image;
}

TEST(DamagedImage, FatalErrorKeepsFinishedWavFiles) {
  // The third wave's first frame names predictor 5 of a 1-predictor book.
  ToolRun run = runTool({"/q", "/c", "0x100", writeTempImage(bankOfWaves(3, 4, 0x05))});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\nIllegal predictor number 5. I 0 S 2 WBase 000000(004200) = 004200\n"),
            std::string::npos);
  EXPECT_EQ(run.files.count("CONTROL.H"), 0u);
  for (const char* name : {"A000000.WAV", "A000001.WAV"}) {
    const std::string& wav = run.files[name];
    ASSERT_EQ(wav.size(), 58u + 4 * 32) << name;
    EXPECT_EQ(little32(wav, 4), wav.size() - 8) << name;
    EXPECT_EQ(little32(wav, 54), 4u * 32) << name;
  }
  // The interrupted file holds its header as first written and no samples.
  EXPECT_EQ(run.files["A000002.WAV"].size(), 58u);
  EXPECT_EQ(little32(run.files["A000002.WAV"], 54), 13780u);
}

TEST(DamagedImage, CountsFromTheImageStayBounded) {
  struct Case {
    const char* what;
    std::function<void(RomBuilder&)> damage;
    int status;
    const char* err;  // expected within standard error
  };
  const Case cases[] = {
      // 32767 bank pointers, all null: a bank file with an empty walk.
      {"huge bank count", [](RomBuilder& r) { r.put16(kCtl + 2, 0x7FFF); }, 0, "Ripping"},
      // A negative count is an empty list.
      {"negative sound count", [](RomBuilder& r) { r.put16(kCtl + 0x20 + 14, 0x8000); }, 0,
       "Ripping"},
      // A book claiming 2^30 predictors would need 32 GiB.
      {"bogus predictor count", [](RomBuilder& r) { r.put32(kCtl + 0x60 + 4, 0x40000000); }, 1,
       "Bogus predictor count found: Offset 000160 - Count 1073741824\n"},
      // A length beyond the image is refused without reading it.
      {"sample longer than the image", [](RomBuilder& r) { r.put32(kCtl + 0x210 + 4, 0x7FFFFFFF); },
       0, "\nInvalid sample length 2147483647, A000000.WAV not written\n"},
      {"negative sample length", [](RomBuilder& r) { r.put32(kCtl + 0x210 + 4, 0xFFFFFFF7); }, 0,
       "\nInvalid sample length -9, A000000.WAV not written\n"},
      // A sample offset before the image start reads as silence.
      {"negative sample offset", [](RomBuilder& r) { r.put32(kCtl + 0x210, 0xFFFFFF00); }, 0,
       "Ripping"},
      // A pointer leading far past the end: fields there read as zero.
      {"wavetable past the end", [](RomBuilder& r) { r.put32(kCtl + 0x200 + 8, 0x7FFF0000); }, 0,
       "Ripping"},
      {"bogus pointer", [](RomBuilder& r) { r.put32(kCtl + 0x200 + 8, 0xFFFFFE00); }, 1,
       "Bogus pointer found: Offset 00030C - Ptr FFFFFE00\n"},
      {"unknown wave type", [](RomBuilder& r) { r.put8(kCtl + 0x210 + 8, 7); }, 1,
       "\nUnknown wavetable type... Aborting...\n"},
  };
  for (const Case& c : cases) {
    RomBuilder image = bankOfWaves(1, 2, 0x20);
    c.damage(image);
    const std::string path = writeTempImage(image);
    // The same with the source files and the instrument file.
    for (bool sources : {false, true}) {
      ToolRun run = sources ? runTool({"/aifc", "/inst", "x.inst", "/c", "0x100", path})
                            : runTool({"/c", "0x100", path});
      EXPECT_EQ(run.status, c.status) << c.what << (sources ? " (/aifc /inst)" : "");
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << "\n" << run.err;
      if (sources) {
        EXPECT_EQ(run.files.count("x.inst"), c.status == 0 ? 1u : 0u) << c.what;
      }
    }
  }
}

// Codebooks and loops of damaged records: read where they lie, zeros past the image, in
// small pieces at any offset, never a crash or a fatal error.
TEST(DamagedImage, SourceFilesOfDamagedRecords) {
  const uint32_t wave = kCtl + 0x210;
  const struct {
    const char* what;
    std::function<void(RomBuilder&)> damage;
    uint32_t codebookBytes;  // the size of the codebook chunk, 0 for no AIFC file
    int appl;                // application chunks: codebook and loop
  } cases[] = {
      // 200 orders at an odd offset: 3200 bytes read, an odd start never refused.
      {"long codebook at an odd offset",
       [](RomBuilder& r) {
         r.put32(wave + 16, 0x61).put32(kCtl + 0x61, 200).put32(kCtl + 0x65, 1);
       },
       22 + 3200, 1},
      // Near the end of the image: the coefficients past it are zeros.
      {"codebook past the end",
       [](RomBuilder& r) {
         r.put32(wave + 16, 0x7E00).put32(kCtl + 0x7E00, 0x40).put32(kCtl + 0x7E04, 1);
       },
       22 + 1024, 1},
      // The image's book has order 0 (no codebook) unless set. A loop link to the instrument: an
      // entry of another kind is no loop.
      {"loop link to the instrument",
       [](RomBuilder& r) { r.put32(wave + 12, 0x20).put32(kCtl + 0x60, 2); }, 22 + 32, 1},
      {"loop past the end", [](RomBuilder& r) { r.put32(wave + 12, 0x7EF0).put32(kCtl + 0x60, 2); },
       22 + 32, 2},
      {"codebook of the whole image", [](RomBuilder& r) { r.put32(kCtl + 0x60, 0x801); }, 0, 0},
  };
  for (const auto& c : cases) {
    RomBuilder image = bankOfWaves(1, 2, 0x20);
    c.damage(image);
    ToolRun run = runTool({"/q", "/aifc", "/c", "0x100", writeTempImage(image)});
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
    const std::string& aifc = run.files["A000000.AIFC"];
    if (c.codebookBytes == 0) {
      EXPECT_EQ(aifc, "") << c.what;
      continue;
    }
    ASSERT_GT(aifc.size(), 12u + 42 + 8) << c.what << "\n" << run.err;
    // COMM (8 + 34) after the form header; the codebook chunk's size follows "APPL".
    const std::string codebook = aifc.substr(12 + 42, 8);
    EXPECT_EQ(codebook.substr(0, 4), "APPL") << c.what;
    EXPECT_EQ(uint32_t(uint8_t(codebook[6])) << 8 | uint8_t(codebook[7]), c.codebookBytes)
        << c.what;
    size_t appl = 0;
    for (size_t at = aifc.find("APPL"); at != std::string::npos; at = aifc.find("APPL", at + 1))
      ++appl;
    EXPECT_EQ(appl, static_cast<size_t>(c.appl)) << c.what;
  }
}

TEST(DamagedImage, RegistryFullStopsTheRun) {
  // 4096 sounds with distinct offsets: file, bank and instrument come first, so the
  // 4093rd sound is the last that fits.
  RomBuilder image;
  const uint32_t bank = 0x10, inst = 0x20, sounds = 0x8000;
  image.put16(kCtl, 0x4231).put16(kCtl + 2, 1).put32(kCtl + 4, bank);
  image.put16(kCtl + bank, 1).put32(kCtl + bank + 12, inst);
  image.put16(kCtl + inst + 14, 4096);
  for (uint32_t i = 0; i < 4096; ++i) image.put32(kCtl + inst + 16 + 4 * i, sounds + 16 * i);
  image.resize(kCtl + sounds + 16 * 4096 + 16);
  ToolRun run = runTool({"/q", "/t", "0", "/c", "0x100", writeTempImage(image)});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Ran out of struct space (max 4096)\n"), std::string::npos);
  EXPECT_TRUE(run.files.empty());
}

// /put into damaged images, and /build of damaged sources: each run ends with 0 or with one
// message and 1, never a crash; the image put into is never changed; nothing is left under
// a hidden name; a new image, when written, has the image's size and its bank reads back.
TEST(DamagedImage, PutAndBuildOfDamagedInputs) {
  BankImage b;
  const uint32_t wave = b.addAdpcmWave(6, LoopSpec{16, 80, 0xFFFFFFFF});
  const uint32_t sound = b.addSound(b.addRawWave({1, -2, 3, -4, 5}), KeyMapSpec{});
  const uint32_t inst = b.addInstrument({b.addSound(wave, KeyMapSpec{}), sound});
  const RomBuilder clean = b.image({b.addBank({inst, 0, inst})});
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), {"/q", "/aifc", "/inst", "bank.inst", writeTempImage(clean)});
  const ToolRun sources = runTool(args);
  ASSERT_EQ(sources.status, 0) << sources.err;
  std::mt19937 random(0x9E7);
  for (int mutant = 0; mutant < 40; ++mutant) {
    const std::string what = "mutant " + std::to_string(mutant);
    TempDir dir;
    for (const auto& [name, contents] : sources.files) {
      RomBuilder file;
      file.putBytes(0, std::vector<uint8_t>(contents.begin(), contents.end()));
      ASSERT_TRUE(file.write(dir.file(name)));
    }
    RomBuilder image = clean;
    for (int c = 0; c < 1 + mutant % 4; ++c)
      image.put8(BankImage::kCtl + random() % 0x200, random() % 4 == 0 ? 0xFF : random() & 0xFF);
    const std::string path = writeTempImage(image);
    const std::string before = readWholeFile(path);
    std::vector<std::string> put = BankImage::args();
    put.insert(put.end(), {"/q", "/put", "bank.inst", "/into", "new.z64", path});
    const ToolRun run = runToolIn(dir.path(), put);
    ASSERT_TRUE(run.status == 0 || run.status == 1) << what << "\n" << run.err;
    EXPECT_EQ(readWholeFile(path), before) << what;
    for (const auto& [name, contents] : run.files) EXPECT_NE(name[0], '.') << what << " " << name;
    if (run.status == 0) {
      EXPECT_EQ(run.files.at("new.z64").size(), before.size()) << what;
      std::vector<std::string> back = BankImage::args();
      back.insert(back.end(), {"/q", dir.file("new.z64")});
      EXPECT_EQ(runTool(back).status, 0) << what;
    } else {
      EXPECT_EQ(run.files.count("new.z64"), 0u) << what;
      // One message (some begin with an empty line of their own).
      const size_t text = run.err.find_first_not_of('\n');
      ASSERT_NE(text, std::string::npos) << what;
      EXPECT_EQ(
          std::count(run.err.begin() + static_cast<std::ptrdiff_t>(text), run.err.end(), '\n'), 1)
          << what << "\n"
          << run.err;
    }
    // The source cut short at a point of its own: one error line naming it, nothing built.
    std::string text = sources.files.at("bank.inst");
    text.resize(random() % text.size());
    RomBuilder cut;
    cut.putBytes(0, std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(cut.write(dir.file("cut.inst")));
    const ToolRun build = runToolIn(dir.path(), {"/q", "/build", "cut.inst"});
    ASSERT_TRUE(build.status == 0 || build.status == 1) << what << "\n" << build.err;
    if (build.status == 1) {
      EXPECT_EQ(build.err.rfind("cut.inst:", 0), 0u) << what << "\n" << build.err;
      EXPECT_EQ(build.files.count("cut.ctl") + build.files.count("cut.tbl"), 0u) << what;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
