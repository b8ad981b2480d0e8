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

/// How a book is designed and a sample encoded: the defaults are encodeSample's.
struct EncoderSettings {
  int refinePasses = 2;     // book refits on the decoded signal
  int scaleSpread = 1;      // scales tried around the one each predictor's residual asks for
  int beamWidth = 4;        // code sequences kept per sample in the final pass; 1 rounds
  int beamCandidates = 1;   // best (predictor, scale) pairs of a frame searched with the beam
};

/// encodeSample with other settings (the plain encoder of the benchmarks: no refits, the
/// ideal scale only, codes rounded one by one).
AdpcmEncoding encodeSampleWith(const std::vector<int16_t>& samples, int64_t loopStart,
                               const EncoderSettings& settings);

/// 10 log10 of the energy of `input` over that of `decoded` - `input`, over the input's
/// length: +infinity when they are equal (silence included).
double signalToNoise(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded);
