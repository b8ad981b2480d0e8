#pragma once
// The 4-bit ADPCM encoder: designs an order-2 codebook for a sample and encodes it into
// 9-byte frames that the decoder in adpcm.h turns back into what the encoder measured.

#include <array>
#include <cstdint>
#include <vector>

struct AdpcmBook {  // an ALADPCMBook's content
  int32_t order = 2;
  int32_t predictors = 4;
  std::vector<int16_t> coefficients;  // predictors * order * 8, in the stored order
};

struct AdpcmEncoding {
  AdpcmBook book;
  std::vector<uint8_t> frames;          // 9-byte frames, last partial frame zero-padded
  std::array<int16_t, 16> loopState{};  // decoded samples of the frame holding loopStart
  double snr = 0;                       // dB, decoded (by MOLV's decoder) against the input
};

/// Designs a 4-predictor, order-2 book for `samples` and encodes them; loopStart -1: no loop.
AdpcmEncoding encodeSample(const std::vector<int16_t>& samples, int64_t loopStart = -1);
