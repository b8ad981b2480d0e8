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
  bool abandoned = false;  // given up before the end
};

std::vector<int16_t> bookOf(const std::vector<Predictor2>& predictors) {
  std::vector<int16_t> values(predictors.size() * kPredictorValues);
  for (size_t p = 0; p < predictors.size(); ++p)
    predictorTable(predictors[p], values.data() + p * kPredictorValues);
  return values;
}

/// Encodes `target` (whole frames) frame by frame, each from the decoded history before it;
/// abandoned once the error of whole frames before the last (no padding in them) is above
/// `giveUpAbove`.
EncodePass encodeFrames(const std::vector<int16_t>& target, const std::vector<int16_t>& book,
                        FrameSearch search, double beamShare = 0,
                        int64_t giveUpAbove = std::numeric_limits<int64_t>::max()) {
  std::vector<PredictorTable> tables;
  for (size_t p = 0; p * kPredictorValues < book.size(); ++p)
    tables.push_back(predictorTableOf(book.data() + p * kPredictorValues));
  const size_t frames = target.size() / kFrameSamples;
  EncodePass pass;
  pass.frames.resize(frames * kFrameBytes);
  pass.decoded.resize(target.size());
  pass.choices.resize(frames);
  int32_t s2 = 0, s1 = 0;
  for (size_t f = 0; f < frames; ++f) {
    // The beam where the error is: on frames worse than the mean of those before.
    search.beamAbove = f == 0 || beamShare <= 0
                           ? -1
                           : static_cast<int64_t>(beamShare * pass.error / static_cast<double>(f));
    const EncodedFrame frame =
        encodeFrame(target.data() + f * kFrameSamples, s2, s1, tables, search);
    std::copy(frame.bytes, frame.bytes + kFrameBytes, pass.frames.begin() + f * kFrameBytes);
    std::copy(frame.out, frame.out + kFrameSamples, pass.decoded.begin() + f * kFrameSamples);
    pass.choices[f] = frame.bytes[0] & 15;
    pass.error += frame.error;
    s2 = frame.out[14];
    s1 = frame.out[15];
    if (pass.error > giveUpAbove && f + 1 < frames) {
      pass.abandoned = true;
      break;
    }
  }
  return pass;
}

/// The book of `predictors`, refitted on what it decodes to while that lowers the error of
/// the quick search.
std::vector<int16_t> refinedBook(const std::vector<int16_t>& target,
                                 std::vector<Predictor2> predictors,
                                 const EncoderSettings& settings) {
  std::vector<int16_t> book = bookOf(predictors);
  if (settings.refinePasses <= 0) return book;
  const FrameSearch quick{settings.scaleSpread, false, 0, -1};
  EncodePass pass = encodeFrames(target, book, quick);
  for (int round = 0; round < settings.refinePasses; ++round) {
    predictors = refitPredictors(target, pass.decoded, pass.choices, predictors);
    std::vector<int16_t> refitted = bookOf(predictors);
    EncodePass next = encodeFrames(target, refitted, quick);
    if (next.error >= pass.error) break;
    book = std::move(refitted);
    pass = std::move(next);
  }
  return book;
}

struct BookPass {
  std::vector<int16_t> book;
  EncodePass pass;
};

/// The whole sample encoded with the (refined) book of `predictors`.
BookPass encodeWith(const std::vector<int16_t>& target, const std::vector<Predictor2>& predictors,
                    const EncoderSettings& settings,
                    int64_t giveUpAbove = std::numeric_limits<int64_t>::max()) {
  const FrameSearch search{settings.scaleSpread, settings.beam, settings.beamCandidates, -1};
  BookPass result{refinedBook(target, predictors, settings), {}};
  result.pass = encodeFrames(target, result.book, search, settings.beamShare, giveUpAbove);
  return result;
}

/// The squared error of the first `length` decoded samples (the zeros padding the last frame
/// are never heard).
int64_t errorOver(const std::vector<int16_t>& target, const std::vector<int16_t>& decoded,
                  size_t length) {
  int64_t error = 0;
  for (size_t i = 0; i < length; ++i)
    error += int64_t{target[i] - decoded[i]} * (target[i] - decoded[i]);
  return error;
}

/// The sample (`length` samples of `target`) encoded with the book clustered from its
/// frames; and where some of its predictors were held inside the stable triangle, also with
/// those let up to the edge (a low note or a pure tone gains, others lose to the noise
/// ringing on), the better kept (the held book on a tie).
BookPass encodeBest(const std::vector<int16_t>& target, size_t length,
                    const EncoderSettings& settings) {
  const std::vector<Covariance> frames = frameCovariances(target);
  const std::vector<Predictor2> predictors = clusterPredictors(frames, kPredictors);
  if (!settings.edgeBook) return encodeWith(target, predictors, settings);
  const std::vector<Predictor2> edge = releasedAtEdge(frames, predictors);
  if (bookOf(edge) == bookOf(predictors)) return encodeWith(target, predictors, settings);
  // The edge book first, as it wins more often: the held one is given up once it cannot win.
  BookPass atEdge = encodeWith(target, edge, settings);
  const int64_t edgeError = errorOver(target, atEdge.pass.decoded, length);
  BookPass held = encodeWith(target, predictors, settings, edgeError);
  const bool heldWins =
      !held.pass.abandoned && errorOver(target, held.pass.decoded, length) <= edgeError;
  return heldWins ? std::move(held) : std::move(atEdge);
}

}  // namespace

double signalToNoise(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    const double x = input[i], e = x - (i < decoded.size() ? decoded[i] : 0);
    signal += x * x;
    noise += e * e;
  }
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / noise);
}

AdpcmEncoding encodeSampleWith(const std::vector<int16_t>& samples, int64_t loopStart,
                               const EncoderSettings& settings) {
  const size_t frames = (samples.size() + kFrameSamples - 1) / kFrameSamples;
  std::vector<int16_t> target(samples);
  target.resize(frames * kFrameSamples, 0);  // the last partial frame padded with zeros
  AdpcmEncoding result;
  BookPass best = encodeBest(target, samples.size(), settings);
  result.book.coefficients = std::move(best.book);
  EncodePass& pass = best.pass;
  result.frames = std::move(pass.frames);
  result.snr = signalToNoise(samples, pass.decoded);
  if (loopStart >= 0 && static_cast<size_t>(loopStart) < pass.decoded.size()) {
    const auto first = pass.decoded.begin() + loopStart / kFrameSamples * kFrameSamples;
    std::copy(first, first + kFrameSamples, result.loopState.begin());
  }
  return result;
}

AdpcmEncoding encodeSample(const std::vector<int16_t>& samples, int64_t loopStart) {
  return encodeSampleWith(samples, loopStart, EncoderSettings{});
}
