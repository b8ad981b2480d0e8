#include "driver/tables.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "records/records.h"
#include "records/registry.h"
#include "sample/adpcm.h"
#include "sample/samples.h"
#include "scan/scan.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"

namespace {

constexpr uint32_t kControl = 0x8000;
constexpr uint32_t kImageSize = 0x10000;

class TableSearchTest : public MolvTest {
 protected:
  int32_t tableFound(const RomBuilder& image, bool byteSwapped = false) {
    resetRunState();
    openImage(image, byteSwapped);
    return findStandardTable(static_cast<int32_t>(kControl));
  }
  // The same search over the index of non-zero bytes that /all's scan records.
  int32_t tableFoundAfterScan(const RomBuilder& image, bool byteSwapped) {
    resetRunState();
    openImage(image, byteSwapped);
    std::vector<ScanHit> hits;
    std::vector<uint64_t> nonZeroBlocks;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    scanOffsets(&hits, &nonZeroBlocks);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    prepareImageView(std::move(nonZeroBlocks));
    resetRegistry();
    runCounters = RunCounters{};
    return findStandardTable(static_cast<int32_t>(kControl));
  }
};

// The copy of the bank's samples that a table search should find, and where others sit.
struct TableCase {
  const char* name;
  std::vector<uint32_t> copies;  // tables holding the bank's samples, the first the bank's
  int zeroWaves;                 // waves of the first copy made silent
  bool badHeader;                // a predictor index beyond the book in the first copy
  uint32_t expected;
};

TEST_F(TableSearchTest, LowestAfterTheBlockElseHighestBefore) {
  const TableCase cases[] = {
      {"directly behind", {0x8C00}, 0, false, 0x8C00},
      {"lowest after", {0xA000, 0x9000}, 0, false, 0x9000},
      {"before only", {0x1000}, 0, false, 0x1000},
      {"highest before", {0x1000, 0x3000}, 0, false, 0x3000},
      {"after wins over before", {0x1000, 0xC000}, 0, false, 0xC000},
      {"one silent wave of three", {0x9000}, 1, false, 0x9000},
      {"two silent waves of three", {0x9000}, 2, false, 0},
      {"illegal predictor", {0x9000}, 0, true, 0},
  };
  for (const TableCase& c : cases) {
    RomBuilder image = cartridgeImage(kImageSize + 1);  // odd: a last byte without partner
    StandardBankLayout layout{kControl, 0, 3, 3, 17, 5};
    ASSERT_LE(standardControlEnd(layout), 0x8C00u);
    for (uint32_t copy : c.copies) {
      layout.table = copy;
      putStandardBank(image, layout);
    }
    const uint32_t first = c.copies[0];
    for (uint32_t p = 0; p < waveBase(layout, c.zeroWaves); ++p) image.put8(first + p, 0);
    if (c.badHeader) image.put8(first + 9 * 5, 0x02);  // the book has 2 predictors
    for (bool swapped : {false, true}) {
      EXPECT_EQ(tableFound(image, swapped), static_cast<int32_t>(c.expected))
          << c.name << (swapped ? ", byte-swapped" : "");
      EXPECT_EQ(tableFoundAfterScan(image, swapped), static_cast<int32_t>(c.expected))
          << c.name << (swapped ? ", byte-swapped" : "") << ", index from the scan";
    }
  }
}

// The search's walk hands no sample on: no file is written, none counted, and the samples go
// to the sample writer again afterwards.
TEST_F(TableSearchTest, WalkWritesNothing) {
  RomBuilder image = cartridgeImage(kImageSize);
  putStandardBank(image, StandardBankLayout{kControl, 0x9000, 3, 3, 17, 5});
  const TempDir scratch;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  EXPECT_EQ(tableFound(image), 0x9000);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  std::filesystem::current_path(previous);
  EXPECT_EQ(runCounters.wavs, 0);
  EXPECT_TRUE(sampleList.table.empty());
  EXPECT_EQ(waveHandler, &writeSample);
}

// A bank whose wavetables have no book with a predictor has no table.
TEST_F(TableSearchTest, NothingToFit) {
  RomBuilder image = cartridgeImage(kImageSize);
  StandardBankLayout layout{kControl, 0x9000, 2, 2, 16, 5};
  putStandardBank(image, layout);
  const uint32_t book = kControl + 0x50;  // after the bank, its envelope and key map
  ASSERT_EQ(image.bytes()[book + 7], 2);  // npredictors
  image.put32(book + 4, 0);
  EXPECT_EQ(tableFound(image), 0);
}

// Sets every loop state of `layout` to what the decoder gives for the frame holding the
// loop start, decoding the wave from `table` + base.
void putDecodedLoopStates(RomBuilder& image, const StandardBankLayout& layout, uint32_t table) {
  const ALADPCMBook book{2, 2, standardBookPredictors()};
  const auto frame = static_cast<size_t>(layout.loopStart / 16);
  for (int w = 0; w < layout.waves; ++w) {
    const uint32_t start = table + waveBase(layout, w);
    std::vector<uint8_t> frames(image.bytes().begin() + start,
                                image.bytes().begin() + start + 9 * (frame + 1));
    std::vector<int16_t> samples(16 * (frame + 1));
    resetAdpcmState();
    decodeAdpcmFrames(frames.data(), static_cast<int32_t>(frames.size()), &book, samples.data());
    for (size_t k = 0; k < 16; ++k)
      image.put16(loopStateOffset(layout, w) + 2 * static_cast<uint32_t>(k),
                  static_cast<uint16_t>(samples[16 * frame + k]));
  }
}

// Waves back to back with a gap of 144 × k bytes (16 frames) before their table: every
// table k × 144 bytes lower lines each wave up on real frames of its neighbour and fits
// too. The loops' states settle it.
TEST_F(TableSearchTest, LoopStatesConfirmTheTable) {
  StandardBankLayout probe{kControl, 0, 3, 3, 40, 5, true, 0};
  const uint32_t gap = (standardControlEnd(probe) + 15) & ~15u;  // the lowest table tried
  struct Case {
    const char* name;
    uint32_t table;      // where the bank's samples are
    uint32_t decoy;      // another copy, of other frames (0: none)
    int64_t loopStart;   // of every wave
    bool statesDecoded;  // the states are the decoder's, at `table`; else arbitrary
    uint32_t expected;
  } cases[] = {
      {"gap of 144 bytes", gap + 144, 0, 40, true, gap + 144},
      {"gap of 288 bytes", gap + 288, 0, 100, true, gap + 288},
      {"loop start in the first frame", gap + 144, 0, 3, true, gap + 144},
      {"states match nowhere: lowest fitting", gap + 144, 0, 40, false, gap},
      {"loop start past the frames: lowest fitting", gap + 144, 0, 16 * 40, true, gap},
      {"confirmed before the block wins over fitting after", 0x1000, 0x9000, 40, true, 0x1000},
  };
  for (const Case& c : cases) {
    RomBuilder image = cartridgeImage(kImageSize);
    StandardBankLayout layout = probe;
    layout.loopStart = c.loopStart;
    if (c.decoy != 0) {
      layout.table = c.decoy;
      layout.seed = 9;
      putStandardBank(image, layout);
      layout.seed = probe.seed;
    }
    layout.table = c.table;
    putStandardBank(image, layout);
    if (c.statesDecoded && c.loopStart < 16 * 40) {
      putDecodedLoopStates(image, layout, c.table);
    } else {
      for (int w = 0; w < layout.waves; ++w)
        for (uint32_t k = 0; k < 16; ++k)
          image.put16(loopStateOffset(layout, w) + 2 * k, 7 * k + 1);
    }
    for (bool swapped : {false, true})
      EXPECT_EQ(tableFound(image, swapped), static_cast<int32_t>(c.expected))
          << c.name << (swapped ? ", byte-swapped" : "");
  }
}

TEST(NStyleTablePairing, SameCountNearestAfterElseBefore) {
  struct Case {
    const char* name;
    std::vector<ScanHit> hits;
    size_t directory;
    int32_t expected;
  } cases[] = {
      {"after",
       {{0x100, true, false, 2}, {0x200, true, true, 2}, {0x300, true, true, 2}},
       0,
       0x200},
      {"before",
       {{0x100, true, true, 2}, {0x180, true, true, 2}, {0x200, true, false, 2}},
       2,
       0x180},
      {"count must match",
       {{0x100, true, true, 2}, {0x200, true, false, 3}, {0x300, true, true, 1}},
       1,
       0},
      {"a standard hit is no table", {{0x100, true, false, 0}, {0x200, false, false, 0}}, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pairNStyleTable(c.hits, c.directory), c.expected) << c.name;
}

}  // namespace
