#pragma once
// Codebook design for the ADPCM encoder: order-2 predictors fitted to a sample's frames by
// least squares and clustered into a book, and the 16 fixed-point values each one stores.

#include <cstdint>
#include <vector>

/// y[n] = c1 y[n-1] + c2 y[n-2].
struct Predictor2 {
  double c1 = 0, c2 = 0;
};

/// Sums of v vᵀ over a stretch of samples, v = (target[n], history[n-1], history[n-2]).
struct Covariance {
  double r[3][3] = {};
  void add(double x0, double x1, double x2);
  Covariance& operator+=(const Covariance& other);
};

/// One covariance per 16-sample frame of `samples` (zero-padded to whole frames), each over
/// the frame's samples with the input itself as history.
std::vector<Covariance> frameCovariances(const std::vector<int16_t>& samples);

/// The predictor with the least squared error over `c`, kept where its 8-step responses
/// fit the stored values.
Predictor2 solvePredictor(const Covariance& c);

/// The squared prediction error of `p` over the stretch `c` sums.
double predictionError(const Covariance& c, const Predictor2& p);

/// `count` predictors clustering `frames`: split from the one for all of them, refined by
/// assigning each frame to the predictor with its least error.
std::vector<Predictor2> clusterPredictors(const std::vector<Covariance>& frames, int count);

/// The predictor's 16 stored values: row A, its response to a unit two samples back, then
/// row B, to a unit one sample back; 2048 is 1.0.
void predictorTable(const Predictor2& p, int16_t out[16]);

/// The predictors of a book refitted to what its decoder produced: each frame's target
/// samples predicted from the decoded history, over the frames that chose that predictor.
/// A predictor no frame chose is kept.
std::vector<Predictor2> refitPredictors(const std::vector<int16_t>& target,
                                        const std::vector<int16_t>& decoded,
                                        const std::vector<uint8_t>& choices,
                                        const std::vector<Predictor2>& current);
