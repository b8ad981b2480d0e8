// The encoder against the decoder: what it measures is what the decoder makes of its bytes.

#include "sample/encode.h"

#include <gtest/gtest.h>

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
  for (auto& v : s) v = static_cast<int16_t>(std::clamp(std::lround(normal(random)), -32768L, 32767L));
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

/// The decoder's samples for `e`, `count` of them.
std::vector<int16_t> decode(const AdpcmEncoding& e) {
  ALADPCMBook book{e.book.order, e.book.predictors, e.book.coefficients};
  DecodedWave wave = decodeAdpcmWave(e.frames.data(), static_cast<int32_t>(e.frames.size()), &book);
  EXPECT_EQ(wave.decodedFrames, wave.frames);
  return {wave.samples.get(), wave.samples.get() + wave.decodedFrames * 16};
}

struct QualityCase {
  const char* name;
  std::vector<int16_t> samples;
  double floor;  // dB
};

TEST(Encoder, QualityAndItsOwnFigureIsTheDecoders) {
  const QualityCase cases[] = {
      {"low tone", tone(16000, 160.3, 12000), 40},
      {"high tone", tone(16000, 5.7, 20000), 25},
      {"loud tone", tone(8000, 80, 32767), 35},
      {"white noise", noise(16000, 4000, 1), 12},
      {"quiet noise", noise(4000, 3, 2), 8},
      {"note", note(40000, 91.7), 35},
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
  }
}
}  // namespace
