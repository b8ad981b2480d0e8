#include "sample/adpcm.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "base/format.h"
#include "base/messages.h"
#include "base/state.h"  // walkIndices, tblBase
#include "rom/rom.h"     // romImage.tableOrigin

AdpcmState adpcmState;

namespace {

constexpr int kGroupCodeBytes = 4;    // 8 four-bit codes per group
constexpr int kGroupSamples = 8;      // two groups per frame
constexpr int kCodeValues = 16;       // a 4-bit code
constexpr int kPredictorValues = 16;  // row A then row B, 8 values each
constexpr int kScaleCap = 12;         // keeps every residual within 16 bits
constexpr int kFractionBits = 11;     // coefficients are fixed point, 2048 = 1.0
constexpr int32_t kUnity = 1 << kFractionBits;
constexpr int32_t kFractionMask = kUnity - 1;

/// Four 32-bit lanes; a group's 8 samples are two of them.
typedef int32_t Lanes __attribute__((vector_size(16)));

/// A 4-bit two's-complement code as an integer -8..7.
inline int32_t signedNibble(uint32_t nibble) { return static_cast<int32_t>(nibble ^ 8) - 8; }

/// One predictor laid out for the group arithmetic. Sample i of a group is
///   floor((A[i] s2 + B[i] s1 + 2^scale × inner[i]) / 2048), clamped to 16 bits,
/// with inner[i] = 2048 code[i] + sum over k < i of B[i-1-k] code[k]: the residuals are
/// code × 2^scale, so the inner sum is taken over the codes. `response[k][c]` holds what code
/// c at position k adds to inner[0..7], so inner is eight table rows summed.
struct PreparedPredictor {
  Lanes response[kGroupSamples][kCodeValues][2];
  Lanes rowA[2];
  Lanes rowB[2];
};

void preparePredictor(const int16_t coefficients[16], PreparedPredictor& prepared) {
  const int16_t* rowB = coefficients + kGroupSamples;
  for (int i = 0; i < kGroupSamples; ++i) {
    prepared.rowA[i / 4][i % 4] = coefficients[i];
    prepared.rowB[i / 4][i % 4] = rowB[i];
  }
  for (int k = 0; k < kGroupSamples; ++k) {
    for (int code = 0; code < kCodeValues; ++code) {
      for (int i = 0; i < kGroupSamples; ++i) {
        // The weight of code k in sample i: the predictor's response i - k samples on.
        int32_t weight = i < k ? 0 : i == k ? kUnity : rowB[i - 1 - k];
        prepared.response[k][code][i / 4][i % 4] = weight * signedNibble(code);
      }
    }
  }
}

inline Lanes clampToSample(Lanes value) {
  const Lanes low = {INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN};
  const Lanes high = {INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX};
  value = value < low ? low : value;
  return value > high ? high : value;
}

/// The group arithmetic: 8 samples from 4 code bytes and the history (s2, s1), which
/// becomes the group's last two samples. Exact in 32 bits: every product fits (at most
/// 2^30) and the sum, which would need 34 bits, is split at the binary point instead.
inline void decodeGroup(const uint8_t codes[4], const PreparedPredictor& predictor, int scale,
                        int32_t& s2, int32_t& s1, int16_t out[8]) {
  Lanes inner[2] = {};
  for (int j = 0; j < kGroupCodeBytes; ++j) {
    const Lanes* high = predictor.response[2 * j][codes[j] >> 4];
    const Lanes* low = predictor.response[2 * j + 1][codes[j] & 15u];
    inner[0] += high[0] + low[0];
    inner[1] += high[1] + low[1];
  }

  // With H = A s2 + B s1 = 2048 q + r (0 <= r < 2048), the sample is
  // q + floor((r + 2^scale inner) / 2048), and that floor is
  // floor((floor(r / 2^scale) + inner) / 2^(11 - scale)) for scale <= 11,
  // 2 inner for scale 12. Right shifts of signed values are arithmetic: floors.
  const int fractionShift = std::min(scale, kFractionBits);
  const int innerShift = scale - fractionShift;
  const int finalShift = kFractionBits - fractionShift;
  const Lanes older = {s2, s2, s2, s2};
  const Lanes newer = {s1, s1, s1, s1};
  Lanes samples[2];
  for (int half = 0; half < 2; ++half) {
    Lanes fromOlder = predictor.rowA[half] * older;
    Lanes fromNewer = predictor.rowB[half] * newer;
    Lanes fractions = (fromOlder & kFractionMask) + (fromNewer & kFractionMask);
    Lanes whole =
        (fromOlder >> kFractionBits) + (fromNewer >> kFractionBits) + (fractions >> kFractionBits);
    Lanes rest = (((fractions & kFractionMask) >> fractionShift) + (inner[half] << innerShift)) >>
                 finalShift;
    samples[half] = clampToSample(whole + rest);
  }
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<int16_t>(samples[0][i]);
    out[4 + i] = static_cast<int16_t>(samples[1][i]);
  }
  s2 = samples[1][2];
  s1 = samples[1][3];
}

/// The predictors of `book` that the record really holds values for.
int32_t usablePredictors(const ALADPCMBook* book) {
  if (book == nullptr || book->npredictors <= 0) return 0;
  auto held = static_cast<int64_t>(book->predictors.size() / kPredictorValues);
  return static_cast<int32_t>(std::min<int64_t>(book->npredictors, held));
}

}  // namespace

void resetAdpcmState() { adpcmState = AdpcmState{}; }

void decodeAdpcmGroup(const uint8_t codes[4], const int16_t coefficients[16], int scale,
                      int16_t out[8]) {
  // Laid out for this one group; the frame decoder lays each predictor out once per wave.
  auto predictor = std::make_unique<PreparedPredictor>();
  preparePredictor(coefficients, *predictor);
  int32_t s2 = adpcmState.history[6];
  int32_t s1 = adpcmState.history[7];
  int16_t samples[kGroupSamples];
  decodeGroup(codes, *predictor, std::clamp(scale, 0, kScaleCap), s2, s1, samples);
  std::copy(samples, samples + kGroupSamples, adpcmState.history);
  std::copy(samples, samples + kGroupSamples, out);
}

int32_t decodeAdpcmFrames(const uint8_t* data, int32_t len, const ALADPCMBook* book, int16_t* out) {
  const int32_t frames = len > 0 ? len / kAdpcmFrameBytes : 0;
  const int32_t predictors = usablePredictors(book);
  // Each predictor is laid out when a frame first uses it.
  std::vector<PreparedPredictor> prepared(static_cast<size_t>(predictors));
  std::vector<bool> ready(static_cast<size_t>(predictors), false);

  int32_t s2 = adpcmState.history[6];
  int32_t s1 = adpcmState.history[7];
  int32_t frame = 0;
  for (; frame < frames; ++frame) {
    const uint8_t* bytes = data + static_cast<ptrdiff_t>(frame) * kAdpcmFrameBytes;
    const int index = bytes[0] & 15;
    if (index >= predictors) break;
    if (!ready[index]) {
      preparePredictor(book->predictors.data() + index * kPredictorValues, prepared[index]);
      ready[index] = true;
    }
    const int scale = std::min(bytes[0] >> 4, kScaleCap);
    int16_t* samples = out + static_cast<ptrdiff_t>(frame) * kAdpcmFrameSamples;
    decodeGroup(bytes + 1, prepared[index], scale, s2, s1, samples);
    decodeGroup(bytes + 1 + kGroupCodeBytes, prepared[index], scale, s2, s1,
                samples + kGroupSamples);
  }
  if (frame > 0) {
    const int16_t* end = out + static_cast<ptrdiff_t>(frame) * kAdpcmFrameSamples;
    std::copy(end - kGroupSamples, end, adpcmState.history);
  }
  return frame;
}

void failIllegalPredictor(const uint8_t* data, int32_t decodedFrames, int32_t base) {
  const int predictor = data[static_cast<ptrdiff_t>(decodedFrames) * kAdpcmFrameBytes] & 15;
  const auto table = static_cast<uint32_t>(tblBase) - static_cast<uint32_t>(romImage.tableOrigin);
  const auto waveBase = static_cast<uint32_t>(base);
  fatalError("\nIllegal predictor number %d. I %d S %d WBase %06X(%06X) = %06X\n", predictor,
             walkIndices.instrument, walkIndices.sound, table, waveBase, table + waveBase);
}

DecodedWave decodeAdpcmWave(const uint8_t* data, int32_t len, const ALADPCMBook* book) {
  resetAdpcmState();
  DecodedWave wave;
  wave.frames = len > 0 ? len / kAdpcmFrameBytes : 0;
  const size_t sampleCount = static_cast<size_t>(wave.frames) * kAdpcmFrameSamples;
  wave.samples.reset(new (std::nothrow) int16_t[std::max<size_t>(sampleCount, 1)]);
  if (!wave.samples) fatalError("Out of memory\n");
  wave.decodedFrames = decodeAdpcmFrames(data, len, book, wave.samples.get());
  if constexpr (std::endian::native == std::endian::big) {
    const size_t decodedSamples = static_cast<size_t>(wave.decodedFrames) * kAdpcmFrameSamples;
    for (size_t i = 0; i < decodedSamples; ++i) {
      auto v = static_cast<uint16_t>(wave.samples[i]);
      wave.samples[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
    }
  }
  return wave;
}

void decodeAdpcmData(const uint8_t* data, int32_t len, const ALADPCMBook* book, int32_t base,
                     FILE* out, FILE* copy) {
  const DecodedWave wave = decodeAdpcmWave(data, len, book);
  const size_t decodedSamples = static_cast<size_t>(wave.decodedFrames) * kAdpcmFrameSamples;
  // One write for the whole wave; on a bad frame the samples before it are kept.
  if (decodedSamples > 0) fwrite(wave.samples.get(), sizeof(int16_t), decodedSamples, out);
  if (copy != nullptr && decodedSamples > 0)
    fwrite(wave.samples.get(), sizeof(int16_t), decodedSamples, copy);
  if (wave.decodedFrames < wave.frames) failIllegalPredictor(data, wave.decodedFrames, base);
}
