#include "rom/rom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>

#include "base/state.h"
#include "testing/fixture.h"

namespace {

class RomTest : public MolvTest {
 protected:
  // An image whose byte at offset p is (p * 7 + 3) & 0xFF.
  static RomBuilder patterned(uint32_t size) {
    RomBuilder image;
    image.resize(size);
    for (uint32_t p = 0; p < size; ++p) image.put8(p, (p * 7 + 3) & 0xFF);
    return image;
  }

  static std::vector<uint8_t> readAt(int32_t offset, size_t length) {
    std::vector<uint8_t> out(length, 0xEE);
    romSeek(offset);
    romRead(out.data(), 1, length);
    return out;
  }
};

TEST_F(RomTest, ByteSwappedTwinReadsLikeBigEndian) {
  // Odd size, so the lone last byte of the swapped file is exercised too; large enough
  // that reads cross the 64 KiB buffer.
  RomBuilder image = patterned(200001);
  const std::pair<int32_t, size_t> reads[] = {
      {0, 4},   {1, 1},     {0x101, 16}, {65535, 2},  {65534, 9},     {131071, 511},
      {2, 512}, {0, 70000}, {199990, 4}, {199999, 2}, {100000, 1001},
  };
  std::vector<std::vector<uint8_t>> seen[2];
  for (bool swapped : {false, true}) {
    openImage(image, swapped);
    for (auto [offset, length] : reads) seen[swapped].push_back(readAt(offset, length));
  }
  for (size_t i = 0; i < std::size(reads); ++i) {
    std::vector<uint8_t> expected(reads[i].second, 0);
    for (size_t k = 0; k < expected.size() && reads[i].first + k < 200001; ++k)
      expected[k] = image.bytes()[reads[i].first + k];
    EXPECT_EQ(seen[0][i], expected) << "big-endian read " << i;
    if (reads[i].first + reads[i].second >= 200001) expected[200000 - reads[i].first] = 0;
    EXPECT_EQ(seen[1][i], expected) << "swapped read " << i;
  }
}

TEST_F(RomTest, FieldsDecodeBigEndianInBothOrders) {
  RomBuilder image;
  image.put16(0x100, 0x1234).put32(0x102, 0x89ABCDEF).put8(0x107, 0x5A);
  for (bool swapped : {false, true}) {
    openImage(image, swapped);
    romSeek(0x100);
    EXPECT_EQ(romReadField<uint16_t>(), 0x1234);
    EXPECT_EQ(romReadField<int32_t>(), static_cast<int32_t>(0x89ABCDEF));
    romSeek(0x107);
    EXPECT_EQ(romReadField<uint8_t>(), 0x5A);
  }
}

TEST_F(RomTest, RunProbesByteOrderFromFirstFourBytes) {
  RomBuilder image;
  image.put32(0, 0x80371240).put16(0x100, 0x1234);
  ToolRun big = runTool({"/debug", "/t", "0", writeTempImage(image, false)});
  ToolRun swapped = runTool({"/debug", "/t", "0", writeTempImage(image, true)});
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.out.substr(0, 17), "\n:000000 80 37 12");
  EXPECT_EQ(swapped.out, big.out);
}

TEST_F(RomTest, ReadsPastTheEndDeliverZeros) {
  RomBuilder image = patterned(10);
  openImage(image);
  uint8_t out[8];
  std::fill(std::begin(out), std::end(out), 0xEE);
  romSeek(6);
  EXPECT_EQ(romRead(out, 2, 4), 2u);  // two whole items existed
  EXPECT_EQ(romTell(), 10);           // advanced only by the bytes that existed
  EXPECT_EQ(out[3], image.bytes()[9]);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[7], 0);

  romSeek(1000);  // beyond the end is accepted
  EXPECT_EQ(romRead(out, 1, 8), 0u);
  EXPECT_EQ(romTell(), 1000);
  EXPECT_EQ(out[0], 0);

  EXPECT_FALSE(romSeek(-4));  // negative: refused, but the position is there
  EXPECT_EQ(romTell(), -4);
  out[0] = 0xEE;
  EXPECT_EQ(romRead(out, 1, 8), 0u);
  EXPECT_EQ(romTell(), -4);
  EXPECT_EQ(out[0], 0);
}

TEST_F(RomTest, BigReadsMustStartOnAWord) {
  RomBuilder image = patterned(4096);
  for (bool swapped : {false, true}) {
    openImage(image, swapped);
    std::vector<uint8_t> out(512);
    romSeek(1);
    romRead(out.data(), 1, 511);  // small enough
    romSeek(2);
    romRead(out.data(), 1, 512);  // even
    romSeek(3);
    EXPECT_EXIT(romRead(out.data(), 512, 1), testing::ExitedWithCode(1),
                "^Reading big chunk at a non-word aligned offset\n$");
  }
}

TEST_F(RomTest, PointerScopesNestAndRestore) {
  RomBuilder image;
  image.put32(0x100, 0x20);  // parent pointer → 0x120 (ctlBase 0x100)
  image.put32(0x120, 0x40);  // first child → 0x140
  image.put32(0x124, 0);     // second child: null, goes to ctlBase itself
  openImage(image);
  ctlBase = 0x100;
  romSeek(0x100);
  {
    PointerScope parent;
    EXPECT_EQ(parent.pointer, 0x20u);
    EXPECT_EQ(romTell(), 0x120);
    ctlBase = 0x120;  // a rebased subtree
    {
      PointerScope child;
      EXPECT_EQ(romTell(), 0x160);
    }
    EXPECT_EQ(romTell(), 0x124);
    EXPECT_EQ(ctlBase, 0x120);
    {
      PointerScope child;
      EXPECT_EQ(child.pointer, 0u);
      EXPECT_EQ(romTell(), 0x120);
    }
    EXPECT_EQ(romTell(), 0x128);
  }
  EXPECT_EQ(romTell(), 0x104);
  EXPECT_EQ(ctlBase, 0x100);

  // A pointer that leads past the end is no error; fields there read as zero.
  image.put32(0x200, 0x7FFFFF00);
  openImage(image);
  ctlBase = 0;
  romSeek(0x200);
  {
    PointerScope far;
    EXPECT_EQ(romReadField<uint32_t>(), 0u);
  }
  EXPECT_EQ(romTell(), 0x204);
}

TEST_F(RomTest, BogusPointerIsFatal) {
  RomBuilder image;
  image.put32(0x10, 0x80000000).put32(0x20, 0xFFFFFFF0);
  openImage(image);
  ctlBase = 0;
  romSeek(0x10);
  EXPECT_EXIT(PointerScope{}, testing::ExitedWithCode(1),
              "^\nAbnormal termination. Bogus pointer found: Offset 000014 - Ptr 80000000\n$");
  ctlBase = 0x8;  // 0x8 + 0xFFFFFFF0 wraps to -8
  romSeek(0x20);
  EXPECT_EXIT(PointerScope{}, testing::ExitedWithCode(1), "Offset 000024 - Ptr FFFFFFF0");
  ctlBase = 0x10;  // wraps to 0: fine
  romSeek(0x20);
  PointerScope wrapped;
  EXPECT_EQ(romTell(), 0);
}

}  // namespace

namespace {

// A file cut shorter after it was opened: a read of bytes it no longer holds, buffered or
// not, in either byte order, is the image-changed fault.
TEST_F(RomTest, ReadsOfACutFileAreFatal) {
  struct Case {
    const char* name;
    bool swapped;
    int32_t offset;
    size_t length;
  };
  const Case cases[] = {
      {"a field past the cut", false, 0x3000, 4},
      {"a field past the cut, byte-swapped", true, 0x3001, 2},
      {"a sample block across the cut", false, 0x1F00, 0x1000},
      {"a sample block past the cut, byte-swapped", true, 0x2800, 0x800},
  };
  RomBuilder image = patterned(0x4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeTempImage(image, c.swapped);
    ASSERT_TRUE(romOpen(path.c_str()));
    romSetByteSwapped(c.swapped);
    ASSERT_EQ(truncate(path.c_str(), 0x2000), 0);
    EXPECT_EXIT(readAt(c.offset, c.length), testing::ExitedWithCode(1),
                "^Image " + path + " changed while it was being read\n$");
  }
}

// Bytes a file gains after it was opened are not the image's: a byte-swapped image of odd
// size still reads its lone last byte as zero.
TEST_F(RomTest, BytesAddedAfterOpenAreNotRead) {
  RomBuilder image = patterned(0x20001);
  const std::string path = writeTempImage(image, true);
  ASSERT_TRUE(romOpen(path.c_str()));
  romSetByteSwapped(true);
  FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fputs("grown", file);
  std::fclose(file);
  EXPECT_EQ(readAt(0x1FFFE, 4),
            (std::vector<uint8_t>{image.bytes()[0x1FFFE], image.bytes()[0x1FFFF], 0, 0}));
  EXPECT_EQ(readAt(0x1FF00, 0x200)[0x100], 0);
}

}  // namespace
