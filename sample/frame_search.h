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
  int32_t byCode[8][16][8];  // [j][code & 15][k]: what the code at position j adds to the
                             // sum of position k
};
PredictorTable predictorTableOf(const int16_t coefficients[16]);

/// How widely a frame is searched.
struct FrameSearch {
  int scaleSpread = 1;  // scales tried below the least one the predictors' residuals ask for;
                        // negative: each predictor at its own only
  int beamWidth = 4;    // code sequences kept per sample; 1 rounds each code in turn
  int beamCandidates = 1;  // (predictor, scale) pairs, best first, searched with the beam
};

struct EncodedFrame {
  uint8_t bytes[9];
  int16_t out[16];    // what the decoder makes of `bytes`
  int64_t error = 0;  // squared error of `out` against the target
};

/// The best frame found for `target` after the history (s2, s1) with `tables`.
EncodedFrame encodeFrame(const int16_t target[16], int32_t s2, int32_t s1,
                         const std::vector<PredictorTable>& tables, const FrameSearch& search);

/// Decodes the 16 codes (-8..7) of one frame as the decoder does; returns the squared error
/// against `target`.
int64_t decodeFrameCodes(const int8_t codes[16], const PredictorTable& table, int scale,
                         int32_t s2, int32_t s1, const int16_t target[16], int16_t out[16]);
