// The encoder against the decoder: what it measures is what the decoder makes of its bytes.

#include "sample/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "records/records.h"
#include "sample/adpcm.h"

namespace {

std::vector<int16_t> tone(size_t n, double period, double amplitude) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * i / period)));
  return s;
}

std::vector<int16_t> noise(size_t n, double amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, amplitude);
  std::vector<int16_t> s(n);
  for (auto& v : s)
    v = static_cast<int16_t>(std::clamp(std::lround(normal(random)), -32768L, 32767L));
  return s;
}

/// A decaying two-partial note with a little noise, as an instrument sample is.
std::vector<int16_t> note(size_t n, double period) {
  std::vector<int16_t> s(n);
  std::mt19937 random(7);
  std::normal_distribution<double> normal(0, 30);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i);
    double v = 20000 * std::exp(-t / 12000) *
               (std::sin(2 * M_PI * t / period) + 0.3 * std::sin(6 * M_PI * t / period));
    s[i] = static_cast<int16_t>(std::clamp(std::lround(v + normal(random)), -32768L, 32767L));
  }
  return s;
}

/// The decoder's samples for `e`, every frame of it.
std::vector<int16_t> decode(const AdpcmEncoding& e) {
  const ALADPCMBook book{e.book.order, e.book.predictors, e.book.coefficients};
  std::vector<int16_t> out(e.frames.size() / 9 * 16);
  resetAdpcmState();
  EXPECT_EQ(
      decodeAdpcmFrames(e.frames.data(), static_cast<int32_t>(e.frames.size()), &book, out.data()),
      static_cast<int32_t>(e.frames.size() / 9));
  return out;
}

struct QualityCase {
  const char* name;
  std::vector<int16_t> samples;
  double floor;  // dB
  double gain;   // dB over the plain encoder
};

TEST(Encoder, QualityAndItsOwnFigureIsTheDecoders) {
  const QualityCase cases[] = {
      {"low tone", tone(16000, 160.3, 12000), 68, 0.3},
      {"high tone", tone(16000, 5.7, 20000), 52, 2},
      {"full-scale tone", tone(8000, 80, 32767), 68, 0},
      {"white noise", noise(16000, 4000, 1), 20, 1},
      {"quiet noise", noise(4000, 3, 2), 25, 2},
      {"note", note(40000, 91.7), 54, 0.8},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AdpcmEncoding e = encodeSample(c.samples);
    EXPECT_EQ(e.book.order, 2);
    EXPECT_EQ(e.book.predictors, 4);
    ASSERT_EQ(e.book.coefficients.size(), 4u * 2 * 8);
    ASSERT_EQ(e.frames.size(), (c.samples.size() + 15) / 16 * 9);
    EXPECT_GT(e.snr, c.floor);
    EXPECT_EQ(e.snr, signalToNoise(c.samples, decode(e)));
    // The search beats rounding each code with the book the input's autocorrelation gives.
    const AdpcmEncoding plain =
        encodeSampleWith(c.samples, -1, EncoderSettings{0, -1, false, 0, 0});
    EXPECT_EQ(plain.snr, signalToNoise(c.samples, decode(plain)));
    EXPECT_GE(e.snr, plain.snr + c.gain);
    EXPECT_EQ(encodeSample(c.samples).frames, e.frames);  // the same bytes every time
  }
}
TEST(Encoder, LoopStateIsTheDecodedFrameHoldingTheLoopStart) {
  const std::vector<int16_t> samples = note(1000, 37.1);  // 62.5 frames
  struct Case {
    int64_t loopStart;
    size_t frame;
  };
  const Case cases[] = {{0, 0}, {15, 0}, {16, 1}, {500, 31}, {999, 62}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loopStart);
    const AdpcmEncoding e = encodeSample(samples, c.loopStart);
    const std::vector<int16_t> decoded = decode(e);
    EXPECT_TRUE(std::equal(e.loopState.begin(), e.loopState.end(), decoded.begin() + c.frame * 16));
    EXPECT_EQ(encodeSample(samples).frames, e.frames);  // the loop changes no frame
  }
  // Without a loop, or with one past the end, the state is zero.
  for (int64_t loopStart : {int64_t{-1}, int64_t{1008}}) {
    const AdpcmEncoding e = encodeSample(samples, loopStart);
    EXPECT_EQ(e.loopState, (std::array<int16_t, 16>{}));
  }
}

TEST(Encoder, PartialLastFrameSilenceAndNothing) {
  // The last partial frame is encoded as if padded with zeros; the SNR is over the input.
  std::vector<int16_t> partial = tone(1003, 21.3, 20000);
  const AdpcmEncoding e = encodeSample(partial);
  ASSERT_EQ(e.frames.size(), 63u * 9);
  std::vector<int16_t> padded = partial;
  padded.resize(1008, 0);
  EXPECT_EQ(encodeSample(padded).frames, e.frames);
  EXPECT_EQ(e.snr, signalToNoise(partial, decode(e)));
  EXPECT_NE(e.snr, signalToNoise(padded, decode(e)));

  const AdpcmEncoding silence = encodeSample(std::vector<int16_t>(100, 0));
  EXPECT_EQ(silence.frames.size(), 7u * 9);
  EXPECT_EQ(decode(silence), std::vector<int16_t>(112, 0));
  EXPECT_TRUE(std::isinf(silence.snr) && silence.snr > 0);

  const AdpcmEncoding nothing = encodeSample({});
  EXPECT_TRUE(nothing.frames.empty());
  EXPECT_EQ(nothing.book.coefficients.size(), 4u * 16);
  EXPECT_TRUE(std::isinf(nothing.snr) && nothing.snr > 0);
}

TEST(Encoder, ExtremesStayExact) {
  // Full-scale steps and alternating extremes drive the prediction past 16 bits, where the
  // decoder saturates; the encoder's figure still matches the decoder's.
  std::vector<int16_t> square(4000), alternating(4000), impulses(4000, 0);
  for (size_t i = 0; i < square.size(); ++i) {
    square[i] = (i / 37) % 2 ? 32767 : -32768;
    alternating[i] = i % 2 ? 32767 : -32768;
    if (i % 101 == 0) impulses[i] = i % 202 ? 32767 : -32768;
  }
  for (const auto& samples : {square, alternating, impulses}) {
    const AdpcmEncoding e = encodeSample(samples);
    EXPECT_EQ(e.snr, signalToNoise(samples, decode(e)));
    EXPECT_GT(e.snr, 5);
  }
}

}  // namespace
