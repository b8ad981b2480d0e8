#include "sample/frame_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kGroupSamples = 8;
constexpr int kFrameSamples = 16;
constexpr int kFractionBits = 11;
constexpr int kMaxScale = 12;  // the decoder caps the scale there
constexpr int kMaxBeam = 16;

int32_t clampSample(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

/// The decoded value at position `j` of a group before its own code: the prediction from
/// (s2, s1) plus what the earlier codes add (`inner`, shifted by the scale), floored.
inline int64_t prediction(const PredictorTable& t, int j, int32_t s2, int32_t s1, int32_t inner,
                          int scale) {
  const int64_t sum = int64_t{t.a[j]} * s2 + int64_t{t.b[j]} * s1 + (int64_t{inner} << scale);
  return sum >> kFractionBits;
}

/// The scale the frame's residual asks for: the least one whose codes reach the residual of
/// the predictor's recursion over the target (from the decoded history), rounded to its
/// stored first values.
int idealScale(const int16_t target[16], int32_t s2, int32_t s1, const PredictorTable& t) {
  int32_t peak = 0;
  for (int i = 0; i < kFrameSamples; ++i) {
    const int64_t predicted = (int64_t{t.b[0]} * s1 + int64_t{t.a[0]} * s2) >> kFractionBits;
    peak = std::max<int32_t>(peak, static_cast<int32_t>(std::abs(target[i] - predicted)));
    s2 = s1;
    s1 = target[i];
  }
  int scale = 0;
  while (scale < kMaxScale && peak > (7 << scale)) ++scale;
  return scale;
}

/// Adds code `c` at position `j` to the sums of the later positions of its group.
inline void addCode(const PredictorTable& t, int j, int32_t c, int32_t inner[8]) {
  const int32_t* add = t.byCode[j][c & 15];
  for (int k = 0; k < kGroupSamples; ++k) inner[k] += add[k];
}

/// Four 32-bit lanes: four predictors searched side by side at one scale.
typedef int32_t Lanes __attribute__((vector_size(16)));
typedef float FloatLanes __attribute__((vector_size(16)));
constexpr int kLanes = 4;

inline Lanes splat(int32_t v) { return Lanes{v, v, v, v}; }
inline Lanes clampLanes(Lanes v, int32_t low, int32_t high) {
  v = v < splat(low) ? splat(low) : v;
  return v > splat(high) ? splat(high) : v;
}

/// Four predictors' stored values, lane by lane.
struct LaneTables {
  Lanes a[kGroupSamples], b[kGroupSamples];
  FloatLanes floatB[kGroupSamples];  // exact: the sums of code products stay below 2^24
};

LaneTables laneTables(const std::vector<PredictorTable>& tables, size_t first) {
  LaneTables t;
  for (int lane = 0; lane < kLanes; ++lane) {
    // A book of fewer predictors repeats its last one in the spare lanes.
    const PredictorTable& p = tables[std::min(first + lane, tables.size() - 1)];
    for (int j = 0; j < kGroupSamples; ++j) t.a[j][lane] = p.a[j], t.b[j][lane] = p.b[j];
  }
  for (int j = 0; j < kGroupSamples; ++j) t.floatB[j] = __builtin_convertvector(t.b[j], FloatLanes);
  return t;
}

/// Rounds each code in turn to the nearest decoded value, for four predictors at once, in
/// the decoder's own 32-bit arithmetic: the prediction from (s2, s1) split at the binary
/// point, what the earlier codes add, and the code itself, which adds code × 2^scale.
/// `codes` gets each position's four codes; returns the four squared errors.
FloatLanes greedyLanes(const int16_t target[16], int32_t s2In, int32_t s1In, const LaneTables& t,
                       int scale, Lanes codes[16]) {
  const int fractionShift = std::min(scale, kFractionBits);
  const int innerShift = scale - fractionShift, finalShift = kFractionBits - fractionShift;
  const Lanes half = splat((1 << scale) >> 1), mask = splat((1 << kFractionBits) - 1);
  Lanes s2 = splat(s2In), s1 = splat(s1In), previous = s1;
  FloatLanes error = {0, 0, 0, 0};
  for (int g = 0; g < 2; ++g) {
    Lanes whole[kGroupSamples], fraction[kGroupSamples];
    FloatLanes inner[kGroupSamples] = {};
    for (int j = 0; j < kGroupSamples; ++j) {
      const Lanes older = t.a[j] * s2, newer = t.b[j] * s1;
      const Lanes sum = (older & mask) + (newer & mask);
      whole[j] = (older >> kFractionBits) + (newer >> kFractionBits) + (sum >> kFractionBits);
      fraction[j] = (sum & mask) >> fractionShift;
    }
    for (int j = 0; j < kGroupSamples; ++j) {
      const Lanes sum = __builtin_convertvector(inner[j], Lanes);
      const Lanes p = whole[j] + ((fraction[j] + (sum << innerShift)) >> finalShift);
      const Lanes x = splat(target[g * kGroupSamples + j]);
      const Lanes c = clampLanes((x - p + half) >> scale, -8, 7);
      const Lanes v = clampLanes(p + (c << scale), -32768, 32767);
      const FloatLanes d = __builtin_convertvector(x - v, FloatLanes);
      error += d * d;
      codes[g * kGroupSamples + j] = c;
      const FloatLanes code = __builtin_convertvector(c, FloatLanes);
      for (int k = j + 1; k < kGroupSamples; ++k) inner[k] += t.floatB[k - 1 - j] * code;
      s2 = previous;
      previous = v;
    }
    s1 = previous;
  }
  return error;
}

/// A partial code sequence of the beam.
struct BeamPath {
  int64_t error;
  int32_t inner[kGroupSamples];
  int32_t s2, s1, last2, last1;
  int8_t codes[kFrameSamples];
};

/// A one-code extension of a path, before it is kept or dropped.
struct BeamStep {
  int64_t error;
  int parent;
  int8_t code;
  int32_t value;
};

/// Extends every path by the codes on either side of the exact one at position `i`.
int expandBeam(const BeamPath* paths, int count, const int16_t target[16], int i,
               const PredictorTable& t, int scale, BeamStep* steps) {
  const int j = i % kGroupSamples;
  const int32_t x = target[i];
  int n = 0;
  for (int b = 0; b < count; ++b) {
    const BeamPath& path = paths[b];
    const int64_t p = prediction(t, j, path.s2, path.s1, path.inner[j], scale);
    const int64_t low = std::clamp<int64_t>((x - p) >> scale, -8, 7);
    const int64_t high = std::min<int64_t>(low + 1, 7);
    for (int64_t c = low; c <= high; ++c) {
      const int32_t v = clampSample(p + (c << scale));
      steps[n++] = {path.error + int64_t{x - v} * (x - v), b, static_cast<int8_t>(c), v};
    }
  }
  return n;
}

/// Keeps the `width` best steps as the next paths.
int advanceBeam(const BeamPath* paths, BeamStep* steps, int stepCount, int width, int i,
                const PredictorTable& t, BeamPath* next) {
  const int kept = std::min(width, stepCount);
  std::partial_sort(steps, steps + kept, steps + stepCount,
                    [](const BeamStep& l, const BeamStep& r) { return l.error < r.error; });
  const int j = i % kGroupSamples;
  for (int s = 0; s < kept; ++s) {
    BeamPath& path = next[s];
    path = paths[steps[s].parent];
    path.error = steps[s].error;
    path.codes[i] = steps[s].code;
    addCode(t, j, steps[s].code, path.inner);
    path.last2 = path.last1;
    path.last1 = steps[s].value;
    if (j == kGroupSamples - 1) {  // the next group starts from this one's last two samples
      std::fill(path.inner, path.inner + kGroupSamples, 0);
      path.s2 = path.last2;
      path.s1 = path.last1;
    }
  }
  return kept;
}

/// The best code sequence the beam finds; returns its squared error.
int64_t beamFrame(const int16_t target[16], int32_t s2, int32_t s1, const PredictorTable& t,
                  int scale, int width, int8_t codes[16]) {
  BeamPath buffers[2][kMaxBeam];
  BeamStep steps[2 * kMaxBeam];
  BeamPath* paths = buffers[0];
  BeamPath* next = buffers[1];
  paths[0] = BeamPath{0, {}, s2, s1, 0, 0, {}};
  int count = 1;
  for (int i = 0; i < kFrameSamples; ++i) {
    const int stepCount = expandBeam(paths, count, target, i, t, scale, steps);
    count = advanceBeam(paths, steps, stepCount, width, i, t, next);
    std::swap(paths, next);
  }
  std::copy(paths[0].codes, paths[0].codes + kFrameSamples, codes);
  return paths[0].error;
}

struct Candidate {
  int64_t error;
  int predictor, scale;
  int8_t codes[kFrameSamples];
};

constexpr int kMaxCandidates = 16 * (kMaxScale + 1);  // every pair of a 16-predictor book

/// The greedy codes of the pairs worth trying, best first: every predictor at the least
/// scale any predictor's residual asks for and the `scaleSpread` below it (a frame's best
/// pair is almost always among these). With a negative spread: every predictor at its own
/// ideal scale only, as a plain encoder does.
int rankCandidates(const int16_t target[16], int32_t s2, int32_t s1,
                   const std::vector<PredictorTable>& tables, const FrameSearch& search,
                   Candidate* candidates) {
  int ideal[16];
  const int predictors = std::min<int>(static_cast<int>(tables.size()), 16);
  int least = kMaxScale, most = 0;
  for (int p = 0; p < predictors; ++p) {
    ideal[p] = idealScale(target, s2, s1, tables[p]);
    least = std::min(least, ideal[p]);
    most = std::max(most, ideal[p]);
  }
  const bool plain = search.scaleSpread < 0;
  const int low = plain ? least : std::max(0, least - search.scaleSpread);
  const int high = plain ? most : least;
  int count = 0;
  for (int first = 0; first < predictors; first += kLanes) {
    const LaneTables lanes = laneTables(tables, first);
    for (int scale = low; scale <= high; ++scale) {
      Lanes codes[kFrameSamples];
      const FloatLanes error = greedyLanes(target, s2, s1, lanes, scale, codes);
      for (int lane = 0; lane < kLanes && first + lane < predictors; ++lane) {
        if (plain && ideal[first + lane] != scale) continue;
        Candidate& c = candidates[count++];
        c = Candidate{static_cast<int64_t>(error[lane]), first + lane, scale, {}};
        for (int i = 0; i < kFrameSamples; ++i) c.codes[i] = static_cast<int8_t>(codes[i][lane]);
      }
    }
  }
  std::sort(candidates, candidates + count,
            [](const Candidate& l, const Candidate& r) { return l.error < r.error; });
  return count;
}

}  // namespace

PredictorTable predictorTableOf(const int16_t coefficients[16]) {
  PredictorTable t;
  for (int i = 0; i < kGroupSamples; ++i) {
    t.a[i] = coefficients[i];
    t.b[i] = coefficients[kGroupSamples + i];
  }
  for (int j = 0; j < kGroupSamples; ++j)
    for (int code = 0; code < 16; ++code)
      for (int k = 0; k < kGroupSamples; ++k)
        t.byCode[j][code][k] = k > j ? t.b[k - 1 - j] * ((code ^ 8) - 8) : 0;
  return t;
}

int64_t decodeFrameCodes(const int8_t codes[16], const PredictorTable& t, int scale, int32_t s2,
                         int32_t s1, const int16_t target[16], int16_t out[16]) {
  int64_t error = 0;
  for (int g = 0; g < 2; ++g) {
    int32_t inner[kGroupSamples] = {};
    for (int j = 0; j < kGroupSamples; ++j) {
      const int c = codes[g * kGroupSamples + j];
      const int32_t v = clampSample(prediction(t, j, s2, s1, inner[j], scale) + (int64_t{c} << scale));
      addCode(t, j, c, inner);
      out[g * kGroupSamples + j] = static_cast<int16_t>(v);
      error += int64_t{target[g * kGroupSamples + j] - v} * (target[g * kGroupSamples + j] - v);
    }
    s2 = out[g * kGroupSamples + 6];
    s1 = out[g * kGroupSamples + 7];
  }
  return error;
}

EncodedFrame encodeFrame(const int16_t target[16], int32_t s2, int32_t s1,
                         const std::vector<PredictorTable>& tables, const FrameSearch& search) {
  Candidate candidates[kMaxCandidates];
  candidates[0] = Candidate{0, 0, 0, {}};  // left as it is only without any predictor
  const int count = rankCandidates(target, s2, s1, tables, search, candidates);
  Candidate best = candidates[0];
  const int width = std::clamp(search.beamWidth, 1, kMaxBeam);
  const int searched = std::min(search.beamCandidates, count);
  for (int i = 0; width > 1 && i < searched; ++i) {
    Candidate c = candidates[i];
    c.error = beamFrame(target, s2, s1, tables[c.predictor], c.scale, width, c.codes);
    if (c.error < best.error) best = c;
  }
  EncodedFrame frame;
  frame.bytes[0] = static_cast<uint8_t>(best.scale << 4 | best.predictor);
  for (int j = 0; j < 8; ++j)
    frame.bytes[1 + j] = static_cast<uint8_t>((best.codes[2 * j] & 15) << 4 | (best.codes[2 * j + 1] & 15));
  frame.error = decodeFrameCodes(best.codes, tables[best.predictor], best.scale, s2, s1, target, frame.out);
  return frame;
}
