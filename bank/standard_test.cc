/*
 * Lays out small banks in a memory image, walks them through the bank dispatch, and checks the
 * registry, counters, printed text and WAV files that result. Writer helpers place one structure
 * each at an offset from the control block; image builders combine them, and the fixture opens an
 * image, sets the globals and captures the output. Because the walk works on global state, a test
 * that walks more than once resets it between passes. The last group runs the built tool on such
 * images and compares its streams and files.
 */
#include "bank/standard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/state.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace {

using Offsets = std::vector<uint32_t>;

// Every test bank has its control block and sample table here.
constexpr uint32_t kCtl = 0x1000;
// Wave bases count from here. The structures below stay well short of it: the last one in the
// mixed bank ends at 0x1000 + 0x7C0 + 20 = 0x17D4.
constexpr uint32_t kTbl = 0x8000;
constexpr uint32_t kImageSize = 0x10000;

// Writers of the standard structures. `at` and every pointer are offsets from the control
// block, as the bank stores them (0 is a null pointer). Fields other than pointers and
// counts get fixed values that the record checks look for.
void putBankFile(RomBuilder& rom, const Offsets& banks) {
  // The file has no offset argument because it sits at the control block itself: magic, count,
  // then pointer i at 4 + 4i.
  rom.put16(kCtl, 0x4231).put16(kCtl + 2, static_cast<uint32_t>(banks.size()));
  for (size_t i = 0; i < banks.size(); ++i) rom.put32(kCtl + 4 + 4 * i, banks[i]);
}

void putBank(RomBuilder& rom, uint32_t at, int32_t rate, uint32_t percussion,
             const Offsets& insts) {
  // Pointers start at 12, after the count, flags, pad, rate and percussion pointer. The count is
  // the number of pointers given; tests that need another overwrite it afterwards.
  at += kCtl;
  rom.put16(at, static_cast<uint32_t>(insts.size())).put8(at + 2, 0x11).put8(at + 3, 0x22);
  rom.put32(at + 4, static_cast<uint32_t>(rate)).put32(at + 8, percussion);
  for (size_t i = 0; i < insts.size(); ++i) rom.put32(at + 12 + 4 * i, insts[i]);
}

void putInstrument(RomBuilder& rom, uint32_t at, const Offsets& sounds) {
  at += kCtl;
  // Consecutive values tell neighbouring fields apart: pan must read 0x71 and vibDelay 0x7B, so a
  // swapped or skipped byte shows.
  for (uint32_t i = 0; i < 12; ++i) rom.put8(at + i, 0x70 + i);  // volume .. vibDelay
  rom.put16(at + 12, 200).put16(at + 14, static_cast<uint32_t>(sounds.size()));
  for (size_t i = 0; i < sounds.size(); ++i) rom.put32(at + 16 + 4 * i, sounds[i]);
}

void putSound(RomBuilder& rom, uint32_t at, uint32_t envelope, uint32_t keyMap, uint32_t wave) {
  at += kCtl;
  rom.put32(at, envelope).put32(at + 4, keyMap).put32(at + 8, wave);
  rom.put8(at + 12, 0x40).put8(at + 13, 0x7F).put8(at + 14, 0x01);
}

void putEnvelope(RomBuilder& rom, uint32_t at) {
  at += kCtl;
  // 0xFFFFFFFF must come back as -1, which shows that times are read as signed 32-bit values.
  rom.put32(at, 10).put32(at + 4, 0xFFFFFFFF).put32(at + 8, 200000);
  rom.put8(at + 12, 0x7F).put8(at + 13, 0x60);
}

void putKeyMap(RomBuilder& rom, uint32_t at) {
  at += kCtl;
  rom.put8(at, 1).put8(at + 1, 0x7E).put8(at + 2, 2).put8(at + 3, 0x70);
  // 0xFD is -3 as a signed byte, the detune the walk test expects.
  rom.put8(at + 4, 60).put8(at + 5, 0xFD);
}

// `book` is written at offset 16 whatever the type, so that a raw wave carries a word there.
void putWave(RomBuilder& rom, uint32_t at, uint32_t base, uint32_t len, uint8_t type, uint32_t loop,
             uint32_t book) {
  at += kCtl;
  rom.put32(at, base).put32(at + 4, len).put8(at + 8, type).put8(at + 9, 0x05);
  // The two bytes at offset 10 are non-zero, so a reader that did not step over them would build
  // its loop pointer from 0xABCD and half of the real one.
  rom.put16(at + 10, 0xABCD).put32(at + 12, loop).put32(at + 16, book);
}

// Its `end` (offset 4) read as a predictor count would need more bytes than the image holds.
void putLoop(RomBuilder& rom, uint32_t at) {
  at += kCtl;
  // As a count, 0x3000 is 12288 predictors; at 16 two-byte values each they take 393216 bytes,
  // against an image of 65536.
  rom.put32(at, 0x1000).put32(at + 4, 0x3000).put32(at + 8, 0xFFFFFFFF);
}

// Runs from -300 at k = 0 through -4 at k = 8 to 255 at k = 15, so a sign or order error changes a
// value.
int16_t bookValue(int k) { return static_cast<int16_t>(37 * k - 300); }

void putBook(RomBuilder& rom, uint32_t at, uint32_t npredictors) {
  at += kCtl;
  rom.put32(at, 2).put32(at + 4, npredictors);
  for (uint32_t k = 0; k < 16 * npredictors; ++k)
    rom.put16(at + 8 + 2 * k, static_cast<uint16_t>(bookValue(static_cast<int>(k))));
}

// The walk example: one bank without percussion and two instruments, whose sounds share an
// envelope and an ADPCM wavetable; the second sound has a key map of its own.
RomBuilder walkExample() {
  RomBuilder rom = cartridgeImage(kImageSize);
  putBankFile(rom, {0x040});
  putBank(rom, 0x040, 22050, 0, {0x080, 0x280});
  putInstrument(rom, 0x080, {0x0C0});
  putSound(rom, 0x0C0, 0x100, 0x140, 0x180);
  putEnvelope(rom, 0x100);
  putKeyMap(rom, 0x140);
  putWave(rom, 0x180, 0x000, 9, 0, 0x1C0, 0x200);
  putLoop(rom, 0x1C0);
  putBook(rom, 0x200, 1);
  putInstrument(rom, 0x280, {0x2C0});
  // Envelope 0x100 and wave 0x180 belong to the first sound; reaching them here accounts for the
  // two reused references the walk counts.
  putSound(rom, 0x2C0, 0x100, 0x300, 0x180);
  putKeyMap(rom, 0x300);
  return rom;
}

// Two banks of different rates, shared sounds, wavetables, key maps, an envelope and a book,
// a percussion instrument in each bank, raw and ADPCM waves of 9, 16 and 18 bytes.
RomBuilder mixedBank() {
  RomBuilder rom = cartridgeImage(kImageSize);
  putBankFile(rom, {0x040, 0x600});
  putBank(rom, 0x040, 22050, 0x500, {0x080, 0x280});
  putInstrument(rom, 0x080, {0x0C0});
  putSound(rom, 0x0C0, 0x100, 0x140, 0x180);
  putEnvelope(rom, 0x100);
  putKeyMap(rom, 0x140);
  // Two 9-byte frames: 32 samples, or 64 bytes of PCM, which makes this file longer than the
  // one-frame ones.
  putWave(rom, 0x180, 0x000, 18, 0, 0x1C0, 0x200);
  putLoop(rom, 0x1C0);
  putBook(rom, 0x200, 1);
  putInstrument(rom, 0x280, {0x0C0, 0x2C0});
  putSound(rom, 0x2C0, 0x100, 0x300, 0x340);
  putKeyMap(rom, 0x300);
  putWave(rom, 0x340, 0x100, 16, 1, 0x380, 0);
  putLoop(rom, 0x380);
  putInstrument(rom, 0x500, {0x540});  // bank 0's percussion
  putSound(rom, 0x540, 0x100, 0, 0x580);
  putWave(rom, 0x580, 0x200, 9, 0, 0, 0x200);

  putBank(rom, 0x600, 16000, 0x740, {0x640});
  putInstrument(rom, 0x640, {0x680, 0x2C0, 0x700});
  putSound(rom, 0x680, 0, 0, 0x6C0);
  putWave(rom, 0x6C0, 0x300, 9, 0, 0, 0x200);
  // A new sound whose key map and wavetable are both bank 0's, so it adds an entry but no WAV
  // file.
  putSound(rom, 0x700, 0, 0x140, 0x180);
  putInstrument(rom, 0x740, {0x780});  // bank 1's percussion
  putSound(rom, 0x780, 0, 0, 0x7C0);
  putWave(rom, 0x7C0, 0x400, 9, 0, 0, 0x200);
  return rom;
}

void expectCounters(int32_t banks, int32_t instruments, int32_t sounds, int32_t reused,
                    int32_t wavs) {
  EXPECT_EQ(runCounters.banks, banks);
  EXPECT_EQ(runCounters.instruments, instruments);
  EXPECT_EQ(runCounters.sounds, sounds);
  EXPECT_EQ(runCounters.reused, reused);
  EXPECT_EQ(runCounters.wavs, wavs);
}

// Each test runs in a directory of its own, where the WAV files land.
class StandardTest : public MolvDirTest {
 protected:
  // Opens `rom` and positions it at the control block as the run does before the dispatch.
  void prepare(const RomBuilder& rom, bool swapped = false) {
    openImage(rom, swapped);
    ctlBase = kCtl;
    tblBase = kTbl;
    // Index 0 must belong to the null entry before the walk starts, because readers return 0 for a
    // null pointer and the first real structure is expected at 1.
    addNullEntry();
    romSeek(ctlBase);
  }

  // Walks the bank of `rom` through the dispatch; returns what it printed.
  std::string walk(const RomBuilder& rom, bool swapped = false) {
    prepare(rom, swapped);
    testing::internal::CaptureStdout();
    bool read = readBank();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(read);
    EXPECT_EQ(ctlBase, static_cast<int32_t>(kCtl));
    return out;
  }
};

TEST_F(StandardTest, WalkExample) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "big-endian");
    // Both resets are needed for the second pass: leftover entries would shift the indices, and a
    // leftover WAV file would hide a missing one.
    resetRunState();
    clearScratchDir();
    std::string out = walk(walkExample(), swapped);
    EXPECT_EQ(out,
              "Ripping Bank File\n"
              "Ripping 1/2 instruments (SR: 22050, Original: 22050)\r"
              "Ripping 2/2 instruments (SR: 22050, Original: 22050)\r"
              "\n");
    // Entries appear in the order they are first reached, depth first, with a wave's loop ahead of
    // its book. Names carry the instrument and sound numbers, two digits each: Sound0100 is sound
    // 0 of instrument 1. The second sound adds just itself and its key map.
    expectRegistry({
        {0, "NULL", KindNull, 0},
        {1, "File", KindBankFile, kCtl},
        {2, "Bank", KindBank, kCtl + 0x040},
        {3, "Inst00", KindInstrument, kCtl + 0x080},
        {4, "Sound0000", KindSound, kCtl + 0x0C0},
        {5, "Envp0000", KindEnvelope, kCtl + 0x100},
        {6, "Keym0000", KindKeyMap, kCtl + 0x140},
        {7, "Wave0000", KindWaveTable, kCtl + 0x180},
        {8, "Loop0000", KindAdpcmLoop, kCtl + 0x1C0},
        {9, "Book0000", KindAdpcmBook, kCtl + 0x200},
        {10, "Inst01", KindInstrument, kCtl + 0x280},
        {11, "Sound0100", KindSound, kCtl + 0x2C0},
        {12, "Keym0100", KindKeyMap, kCtl + 0x300},
    });
    expectCounters(1, 2, 2, 2, 1);
    // After a loop the index rests one past the last element: 1 bank, 2 instruments, and 1 sound
    // in the last instrument.
    EXPECT_EQ(walkIndices.bank, 1);
    EXPECT_EQ(walkIndices.instrument, 2);
    EXPECT_EQ(walkIndices.sound, 1);

    // Fields in ROM order, links as registry indices.
    const auto& file = std::get<ALBankFile>(structRegistry[1].record);
    EXPECT_EQ(file.revision, 0x4231);
    EXPECT_EQ(file.bankCount, 1);
    EXPECT_EQ(file.banks, std::vector<int32_t>({2}));
    const auto& bank = std::get<ALBank>(structRegistry[2].record);
    EXPECT_EQ(bank.instCount, 2);
    EXPECT_EQ(bank.flags, 0x11);
    EXPECT_EQ(bank.pad, 0x22);
    EXPECT_EQ(bank.sampleRate, 22050);
    EXPECT_EQ(bank.percussion, 0);
    // Instrument 1 is entry 10 because instrument 0's sound and the structures beneath it take 4
    // to 9.
    EXPECT_EQ(bank.insts, std::vector<int32_t>({3, 10}));
    const auto& inst = std::get<ALInstrument>(structRegistry[3].record);
    EXPECT_EQ(inst.volume, 0x70);
    EXPECT_EQ(inst.pan, 0x71);
    EXPECT_EQ(inst.tremType, 0x74);
    EXPECT_EQ(inst.vibDelay, 0x7B);
    EXPECT_EQ(inst.bendRange, 200);
    EXPECT_EQ(inst.soundCount, 1);
    EXPECT_EQ(inst.sounds, std::vector<int32_t>({4}));
    const auto& sound = std::get<ALSound>(structRegistry[4].record);
    EXPECT_EQ(sound.envelope, 5);
    EXPECT_EQ(sound.keyMap, 6);
    EXPECT_EQ(sound.wavetable, 7);
    EXPECT_EQ(sound.samplePan, 0x40);
    EXPECT_EQ(sound.sampleVolume, 0x7F);
    EXPECT_EQ(sound.flags, 0x01);
    const auto& envelope = std::get<ALEnvelope>(structRegistry[5].record);
    EXPECT_EQ(envelope.attackTime, 10);
    EXPECT_EQ(envelope.middleTime, -1);
    EXPECT_EQ(envelope.releaseTime, 200000);
    EXPECT_EQ(envelope.attackVolume, 0x7F);
    EXPECT_EQ(envelope.decayVolume, 0x60);
    const auto& keyMap = std::get<ALKeyMap>(structRegistry[6].record);
    EXPECT_EQ(keyMap.velocityMin, 1);
    EXPECT_EQ(keyMap.velocityMax, 0x7E);
    EXPECT_EQ(keyMap.keyMin, 2);
    EXPECT_EQ(keyMap.keyMax, 0x70);
    EXPECT_EQ(keyMap.keyBase, 60);
    EXPECT_EQ(keyMap.detune, -3);
    const auto& wave = std::get<ALWaveTable>(structRegistry[7].record);
    EXPECT_EQ(wave.base, 0);
    EXPECT_EQ(wave.len, 9);
    EXPECT_EQ(wave.type, 0);
    EXPECT_EQ(wave.flags, 0x05);
    EXPECT_EQ(wave.waveInfo.adpcmWave.loop, 8);
    EXPECT_EQ(wave.waveInfo.adpcmWave.book, 9);
    const auto& loop = std::get<ALADPCMloop>(structRegistry[8].record);
    EXPECT_EQ(loop.start, 0x1000u);
    EXPECT_EQ(loop.end, 0x3000u);
    EXPECT_EQ(loop.count, 0xFFFFFFFFu);
    const auto& book = std::get<ALADPCMBook>(structRegistry[9].record);
    EXPECT_EQ(book.order, 2);
    EXPECT_EQ(book.npredictors, 1);
    ASSERT_EQ(book.predictors.size(), 16u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(book.predictors[k], bookValue(k)) << k;
    EXPECT_EQ(std::get<ALInstrument>(structRegistry[10].record).sounds, std::vector<int32_t>({11}));
    const auto& shared = std::get<ALSound>(structRegistry[11].record);
    EXPECT_EQ(shared.envelope, 5);
    EXPECT_EQ(shared.keyMap, 12);
    EXPECT_EQ(shared.wavetable, 7);

    auto written = scratchFiles();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(written.count("A000000.WAV"), 1u);
    // The 9-byte ADPCM frame decodes to 16 samples of two bytes, 32 bytes in total, after 58 bytes
    // of header.
    EXPECT_EQ(written["A000000.WAV"].size(), 58u + 32u);
    EXPECT_EQ(wavRate(written["A000000.WAV"]), 22050u);
  }
}

TEST_F(StandardTest, MixedBank) {
  walk(mixedBank());
  expectRegistry({
      {0, "NULL", KindNull, 0},
      {1, "File", KindBankFile, kCtl},
      {2, "Bank", KindBank, kCtl + 0x040},
      // The percussion instrument is numbered after the bank's two instruments; the
      // envelope and book its sound shares are first met here and named for it.
      {3, "Inst02", KindInstrument, kCtl + 0x500},
      {4, "Sound0200", KindSound, kCtl + 0x540},
      {5, "Envp0200", KindEnvelope, kCtl + 0x100},
      {6, "Wave0200", KindWaveTable, kCtl + 0x580},
      {7, "Book0200", KindAdpcmBook, kCtl + 0x200},
      {8, "Inst00", KindInstrument, kCtl + 0x080},
      {9, "Sound0000", KindSound, kCtl + 0x0C0},
      {10, "Keym0000", KindKeyMap, kCtl + 0x140},
      {11, "Wave0000", KindWaveTable, kCtl + 0x180},
      {12, "Loop0000", KindAdpcmLoop, kCtl + 0x1C0},
      {13, "Inst01", KindInstrument, kCtl + 0x280},
      {14, "Sound0101", KindSound, kCtl + 0x2C0},
      {15, "Keym0101", KindKeyMap, kCtl + 0x300},
      {16, "Wave0101", KindWaveTable, kCtl + 0x340},
      {17, "Loop0101", KindRawLoop, kCtl + 0x380},
      {18, "Bank", KindBank, kCtl + 0x600},
      // Bank 1 has one instrument: its percussion is Inst01, not the 2 bank 0 left.
      {19, "Inst01", KindInstrument, kCtl + 0x740},
      {20, "Sound0100", KindSound, kCtl + 0x780},
      {21, "Wave0100", KindWaveTable, kCtl + 0x7C0},
      {22, "Inst00", KindInstrument, kCtl + 0x640},
      {23, "Sound0000", KindSound, kCtl + 0x680},
      {24, "Wave0000", KindWaveTable, kCtl + 0x6C0},
      {25, "Sound0002", KindSound, kCtl + 0x700},
  });
  // Reused: the envelope twice, the book three times, two sounds, a key map, a wavetable.
  expectCounters(2, 5, 6, 9, 5);
  // The percussion entry has a lower index than the ordinary instruments because its pointer comes
  // first in the bank.
  EXPECT_EQ(std::get<ALBank>(structRegistry[2].record).percussion, 3);
  EXPECT_EQ(std::get<ALBank>(structRegistry[18].record).percussion, 19);
  // Entry 14 was registered under bank 0 and sits between two that are new here, so list positions
  // hold even when an element is reused.
  EXPECT_EQ(std::get<ALInstrument>(structRegistry[22].record).sounds,
            std::vector<int32_t>({23, 14, 25}));
  const auto& raw = std::get<ALWaveTable>(structRegistry[16].record);
  EXPECT_EQ(raw.waveInfo.adpcmWave.loop, 17);
  EXPECT_EQ(raw.waveInfo.adpcmWave.book, 0);
  EXPECT_EQ(walkIndices.bank, 2);
  // Bank 1's own single instrument sets this, not the two of bank 0; the three sounds are those of
  // its ordinary instrument, walked after the percussion.
  EXPECT_EQ(walkIndices.instrument, 1);
  EXPECT_EQ(walkIndices.sound, 3);

  // No percussion file overwrites one of an ordinary instrument.
  const std::map<std::string, std::pair<size_t, uint32_t>> expected = {
      {"A000200.WAV", {90, 22050}}, {"A000000.WAV", {122, 22050}}, {"@000101.WAV", {74, 22050}},
      {"A100100.WAV", {90, 16000}}, {"A100000.WAV", {90, 16000}},
  };
  // Sizes are 58 header bytes plus PCM: 58 + 32 = 90 for one ADPCM frame, 58 + 64 = 122 for two,
  // and 58 + 16 = 74 for the raw wave.
  auto written = scratchFiles();
  ASSERT_EQ(written.size(), expected.size());
  for (const auto& [name, sizeAndRate] : expected) {
    // Checked before the lookup, since operator[] would insert an empty string for a missing name.
    ASSERT_EQ(written.count(name), 1u) << name;
    EXPECT_EQ(written[name].size(), sizeAndRate.first) << name;
    EXPECT_EQ(wavRate(written[name]), sizeAndRate.second) << name;
  }
}

TEST_F(StandardTest, EachBankWritesItsRate) {
  // Bank 1 reaches bank 0's sample through a wavetable of its own and has one new sample.
  RomBuilder rom = cartridgeImage(kImageSize);
  putBankFile(rom, {0x040, 0x400});
  putBank(rom, 0x040, 22050, 0, {0x080});
  putInstrument(rom, 0x080, {0x0C0});
  putSound(rom, 0x0C0, 0, 0, 0x180);
  putWave(rom, 0x180, 0x000, 9, 0, 0, 0x200);
  putBook(rom, 0x200, 1);
  putBank(rom, 0x400, 16000, 0, {0x440});
  putInstrument(rom, 0x440, {0x480, 0x4C0});
  putSound(rom, 0x480, 0, 0, 0x500);
  // Same base as bank 0's wave but a different wavetable, so the structure is new while the sample
  // behind it has been written already.
  putWave(rom, 0x500, 0x000, 9, 0, 0, 0x200);
  putSound(rom, 0x4C0, 0, 0, 0x540);
  putWave(rom, 0x540, 0x100, 9, 0, 0, 0x200);

  struct RateCase {
    double ratio;
    int32_t forced;  // 0: not forced
    uint32_t rate0, rate1;
  };
  // Unforced, the ratio scales each bank's rate: 22050 × 0.5 = 11025 and 16000 × 0.5 = 8000. A
  // forced rate replaces it altogether, so 44100 stays 44100 in spite of the ratio.
  const RateCase cases[] = {
      {1.0, 0, 22050, 16000},
      {0.5, 0, 11025, 8000},
      {0.5, 44100, 44100, 44100},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " forced " << c.forced);
    resetRunState();
    clearScratchDir();
    runOptions.rateRatio = c.ratio;
    runOptions.sampleRateForced = c.forced != 0;
    // A forced rate has to be in place before the walk, because the bank reader then leaves this
    // global alone; in the unforced cases the zero is overwritten by the first bank.
    outputSampleRate = c.forced;
    auto line = [](uint32_t rate, int original) {
      return "Ripping 1/1 instruments (SR: " + std::to_string(rate) +
             ", Original: " + std::to_string(original) + ")\r\n";
    };
    EXPECT_EQ(walk(rom), "Ripping Bank File\n" + line(c.rate0, 22050) + line(c.rate1, 16000));
    auto written = scratchFiles();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(wavRate(written["A000000.WAV"]), c.rate0);  // not written again in bank 1
    EXPECT_EQ(wavRate(written["A100001.WAV"]), c.rate1);
    EXPECT_EQ(outputSampleRate, static_cast<int32_t>(c.rate1));
  }
}

TEST(StandardRate, ScaledSampleRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Truncation and rounding differ here: the double nearest 0.7 is slightly less than 0.7, so
  // 44100 × 0.7 falls just under 30870. The finite overflow cases lie well outside the range:
  // twice INT32_MAX is 4294967294, and -1000000000 × 3 is -3000000000.
  struct Case {
    int32_t rate;
    double ratio;
    int32_t expected;
  };
  // Out of range or not a number: what the truncating conversion of x86 gives.
  const Case cases[] = {
      {22050, 1.0, 22050},            // unchanged
      {22050, 0.5, 11025},            // halved
      {44100, 0.7, 30869},            // 30869.999…, truncated
      {-22050, 0.7, -15434},          // toward zero
      {INT32_MAX, 1.0, INT32_MAX},    // largest in range
      {INT32_MIN, 1.0, INT32_MIN},    // smallest in range
      {INT32_MAX, 2.0, INT32_MIN},    // too large
      {-1000000000, 3.0, INT32_MIN},  // too small
      {1, infinity, INT32_MIN},       // infinite
      {22050, nan, INT32_MIN},        // not a number
  };
  for (const Case& c : cases)
    EXPECT_EQ(scaledSampleRate(c.rate, c.ratio), c.expected) << c.rate << " × " << c.ratio;
}

TEST_F(StandardTest, NullPointersRegisterNothing) {
  RomBuilder rom = cartridgeImage(kImageSize);
  // Nulls come first in the lists, so the real elements sit at position 1. Their names and the WAV
  // name must show that: null elements still take a number.
  putBankFile(rom, {0, 0x040});
  putBank(rom, 0x040, 22050, 0, {0, 0x080});
  putInstrument(rom, 0x080, {0, 0x0C0});
  putSound(rom, 0x0C0, 0, 0, 0x180);
  putWave(rom, 0x180, 0x000, 0, 0, 0, 0);  // no loop, no book, no data
  walk(rom);
  expectRegistry({
      {0, "NULL", KindNull, 0},
      {1, "File", KindBankFile, kCtl},
      {2, "Bank", KindBank, kCtl + 0x040},
      {3, "Inst01", KindInstrument, kCtl + 0x080},
      {4, "Sound0101", KindSound, kCtl + 0x0C0},
      {5, "Wave0101", KindWaveTable, kCtl + 0x180},
  });
  // The empty wave counts as one WAV: its file is written with no samples behind the header.
  expectCounters(1, 1, 1, 0, 1);
  // A null keeps its place in the list as 0 instead of being dropped, so positions still match the
  // ROM.
  EXPECT_EQ(std::get<ALBankFile>(structRegistry[1].record).banks, std::vector<int32_t>({0, 2}));
  const auto& bank = std::get<ALBank>(structRegistry[2].record);
  EXPECT_EQ(bank.percussion, 0);
  EXPECT_EQ(bank.insts, std::vector<int32_t>({0, 3}));
  EXPECT_EQ(std::get<ALInstrument>(structRegistry[3].record).sounds, std::vector<int32_t>({0, 4}));
  const auto& sound = std::get<ALSound>(structRegistry[4].record);
  EXPECT_EQ(sound.envelope, 0);
  EXPECT_EQ(sound.keyMap, 0);
  EXPECT_EQ(sound.wavetable, 5);
  const auto& wave = std::get<ALWaveTable>(structRegistry[5].record);
  EXPECT_EQ(wave.waveInfo.adpcmWave.loop, 0);
  EXPECT_EQ(wave.waveInfo.adpcmWave.book, 0);
  EXPECT_EQ(scratchFiles()["A100101.WAV"].size(), 58u);
}

TEST_F(StandardTest, StructureReachedTwiceIsWalkedOnce) {
  // The bank file lists one bank twice; the bank's second instrument reuses the first's sound.
  RomBuilder rom = cartridgeImage(kImageSize);
  putBankFile(rom, {0x040, 0x040});
  putBank(rom, 0x040, 22050, 0, {0x080, 0x280});
  putInstrument(rom, 0x080, {0x0C0});
  putSound(rom, 0x0C0, 0x100, 0, 0x180);
  putEnvelope(rom, 0x100);
  putWave(rom, 0x180, 0x000, 9, 0, 0x1C0, 0x200);
  putLoop(rom, 0x1C0);
  putBook(rom, 0x200, 1);
  putInstrument(rom, 0x280, {0x0C0});
  std::string out = walk(rom);
  // The second visit of the bank prints nothing.
  EXPECT_EQ(out,
            "Ripping Bank File\n"
            "Ripping 1/2 instruments (SR: 22050, Original: 22050)\r"
            "Ripping 2/2 instruments (SR: 22050, Original: 22050)\r"
            "\n");
  EXPECT_EQ(registryNames(),
            std::vector<std::string>({"NULL", "File", "Bank", "Inst00", "Sound0000", "Envp0000",
                                      "Wave0000", "Loop0000", "Book0000", "Inst01"}));
  // The two reused references are the bank listed twice and the sound shared by the instruments.
  // Nothing beneath them is counted again, because a reader returns before touching the children.
  expectCounters(1, 2, 1, 2, 1);
  EXPECT_EQ(std::get<ALBankFile>(structRegistry[1].record).banks, std::vector<int32_t>({2, 2}));
  EXPECT_EQ(std::get<ALInstrument>(structRegistry[9].record).sounds, std::vector<int32_t>({4}));
  EXPECT_EQ(scratchFiles().size(), 1u);
  EXPECT_EQ(walkIndices.bank, 2);
}

TEST_F(StandardTest, EmptyAndNegativeCounts) {
  // A layout writes its bank into a fresh image; names and out are the registry and the text the
  // walk must then give.
  struct CountCase {
    const char* what;
    std::function<void(RomBuilder&)> layout;
    std::vector<std::string> names;
    std::string out;
  };
  const CountCase cases[] = {
      {"no banks",
       [](RomBuilder& rom) { putBankFile(rom, {}); },
       {"NULL", "File"},
       "Ripping Bank File\n"},
      {"negative bank count",
       [](RomBuilder& rom) {
         putBankFile(rom, {0x040});
         // Turns the count of 1 into -1 and leaves the pointer in place, so a loop that took the
         // count as unsigned would register the bank.
         rom.put16(kCtl + 2, 0xFFFF);
         putBank(rom, 0x040, 22050, 0, {});
       },
       {"NULL", "File"},
       "Ripping Bank File\n"},
      {"no instruments",
       [](RomBuilder& rom) {
         putBankFile(rom, {0x040});
         putBank(rom, 0x040, 22050, 0, {});
       },
       {"NULL", "File", "Bank"},
       "Ripping Bank File\n\n"},
      {"negative instrument count",
       [](RomBuilder& rom) {
         putBankFile(rom, {0x040});
         putBank(rom, 0x040, 22050, 0, {0x080});
         // 0x8000 is -32768, the lowest 16-bit count. The bank still prints its closing newline,
         // which does not depend on the number of instruments.
         rom.put16(kCtl + 0x040, 0x8000);
         putInstrument(rom, 0x080, {});
       },
       {"NULL", "File", "Bank"},
       "Ripping Bank File\n\n"},
      {"percussion only",
       [](RomBuilder& rom) {
         putBankFile(rom, {0x040});
         // With no ordinary instruments the percussion takes number 0, and it prints no progress
         // line because that belongs to the loop over ordinary ones.
         putBank(rom, 0x040, 22050, 0x080, {});
         putInstrument(rom, 0x080, {});
       },
       {"NULL", "File", "Bank", "Inst00"},
       "Ripping Bank File\n\n"},
      {"negative sound count",
       [](RomBuilder& rom) {
         putBankFile(rom, {0x040});
         putBank(rom, 0x040, 22050, 0, {0x080});
         putInstrument(rom, 0x080, {0x0C0});
         // Offset 14 is the sound count. The pointer behind it leads to a valid sound, which must
         // stay unregistered.
         rom.put16(kCtl + 0x080 + 14, 0x8000);
         putSound(rom, 0x0C0, 0, 0, 0);
       },
       {"NULL", "File", "Bank", "Inst00"},
       "Ripping Bank File\nRipping 1/1 instruments (SR: 22050, Original: 22050)\r\n"},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    resetRunState();
    RomBuilder rom = cartridgeImage(kImageSize);
    c.layout(rom);
    EXPECT_EQ(walk(rom), c.out);
    EXPECT_EQ(registryNames(), c.names);
    // An instrument, where a case has one, leaves this index at 0 for zero and negative counts
    // alike; the other cases never reach one.
    EXPECT_EQ(walkIndices.sound, 0);
  }
  // The last case: an instrument whose count is negative holds no sounds.
  const auto& inst = std::get<ALInstrument>(structRegistry[3].record);
  EXPECT_EQ(inst.soundCount, -32768);
  EXPECT_TRUE(inst.sounds.empty());
}

TEST_F(StandardTest, RawWaveTablesReadARawLoopAndNoBook) {
  // Type 1 is written raw; any other non-zero type is read the same way (written with WAV
  // output off, since the writer refuses it).
  for (uint8_t type : {1, 0x80}) {
    SCOPED_TRACE(static_cast<int>(type));
    resetRunState();
    clearScratchDir();
    runOptions.writeWavs = type == 1;
    RomBuilder rom = cartridgeImage(kImageSize);
    putBankFile(rom, {0x040});
    putBank(rom, 0x040, 22050, 0, {0x080});
    putInstrument(rom, 0x080, {0x0C0});
    putSound(rom, 0x0C0, 0, 0, 0x180);
    putWave(rom, 0x180, 0x000, 16, type, 0x1C0, 0x200);  // a book pointer that is not followed
    putLoop(rom, 0x1C0);
    // A real book stands at the ignored pointer: were it followed, a Book entry would appear in
    // the names checked below.
    putBook(rom, 0x200, 1);
    walk(rom);
    EXPECT_EQ(registryNames(), std::vector<std::string>({"NULL", "File", "Bank", "Inst00",
                                                         "Sound0000", "Wave0000", "Loop0000"}));
    // Both loop kinds share the name Loop, so the names alone cannot tell which reader ran.
    EXPECT_EQ(structRegistry[6].kind, KindRawLoop);
    const auto& wave = std::get<ALWaveTable>(structRegistry[5].record);
    EXPECT_EQ(wave.type, type);
    EXPECT_EQ(wave.waveInfo.adpcmWave.loop, 6);
    EXPECT_EQ(wave.waveInfo.adpcmWave.book, 0);
    const auto& loop = std::get<ALRawLoop>(structRegistry[6].record);
    EXPECT_EQ(loop.end, 0x3000u);
    auto written = scratchFiles();
    EXPECT_EQ(written.size(), type == 1 ? 1u : 0u);
    if (type == 1) {
      EXPECT_EQ(written["@000000.WAV"].size(), 58u + 16u);
    }
  }
}

TEST_F(StandardTest, FieldsBeyondTheImageEndReadAsZero) {
  RomBuilder rom = cartridgeImage(kImageSize);
  putBankFile(rom, {0x040, 0x20000});  // the second bank lies past the end
  putBank(rom, 0x040, 22050, 0, {0x080});
  putInstrument(rom, 0x080, {0x0C0});
  putSound(rom, 0x0C0, 0, 0x30000, 0);  // so does the key map
  std::string out = walk(rom);
  EXPECT_EQ(out,
            "Ripping Bank File\n"
            "Ripping 1/1 instruments (SR: 22050, Original: 22050)\r\n"
            "\n");
  // Pointers past the end are not null, so what they lead to is still registered, with zero
  // fields. The second bank thus has zero instruments and prints just its newline.
  EXPECT_EQ(registryNames(), std::vector<std::string>({"NULL", "File", "Bank", "Inst00",
                                                       "Sound0000", "Keym0000", "Bank"}));
  // The offset is recorded as computed, 0x1000 + 0x30000 = 0x31000, though the image ends at
  // 0x10000.
  EXPECT_EQ(structRegistry[5].romOffset, static_cast<int32_t>(kCtl + 0x30000));
  const auto& keyMap = std::get<ALKeyMap>(structRegistry[5].record);
  EXPECT_EQ(keyMap.velocityMax, 0);
  EXPECT_EQ(keyMap.keyBase, 0);
  EXPECT_EQ(keyMap.detune, 0);
  const auto& bank = std::get<ALBank>(structRegistry[6].record);
  EXPECT_EQ(bank.instCount, 0);
  EXPECT_EQ(bank.sampleRate, 0);
  EXPECT_TRUE(bank.insts.empty());
  // Left by the second bank: a stored rate of 0 times the ratio is 0.
  EXPECT_EQ(outputSampleRate, 0);
}

TEST_F(StandardTest, BookAtARecordedOffsetIsReused) {
  // The book pointer leads to the wave's loop, whose `end` would be a bogus predictor count
  // for a new book; the existing entry is returned instead.
  RomBuilder rom = walkExample();
  // Rewrites the wave in place with both pointers at 0x1C0. The loop is read first, so the entry
  // exists by the time the book reader gets there.
  putWave(rom, 0x180, 0x000, 9, 0, 0x1C0, 0x1C0);
  // The book link now names a loop record, so no sample is decoded in this test.
  runOptions.writeWavs = false;
  walk(rom);
  EXPECT_EQ(structRegistry.size(), 12u);
  EXPECT_EQ(std::get<ALWaveTable>(structRegistry[7].record).waveInfo.adpcmWave.book, 8);
  EXPECT_EQ(structRegistry[8].kind, KindAdpcmLoop);
  // The envelope and wave of the second sound, as in the walk example, plus the loop reached as a
  // book.
  EXPECT_EQ(runCounters.reused, 3);
}

TEST_F(StandardTest, FatalConditions) {
  // A layout here damages the walk example, and the pattern must match the whole of standard
  // error, hence the ^ and $.
  struct FatalCase {
    const char* what;
    std::function<void(RomBuilder&)> layout;
    const char* pattern;
  };
  // A bad pointer is reported with the position just past it: the first bank pointer is at 0x1004,
  // so the message says 001008, and the sound pointer at 0x1290 gives 001294. A bad predictor
  // count names the start of the book, 0x1200, and the count in decimal: 0x40000000 is 1073741824.
  const FatalCase cases[] = {
      {"bogus bank pointer",
       [](RomBuilder& rom) { putBankFile(rom, {0xFFFFE000}); },  // target 0xFFFFF000
       "^\nAbnormal termination\\. Bogus pointer found: Offset 001008 - Ptr FFFFE000\n$"},
      {"bogus sound pointer", [](RomBuilder& rom) { rom.put32(kCtl + 0x280 + 16, 0x80000000); },
       "^\nAbnormal termination\\. Bogus pointer found: Offset 001294 - Ptr 80000000\n$"},
      {"bogus predictor count", [](RomBuilder& rom) { rom.put32(kCtl + 0x200 + 4, 0x40000000); },
       "^\nAbnormal termination\\. Bogus predictor count found: Offset 001200 - Count "
       "1073741824\n$"},
      {"unknown wave type", [](RomBuilder& rom) { rom.put8(kCtl + 0x180 + 8, 2); },
       "^\nUnknown wavetable type\\.\\.\\. Aborting\\.\\.\\.\n$"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.what);
    resetRunState();
    runOptions.verbose = false;
    RomBuilder rom = walkExample();
    c.layout(rom);
    prepare(rom);
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program
    // and the walk leaves this process's state alone.
    EXPECT_EXIT(readBank(), testing::ExitedWithCode(1), c.pattern);
  }
}

// End to end through the built tool.

const char kMixedWalk[] =
    "Ripping Bank File\n"
    "Ripping 1/2 instruments (SR: 22050, Original: 22050)\r"
    "Ripping 2/2 instruments (SR: 22050, Original: 22050)\r"
    "\n"
    "Ripping 1/1 instruments (SR: 16000, Original: 16000)\r"
    "\n";
const char kMixedRipping[] = "\nRipping from .ctl offset 0x001000, .tbl offset 0x008000\n";
// Kept in sorted order, '@' before 'A', to match the names taken from the run's file map.
const std::vector<std::string> kMixedWavs = {"@000101.WAV", "A000000.WAV", "A000200.WAV",
                                             "A100000.WAV", "A100100.WAV"};

std::vector<std::string> fileNames(const ToolRun& run) {
  std::vector<std::string> names;
  for (const auto& [name, contents] : run.files) names.push_back(name);
  return names;
}

TEST(StandardRun, MixedBankInBothByteOrders) {
  // Filled by the first, big-endian pass and compared on the second, so both byte orders must give
  // the same files byte for byte.
  std::map<std::string, std::string> bigEndianFiles;
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "big-endian");
    ToolRun run = runTool({"/c", "0x1000", "/t", "0x8000", writeTempImage(mixedBank(), swapped)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, kMixedRipping);
    // 25 is the number of structures without the null entry, as in the registry test, where the
    // indices end at 25.
    EXPECT_EQ(run.out, std::string(kMixedWalk) + dumpProgress(25) + "5 .wav files extracted\n");
    std::vector<std::string> names = kMixedWavs;
    names.push_back("CONTROL.H");
    EXPECT_EQ(fileNames(run), names);
    EXPECT_EQ(run.files["A000000.WAV"].size(), 122u);
    EXPECT_EQ(run.files["@000101.WAV"].size(), 74u);
    EXPECT_EQ(wavRate(run.files["A000200.WAV"]), 22050u);
    EXPECT_EQ(wavRate(run.files["A100100.WAV"]), 16000u);
    const std::string& header = run.files["CONTROL.H"];
    EXPECT_TRUE(contains(header, bannerLine("Banks", 2) + bannerLine("Instruments", 5) +
                                     bannerLine("Sounds", 6) + bannerLine("Reused References", 9) +
                                     bannerLine("Struct Count", 25) + bannerLine("Wavs", 5) +
                                     "\\*/\r\n\r\n"));
    // The revision 0x4231 is shown as its two bytes in ASCII: 0x42 is B and 0x31 is 1.
    EXPECT_TRUE(
        contains(header, "ALBankFile File = { // Offset: 0x001000\r\n  'B1', // revision\r\n"));
    EXPECT_TRUE(contains(header, "ALRawLoop Loop0101 = { // Offset: 0x001380\r\n"));
    if (swapped) {
      EXPECT_EQ(run.files, bigEndianFiles);
    } else {
      bigEndianFiles = run.files;
    }
  }
}

TEST(StandardRun, Options) {
  const std::string image = writeTempImage(mixedBank());
  struct OptionCase {
    std::vector<std::string> options;
    std::string out;
    std::string err;
    std::vector<std::string> wavs;
    std::vector<std::string> headerParts;  // each found in CONTROL.H
  };
  // Quiet mode silences standard output but not the offsets on standard error. A zero table offset
  // drops the WAV files and their count while the header still lists 25 structures. With -12,
  // names are padded on the right to 12 characters: Bank and eight spaces. With %t%c a name's
  // number is the registry index less one, so the bank at index 18 is Bank17.
  const OptionCase cases[] = {
      {{"/q"}, "", kMixedRipping, kMixedWavs, {bannerLine("Wavs", 5)}},
      {{"/t", "0"},
       std::string(kMixedWalk) + dumpProgress(25),
       "\nA .tbl file offset of zero has been specified. .wav files won't be created.\n"
       "\nRipping from .ctl offset 0x001000\n",
       {},
       {bannerLine("Struct Count", 25) + "\\*/\r\n\r\n"}},
      {{"/f", "-12"},
       std::string(kMixedWalk) + dumpProgress(25) + "5 .wav files extracted\n",
       kMixedRipping,
       kMixedWavs,
       {"  2" + std::string(11, ' ') + ", // bankCount\r\n",
        "  NULL" + std::string(8, ' ') + ", // envelope\r\n",
        "  { // banks\r\n  Bank" + std::string(8, ' ') + ", Bank" + std::string(8, ' ') +
            ", },\r\n"}},
      {{"/n", "%t%c"},
       std::string(kMixedWalk) + dumpProgress(25) + "5 .wav files extracted\n",
       kMixedRipping,
       kMixedWavs,
       {"ALBankFile File0 = { // Offset: 0x001000\r\n", "ALBank Bank1 = { // Offset: 0x001040\r\n",
        "ALInstrument Inst2 = { // Offset: 0x001500\r\n",
        "  { // banks\r\n       Bank1,     Bank17, },\r\n"}},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> args = {"/c", "0x1000", "/t", "0x8000"};
    // Cuts the arguments back to /c and its value so that /t is given once.
    if (c.options[0] == "/t") args.resize(2);  // the case gives its own table offset
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(image);
    SCOPED_TRACE(c.options[0]);
    ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> names = c.wavs;
    names.push_back("CONTROL.H");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(fileNames(run), names);
    for (const std::string& part : c.headerParts)
      EXPECT_TRUE(contains(run.files["CONTROL.H"], part)) << part;
  }
}

TEST(StandardRun, UnknownMagic) {
  RomBuilder rom = cartridgeImage(kImageSize);
  rom.put16(kCtl, 0x1234).put16(kCtl + 2, 1);
  for (bool swapped : {false, true}) {
    ToolRun run = runTool({"/c", "0x1000", "/t", "0x8000", writeTempImage(rom, swapped)});
    // An unknown magic ends the run normally, with status 0 and no files at all, not even
    // CONTROL.H.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Unrecognized bank magic number 0x1234.");
    EXPECT_EQ(run.err, kMixedRipping);
    EXPECT_TRUE(run.files.empty());
  }
}

}  // namespace
