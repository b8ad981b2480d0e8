#pragma once
// The frame search of the ADPCM encoder: for one 16-sample frame, the predictor, scale and
// codes whose decoding (in the decoder's exact integer arithmetic) is nearest the target.

#include <cstdint>
#include <vector>

/// One predictor's 16 stored values: row A (response to s2) then row B (to s1, and the
/// response to a code).
struct PredictorTable {
  int32_t a[8];
  int32_t b[8];
};
PredictorTable predictorTableOf(const int16_t coefficients[16]);

/// How widely a frame is searched.
struct FrameSearch {
  int scaleSpread = 1;     // scales tried below the least one the predictors' residuals ask for;
                           // negative: each predictor at its own only
  bool beam = true;        // a beam of two code sequences; else each code rounded in turn
  int beamCandidates = 1;  // (predictor, scale) pairs, best first, searched with the beam
  int64_t beamAbove = -1;  // the beam only for frames whose rounded error is above this
};

struct EncodedFrame {
  uint8_t bytes[9];
  int16_t out[16];    // what the decoder makes of `bytes`
  int64_t error = 0;  // squared error of `out` against the target
};

/// The best frame found for `target` after the history (s2, s1) with `tables`.
EncodedFrame encodeFrame(const int16_t target[16], int32_t s2, int32_t s1,
                         const std::vector<PredictorTable>& tables, const FrameSearch& search);
