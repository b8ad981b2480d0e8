/*
 * Builds small cartridge images in memory and checks what the N-style bank walk makes of them. The
 * builders lay out a directory at kCtl, a sample table at kTbl, and instruments with their sounds,
 * parts and ADPCM frames; walk() then runs readBank over the image and hands back the captured
 * output. The fixture tests go on to compare the registry, counters, walk indices, tblBase and the
 * WAV files with values derived from the same layout constants. The NStyleRun tests send such
 * images through the built tool and check its exit status, output and files. A walk needs tblBase
 * set beforehand, and moves it when WAV output is on.
 */
#include "bank/nstyle.h"

#include <gtest/gtest.h>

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

// Every test bank has its directory and sample table here.
constexpr uint32_t kCtl = 0x1000;
constexpr uint32_t kTbl = 0x8000;
constexpr uint32_t kImageSize = 0x10000;

// Different for each item, so that a value stored with the wrong instrument shows up: item 0
// carries 0xA00000, item 1 carries 0xA00001.
constexpr uint32_t itemValue(uint32_t i) { return 0xA00000 + i; }

// The directory at kCtl; its pointers are relative to kCtl.
void putDirectory(RomBuilder& rom, const Offsets& instruments) {
  // The count is taken from the list, so the directory agrees with itself; a mismatch can only
  // come from the sample table's own count.
  rom.put16(kCtl, 0x0001).put16(kCtl + 2, static_cast<uint32_t>(instruments.size()));
  // Items are 8 bytes, pointer first and value second: item 1 has its pointer at 0x100C and its
  // value at 0x1010.
  for (uint32_t i = 0; i < instruments.size(); ++i)
    rom.put32(kCtl + 4 + 8 * i, instruments[i]).put32(kCtl + 8 + 8 * i, itemValue(i));
}

// The sample table header at kTbl: `magic` (2 when valid), `count`, each instrument's base.
void putSampleTable(RomBuilder& rom, uint32_t magic, uint32_t count, const Offsets& bases) {
  // `count` is separate from the number of bases, so a test can make the header disagree with the
  // directory while the bases stay in place.
  rom.put16(kTbl, magic).put16(kTbl + 2, count);
  // Only the first 4 bytes of each 8-byte item are written, the part the walk reads: base 1 goes
  // to 0x800C.
  for (uint32_t i = 0; i < bases.size(); ++i) rom.put32(kTbl + 4 + 8 * i, bases[i]);
}

// Where sound j of an instrument at `at` and its parts lie (absolute offsets).
constexpr uint32_t soundAt(uint32_t at, uint32_t j) { return at + 0x40 + 0x100 * j; }
// The parts fit without overlap: the sound takes 0x20 bytes, the NUnk 0x10, the wavetable 0x20 up
// to the loop at 0x60, and the loop 0x10 up to the book. The book comes last because its
// coefficients follow its 8-byte header; with order 2 and one predictor they take 32 bytes, so a
// sound's block ends at 0x98, within the 0x100 step of soundAt.
constexpr uint32_t kUnkPart = 0x20, kWavePart = 0x40, kLoopPart = 0x60, kBookPart = 0x70;

// An NInstrument at `at` (absolute) with one NSound, NUnk, NWaveTable, NLoop and book per
// entry of `waveBases`, each wave `len` bytes long at that base. Every pointer below the
// instrument is relative to its dwBase field, at + 16. With `sharedBook` every wave links
// to the first sound's book. The books hold one predictor of zeros, so a frame decodes to
// its codes.
void putInstrument(RomBuilder& rom, uint32_t at, const Offsets& waveBases, uint32_t len = 9,
                   bool sharedBook = false) {
  // For the instrument at 0x1100 the base is 0x1110, so its first sound at 0x1140 is stored as the
  // pointer 0x30.
  const uint32_t base = at + 16;
  rom.put16(at, 0x0101).put16(at + 2, static_cast<uint32_t>(waveBases.size()));
  rom.put32(at + 4, 0x11111111).put32(at + 8, 0x22222222).put32(at + 12, 0x33333333);
  // The reader uses the offset of this field as pointer base, not its value; a value this large
  // would send the pointers far outside the image if it were ever added to them.
  rom.put32(at + 16, 0xDDDDDDDD);
  for (uint32_t j = 0; j < waveBases.size(); ++j) {
    const uint32_t sound = soundAt(at, j);
    // When the book is shared, later sounds still get a book of their own written below, but no
    // wavetable points to it, so the walk does not register it.
    const uint32_t book = (sharedBook ? soundAt(at, 0) : sound) + kBookPart;
    // The pointers start right after dwBase. The header takes 20 + 4 * n bytes and must end by the
    // first sound at 0x40, which leaves room for 11 sounds.
    rom.put32(at + 20 + 4 * j, sound - base);
    // The two single bytes differ in their top bit, so the test can tell a signed read from an
    // unsigned one.
    rom.put16(sound, 0x5150).put8(sound + 2, 0xF1).put8(sound + 3, 0x02);
    rom.put32(sound + 4, sound + kUnkPart - base).put32(sound + 8, 3).put32(sound + 12, 4);
    rom.put32(sound + 16, sound + kWavePart - base);
    rom.put32(sound + 20, 5).put32(sound + 24, 6).put32(sound + 28, 7);
    for (uint32_t k = 0; k < 4; ++k) rom.put32(sound + kUnkPart + 4 * k, 0xA1 + k);
    const uint32_t wave = sound + kWavePart;
    // The wave's base is relative to the instrument's own sample base, unlike the pointers around
    // it, which count from dwBase.
    rom.put32(wave, 0xC1).put32(wave + 4, waveBases[j]);
    rom.put32(wave + 8, sound + kLoopPart - base).put32(wave + 12, book - base);
    rom.put32(wave + 16, len).put32(wave + 20, 0xC2).put32(wave + 24, 0xC3).put32(wave + 28, 0xC4);
    for (uint32_t k = 0; k < 4; ++k) rom.put32(sound + kLoopPart + 4 * k, 0xB1 + k);
    // Order 2 and one predictor. The coefficients are not written, so the image has to be zero
    // there for the frames to decode to their plain codes.
    rom.put32(sound + kBookPart, 2).put32(sound + kBookPart + 4, 1);
  }
}

// One ADPCM frame at `at` (absolute) whose 16 samples all decode to `code`.
void putFrame(RomBuilder& rom, uint32_t at, uint8_t code) {
  // A zero header byte selects scale 0 and predictor 0, so the codes are neither shifted nor mixed
  // with earlier samples.
  rom.put8(at, 0x00);
  // Each byte holds two 4-bit codes, and multiplying by 0x11 puts `code` in both: 3 becomes 0x33,
  // and 8 bytes give 16 samples. Codes are signed, so `code` has to stay at 7 or below to decode
  // to itself.
  for (uint32_t k = 1; k < 9; ++k) rom.put8(at + k, code * 0x11u);
}

// The walk example: instrument 0 with two sounds, instrument 1 with one, each instrument
// with its own sample base (0x100 and 0x400); instrument 1's wave has the same base (0) as
// instrument 0's first. The frames decode to 1, 2 and 3.
constexpr uint32_t kInst0 = kCtl + 0x100, kInst1 = kCtl + 0x400;
// The parameters reach only the sample table header; the directory keeps its two instruments, so
// any other count is a mismatch. Instrument 0 ends at 0x12D8, below instrument 1 at 0x1400.
RomBuilder walkExample(uint32_t tableMagic = 2, uint32_t tableCount = 2) {
  RomBuilder rom = cartridgeImage(kImageSize);
  putDirectory(rom, {kInst0 - kCtl, kInst1 - kCtl});
  putSampleTable(rom, tableMagic, tableCount, {0x100, 0x400});
  putInstrument(rom, kInst0, {0x00, 0x20});
  putInstrument(rom, kInst1, {0x00});
  // Each frame lies at table + instrument base + wave base: 0x8100, 0x8120 and 0x8400. A walk that
  // used one base for both instruments would find 1 instead of 3 in the last wave.
  putFrame(rom, kTbl + 0x100, 1);
  putFrame(rom, kTbl + 0x120, 2);
  putFrame(rom, kTbl + 0x400, 3);
  return rom;
}

// The progress lines end in a carriage return, so a terminal overwrites them; the single newline
// comes after the loop.
const char kWalkOut[] =
    "Ripping NBank File\n"
    "Ripping 1/2 instruments (SR: 22050)\r"
    "Ripping 2/2 instruments (SR: 22050)\r"
    "\n";

// The first sample of a WAV file's data, -1 when it has none.
int firstSample(const std::string& wav) {
  // The samples start at byte 58, so 60 bytes are the least that hold one. The two bytes are
  // little-endian, and the cast to int16_t restores the sign.
  if (wav.size() < 60) return -1;
  return static_cast<int16_t>(static_cast<uint8_t>(wav[58]) | static_cast<uint8_t>(wav[59]) << 8);
}

// Each test runs in a directory of its own, where the WAV files land.
class NStyleTest : public MolvDirTest {
 protected:
  // Opens `rom` and walks the directory at kCtl through the dispatch, as the run does;
  // returns what it printed on standard output and standard error.
  struct Printed {
    std::string out, err;
  };
  // The caller sets tblBase and any options first, since the walk reads them from the shared
  // state. `swapped` changes only how the image is opened, so both byte orders must lead to the
  // same results.
  Printed walk(const RomBuilder& rom, bool swapped = false) {
    openImage(rom, swapped);
    ctlBase = kCtl;
    // The NULL entry has to come first: it takes index 0, which the readers return for a null
    // pointer, and it makes the directory entry 1, so that readBank's result is nonzero.
    addNullEntry();
    romSeek(ctlBase);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result is kept and checked only after both captures have ended, so that a failure
    // message is not swallowed by the captured output.
    bool read = readBank();
    Printed printed;
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(read);
    // Each instrument moves ctlBase to its dwBase field, 0x1110 for the first one; the value must
    // be back at the directory afterwards, or the next directory pointer would be resolved from
    // the wrong place.
    EXPECT_EQ(ctlBase, static_cast<int32_t>(kCtl));
    return printed;
  }
};

// Checks the whole walk in one go: names, order and offsets of the entries, the fields of the
// records, the counters and the samples, for both byte orders.
TEST_F(NStyleTest, WalkExample) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "big-endian");
    // The fixture is built once for the test and not for each pass, so the loop clears the state
    // and files of the previous pass itself. tblBase has to be set again too, as the walk leaves
    // it at the last instrument's base.
    resetRunState();
    clearScratchDir();
    tblBase = kTbl;
    Printed printed = walk(walkExample(), swapped);
    EXPECT_EQ(printed.out, kWalkOut);
    EXPECT_EQ(printed.err, "");
    // Directory pointers are relative to the directory, the instruments' to dwBase.
    const uint32_t s00 = soundAt(kInst0, 0), s01 = soundAt(kInst0, 1), s10 = soundAt(kInst1, 0);
    // Entries come in the order the readers reach them: a parent is registered before its
    // children, and a sound is finished with its NUnk, wavetable, loop and book before the next
    // one starts. The digits in a name are the instrument's index followed by the sound's, so
    // Sound0100 is sound 0 of instrument 1.
    expectRegistry({
        {0, "NULL", KindNull, 0},
        {1, "NFile", KindNDirectory, kCtl},
        {2, "NInst00", KindNInstrument, kInst0},
        {3, "Sound0000", KindNSound, s00},
        {4, "Unk0000", KindNUnk, s00 + kUnkPart},
        {5, "Wave0000", KindNWaveTable, s00 + kWavePart},
        {6, "NLoop0000", KindNLoop, s00 + kLoopPart},
        {7, "Book0000", KindAdpcmBook, s00 + kBookPart},
        {8, "Sound0001", KindNSound, s01},
        {9, "Unk0001", KindNUnk, s01 + kUnkPart},
        {10, "Wave0001", KindNWaveTable, s01 + kWavePart},
        {11, "NLoop0001", KindNLoop, s01 + kLoopPart},
        {12, "Book0001", KindAdpcmBook, s01 + kBookPart},
        {13, "NInst01", KindNInstrument, kInst1},
        {14, "Sound0100", KindNSound, s10},
        {15, "Unk0100", KindNUnk, s10 + kUnkPart},
        {16, "Wave0100", KindNWaveTable, s10 + kWavePart},
        {17, "NLoop0100", KindNLoop, s10 + kLoopPart},
        {18, "Book0100", KindAdpcmBook, s10 + kBookPart},
    });
    EXPECT_EQ(runCounters.banks, 0);
    EXPECT_EQ(runCounters.instruments, 2);
    EXPECT_EQ(runCounters.sounds, 3);
    EXPECT_EQ(runCounters.reused, 0);
    EXPECT_EQ(runCounters.wavs, 3);
    EXPECT_EQ(walkIndices.bank, 0);
    // After its loop an index holds the count, not the last position: 2 instruments here, and 1
    // sound because the last instrument has one.
    EXPECT_EQ(walkIndices.instrument, 2);
    EXPECT_EQ(walkIndices.sound, 1);
    EXPECT_EQ(tblBase, static_cast<int32_t>(kTbl + 0x400));  // the last instrument's base

    const auto& directory = std::get<NDirectory>(structRegistry[1].record);
    EXPECT_EQ(directory.wType, 1);
    EXPECT_EQ(directory.itemCount, 2);
    ASSERT_EQ(directory.instruments.size(), 2u);
    // Links are registry indices. The second instrument is 13 because the first one and its two
    // sounds of five entries each take 2 to 12.
    EXPECT_EQ(directory.instruments[0].instrument, 2);
    EXPECT_EQ(directory.instruments[0].itemValue, itemValue(0));
    EXPECT_EQ(directory.instruments[1].instrument, 13);
    EXPECT_EQ(directory.instruments[1].itemValue, itemValue(1));
    const auto& inst = std::get<NInstrument>(structRegistry[2].record);
    EXPECT_EQ(inst.wUnk, 0x0101);
    EXPECT_EQ(inst.soundCount, 2);
    EXPECT_EQ(inst.dwUnk1, 0x11111111u);
    EXPECT_EQ(inst.dwUnk2, 0x22222222u);
    EXPECT_EQ(inst.dwUnk3, 0x33333333u);
    EXPECT_EQ(inst.dwBase, 0xDDDDDDDDu);
    EXPECT_EQ(inst.sounds, std::vector<int32_t>({3, 8}));
    const auto& sound = std::get<NSound>(structRegistry[3].record);
    EXPECT_EQ(sound.wUnk0, 0x5150);
    // The byte 0xF1 is read as signed: 241 - 256 = -15.
    EXPECT_EQ(sound.wUnk1, -15);
    EXPECT_EQ(sound.wUnk2, 2);
    EXPECT_EQ(sound.unknown, 4);
    EXPECT_EQ(sound.dwUnk3, 3u);
    EXPECT_EQ(sound.dwUnk4, 4u);
    EXPECT_EQ(sound.wavetable, 5);
    EXPECT_EQ(sound.dwUnk5, 5u);
    EXPECT_EQ(sound.dwUnk7, 7u);
    const auto& unk = std::get<NUnk>(structRegistry[4].record);
    EXPECT_EQ(unk.dwUnk1, 0xA1u);
    EXPECT_EQ(unk.dwUnk4, 0xA4u);
    const auto& wave = std::get<NWaveTable>(structRegistry[10].record);
    EXPECT_EQ(wave.dwUnk1, 0xC1u);
    EXPECT_EQ(wave.dwBase, 0x20);
    EXPECT_EQ(wave.loop, 11);
    EXPECT_EQ(wave.book, 12);
    EXPECT_EQ(wave.dwLen, 9);
    EXPECT_EQ(wave.dwUnk2, 0xC2u);
    EXPECT_EQ(wave.dwUnk4, 0xC4u);
    const auto& loop = std::get<NLoop>(structRegistry[6].record);
    EXPECT_EQ(loop.dwUnk1, 0xB1u);
    EXPECT_EQ(loop.dwUnk4, 0xB4u);
    const auto& book = std::get<ALADPCMBook>(structRegistry[7].record);
    EXPECT_EQ(book.order, 2);
    EXPECT_EQ(book.npredictors, 1);

    // Samples at T + V0 + B and T + V1 + B: the same B gives two files.
    auto written = scratchFiles();
    // Instrument 0's first wave and instrument 1's wave both store base 0, yet each gets its own
    // file, since the wavetables are separate structures with separate sample bases.
    ASSERT_EQ(written.size(), 3u);
    const std::map<std::string, int> samples = {
        {"A000000.WAV", 1}, {"A000001.WAV", 2}, {"A000100.WAV", 3}};
    for (const auto& [name, sample] : samples) {
      // 58 bytes before the data plus 16 samples of 2 bytes from the single 9-byte frame make 90.
      EXPECT_EQ(written[name].size(), 90u) << name;
      EXPECT_EQ(firstSample(written[name]), sample) << name;
      EXPECT_EQ(wavRate(written[name]), 22050u) << name;
    }
  }
}

// A header that does not match costs the WAV files and nothing else: the walk goes on and
// registers the same 19 entries.
TEST_F(NStyleTest, SampleTableHeaderCheck) {
  struct TableCase {
    const char* what;
    bool writeWavs;  // at the start
    uint32_t magic, count;
    bool message;
  };
  // The count 0x0102 shares its low byte with the right count 2, so it is caught only if all 16
  // bits are compared. In the last case the header is wrong too, but no message comes, because it
  // is checked only with WAV output on.
  const TableCase cases[] = {
      {"matching", true, 2, 2, false},
      {"first value not 2", true, 3, 2, true},
      {"count not the directory's", true, 2, 1, true},
      {"count differs in its high byte", true, 2, 0x0102, true},
      {"WAV output off: header not read", false, 0, 0, false},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    resetRunState();
    clearScratchDir();
    runOptions.writeWavs = c.writeWavs;
    tblBase = kTbl;
    Printed printed = walk(walkExample(c.magic, c.count));
    EXPECT_EQ(printed.out, kWalkOut);
    EXPECT_EQ(printed.err,
              c.message ? "Invalid .tbl offset supplied. .wav files will not be generated.\n" : "");
    const bool wavsOn = c.writeWavs && !c.message;
    EXPECT_EQ(runOptions.writeWavs, wavsOn);
    EXPECT_EQ(structRegistry.size(), 19u);  // everything still registered
    EXPECT_EQ(scratchFiles().size(), wavsOn ? 3u : 0u);
    EXPECT_EQ(runCounters.wavs, wavsOn ? 3 : 0);
    // The walk moves tblBase only while WAV output is on. A failed check turns it off before the
    // first instrument, so the table's own offset remains.
    EXPECT_EQ(tblBase, static_cast<int32_t>(wavsOn ? kTbl + 0x400 : kTbl));
  }
}

// Two directory items that point to one instrument share a single entry. The second visit returns
// index 2 without reading the sounds again, while the item's own value is still read.
TEST_F(NStyleTest, InstrumentReachedFromTwoItems) {
  RomBuilder rom = cartridgeImage(kImageSize);
  putDirectory(rom, {kInst0 - kCtl, kInst0 - kCtl});
  putSampleTable(rom, 2, 2, {0x100, 0x400});
  putInstrument(rom, kInst0, {0x00});
  tblBase = kTbl;
  Printed printed = walk(rom);
  EXPECT_EQ(printed.out, kWalkOut);
  EXPECT_EQ(registryNames(),
            std::vector<std::string>({"NULL", "NFile", "NInst00", "Sound0000", "Unk0000",
                                      "Wave0000", "NLoop0000", "Book0000"}));
  EXPECT_EQ(runCounters.instruments, 1);
  EXPECT_EQ(runCounters.reused, 1);
  const auto& directory = std::get<NDirectory>(structRegistry[1].record);
  EXPECT_EQ(directory.instruments[1].instrument, 2);
  EXPECT_EQ(directory.instruments[1].itemValue, itemValue(1));
  // The base is set before the instrument is looked up, so it moves even though no sample is read
  // from it; hence there is one WAV file and not two.
  EXPECT_EQ(tblBase, static_cast<int32_t>(kTbl + 0x400));  // set by the second item
  auto written = scratchFiles();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written.count("A000000.WAV"), 1u);
}

// The rate is 22050 whatever rateRatio says, unless it is forced, in which case the forced value
// reaches both the progress lines and the WAV headers.
TEST_F(NStyleTest, SampleRate) {
  struct RateCase {
    double ratio;
    int32_t forced;  // 0: not forced
    uint32_t rate;
  };
  const RateCase cases[] = {{1.0, 0, 22050}, {0.5, 0, 22050}, {0.5, 8000, 8000}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " forced " << c.forced);
    resetRunState();
    clearScratchDir();
    runOptions.rateRatio = c.ratio;
    runOptions.sampleRateForced = c.forced != 0;
    // Without a forced rate this is 0, and the walk has to replace it.
    outputSampleRate = c.forced;
    tblBase = kTbl;
    Printed printed = walk(walkExample());
    const std::string rate = std::to_string(c.rate);
    EXPECT_EQ(printed.out, "Ripping NBank File\nRipping 1/2 instruments (SR: " + rate +
                               ")\rRipping 2/2 instruments (SR: " + rate + ")\r\n");
    auto written = scratchFiles();
    ASSERT_EQ(written.size(), 3u);
    for (const auto& [name, wav] : written) EXPECT_EQ(wavRate(wav), c.rate) << name;
  }
}

// An empty directory is still registered and counts as a bank read. The loop does not run, so the
// output is the title and the closing newline, and the instrument index stays 0.
TEST_F(NStyleTest, NoInstruments) {
  // With WAV output on, the sample table's count must be 0 as well.
  for (uint32_t tableCount : {0u, 1u}) {
    SCOPED_TRACE(tableCount);
    resetRunState();
    RomBuilder rom = cartridgeImage(kImageSize);
    putDirectory(rom, {});
    putSampleTable(rom, 2, tableCount, {});
    tblBase = kTbl;
    Printed printed = walk(rom);
    EXPECT_EQ(printed.out, "Ripping NBank File\n\n");
    EXPECT_EQ(
        printed.err,
        tableCount == 0 ? "" : "Invalid .tbl offset supplied. .wav files will not be generated.\n");
    EXPECT_EQ(registryNames(), std::vector<std::string>({"NULL", "NFile"}));
    const auto& directory = std::get<NDirectory>(structRegistry[1].record);
    EXPECT_EQ(directory.itemCount, 0);
    EXPECT_TRUE(directory.instruments.empty());
    EXPECT_EQ(walkIndices.instrument, 0);
    EXPECT_EQ(tblBase, static_cast<int32_t>(kTbl));
  }
}

// The second wavetable finds the first one's book already registered and links to index 7. No
// Book0001 appears, and the reuse counter goes up by one.
TEST_F(NStyleTest, WaveTablesSharingABook) {
  RomBuilder rom = cartridgeImage(kImageSize);
  putDirectory(rom, {kInst0 - kCtl});
  putSampleTable(rom, 2, 1, {0x100});
  putInstrument(rom, kInst0, {0x00, 0x20}, 9, true);
  putFrame(rom, kTbl + 0x100, 1);
  putFrame(rom, kTbl + 0x120, 2);
  tblBase = kTbl;
  walk(rom);
  EXPECT_EQ(registryNames(),
            std::vector<std::string>({"NULL", "NFile", "NInst00", "Sound0000", "Unk0000",
                                      "Wave0000", "NLoop0000", "Book0000", "Sound0001", "Unk0001",
                                      "Wave0001", "NLoop0001"}));
  EXPECT_EQ(runCounters.reused, 1);
  EXPECT_EQ(std::get<NWaveTable>(structRegistry[5].record).book, 7);
  // Without a second book the later entries keep their places: sound 8, NUnk 9, wavetable 10, loop
  // 11.
  EXPECT_EQ(std::get<NWaveTable>(structRegistry[10].record).book, 7);
  // Both samples decode with the one book.
  auto written = scratchFiles();
  EXPECT_EQ(firstSample(written["A000000.WAV"]), 1);
  EXPECT_EQ(firstSample(written["A000001.WAV"]), 2);
}

// End to end through the built tool.

const char kRipping[] = "\nRipping from .ctl offset 0x001000, .tbl offset 0x008000\n";

// The same image as in WalkExample, but started from the command line, which also covers the
// generated CONTROL.H.
TEST(NStyleRun, InstrumentsWithTheirOwnSampleBases) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "big-endian");
    ToolRun run = runTool({"/c", "0x1000", "/t", "0x8000", writeTempImage(walkExample(), swapped)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, kRipping);
    // The dump counts 18 structures because the NULL entry, the 19th in the registry, is left out.
    EXPECT_EQ(run.out, kWalkOut + dumpProgress(18) + "3 .wav files extracted\n");
    ASSERT_EQ(run.files.size(), 4u);
    EXPECT_EQ(firstSample(run.files["A000000.WAV"]), 1);
    EXPECT_EQ(firstSample(run.files["A000001.WAV"]), 2);
    EXPECT_EQ(firstSample(run.files["A000100.WAV"]), 3);
    EXPECT_EQ(wavRate(run.files["A000100.WAV"]), 22050u);
    const std::string& header = run.files["CONTROL.H"];
    EXPECT_TRUE(contains(header, bannerLine("Banks", 0) + bannerLine("Instruments", 2) +
                                     bannerLine("Sounds", 3) + bannerLine("Reused References", 0) +
                                     bannerLine("Struct Count", 18) + bannerLine("Wavs", 3) +
                                     "\\*/\r\n\r\n"));
    EXPECT_TRUE(contains(header, "NDirectory NFile = { // Offset: 0x001000\r\n"));
    EXPECT_TRUE(contains(
        header, "  { // Instruments\r\n     NInst00, 0xA00000,    NInst01, 0xA00001, },\r\n"));
  }
}

// The mismatch is reported on standard error but does not fail the run: the status stays 0 and the
// header file is written alone.
TEST(NStyleRun, MismatchingSampleTableHeader) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "big-endian");
    ToolRun run =
        runTool({"/c", "0x1000", "/t", "0x8000", writeTempImage(walkExample(2, 1), swapped)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string(kRipping) +
                           "Invalid .tbl offset supplied. .wav files will not be generated.\n");
    EXPECT_EQ(run.out, kWalkOut + dumpProgress(18));
    ASSERT_EQ(run.files.size(), 1u);
    // Here the struct count is directly followed by the end of the banner: without WAV output
    // there is no line for them.
    EXPECT_TRUE(contains(run.files["CONTROL.H"], bannerLine("Struct Count", 18) + "\\*/\r\n\r\n"));
  }
}

}  // namespace
