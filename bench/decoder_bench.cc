// ADPCM decoder throughput in output samples per second, on random legal frames with a
// two-predictor book: in memory, and through decodeAdpcmData into a scratch file.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "records/records.h"
#include "sample/adpcm.h"

namespace {

constexpr int32_t kFrameBytes = 9;
constexpr int32_t kFrameSamples = 16;
constexpr int32_t kWaveFrames = 1 << 16;  // about 590 KB of ADPCM, a long sample

/// The 16 values of an order-2 predictor y[n] = c1 y[n-1] + c2 y[n-2], in the book layout:
/// row A is the response to a unit s2, row B to a unit s1 (and to an injected residual).
void appendPredictor(std::vector<int16_t>& values, double c1, double c2) {
  for (int row = 0; row < 2; ++row) {
    double s2 = row == 0 ? 1.0 : 0.0, s1 = row == 0 ? 0.0 : 1.0;
    for (int i = 0; i < 8; ++i) {
      double y = c1 * s1 + c2 * s2;
      values.push_back(static_cast<int16_t>(std::lround(y * 2048)));
      s2 = s1;
      s1 = y;
    }
  }
}

ALADPCMBook makeBook() {
  ALADPCMBook book{2, 2, {}};
  appendPredictor(book.predictors, 1.7, -0.75);  // strongly low-pass
  appendPredictor(book.predictors, 0.9, -0.3);
  return book;
}

std::vector<uint8_t> makeFrames(int32_t frames) {
  std::mt19937 random(20240601);
  std::vector<uint8_t> data(static_cast<size_t>(frames) * kFrameBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(random());
  for (size_t i = 0; i < data.size(); i += kFrameBytes)
    data[i] = static_cast<uint8_t>((random() % 13) << 4 | (random() & 1));  // scale 0..12
  return data;
}

void BM_DecodeFrames(benchmark::State& state) {
  const ALADPCMBook book = makeBook();
  const std::vector<uint8_t> data = makeFrames(kWaveFrames);
  std::vector<int16_t> out(static_cast<size_t>(kWaveFrames) * kFrameSamples);
  for (auto _ : state) {
    resetAdpcmState();
    int32_t frames =
        decodeAdpcmFrames(data.data(), static_cast<int32_t>(data.size()), &book, out.data());
    benchmark::DoNotOptimize(frames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWaveFrames} * kFrameSamples);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DecodeFrames);

void BM_DecodeAdpcmDataToFile(benchmark::State& state) {
  const ALADPCMBook book = makeBook();
  const std::vector<uint8_t> data = makeFrames(kWaveFrames);
  FILE* scratch = std::tmpfile();
  if (scratch == nullptr) {
    state.SkipWithError("no scratch file");
    return;
  }
  for (auto _ : state) {
    std::rewind(scratch);
    decodeAdpcmData(data.data(), static_cast<int32_t>(data.size()), &book, 0, scratch);
    std::fflush(scratch);
  }
  std::fclose(scratch);
  state.SetItemsProcessed(state.iterations() * int64_t{kWaveFrames} * kFrameSamples);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DecodeAdpcmDataToFile);

}  // namespace
