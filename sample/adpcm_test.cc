/*
 * Checks the ADPCM decoder at three levels: one group, a run of frames, and a whole wave written
 * to a file. Hand-worked frames pin nibble order, scaling, rounding, saturation and history, and
 * random books are compared with a slow 64-bit decoder written separately below. The decoder keeps
 * its history in the global adpcmState, so tests that call the group or frame decoder set entries
 * 6 and 7 first, while the whole-wave test shows that old history is discarded. The last test runs
 * illegal predictor indexes in a child process and then inspects the message and the file left
 * behind.
 */
#include "sample/adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/state.h"
#include "testing/fixture.h"
#include "testing/inspect.h"

namespace {

using Samples = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

/// One predictor: row A then row B.
Samples predictor(const Samples& rowA, const Samples& rowB) {
  Samples values = rowA;
  // Short rows are filled with zeros to 8 values, so predictor({1024}, {2048}) has 1024 at index
  // 0, 2048 at index 8 and zeros elsewhere.
  values.resize(8, 0);
  Samples b = rowB;
  b.resize(8, 0);
  values.insert(values.end(), b.begin(), b.end());
  return values;
}

Samples repeat(int16_t value, size_t count) { return Samples(count, value); }

Samples join(std::initializer_list<Samples> parts) {
  Samples all;
  for (const Samples& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The count is given apart from the values, so a book can claim 0 or -1 predictors.
ALADPCMBook makeBook(const Samples& predictors, int32_t npredictors) {
  return ALADPCMBook{2, npredictors, predictors};
}

// With all coefficients zero, a sample is just its code times 2^scale, whatever the history. The
// constants below are built from this one and the next, so they must stay after them.
const Samples kZeroPredictor = predictor({}, {});
const Samples kRampPredictor = predictor({}, repeat(2048, 8));  // s1 + running residual sum
const ALADPCMBook kZeroBook = makeBook(kZeroPredictor, 1);
const ALADPCMBook kTwoPredictorBook = makeBook(join({kZeroPredictor, kRampPredictor}), 2);
// Header 0x01 means scale 0 and predictor 1. The first group has eight codes of 1, the second
// eight codes of 0, so from zero history the output climbs from 1 to 8 and then stays at 8.
const Bytes kRampFrame = {0x01, 0x11, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00};

// Parts need not be whole frames; cases append a lone byte or 8 bytes to make odd lengths.
Bytes frames(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes readAll(FILE* file) {
  Bytes bytes;
  rewind(file);
  // The int keeps a data byte of 0xFF distinct from EOF.
  for (int c; (c = fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

// Shifts rather than a memory copy, so the expected bytes don't depend on the host's byte order.
Bytes littleEndian(const Samples& samples) {
  Bytes bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
  }
  return bytes;
}

using AdpcmDecoderTest = MolvTest;

struct DecoderCase {
  const char* name;
  const ALADPCMBook* book;
  int16_t s2, s1;  // history the wave starts from
  Bytes data;
  Samples expected;
};

TEST_F(AdpcmDecoderTest, DecodesReferenceFrames) {
  // At scale 12 code 7 gives 7 × 4096 = 28672 and code 8, meaning -8, gives -32768. Headers with
  // scale 13 and 15 must produce the same samples.
  const Samples capped = join({{28672, -4096, -32768, 0, 0, -32768, -4096, 28672}, repeat(0, 8)});
  // From history 101, 200 at scale 1, sample 0 is floor(50.5 + 200 + 2) = 252. Sample 1 adds the
  // previous residual, not the previous output: 2 + 4 = 6. The second group starts from 26 and 14,
  // giving 13 + 14 = 27.
  const ALADPCMBook innerSumBook = makeBook(predictor({1024}, {2048}), 1);
  // A weight of 1/2048 separates floor from truncation: history -1 must give -1, where truncation
  // would give 0.
  const ALADPCMBook roundingBook = makeBook(predictor({}, {1}), 1);
  // Doubles s1: 20000 becomes 40000 and is clamped to 32767, which the second group doubles and
  // clamps again.
  const ALADPCMBook doublingBook = makeBook(predictor({}, repeat(4096, 8)), 1);
  const Samples ramp = join({{1, 2, 3, 4, 5, 6, 7, 8}, repeat(8, 8)});
  const Samples secondRamp = join({{9, 10, 11, 12, 13, 14, 15, 16}, repeat(16, 8)});

  const DecoderCase cases[] = {
      {"nibble order, two's complement, scale",
       &kZeroBook,
       1234,
       -999,
       {0x20, 0x17, 0x8F, 0x00, 0xF1, 0x00, 0x00, 0x00, 0x00},
       join({{4, 28, -32, -4, 0, 0, -4, 4}, repeat(0, 8)})},
      {"scale 12", &kZeroBook, 0, 0, {0xC0, 0x7F, 0x80, 0x08, 0xF7, 0, 0, 0, 0}, capped},
      {"scale 13 capped", &kZeroBook, 0, 0, {0xD0, 0x7F, 0x80, 0x08, 0xF7, 0, 0, 0, 0}, capped},
      {"scale 15 capped", &kZeroBook, 0, 0, {0xF0, 0x7F, 0x80, 0x08, 0xF7, 0, 0, 0, 0}, capped},
      {"inner sum over residuals, history into the second group",
       &innerSumBook,
       101,
       200,
       {0x10, 0x12, 0x34, 0x56, 0x70, 0x00, 0x00, 0x00, 0x00},
       join({{252, 6, 10, 14, 18, 22, 26, 14, 27}, repeat(0, 7)})},
      {"rounds toward minus infinity", &roundingBook, 0, -1, Bytes(9, 0),
       join({{-1}, repeat(0, 15)})},
      {"positive remainder rounds down to 0", &roundingBook, 0, 1, Bytes(9, 0), repeat(0, 16)},
      {"saturates high", &doublingBook, 0, 20000, Bytes(9, 0), repeat(32767, 16)},
      {"saturates low", &doublingBook, 0, -20000, Bytes(9, 0), repeat(-32768, 16)},
      {"chooses predictor 1", &kTwoPredictorBook, 0, 0, kRampFrame, ramp},
      {"len 0", &kTwoPredictorBook, 0, 0, {}, {}},
      {"len 18 carries history into the second frame", &kTwoPredictorBook, 0, 0,
       frames({kRampFrame, kRampFrame}), join({ramp, secondRamp})},
      {"len 19 drops the padding byte", &kTwoPredictorBook, 0, 0,
       frames({kRampFrame, kRampFrame, {0x0F}}), join({ramp, secondRamp})},
      {"len 17 drops the cut frame", &kTwoPredictorBook, 0, 0, frames({kRampFrame, Bytes(8, 0x0F)}),
       ramp},
  };
  for (const DecoderCase& c : cases) {
    SCOPED_TRACE(c.name);
    adpcmState = AdpcmState{};
    adpcmState.history[6] = c.s2;
    adpcmState.history[7] = c.s1;
    // One extra element holds a marker, so a write beyond the whole frames shows up.
    Samples out(c.data.size() / 9 * 16 + 1, 0x5555);
    int32_t decoded =
        decodeAdpcmFrames(c.data.data(), static_cast<int32_t>(c.data.size()), c.book, out.data());
    // All these cases use legal predictor indexes, so only the length limits the count: 17 bytes
    // give 1 frame, 19 give 2.
    EXPECT_EQ(decoded, static_cast<int32_t>(c.data.size() / 9));
    out.resize(c.expected.size() + 1);
    EXPECT_EQ(Samples(out.begin(), out.end() - 1), c.expected);
    EXPECT_EQ(out.back(), 0x5555) << "written past the decoded frames";
    // The empty wave has no last group to compare with the history.
    if (c.expected.size() >= 8) {
      EXPECT_EQ(Samples(adpcmState.history, adpcmState.history + 8),
                Samples(c.expected.end() - 8, c.expected.end()));
    }
  }
}

TEST_F(AdpcmDecoderTest, DataResetsHistoryAndWritesLittleEndian) {
  const Bytes data = frames({kRampFrame, {0x20, 0x17, 0x8F, 0x00, 0xF1, 0, 0, 0, 0}});
  // The ramp predictor adds s1, so a leftover -3000 would make the first sample -2999 instead of
  // 1.
  adpcmState.history[6] = 3000;
  adpcmState.history[7] = -3000;
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  decodeAdpcmData(data.data(), static_cast<int32_t>(data.size()), &kTwoPredictorBook, 0, file);
  Bytes written = readAll(file);
  fclose(file);

  ASSERT_EQ(written.size(), 64u);
  // Starts from zero history, not from the 3000, -3000 left before.
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 32),
            littleEndian(join({{1, 2, 3, 4, 5, 6, 7, 8}, repeat(8, 8)})));
  // Scale 2 multiplies the codes by 4: 1, 7, -8, -1, 0, 0, -1, 1 become 4, 28, -32, -4, 0, 0, -4,
  // 4.
  const Bytes nibbleGroup = {0x04, 0x00, 0x1C, 0x00, 0xE0, 0xFF, 0xFC, 0xFF,
                             0x00, 0x00, 0x00, 0x00, 0xFC, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Bytes(written.begin() + 32, written.begin() + 48), nibbleGroup);
  EXPECT_EQ(Bytes(written.begin() + 48, written.end()), Bytes(16, 0));
}

TEST_F(AdpcmDecoderTest, GroupTakesHistoryFromState) {
  const uint8_t codes[4] = {0x12, 0x34, 0x56, 0x70};
  const Samples coefficients = predictor({1024}, {2048});
  adpcmState.history[6] = 101;
  adpcmState.history[7] = 200;
  int16_t out[8];
  decodeAdpcmGroup(codes, coefficients.data(), 1, out);
  EXPECT_EQ(Samples(out, out + 8), Samples({252, 6, 10, 14, 18, 22, 26, 14}));
  EXPECT_EQ(Samples(adpcmState.history, adpcmState.history + 8), Samples(out, out + 8));
}

/// The decoder's rules written out directly: residual × 2^scale, 64-bit sums, floor, clamp.
Samples referenceDecode(const Bytes& data, const ALADPCMBook& book, int64_t s2, int64_t s1) {
  Samples out;
  for (size_t frame = 0; frame + 9 <= data.size(); frame += 9) {
    const int scale = std::min(data[frame] >> 4, 12);
    const int16_t* a = book.predictors.data() + 16 * (data[frame] & 15);
    const int16_t* b = a + 8;
    for (int group = 0; group < 2; ++group) {
      int64_t r[8];
      for (int j = 0; j < 4; ++j) {
        const uint8_t c = data[frame + 1 + 4 * group + j];
        // Going through int8_t extends the sign: 0x8F masks to 0x80, which is -128, and shifts
        // down to -8. The low nibble is moved to the top first for the same reason.
        r[2 * j] = static_cast<int64_t>(static_cast<int8_t>(c & 0xF0) >> 4) << scale;
        r[2 * j + 1] = static_cast<int64_t>(static_cast<int8_t>(c << 4) >> 4) << scale;
      }
      int64_t samples[8];
      for (int i = 0; i < 8; ++i) {
        // Two history products of up to 2^30 each already reach 2^31, hence the 64-bit sum.
        int64_t acc = a[i] * s2 + b[i] * s1 + r[i] * 2048;
        // Earlier residuals are used here, not earlier samples, so clamping one sample doesn't
        // affect later ones in its group.
        for (int k = 0; k < i; ++k) acc += b[i - 1 - k] * r[k];
        // Division truncates toward zero, so negative sums are negated and rounded up: -1 gives
        // -(2048 / 2048) = -1, and -2048 also gives -1.
        int64_t floorDiv = acc >= 0 ? acc / 2048 : -((-acc + 2047) / 2048);
        samples[i] = std::clamp<int64_t>(floorDiv, -32768, 32767);
        out.push_back(static_cast<int16_t>(samples[i]));
      }
      // The clamped samples, not the raw sums, carry over to the next group and frame.
      s2 = samples[6];
      s1 = samples[7];
    }
  }
  return out;
}

TEST_F(AdpcmDecoderTest, MatchesTheRulesOnRandomAndExtremeBooks) {
  // The fixed seed repeats the same 200 trials on every run, so a traced trial number identifies a
  // failure.
  std::mt19937 random(77);
  const int16_t extremes[] = {-32768, -32767, -2048, -1, 0, 1, 2047, 2048, 32767};
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t npredictors = 1 + static_cast<int32_t>(random() % 16);
    Samples values(16 * static_cast<size_t>(npredictors));
    for (int16_t& v : values) {
      const uint32_t pick = random() % 4;
      v = pick == 0 ? extremes[random() % 9] : static_cast<int16_t>(random());
      if (trial % 50 == 0) v = -32768;  // the largest products there are
    }
    const ALADPCMBook book = makeBook(values, npredictors);
    Bytes data(9 * (1 + random() % 40));
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    // Keeps the random scale nibble, including values above 12, but forces the index below
    // npredictors; otherwise decoding would stop early and the frame count would differ.
    for (size_t frame = 0; frame < data.size(); frame += 9)
      data[frame] = static_cast<uint8_t>((data[frame] & 0xF0) | (random() % npredictors));
    const int16_t s2 = trial % 50 == 0 ? -32768 : static_cast<int16_t>(random());
    const int16_t s1 = trial % 50 == 0 ? -32768 : static_cast<int16_t>(random());

    adpcmState.history[6] = s2;
    adpcmState.history[7] = s1;
    Samples out(data.size() / 9 * 16);
    ASSERT_EQ(decodeAdpcmFrames(data.data(), static_cast<int32_t>(data.size()), &book, out.data()),
              static_cast<int32_t>(data.size() / 9));
    ASSERT_EQ(out, referenceDecode(data, book, s2, s1));
  }
}

struct IllegalPredictorCase {
  const char* name;
  const ALADPCMBook* book;
  Bytes data;
  int16_t instrument, sound;
  int32_t tableBase, base;
  const char* message;
  // Each decoded frame leaves 16 samples of 2 bytes, so two good frames keep 64 bytes.
  size_t bytesKept;  // samples of the frames before the bad one
};

TEST_F(AdpcmDecoderTest, IllegalPredictorIsFatal) {
  const ALADPCMBook noPredictors = makeBook({}, 0);
  const ALADPCMBook negativeCount = makeBook({}, -1);
  // The message's last number is a 32-bit sum that wraps: 0x1000000 + 0xFFFFFFF0 gives FFFFF0. Six
  // digits are a minimum width, so larger values print in full.
  const IllegalPredictorCase cases[] = {
      {"predictor 2 of 2", &kTwoPredictorBook, frames({{0x02}, Bytes(8, 0)}), 3, 1, 0x12C000,
       0x2340, "\nIllegal predictor number 2. I 3 S 1 WBase 12C000(002340) = 12E340\n", 0},
      {"bad third frame keeps the first two", &kTwoPredictorBook,
       frames({kRampFrame, kRampFrame, {0x3F}, Bytes(8, 0)}), 0, 0, 0, 0x10,
       "\nIllegal predictor number 15. I 0 S 0 WBase 000000(000010) = 000010\n", 64},
      {"no book", nullptr, Bytes(9, 0), 7, 12, 0x1000000, -0x10,
       "\nIllegal predictor number 0. I 7 S 12 WBase 1000000(FFFFFFF0) = FFFFF0\n", 0},
      {"npredictors 0", &noPredictors, Bytes(9, 0), 0, 0, 0, 0,
       "\nIllegal predictor number 0. I 0 S 0 WBase 000000(000000) = 000000\n", 0},
      {"npredictors -1", &negativeCount, Bytes(9, 0), 0, 0, 0, 0,
       "\nIllegal predictor number 0. I 0 S 0 WBase 000000(000000) = 000000\n", 0},
  };
  TempDir dir;
  const std::string path = dir.file("out.pcm");
  for (const IllegalPredictorCase& c : cases) {
    SCOPED_TRACE(c.name);
    walkIndices.instrument = c.instrument;
    walkIndices.sound = c.sound;
    tblBase = c.tableBase;
    // The statement runs in a child process, so the parent survives the exit and can read the
    // file. Opening with "wb" empties what an earlier case left at the shared path.
    EXPECT_EXIT(
        {
          FILE* file = fopen(path.c_str(), "wb");
          decodeAdpcmData(c.data.data(), static_cast<int32_t>(c.data.size()), c.book, c.base, file);
        },
        testing::ExitedWithCode(1), literal(c.message));
    const std::string text = readWholeFile(path);
    const Bytes kept(text.begin(), text.end());
    const Samples ramps = join(
        {{1, 2, 3, 4, 5, 6, 7, 8}, repeat(8, 8), {9, 10, 11, 12, 13, 14, 15, 16}, repeat(16, 8)});
    Bytes expected = littleEndian(ramps);
    // The full two-frame output is cut to what this case keeps: nothing, or all 64 bytes.
    expected.resize(c.bytesKept);
    EXPECT_EQ(kept, expected);
  }
}

}  // namespace
