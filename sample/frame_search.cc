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

/// The beam over one group: two code sequences (paths) kept, each extended by the codes on
/// either side of the exact one, so that the four extensions are the four lanes: lanes 0
/// and 1 extend path 0, lanes 2 and 3 path 1. Both paths start from the same history, so
/// only what the codes add differs between them.
struct GroupBeam {
  LaneBlock block;
  FloatLanes pathError;
  int8_t parent[kGroupSamples][2];  // the path each kept path extended
  int8_t code[kGroupSamples][2];
  int16_t value[kGroupSamples][2];
};

/// Lanes (0, 1) from the path `fromSecond` names for them (0: the lane pair 0 and 1, else 2
/// and 3), likewise lanes (2, 3): the kept paths' state, without branches.
inline FloatLanes takePaths(FloatLanes v, Lanes fromSecond) {
  const FloatLanes first = {v[0], v[0], v[0], v[0]}, second = {v[2], v[2], v[2], v[2]};
  return fromSecond != splat(0) ? second : first;
}

/// The lanes of the least and the second least of four errors, without branches: each
/// lane's rank is the number of lanes before it (an equal error counts for the lower lane).
inline void twoLeast(FloatLanes e, int& first, int& second) {
  const FloatLanes r1 = {e[1], e[2], e[3], e[0]}, r2 = {e[2], e[3], e[0], e[1]},
                   r3 = {e[3], e[0], e[1], e[2]};
  const Lanes rank = -((r1 < e) | ((r1 == e) & Lanes{0, 0, 0, -1})) -
                     ((r2 < e) | ((r2 == e) & Lanes{0, 0, -1, -1})) -
                     ((r3 < e) | ((r3 == e) & Lanes{0, -1, -1, -1}));
  const Lanes lane = {0, 1, 2, 3};
  const Lanes isFirst = rank == splat(0), isSecond = rank == splat(1);
  const Lanes firstLane = isFirst & lane, secondLane = isSecond & lane;
  first = firstLane[0] | firstLane[1] | firstLane[2] | firstLane[3];
  second = secondLane[0] | secondLane[1] | secondLane[2] | secondLane[3];
}

/// Extends both paths at position `j` and keeps the two best of the four extensions.
void beamStep(GroupBeam& beam, int j, float target) {
  LaneBlock& b = beam.block;
  const FloatLanes magic = splatFloat(12582912.0f);  // 1.5 × 2^23: rounds to whole numbers
  const FloatLanes wanted = clampFloats(b.offset[j] - b.inner[j], -8, 6.5f);
  const FloatLanes low = (wanted - 0.5f + magic) - magic;  // the code at or below the exact one
  const FloatLanes code = clampFloats(low, -8, 6) + FloatLanes{0, 1, 0, 1};
  const Lanes sum = __builtin_convertvector(b.inner[j] * 2048.0f, Lanes);
  const Lanes p = b.whole[j] + ((b.fraction[j] + (sum << b.innerShift)) >> b.finalShift);
  const Lanes v = clampLanes(p + (__builtin_convertvector(code, Lanes) << b.scale), -32768, 32767);
  const FloatLanes d = splatFloat(target) - __builtin_convertvector(v, FloatLanes);
  const FloatLanes error = beam.pathError + d * d;
  int first, second;
  twoLeast(error, first, second);
  const int kept[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    beam.parent[j][k] = static_cast<int8_t>(kept[k] / 2);
    beam.code[j][k] = static_cast<int8_t>(code[kept[k]]);
    beam.value[j][k] = static_cast<int16_t>(v[kept[k]]);
  }
  const float a = code[first], c = code[second];
  const FloatLanes codes = {a, a, c, c};
  const Lanes fromSecond = {first / 2, first / 2, second / 2, second / 2};
  for (int k = j + 1; k < kGroupSamples; ++k)
    b.inner[k] = takePaths(b.inner[k], fromSecond) + b.tables->floatB[k - 1 - j] * codes;
  beam.pathError = FloatLanes{error[first], error[first], error[second], error[second]};
}

/// Starts the beam on a group from the history (s2, s1).
void startBeam(GroupBeam& beam, const LaneTables& table, int scale, int32_t s2, int32_t s1,
               const int16_t target[8]) {
  beam.block = laneBlock(table, scale, s2, s1);
  startGroup(beam.block, target);
  // One path to begin with: the second starts out of the running.
  beam.pathError = FloatLanes{0, 0, __builtin_inff(), __builtin_inff()};
}

/// The best path of a finished group: its codes and what they decode to.
void finishBeam(const GroupBeam& beam, int8_t codes[8], int16_t out[8]) {
  int path = beam.pathError[2] < beam.pathError[0] ? 1 : 0;
  for (int j = kGroupSamples - 1; j >= 0; --j) {
    codes[j] = beam.code[j][path];
    out[j] = beam.value[j][path];
    path = beam.parent[j][path];
  }
}

struct Candidate {
  int64_t error;
  int predictor, scale;
  int8_t codes[kFrameSamples];
  int16_t out[kFrameSamples];
};

int64_t squaredError(const int16_t target[16], const int16_t out[16]) {
  int64_t error = 0;
  for (int i = 0; i < kFrameSamples; ++i)
    error += int64_t{target[i] - out[i]} * (target[i] - out[i]);
  return error;
}

/// The beam over a frame for each of `count` candidates, all in step so that their work
/// overlaps: each group's best path, the second group from the first's.
void beamFrames(const int16_t target[16], int32_t s2, int32_t s1,
                const std::vector<PredictorTable>& tables, Candidate* candidates, int count) {
  LaneTables table[kMaxBeamCandidates];
  GroupBeam beams[kMaxBeamCandidates];
  for (int c = 0; c < count; ++c) {
    const PredictorTable* t = &tables[candidates[c].predictor];
    const PredictorTable* one[kLanes] = {t, t, t, t};
    table[c] = laneTablesOf(one);
  }
  for (int g = 0; g < 2; ++g) {
    const int16_t* x = target + g * kGroupSamples;
    for (int c = 0; c < count; ++c) {
      const int16_t* first = candidates[c].out;  // the second group goes on from the first
      startBeam(beams[c], table[c], candidates[c].scale, g ? first[6] : s2, g ? first[7] : s1, x);
    }
    for (int j = 0; j < kGroupSamples; ++j)
      for (int c = 0; c < count; ++c) beamStep(beams[c], j, x[j]);
    for (int c = 0; c < count; ++c)
      finishBeam(beams[c], candidates[c].codes + g * kGroupSamples,
                 candidates[c].out + g * kGroupSamples);
  }
  for (int c = 0; c < count; ++c) candidates[c].error = squaredError(target, candidates[c].out);
}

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
    for (int i = 0; i < kFrameSamples; ++i) {
      c.codes[i] = static_cast<int8_t>(b.codes[i][lane]);
      c.out[i] = static_cast<int16_t>(b.out[i][lane]);
    }
    c.error = squaredError(target, c.out);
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
  return t;
}

EncodedFrame encodeFrame(const int16_t target[16], int32_t s2, int32_t s1,
                         const std::vector<PredictorTable>& tables, const FrameSearch& search) {
  Candidate candidates[kMaxBeamCandidates];
  candidates[0] = Candidate{0, 0, 0, {}, {}};  // left as it is only without any predictor
  const int wanted = std::clamp(search.beamCandidates, 1, kMaxBeamCandidates);
  const int count = rankCandidates(target, s2, s1, tables, search, wanted, candidates);
  Candidate best = candidates[0];
  if (search.beam && best.error > search.beamAbove) {
    const int searched = std::min(search.beamCandidates, count);
    Candidate beamed[kMaxBeamCandidates];
    std::copy(candidates, candidates + searched, beamed);
    beamFrames(target, s2, s1, tables, beamed, searched);
    for (int i = 0; i < searched; ++i)
      if (beamed[i].error < best.error) best = beamed[i];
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
