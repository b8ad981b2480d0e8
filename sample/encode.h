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

/// Designs a 4-predictor, order-2 book for `samples` and encodes them; loopStart -1: no loop
/// (a loop start past the last frame also leaves the state zero). The SNR is +infinity when
/// the decoded samples equal the input (silence, or no samples at all).
AdpcmEncoding encodeSample(const std::vector<int16_t>& samples, int64_t loopStart = -1);

/// How a book is designed and a sample encoded: the defaults are encodeSample's.
struct EncoderSettings {
  int refinePasses = 0;    // book refits on the decoded signal, each kept if it gains
  int scaleSpread = 1;     // scales tried below the least one the predictors ask for;
                           // negative: each predictor at its own only
  bool beam = true;        // a beam of two code sequences in the final pass, not rounding
  int beamCandidates = 2;  // best (predictor, scale) pairs of a frame searched with the beam
  double beamShare = 1.5;  // the beam only for frames whose error is above this many times
                           // the mean so far (0: every frame)
};

/// encodeSample with other settings (the plain encoder of the benchmarks: no refits, each
/// predictor at the scale its residual asks for, codes rounded one by one).
AdpcmEncoding encodeSampleWith(const std::vector<int16_t>& samples, int64_t loopStart,
                               const EncoderSettings& settings);

/// 10 log10 of the energy of `input` over that of `decoded` - `input`, over the input's
/// length: +infinity when they are equal (silence included).
double signalToNoise(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded);
