/*
 * Fits two-coefficient linear predictors to 16-bit samples and turns them into fixed-point
 * codebook rows. Each 16-sample frame is first reduced to a 3x3 matrix of products; such matrices
 * add up, so the best predictor for any group of frames, and its error, follow from a sum without
 * going back to the samples. Clustering and refitting both build such sums and hand them to the
 * same solver. No state is kept between calls.
 */
#include "sample/book_design.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr int kFrameSamples = 16;
constexpr int kRowValues = 8;
constexpr double kUnity = 2048;  // the stored values are fixed point with 11 fraction bits
constexpr int kClusterRounds = 12;
constexpr double kClusterGain = 0.002;
constexpr double kSplitStep = 0.01;

/// A stored value: rounded to fixed point, saturated to 16 bits.
int16_t fixedPoint(double value) {
  // Clamped before the narrowing cast: 1.0 becomes 2048, while 16.0 would be 32768 and is stored
  // as 32767.
  return static_cast<int16_t>(std::clamp(std::lround(value * kUnity), -32768L, 32767L));
}

/// The index of the predictor with the least error over `c`.
size_t nearestPredictor(const Covariance& c, const std::vector<Predictor2>& predictors) {
  // Needs at least one predictor; on a tie the lower index wins.
  size_t best = 0;
  double bestError = predictionError(c, predictors[0]);
  for (size_t i = 1; i < predictors.size(); ++i) {
    double error = predictionError(c, predictors[i]);
    if (error < bestError) bestError = error, best = i;
  }
  return best;
}

/// One round of clustering: every frame to its nearest predictor, every predictor refitted to
/// its frames. A predictor left without frames takes the frame worst served. Returns the
/// total error of the assignment.
double clusterRound(const std::vector<Covariance>& frames, std::vector<Predictor2>& predictors) {
  std::vector<Covariance> sums(predictors.size());
  std::vector<size_t> members(predictors.size(), 0);
  size_t worst = 0;
  double worstError = -1, total = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    size_t nearest = nearestPredictor(frames[f], predictors);
    sums[nearest] += frames[f];
    ++members[nearest];
    double error = predictionError(frames[f], predictors[nearest]);
    total += error;
    if (error > worstError) worstError = error, worst = f;
  }
  // The returned total belongs to the predictors as they came in, not to the refitted ones.
  // frames[worst] needs at least one frame, which the caller checks.
  for (size_t i = 0; i < predictors.size(); ++i)
    predictors[i] = solvePredictor(members[i] > 0 ? sums[i] : frames[worst]);
  return total;
}

}  // namespace

void Covariance::add(double x0, double x1, double x2) {
  const double v[3] = {x0, x1, x2};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] += v[i] * v[j];
}

Covariance& Covariance::operator+=(const Covariance& other) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] += other.r[i][j];
  return *this;
}

std::vector<Covariance> frameCovariances(const std::vector<int16_t>& samples) {
  const size_t frames = (samples.size() + kFrameSamples - 1) / kFrameSamples;
  // Zero before the first sample and past the last. The first test keeps n - back from wrapping
  // around.
  auto at = [&](size_t n, size_t back) -> double {
    return n >= back && n - back < samples.size() ? samples[n - back] : 0.0;
  };
  std::vector<Covariance> result(frames);
  for (size_t f = 0; f < frames; ++f)
    for (size_t n = f * kFrameSamples; n < (f + 1) * kFrameSamples; ++n)
      result[f].add(at(n, 0), at(n, 1), at(n, 2));
  return result;
}

double predictionError(const Covariance& c, const Predictor2& p) {
  // The square of x0 - c1 x1 - c2 x2, multiplied out. For the single vector (3, 2, 1) with c1 = 1,
  // c2 = 0 it gives 9 - 2 * 6 + 4 = 1, which is (3 - 2)^2.
  const auto& r = c.r;
  return r[0][0] - 2 * (p.c1 * r[0][1] + p.c2 * r[0][2]) + p.c1 * p.c1 * r[1][1] +
         2 * p.c1 * p.c2 * r[1][2] + p.c2 * p.c2 * r[2][2];
}

Predictor2 solvePredictor(const Covariance& c) {
  const auto& r = c.r;
  // A little diagonal loading keeps silent or constant stretches solvable.
  const double load = 1e-9 * (r[1][1] + r[2][2]) + 1e-6;
  const double a = r[1][1] + load, b = r[1][2], d = r[2][2] + load;
  const double det = a * d - b * b;
  // Written as a negation so that a NaN determinant also ends in the zero predictor.
  if (!(det > 0)) return {};
  Predictor2 p{(r[0][1] * d - r[0][2] * b) / det, (r[0][2] * a - r[0][1] * b) / det};
  // Inside the stable triangle, so that the responses stay within 16 bits.
  p.c2 = std::clamp(p.c2, -0.995, 0.995);
  // Must follow the clamp of c2, which sets these bounds: c2 = -0.995 allows c1 from -1.99 to
  // 1.99, c2 = 0 only from -0.995 to 0.995.
  p.c1 = std::clamp(p.c1, -(1 - p.c2) + 0.005, (1 - p.c2) - 0.005);
  return p;
}

std::vector<Predictor2> clusterPredictors(const std::vector<Covariance>& frames, int count) {
  Covariance all;
  for (const Covariance& c : frames) all += c;
  std::vector<Predictor2> predictors{solvePredictor(all)};
  // Each turn doubles the set until `count` is reached: 1, 2, 4. `n` is fixed beforehand because
  // the loop appends to the vector it walks.
  while (static_cast<int>(predictors.size()) < count) {
    const size_t n = predictors.size();
    for (size_t i = 0; i < n && static_cast<int>(predictors.size()) < count; ++i) {
      // A copy, so that both halves start from the same c1: 0.9 splits into 0.91 and 0.89. The
      // added 0.1 keeps the halves apart when c1 is 0.
      Predictor2 p = predictors[i];
      predictors[i].c1 += kSplitStep * (std::abs(p.c1) + 0.1);
      predictors.push_back({p.c1 - kSplitStep * (std::abs(p.c1) + 0.1), p.c2});
    }
    if (frames.empty()) continue;
    // Rounds until the error stops falling by a useful amount.
    double error = clusterRound(frames, predictors);
    for (int round = 1; round < kClusterRounds; ++round) {
      const double next = clusterRound(frames, predictors);
      // Stops when a round gains less than 0.2 percent: after 1000, an error of 998.5 ends the
      // rounds and 997 does not.
      if (next > error * (1 - kClusterGain)) break;
      error = next;
    }
  }
  return predictors;
}

void predictorTable(const Predictor2& p, int16_t out[16]) {
  for (int row = 0; row < 2; ++row) {
    // Row A starts with c2, c1 * c2; row B with c1, c1 * c1 + c2. The recursion runs on unrounded
    // values, so rounding errors do not build up along a row.
    double s2 = row == 0 ? 1 : 0, s1 = row == 0 ? 0 : 1;
    for (int i = 0; i < kRowValues; ++i) {
      const double y = p.c1 * s1 + p.c2 * s2;
      out[row * kRowValues + i] = fixedPoint(y);
      s2 = s1;
      s1 = y;
    }
  }
}

std::vector<Predictor2> refitPredictors(const std::vector<int16_t>& target,
                                        const std::vector<int16_t>& decoded,
                                        const std::vector<uint8_t>& choices,
                                        const std::vector<Predictor2>& current) {
  std::vector<Covariance> sums(current.size());
  std::vector<bool> used(current.size(), false);
  auto history = [&](size_t n, size_t back) -> double {
    return n >= back ? decoded[n - back] : 0.0;
  };
  for (size_t f = 0; f < choices.size(); ++f) {
    // Each choice must index `current`, and `target` and `decoded` must hold 16 samples for each
    // choice.
    const size_t p = choices[f];
    used[p] = true;
    for (size_t n = f * kFrameSamples; n < (f + 1) * kFrameSamples; ++n)
      sums[p].add(target[n], history(n, 1), history(n, 2));
  }
  std::vector<Predictor2> result = current;
  for (size_t p = 0; p < current.size(); ++p)
    if (used[p]) result[p] = solvePredictor(sums[p]);
  return result;
}
