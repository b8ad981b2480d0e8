/*
 * Turns 16-bit samples into 9-byte ADPCM frames together with the codebook they need. The input is
 * padded to whole frames, a book is designed from it, and a final pass encodes frame after frame.
 * Each frame is predicted from the decoded output of the one before, as a decoder would have it,
 * so frames cannot be encoded out of order or on their own. The same decoded samples then give the
 * signal-to-noise figure and the loop state.
 */
#include "sample/encode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "sample/book_design.h"
#include "sample/frame_search.h"

namespace {

constexpr int kFrameSamples = 16;
constexpr int kFrameBytes = 9;
constexpr int kPredictors = 4;
constexpr int kPredictorValues = 16;

/// One pass of the encoder over the whole sample with one book.
struct EncodePass {
  std::vector<uint8_t> frames;
  std::vector<int16_t> decoded;  // whole frames
  std::vector<uint8_t> choices;  // each frame's predictor
  int64_t error = 0;
};

// Sixteen values per predictor, in the order of `predictors`, so that a frame's predictor index
// finds its rows.
std::vector<int16_t> bookOf(const std::vector<Predictor2>& predictors) {
  std::vector<int16_t> values(predictors.size() * kPredictorValues);
  for (size_t p = 0; p < predictors.size(); ++p)
    predictorTable(predictors[p], values.data() + p * kPredictorValues);
  return values;
}

/// Encodes `target` (whole frames) frame by frame, each from the decoded history before it.
EncodePass encodeFrames(const std::vector<int16_t>& target, const std::vector<int16_t>& book,
                        FrameSearch search, double beamShare = 0) {
  std::vector<PredictorTable> tables;
  for (size_t p = 0; p * kPredictorValues < book.size(); ++p)
    tables.push_back(predictorTableOf(book.data() + p * kPredictorValues));
  const size_t frames = target.size() / kFrameSamples;
  EncodePass pass;
  pass.frames.resize(frames * kFrameBytes);
  pass.decoded.resize(target.size());
  pass.choices.resize(frames);
  int32_t s2 = 0, s1 = 0;
  // The threshold uses the frames already done: with a share of 1.5 and an error of 3000 after
  // three frames it is 1500. The first frame has no mean to compare with and gets -1, which also
  // avoids dividing by zero.
  for (size_t f = 0; f < frames; ++f) {
    // The beam where the error is: on frames worse than the mean of those before.
    search.beamAbove = f == 0 || beamShare <= 0
                           ? -1
                           : static_cast<int64_t>(beamShare * pass.error / static_cast<double>(f));
    const EncodedFrame frame =
        encodeFrame(target.data() + f * kFrameSamples, s2, s1, tables, search);
    std::copy(frame.bytes, frame.bytes + kFrameBytes, pass.frames.begin() + f * kFrameBytes);
    std::copy(frame.out, frame.out + kFrameSamples, pass.decoded.begin() + f * kFrameSamples);
    // The low four bits of a frame's first byte are its predictor index, kept for refitPredictors.
    pass.choices[f] = frame.bytes[0] & 15;
    pass.error += frame.error;
    s2 = frame.out[14];
    s1 = frame.out[15];
  }
  return pass;
}

/// The predictors designed from the sample, refitted on what they decode to while that
/// lowers the error of the quick search.
std::vector<int16_t> designBook(const std::vector<int16_t>& target,
                                const EncoderSettings& settings) {
  std::vector<Predictor2> predictors = clusterPredictors(frameCovariances(target), kPredictors);
  std::vector<int16_t> book = bookOf(predictors);
  if (settings.refinePasses <= 0) return book;
  const FrameSearch quick{settings.scaleSpread, false, 0, -1};
  EncodePass pass = encodeFrames(target, book, quick);
  // A refit can raise the error, because a new book also changes the decoded history it was fitted
  // to. The first round without a gain ends the loop, and `book` is still the last one that
  // gained.
  for (int round = 0; round < settings.refinePasses; ++round) {
    predictors = refitPredictors(target, pass.decoded, pass.choices, predictors);
    std::vector<int16_t> refitted = bookOf(predictors);
    EncodePass next = encodeFrames(target, refitted, quick);
    if (next.error >= pass.error) break;
    // Book and pass move on together: the next refit needs the history and choices that this book
    // produced.
    book = std::move(refitted);
    pass = std::move(next);
  }
  return book;
}

}  // namespace

double signalToNoise(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    // Missing decoded samples count as 0 and surplus ones are ignored, so the padding of the last
    // frame stays out of the figure.
    const double x = input[i], e = x - (i < decoded.size() ? decoded[i] : 0);
    signal += x * x;
    noise += e * e;
  }
  // Also keeps silence from becoming 0 / 0.
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / noise);
}

AdpcmEncoding encodeSampleWith(const std::vector<int16_t>& samples, int64_t loopStart,
                               const EncoderSettings& settings) {
  const size_t frames = (samples.size() + kFrameSamples - 1) / kFrameSamples;
  std::vector<int16_t> target(samples);
  target.resize(frames * kFrameSamples, 0);  // the last partial frame padded with zeros
  AdpcmEncoding result;
  result.book.coefficients = designBook(target, settings);
  const FrameSearch search{settings.scaleSpread, settings.beam, settings.beamCandidates, -1};
  EncodePass pass = encodeFrames(target, result.book.coefficients, search, settings.beamShare);
  result.frames = std::move(pass.frames);
  result.snr = signalToNoise(samples, pass.decoded);
  // The limit is the padded length: 1000 samples decode to 1008, so 1007 still has a state and
  // 1008 has none.
  if (loopStart >= 0 && static_cast<size_t>(loopStart) < pass.decoded.size()) {
    // The integer division rounds down to the frame's start: 500 / 16 * 16 = 496. Whole frames
    // guarantee 16 samples from there.
    const auto first = pass.decoded.begin() + loopStart / kFrameSamples * kFrameSamples;
    std::copy(first, first + kFrameSamples, result.loopState.begin());
  }
  return result;
}

AdpcmEncoding encodeSample(const std::vector<int16_t>& samples, int64_t loopStart) {
  return encodeSampleWith(samples, loopStart, EncoderSettings{});
}
