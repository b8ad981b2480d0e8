#include "sample/frame_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace {

constexpr int kGroupSamples = 8;
constexpr int kFrameSamples = 16;
constexpr int kFractionBits = 11;
constexpr int kMaxScale = 12;  // the decoder caps the scale there
constexpr int kMaxBeamCandidates = 8;

int32_t clampSample(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
}

/// The decoded value at position `j` of a group before its own code: the prediction from
/// (s2, s1) plus what the earlier codes add (`inner`, shifted by the scale), floored.
inline int64_t prediction(const PredictorTable& t, int j, int32_t s2, int32_t s1, int32_t inner,
                          int scale) {
  const int64_t sum = int64_t{t.a[j]} * s2 + int64_t{t.b[j]} * s1 + (int64_t{inner} << scale);
  return sum >> kFractionBits;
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

inline FloatLanes splatFloat(float v) { return FloatLanes{v, v, v, v}; }
inline FloatLanes clampFloats(FloatLanes v, float low, float high) {
#ifdef __SSE__
  return _mm_min_ps(_mm_max_ps(v, splatFloat(low)), splatFloat(high));
#else
  v = v < splatFloat(low) ? splatFloat(low) : v;
  return v > splatFloat(high) ? splatFloat(high) : v;
#endif
}

/// Four predictors' stored values, lane by lane.
struct LaneTables {
  Lanes a[kGroupSamples], b[kGroupSamples];
  FloatLanes floatB[kGroupSamples];  // row B over 2048: sums of code products stay exact
};

LaneTables laneTablesOf(const PredictorTable* const predictors[kLanes]) {
  LaneTables t;
  for (int lane = 0; lane < kLanes; ++lane)
    for (int j = 0; j < kGroupSamples; ++j)
      t.a[j][lane] = predictors[lane]->a[j], t.b[j][lane] = predictors[lane]->b[j];
  for (int j = 0; j < kGroupSamples; ++j)
    t.floatB[j] = __builtin_convertvector(t.b[j], FloatLanes) * (1.0f / 2048);
  return t;
}

/// Predictors `first` on; a book of fewer repeats its last one in the spare lanes.
LaneTables laneTables(const std::vector<PredictorTable>& tables, size_t first) {
  const PredictorTable* predictors[kLanes];
  for (int lane = 0; lane < kLanes; ++lane)
    predictors[lane] = &tables[std::min(first + lane, tables.size() - 1)];
  return laneTablesOf(predictors);
}

/// The scale each of four predictors asks for: the least one whose codes reach the peak
/// residual of its recursion over the target (from the decoded history), from its first
/// stored values. An estimate: the search tries the scales around it.
void idealScales(const int16_t target[16], int32_t s2, int32_t s1, const LaneTables& t,
                 int out[4]) {
  const FloatLanes a = __builtin_convertvector(t.a[0], FloatLanes) * (1.0f / 2048);
  const FloatLanes b = t.floatB[0];
  FloatLanes older = splatFloat(static_cast<float>(s2)), newer = splatFloat(static_cast<float>(s1));
  FloatLanes peak = {};
  for (int i = 0; i < kFrameSamples; ++i) {
    const FloatLanes x = splatFloat(target[i]);
    const FloatLanes residual = x - (a * older + b * newer);
    const FloatLanes magnitude = residual < splatFloat(0) ? -residual : residual;
    peak = peak < magnitude ? magnitude : peak;
    older = newer;
    newer = x;
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    int scale = 0;
    while (scale < kMaxScale && peak[lane] > static_cast<float>(7 << scale)) ++scale;
    out[lane] = scale;
  }
}

/// Four predictors rounding their codes in turn at one scale.
struct LaneBlock {
  const LaneTables* tables;
  int scale, fractionShift, innerShift, finalShift;
  float inverse;
  Lanes s2, s1;
  Lanes whole[kGroupSamples], fraction[kGroupSamples];
  FloatLanes offset[kGroupSamples];  // the code each position asks for before earlier codes
  FloatLanes inner[kGroupSamples];   // what the earlier codes add, over 2048 (exact)
  Lanes previous, last;
  FloatLanes error;
  Lanes codes[kFrameSamples];
  Lanes out[kFrameSamples];  // the decoded values
};

LaneBlock laneBlock(const LaneTables& tables, int scale, int32_t s2, int32_t s1) {
  LaneBlock block;
  block.tables = &tables;
  block.scale = scale;
  block.fractionShift = std::min(scale, kFractionBits);
  block.innerShift = scale - block.fractionShift;
  block.finalShift = kFractionBits - block.fractionShift;
  block.inverse = 1.0f / static_cast<float>(1 << scale);
  block.s2 = splat(s2);
  block.s1 = splat(s1);
  block.error = FloatLanes{};
  return block;
}

/// The start of a group: the prediction from (s2, s1) at every position, split at the
/// binary point as the decoder splits it so that every step stays within 32 bits, and the
/// code each position would take before the earlier codes add to it.
inline void startGroup(LaneBlock& b, const int16_t target[8]) {
  const Lanes mask = splat((1 << kFractionBits) - 1);
  // The floored fraction of the prediction counts as just under half a step.
  const float bias = 0.5f - 1.0f / 4096;
  for (int j = 0; j < kGroupSamples; ++j) {
    const Lanes older = b.tables->a[j] * b.s2, newer = b.tables->b[j] * b.s1;
    const Lanes sum = (older & mask) + (newer & mask);
    b.whole[j] = (older >> kFractionBits) + (newer >> kFractionBits) + (sum >> kFractionBits);
    b.fraction[j] = (sum & mask) >> b.fractionShift;
    const FloatLanes below = __builtin_convertvector(splat(target[j]) - b.whole[j], FloatLanes) -
                             __builtin_convertvector(sum & mask, FloatLanes) * (1.0f / 2048);
    b.offset[j] = (below + bias) * b.inverse;
    b.inner[j] = FloatLanes{};
  }
}

/// Position `i`: the nearest code (what the earlier codes add counted in), and then the
/// decoded value exactly as the decoder computes it: the prediction plus what the earlier
/// codes add, floored, plus code × 2^scale. Only the code feeds the next position.
inline void roundCode(LaneBlock& b, int i, float target) {
  const int j = i % kGroupSamples;
  const FloatLanes magic = splatFloat(12582912.0f);  // 1.5 × 2^23: rounds to whole numbers
  const FloatLanes code = (clampFloats(b.offset[j] - b.inner[j], -8, 7) + magic) - magic;
  for (int k = j + 1; k < kGroupSamples; ++k) b.inner[k] += b.tables->floatB[k - 1 - j] * code;
  const Lanes sum = __builtin_convertvector(b.inner[j] * 2048.0f, Lanes);
  const Lanes p = b.whole[j] + ((b.fraction[j] + (sum << b.innerShift)) >> b.finalShift);
  const Lanes c = __builtin_convertvector(code, Lanes);
  const Lanes v = clampLanes(p + (c << b.scale), -32768, 32767);
  const FloatLanes d = splatFloat(target) - __builtin_convertvector(v, FloatLanes);
  b.error += d * d;
  b.codes[i] = c;
  b.out[i] = v;
  b.previous = b.last;
  b.last = v;
  if (j == kGroupSamples - 1) {  // the next group starts from this one's last two samples
    b.s2 = b.previous;
    b.s1 = b.last;
  }
}

/// Rounds every block's codes in turn, the blocks in step so that their work overlaps.
void greedyBlocks(const int16_t target[16], LaneBlock* blocks, int count) {
  for (int i = 0; i < kFrameSamples; ++i) {
    if (i % kGroupSamples == 0)
      for (int b = 0; b < count; ++b) startGroup(blocks[b], target + i);
    for (int b = 0; b < count; ++b) roundCode(blocks[b], i, target[i]);
  }
}

/// The beam over one group: four code sequences kept, one per lane, all from the same
/// history. `parent` and `choice` record each position's kept extensions.
struct GroupBeam {
  LaneBlock block;  // every lane one path; the prediction is the same for all of them
  int8_t parent[kGroupSamples][kLanes];
  int8_t code[kGroupSamples][kLanes];
  int16_t value[kGroupSamples][kLanes];
};

/// The four best of the eight extensions (each path by the codes on either side of the
/// exact one at position `j`), as (error, path, which) sorted by error.
void keepBest(const FloatLanes errors[2], int8_t kept[kLanes][2]) {
  float e[2 * kLanes];
  for (int k = 0; k < 2 * kLanes; ++k) e[k] = errors[k / kLanes][k % kLanes];
  for (int slot = 0; slot < kLanes; ++slot) {
    int best = 0;
    for (int k = 1; k < 2 * kLanes; ++k)
      if (e[k] < e[best]) best = k;
    kept[slot][0] = static_cast<int8_t>(best % kLanes);
    kept[slot][1] = static_cast<int8_t>(best / kLanes);
    e[best] = __builtin_inff();
  }
}

/// Extends the beam at position `j` and keeps its four best paths.
void beamStep(GroupBeam& beam, int j, float target) {
  LaneBlock& b = beam.block;
  const FloatLanes magic = splatFloat(12582912.0f);
  const FloatLanes wanted = clampFloats(b.offset[j] - b.inner[j], -8, 6.5f);
  const FloatLanes lowCode = (wanted - 0.5f + magic) - magic;  // below or at the exact code
  const Lanes sum = __builtin_convertvector(b.inner[j] * 2048.0f, Lanes);
  const Lanes p = b.whole[j] + ((b.fraction[j] + (sum << b.innerShift)) >> b.finalShift);
  const Lanes low = clampLanes(__builtin_convertvector(lowCode, Lanes), -8, 6);
  Lanes values[2], codes[2] = {low, low + 1};
  FloatLanes errors[2];
  for (int k = 0; k < 2; ++k) {
    values[k] = clampLanes(p + (codes[k] << b.scale), -32768, 32767);
    const FloatLanes d = splatFloat(target) - __builtin_convertvector(values[k], FloatLanes);
    errors[k] = b.error + d * d;
  }
  int8_t kept[kLanes][2];
  keepBest(errors, kept);
  FloatLanes inner[kGroupSamples];
  for (int l = 0; l < kLanes; ++l) {
    const int from = kept[l][0], which = kept[l][1];
    for (int k = j + 1; k < kGroupSamples; ++k) inner[k][l] = b.inner[k][from];
    b.error[l] = errors[which][from];
    beam.parent[j][l] = static_cast<int8_t>(from);
    beam.code[j][l] = static_cast<int8_t>(codes[which][from]);
    beam.value[j][l] = static_cast<int16_t>(values[which][from]);
  }
  FloatLanes code;
  for (int l = 0; l < kLanes; ++l) code[l] = beam.code[j][l];
  for (int k = j + 1; k < kGroupSamples; ++k)
    b.inner[k] = inner[k] + b.tables->floatB[k - 1 - j] * code;
}

/// The best code sequence the beam finds for one group; its last two decoded values become
/// (s2, s1).
void beamGroup(const int16_t target[8], const LaneTables& table, int scale, int32_t& s2,
               int32_t& s1, int8_t codes[8]) {
  GroupBeam beam;
  beam.block = laneBlock(table, scale, s2, s1);
  startGroup(beam.block, target);
  // One path to begin with: the other lanes start out of the running.
  beam.block.error = FloatLanes{0, __builtin_inff(), __builtin_inff(), __builtin_inff()};
  for (int j = 0; j < kGroupSamples; ++j) beamStep(beam, j, target[j]);
  int lane = 0;
  for (int l = 1; l < kLanes; ++l)
    if (beam.block.error[l] < beam.block.error[lane]) lane = l;
  s1 = beam.value[kGroupSamples - 1][lane];
  for (int j = kGroupSamples - 1; j >= 0; --j) {
    codes[j] = beam.code[j][lane];
    if (j == kGroupSamples - 2) s2 = beam.value[j][lane];
    lane = beam.parent[j][lane];
  }
}

/// The beam over a frame: each group's best path, the second from the first's.
void beamFrame(const int16_t target[16], int32_t s2, int32_t s1, const PredictorTable& t, int scale,
               int8_t codes[16]) {
  const PredictorTable* one[kLanes] = {&t, &t, &t, &t};
  const LaneTables table = laneTablesOf(one);
  for (int g = 0; g < 2; ++g)
    beamGroup(target + g * kGroupSamples, table, scale, s2, s1, codes + g * kGroupSamples);
}

struct Candidate {
  int64_t error;
  int predictor, scale;
  int8_t codes[kFrameSamples];
  int16_t out[kFrameSamples];
};

constexpr int kMaxPredictors = 16;
constexpr int kMaxBlocks = kMaxPredictors / kLanes * (kMaxScale + 1);

/// A lane's result before its codes are taken out.
struct LaneResult {
  float error;
  int block, lane, predictor;
};

/// The `wanted` best lanes of the blocks as candidates, best first; returns how many.
int bestLanes(const LaneBlock* blocks, const LaneResult* results, int count, int wanted,
              const int16_t target[16], Candidate* candidates) {
  LaneResult ranked[kMaxBlocks * kLanes];
  std::copy(results, results + count, ranked);
  const int kept = std::min(wanted, count);
  std::partial_sort(ranked, ranked + kept, ranked + count,
                    [](const LaneResult& l, const LaneResult& r) { return l.error < r.error; });
  for (int k = 0; k < kept; ++k) {
    const LaneBlock& b = blocks[ranked[k].block];
    const int lane = ranked[k].lane;
    Candidate& c = candidates[k];
    c.scale = b.scale;
    c.predictor = ranked[k].predictor;
    c.error = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
      c.codes[i] = static_cast<int8_t>(b.codes[i][lane]);
      c.out[i] = static_cast<int16_t>(b.out[i][lane]);
      c.error += int64_t{target[i] - c.out[i]} * (target[i] - c.out[i]);
    }
  }
  return kept;
}

/// The greedy codes of the pairs worth trying, the `wanted` best first: every predictor at
/// the least scale any predictor's residual asks for and the `scaleSpread` below it (a
/// frame's best pair is almost always among these). With a negative spread: every predictor
/// at its own ideal scale only, as a plain encoder does.
int rankCandidates(const int16_t target[16], int32_t s2, int32_t s1,
                   const std::vector<PredictorTable>& tables, const FrameSearch& search, int wanted,
                   Candidate* candidates) {
  const int predictors = std::min<int>(static_cast<int>(tables.size()), kMaxPredictors);
  LaneTables tableLanes[kMaxPredictors / kLanes];
  int ideal[kMaxPredictors];
  int least = kMaxScale, most = 0;
  for (int first = 0; first < predictors; first += kLanes) {
    tableLanes[first / kLanes] = laneTables(tables, first);
    idealScales(target, s2, s1, tableLanes[first / kLanes], ideal + first);
  }
  for (int p = 0; p < predictors; ++p)
    least = std::min(least, ideal[p]), most = std::max(most, ideal[p]);
  const bool plain = search.scaleSpread < 0;
  const int low = plain ? least : std::max(0, least - search.scaleSpread);
  const int high = plain ? most : least;
  LaneBlock blocks[kMaxBlocks];
  int blockCount = 0;
  for (int first = 0; first < predictors; first += kLanes)
    for (int scale = low; scale <= high; ++scale)
      blocks[blockCount++] = laneBlock(tableLanes[first / kLanes], scale, s2, s1);
  greedyBlocks(target, blocks, blockCount);
  LaneResult results[kMaxBlocks * kLanes];
  int count = 0;
  for (int b = 0; b < blockCount; ++b) {
    const int first = static_cast<int>(blocks[b].tables - tableLanes) * kLanes;
    for (int lane = 0; lane < kLanes && first + lane < predictors; ++lane)
      if (!plain || ideal[first + lane] == blocks[b].scale)
        results[count++] = LaneResult{blocks[b].error[lane], b, lane, first + lane};
  }
  return bestLanes(blocks, results, count, wanted, target, candidates);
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
      const int32_t v =
          clampSample(prediction(t, j, s2, s1, inner[j], scale) + (int64_t{c} << scale));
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
  Candidate candidates[kMaxBeamCandidates];
  candidates[0] = Candidate{0, 0, 0, {}, {}};  // left as it is only without any predictor
  const int wanted = std::clamp(search.beamCandidates, 1, kMaxBeamCandidates);
  const int count = rankCandidates(target, s2, s1, tables, search, wanted, candidates);
  Candidate best = candidates[0];
  const bool beam = search.beam && best.error > search.beamAbove;
  for (int i = 0; beam && i < std::min(search.beamCandidates, count); ++i) {
    Candidate c = candidates[i];
    beamFrame(target, s2, s1, tables[c.predictor], c.scale, c.codes);
    c.error = decodeFrameCodes(c.codes, tables[c.predictor], c.scale, s2, s1, target, c.out);
    if (c.error < best.error) best = c;
  }
  EncodedFrame frame;
  frame.bytes[0] = static_cast<uint8_t>(best.scale << 4 | best.predictor);
  for (int j = 0; j < 8; ++j)
    frame.bytes[1 + j] =
        static_cast<uint8_t>((best.codes[2 * j] & 15) << 4 | (best.codes[2 * j + 1] & 15));
  std::copy(best.out, best.out + kFrameSamples, frame.out);
  frame.error = best.error;
  return frame;
}
