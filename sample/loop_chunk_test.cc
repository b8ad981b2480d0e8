// /loops end to end: the smpl chunk each WAV file gets after its data, its tuning from the
// key map of the sound that wrote the file, and the loop only when it can be played.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/inspect.h"
#include "testing/run_tool.h"

namespace {

// The fields of a smpl chunk as read back. loopChunk fills them by position, so their order here
// must match its list. `end` is the last point played, not one past it.
struct LoopChunk {
  bool present = false;
  uint32_t size = 0, period = 0, note = 0, fraction = 0, loops = 0;
  uint32_t loopType = 0, start = 0, end = 0, playCount = 0;
};

// The chunks after "WAVE"; checks the RIFF size on the way.
LoopChunk loopChunk(const std::string& wav) {
  LoopChunk c;
  EXPECT_EQ(little32(wav, 4), wav.size() - 8);
  // Starts after "RIFF", the size and "WAVE", and stops when fewer than 8 bytes are left for a
  // chunk header.
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = little32(wav, at + 4);
    if (wav.compare(at, 4, "smpl") == 0) {
      EXPECT_EQ(at + 8 + size, wav.size()) << "smpl is not the last chunk";
      c = {true,
           size,
           little32(wav, at + 16),
           little32(wav, at + 20),
           little32(wav, at + 24),
           little32(wav, at + 36),
           little32(wav, at + 48),
           little32(wav, at + 52),
           little32(wav, at + 56),
           little32(wav, at + 64)};
      // A fixed part of 36 bytes and 24 for each loop: 36 without a loop, 60 with one.
      EXPECT_EQ(size, 36u + 24 * c.loops);
    }
    // An odd chunk is followed by a pad byte that its size does not count.
    at += 8 + size + size % 2;
  }
  return c;
}

TEST(LoopChunk, LoopsAndTuningFromTheRecords) {
  // `start` and `last` are what the chunk should hold, both inclusive, so `last` is one less than
  // the record's end. They stay 0 when no loop is expected.
  struct Case {
    const char* what;
    std::optional<LoopSpec> loop;
    std::optional<KeyMapSpec> keyMap;
    bool looped;
    uint32_t start, last, playCount, note, fraction;
    int frames = 0;          // ADPCM frames; 0 for a raw 100-point sample
    bool otherKind = false;  // the loop pointer names the previous case's raw loop
  };
  // Detune is in cents and lowers the note the chunk names: key 60 with 50 cents gives 59 and half
  // of 2^32, with -1 cent it gives 60 and 2^32 / 100 rounded down. Results outside the range are
  // clamped: key 200 becomes 127 and 99 hundredths, key 0 with 5 cents becomes 0. A count of
  // 0xFFFFFFFF, endless, is written as play count 0.
  const Case cases[] = {
      {"forever", LoopSpec{10, 90, 0xFFFFFFFF}, KeyMapSpec{}, true, 10, 89, 0, 60, 0},
      {"three times to the end", LoopSpec{0, 100, 3}, KeyMapSpec{0, 127, 0, 127, 60, 50}, true, 0,
       99, 3, 59, 2147483648u},
      {"count zero", LoopSpec{10, 90, 0}, KeyMapSpec{0, 127, 0, 127, 60, -1}, false, 0, 0, 0, 60,
       42949672},
      {"empty loop", LoopSpec{50, 50, 1}, KeyMapSpec{0, 127, 0, 127, 200, 0}, false, 0, 0, 0, 127,
       4252017623u},
      {"past the end", LoopSpec{0, 101, 1}, KeyMapSpec{0, 127, 0, 127, 0, 5}, false, 0, 0, 0, 0, 0},
      {"no key map", LoopSpec{1, 2, 1}, std::nullopt, true, 1, 1, 1, 60, 0},
      {"raw loop under an ADPCM wave", std::nullopt, KeyMapSpec{}, false, 0, 0, 0, 60, 0, 4, true},
      {"ADPCM loop", LoopSpec{16, 64, 0xFFFFFFFF}, KeyMapSpec{}, true, 16, 63, 0, 60, 0, 4},
  };
  BankImage b;
  std::vector<uint32_t> sounds;
  // The raw loop record lies 16 bytes before its wave, hence `previousWave - 16` below. That case
  // must come right after a raw wave with a loop; the loop 1 to 2 would fit into 64 points, so
  // only its kind rules it out.
  uint32_t previousWave = 0;
  for (const Case& c : cases) {
    uint32_t wave;
    if (c.frames == 0)
      wave = b.addRawWave(sineWave(100, 20, 1000), c.loop);
    else
      wave = b.addAdpcmWave(c.frames, c.loop, c.otherKind ? previousWave - 16 : 0);
    previousWave = wave;
    sounds.push_back(b.addSound(wave, c.keyMap));
  }
  const std::string image = writeTempImage(b.image({b.addBank({b.addInstrument(sounds)})}));
  std::vector<std::string> args = BankImage::args();
  args.push_back(image);
  ToolRun plain = runTool(args);
  // Options go before the image, which stays the last argument.
  args.insert(args.end() - 1, "/loops");
  ToolRun run = runTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, plain.err);
  EXPECT_EQ(run.files["CONTROL.H"], plain.files["CONTROL.H"]);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    char name[16];
    // Bank 0, instrument 0 and the sound's index, which equals the case's index because the sounds
    // were added in that order.
    std::snprintf(name, sizeof name, "%c0000%02zu.WAV", c.frames ? 'A' : '@', i);
    const std::string& wav = run.files[name];
    const std::string& before = plain.files[name];
    ASSERT_FALSE(before.empty()) << name;
    // The plain file, its RIFF size aside, comes first.
    ASSERT_GT(wav.size(), before.size());
    EXPECT_EQ(wav.substr(8, before.size() - 8), before.substr(8));
    LoopChunk chunk = loopChunk(wav);
    ASSERT_TRUE(chunk.present);
    EXPECT_EQ(chunk.period, 45351u);  // 1e9 / 22050 ns
    EXPECT_EQ(chunk.note, c.note);
    EXPECT_EQ(chunk.fraction, c.fraction);
    // The chunk is there without a usable loop too, since it still carries the tuning.
    EXPECT_EQ(chunk.loops, c.looped ? 1u : 0u);
    if (c.looped) {
      EXPECT_EQ(chunk.loopType, 0u);
      EXPECT_EQ(chunk.start, c.start);
      EXPECT_EQ(chunk.end, c.last);
      EXPECT_EQ(chunk.playCount, c.playCount);
    }
  }
}

// Nine bytes are four whole points and a single byte. The expected size adds up the 58-byte
// header, the data, its pad byte, the 8-byte chunk header and a body with one loop.
TEST(LoopChunk, OddDataIsPaddedAndRatesGiveThePeriod) {
  BankImage b;
  const uint32_t wave = b.addRawWave(sineWave(5, 4, 1000), LoopSpec{0, 4, 2}, 9);
  const std::string image =
      writeTempImage(b.image({b.addBank({b.addInstrument({b.addSound(wave)})})}));
  struct Case {
    std::vector<std::string> rate;
    uint32_t period;
  };
  // The period is rounded to the nearest nanosecond: 1e9 / 44100 is 22675.7 and gives 22676. Rates
  // of zero and below give 0 in place of a division.
  for (const Case& c : {Case{{}, 45351}, Case{{"/s", "44100"}, 22676}, Case{{"/s", "0"}, 0},
                        Case{{"/s", "-1"}, 0}}) {
    std::vector<std::string> args = BankImage::args();
    args.insert(args.end(), c.rate.begin(), c.rate.end());
    args.insert(args.end(), {"/loops", image});
    ToolRun run = runTool(args);
    const std::string& wav = run.files["@000000.WAV"];
    ASSERT_EQ(wav.size(), 58u + 9 + 1 + 8 + 36 + 24);
    EXPECT_EQ(little32(wav, 54), 9u);  // the data chunk keeps its size
    EXPECT_EQ(wav[58 + 9], '\0');
    LoopChunk chunk = loopChunk(wav);
    EXPECT_EQ(chunk.period, c.period);
    EXPECT_EQ(chunk.loops, 1u);  // 4 whole points: the loop 0..4 fits
    EXPECT_EQ(chunk.end, 3u);
  }
}

// The first sample is finished before the second is read, so it keeps its loop chunk. The illegal
// predictor ends the run before finishSample can append one to the second file.
TEST(LoopChunk, FileCutShortByAFatalErrorHasNone) {
  BankImage b;
  const uint32_t first = b.addSound(b.addRawWave(sineWave(50, 10, 1000), LoopSpec{0, 50, 1}));
  const uint32_t broken = b.addSound(b.addAdpcmWave(2, LoopSpec{0, 32, 1}));
  RomBuilder rom = b.image({b.addBank({b.addInstrument({first, broken})})});
  // The first sample's 100 bytes are followed by padding up to 112, where the ADPCM data begins.
  // As its very first frame is illegal, nothing is decoded and the file stays at its 58-byte
  // header.
  rom.put8(BankImage::kTbl + 112, 0x05);  // predictor 5 of a one-predictor book
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), {"/loops", writeTempImage(rom)});
  ToolRun run = runTool(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(loopChunk(run.files["@000000.WAV"]).present);
  EXPECT_EQ(run.files["A000001.WAV"].size(), 58u);
}

}  // namespace
