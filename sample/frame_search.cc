#include "sample/frame_search.h"

#include <algorithm>
#include <cstddef>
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

/// The scale the frame's ideal residual asks for: the least one whose codes reach it.
int idealScale(const int16_t target[16], int32_t s2, int32_t s1, const PredictorTable& t) {
  int32_t peak = 0;
  for (int g = 0; g < 2; ++g) {
    const int16_t* x = target + g * kGroupSamples;
    // Unquantized residuals r with x = prediction + response * r, found in order.
    double r[kGroupSamples];
    for (int j = 0; j < kGroupSamples; ++j) {
      double v = (double{static_cast<double>(t.a[j])} * s2 + double{static_cast<double>(t.b[j])} * s1) / 2048;
      for (int k = 0; k < j; ++k) v += t.b[j - 1 - k] * r[k] / 2048;
      r[j] = x[j] - v;
      peak = std::max(peak, static_cast<int32_t>(std::abs(r[j])));
    }
    s2 = x[6];
    s1 = x[7];
  }
  int scale = 0;
  while (scale < kMaxScale && peak > (7 << scale)) ++scale;
  return scale;
}

/// Rounds each code in turn to the nearest decoded value; returns the squared error.
int64_t greedyFrame(const int16_t target[16], int32_t s2, int32_t s1, const PredictorTable& t,
                    int scale, int8_t codes[16]) {
  int64_t error = 0;
  for (int g = 0; g < 2; ++g) {
    int32_t inner[kGroupSamples] = {};
    int32_t out6 = 0, out7 = 0;
    for (int j = 0; j < kGroupSamples; ++j) {
      const int32_t x = target[g * kGroupSamples + j];
      const int64_t p = prediction(t, j, s2, s1, inner[j], scale);
      const int64_t step = int64_t{1} << scale;
      int64_t c = std::clamp<int64_t>((x - p + step / 2) >> scale, -8, 7);
      const int32_t v = clampSample(p + c * step);
      error += int64_t{x - v} * (x - v);
      codes[g * kGroupSamples + j] = static_cast<int8_t>(c);
      for (int k = j + 1; k < kGroupSamples; ++k) inner[k] += t.b[k - 1 - j] * static_cast<int32_t>(c);
      if (j == 6) out6 = v;
      if (j == 7) out7 = v;
    }
    s2 = out6;
    s1 = out7;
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
    for (int k = j + 1; k < kGroupSamples; ++k) path.inner[k] += t.b[k - 1 - j] * steps[s].code;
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

/// The greedy codes of every predictor at the scales around its ideal one, best first.
std::vector<Candidate> rankCandidates(const int16_t target[16], int32_t s2, int32_t s1,
                                      const std::vector<PredictorTable>& tables,
                                      const FrameSearch& search) {
  std::vector<Candidate> candidates;
  for (size_t p = 0; p < tables.size(); ++p) {
    const int ideal = idealScale(target, s2, s1, tables[p]);
    const int low = std::max(0, ideal - search.scaleSpread);
    const int high = std::min(kMaxScale, ideal + search.scaleSpread);
    for (int scale = low; scale <= high; ++scale) {
      Candidate c{0, static_cast<int>(p), scale, {}};
      c.error = greedyFrame(target, s2, s1, tables[p], scale, c.codes);
      candidates.push_back(c);
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& l, const Candidate& r) { return l.error < r.error; });
  return candidates;
}

}  // namespace

PredictorTable predictorTableOf(const int16_t coefficients[16]) {
  PredictorTable t;
  for (int i = 0; i < kGroupSamples; ++i) {
    t.a[i] = coefficients[i];
    t.b[i] = coefficients[kGroupSamples + i];
  }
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
      for (int k = j + 1; k < kGroupSamples; ++k) inner[k] += t.b[k - 1 - j] * c;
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
  std::vector<Candidate> candidates = rankCandidates(target, s2, s1, tables, search);
  Candidate best = candidates.front();
  const int width = std::clamp(search.beamWidth, 1, kMaxBeam);
  const size_t searched = std::min<size_t>(search.beamCandidates, candidates.size());
  for (size_t i = 0; width > 1 && i < searched; ++i) {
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
