// Damaged images with /sf2, /loops, /aifc, /inst, /midi, /json and /html: whatever the fields
// say, the run ends normally or with a fatal error, never a crash, and every soundfont it
// leaves loads in FluidSynth, every WAV and AIFF file opens in libsndfile, every AIFC file is
// whole, the instrument file reads back, every converted song is read by midicsv and
// FluidSynth, every manifest is JSON its schema accepts and every page well-formed HTML.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/clients.h"
#include "testing/inspect.h"
#include "testing/inst_reader.h"
#include "testing/report_run.h"
#include "testing/run_tool.h"
#include "testing/sequence_layout.h"
#include "testing/soundfont_reader.h"
#include "testing/well_formed.h"

namespace {

uint32_t big32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = at; i < at + 4 && i < bytes.size(); ++i)
    value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

// Extreme values in every field the soundfont and the loop chunk use.
RomBuilder extremeBank() {
  BankImage b;
  const uint32_t raw = b.addRawWave(sineWave(301, 30, 9000), LoopSpec{300, 0xFFFFFFFF, 5}, 601);
  const uint32_t adpcm = b.addAdpcmWave(3, LoopSpec{47, 2, 0xFFFFFFFF});
  const uint32_t empty = b.addRawWave({}, LoopSpec{0, 0, 1});
  const uint32_t s0 = b.addSound(raw, KeyMapSpec{255, 0, 200, 3, 255, -128},
                                 EnvelopeSpec{-1, INT32_MAX, INT32_MIN, 0, 255}, 255, 255);
  const uint32_t s1 =
      b.addSound(adpcm, KeyMapSpec{0, 0, 0, 0, 0, 127}, EnvelopeSpec{1, 1, 1, 255, 0}, 0, 0);
  const uint32_t s2 = b.addSound(empty, std::nullopt, EnvelopeSpec{0, 0, 0, 0, 0});
  const uint32_t i0 = b.addInstrument({s0, s1, s2, s0}, 255, 255);
  const uint32_t i1 = b.addInstrument({s2}, 0, 0);
  return b.image({b.addBank({i0, i1, 0, i0}, i1), 0, b.addBank({i1}, i0, 0)});
}

// Where the manifests of the damaged runs are kept, for one look of the schema's validator.
const TempDir& manifests() {
  static const TempDir* dir = new TempDir;
  return *dir;
}

// The manifest and the page of a run: always written, JSON and well-formed.
void checkReports(ToolRun& run, const std::string& what) {
  ASSERT_EQ(run.files.count("x.json"), 1u) << what;
  ASSERT_EQ(run.files.count("x.html"), 1u) << what;
  EXPECT_EQ(jsonProblem(run.files["x.json"]), "") << what;
  EXPECT_EQ(pageProblem(run.files["x.html"]), "") << what;
  std::string name = what;
  for (char& c : name) c = c == ' ' ? '_' : c;
  writeText(manifests().file(name + ".json"), run.files["x.json"]);
}

// Checks one run: no crash, and every output readable by its client. Returns whether it
// wrote a soundfont.
bool checkRun(const RomBuilder& image, const std::string& what) {
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), {"/sf2", "x.sf2", "/loops", "/aifc", "/inst", "x.inst", "/json", "x.json",
                           "/html", "x.html", writeTempImage(image)});
  ToolRun run = runTool(args);
  EXPECT_TRUE(run.status == 0 || run.status == 1) << what << ": status " << run.status;
  checkReports(run, what);
  TempDir dir;
  for (const auto& [name, contents] : run.files) {
    const std::string path = dir.file(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    if (name == "x.sf2") {
      EXPECT_EQ(run.status, 0) << what;
      EXPECT_EQ(readSoundFont(contents).error, "") << what;
      Synth synth(path);
      EXPECT_TRUE(synth.loaded()) << what;
      for (const SynthPreset& p : synth.presets()) synth.play(p.bank, p.program, 60, 256);
    } else if (name.ends_with(".WAV") && run.status == 0) {
      // libsndfile refuses a sample rate of 0, whatever the file holds.
      const WavInstrument inst = readWavInstrument(path);
      EXPECT_EQ(inst.opened, little32(contents, 24) != 0) << what << " " << name;
      EXPECT_TRUE(inst.present || !inst.opened) << what << " " << name;
    } else if (name.ends_with(".AIFF") && run.status == 0) {
      EXPECT_TRUE(readWavInstrument(path).opened) << what << " " << name;
    } else if (name.ends_with(".AIFC")) {
      EXPECT_EQ(contents.compare(0, 4, "FORM"), 0) << what << " " << name;
      EXPECT_EQ(big32(contents, 4), contents.size() - 8) << what << " " << name;
    } else if (name == "x.inst") {
      std::string error;
      readInstFile(contents, error);
      EXPECT_EQ(error, "") << what;
    }
  }
  return run.files.count("x.sf2") != 0;
}

TEST(DamagedImageClient, ExtremeFieldsGiveLoadableFiles) {
  EXPECT_TRUE(checkRun(extremeBank(), "extremes"));
#ifdef MOLV_PYTHON3
  EXPECT_EQ(checkManifest(manifests().file("extremes.json")), "");
#endif
}

TEST(DamagedImageClient, MutatedBanksNeverCrashAndLoad) {
  const RomBuilder base = extremeBank();
  std::mt19937 random(0x5F2);
  int soundFonts = 0;
  for (int mutant = 0; mutant < 150; ++mutant) {
    RomBuilder image = base;
    const int changes = 1 + mutant % 4;
    for (int c = 0; c < changes; ++c) {
      const uint32_t at = BankImage::kCtl + random() % 0x300;
      image.put8(at, random() % 4 == 0 ? 0xFF : random() & 0xFF);
    }
    soundFonts += checkRun(image, "mutant " + std::to_string(mutant));
    if (HasFailure()) return;
  }
  EXPECT_GT(soundFonts, 75);  // most damage still leaves a bank to write
#ifdef MOLV_PYTHON3
  EXPECT_EQ(checkManifests(manifests().path()), "");
#endif
}

// Two compressed songs (running status, a pattern, nested loops, tempo) and a Standard MIDI
// File, behind the extreme bank.
constexpr uint32_t kSongs = 0x8000;
RomBuilder bankWithSongs(std::vector<uint32_t>& trackBytes) {
  RomBuilder image = extremeBank();
  const std::vector<uint8_t> first = {0x00, 0xFF, 0x51, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2E, 0x01,
                                      0xFF, 0x00, 0x90, 0x3C, 0x64, 0x30, 0x30, 0x3E, 0x50, 0x30,
                                      0x00, 0xFE, 0x00, 0x05, 0x05, 0x30, 0xFF, 0x2D, 0x03, 0x00,
                                      0x00, 0x00, 0x00, 0x10, 0x00, 0xFF, 0x2F};
  const std::vector<uint8_t> second = {0x00, 0xC3, 0x05, 0x10, 0x93, 0x40, 0x70, 0x81,
                                       0x00, 0x20, 0xB3, 0x07, 0x50, 0x00, 0xFF, 0x2F};
  const std::vector<std::vector<uint8_t>> songs = {compressedSequence({{0, first}, {3, second}}),
                                                   compressedSequence({{1, second}}),
                                                   standardMidiFile(64)};
  putSequenceBank(image, kSongs, songs);
  // The songs lie 16-aligned after the 4 + 3 × 8 bytes of the table; their tracks follow
  // their 0x44-byte headers.
  uint32_t at = kSongs + 0x20;
  for (size_t i = 0; i < 2; ++i) {
    for (uint32_t p = at + 0x44; p < at + songs[i].size(); ++p) trackBytes.push_back(p);
    at += (static_cast<uint32_t>(songs[i].size()) + 15) & ~15u;
  }
  return image;
}

// Damaged tracks are written up to the damage: each converted song is a MIDI file that
// midicsv reads and FluidSynth's player loads, with the soundfont of the same run.
TEST(DamagedImageClient, MutatedSongsAreReadableMidiFiles) {
  std::vector<uint32_t> trackBytes;
  const RomBuilder base = bankWithSongs(trackBytes);
  std::mt19937 random(0x31D);
  int damaged = 0;
  // Mutant 0 is the whole bank: no song of it is damaged.
  for (int mutant = 0; mutant < 60; ++mutant) {
    RomBuilder image = base;
    for (int c = 0; c < (mutant == 0 ? 0 : 1 + mutant % 3); ++c) {
      const uint32_t at = trackBytes[random() % trackBytes.size()];
      image.put8(at, random() % 3 == 0 ? 0xFE : random() & 0xFF);
    }
    std::vector<std::string> args = BankImage::args();
    args.insert(args.end(), {"/sf2", "x.sf2", "/midi", "/json", "x.json", "/html", "x.html",
                             writeTempImage(image)});
    ToolRun run = runTool(args);
    const std::string what = "song mutant " + std::to_string(mutant);
    ASSERT_EQ(run.status, 0) << what << "\n" << run.err;
    checkReports(run, what);
    const bool isDamaged =
        run.err.find("is damaged; written up to the damage") != std::string::npos;
    if (mutant == 0) {
      EXPECT_FALSE(isDamaged) << run.err;
    }
    damaged += isDamaged;
    TempDir dir;
    for (const auto& [name, contents] : run.files) {
      RomBuilder file;
      file.putBytes(0, std::vector<uint8_t>(contents.begin(), contents.end()));
      ASSERT_TRUE(file.write(dir.file(name)));
    }
    for (const char* song : {"seq_008000_000.mid", "seq_008000_001.mid"}) {
      ASSERT_EQ(run.files.count(song), 1u) << what << " " << song;
#ifdef MOLV_MIDICSV
      const std::string command =
          "'" MOLV_MIDICSV "' '" + dir.file(song) + "' '" + dir.file("song.csv") + "' 2>/dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0) << what << " " << song;
#endif
      EXPECT_TRUE(playMidiFile(dir.file("x.sf2"), dir.file(song), Synth::kRate).midiFile)
          << what << " " << song;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(damaged, 20);  // most mutations damage a track
}

}  // namespace
