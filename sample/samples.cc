#include "sample/samples.h"

#include <algorithm>
#include <utility>

SampleList sampleList;

void addWrittenSample(SampleResult sample, int32_t wavetable) {
  const auto index = static_cast<int32_t>(sampleList.written.size());
  sampleList.atOffset[sample.offset] = index;
  if (wavetable != 0) sampleList.ofWave[wavetable] = index;
  sampleList.written.push_back(std::move(sample));
}

void linkWrittenWave(int32_t wavetable, int32_t offset) {
  auto found = sampleList.atOffset.find(offset);
  if (wavetable != 0 && found != sampleList.atOffset.end())
    sampleList.ofWave[wavetable] = found->second;
}

const SampleResult* writtenSampleOfWave(int32_t wavetable) {
  auto found = sampleList.ofWave.find(wavetable);
  if (found == sampleList.ofWave.end()) return nullptr;
  return &sampleList.written[static_cast<size_t>(found->second)];
}

void resetSampleList() { sampleList = SampleList{}; }

std::vector<int16_t> samplePeaks(const int16_t* samples, uint32_t count) {
  const uint32_t columns = std::min(kPeakColumns, count);
  std::vector<int16_t> peaks;
  peaks.reserve(2 * size_t{columns});
  for (uint32_t c = 0; c < columns; ++c) {
    const auto begin = static_cast<uint32_t>(uint64_t{c} * count / columns);
    const auto end = static_cast<uint32_t>(uint64_t{c + 1} * count / columns);
    const auto [low, high] = std::minmax_element(samples + begin, samples + end);
    peaks.push_back(*low);
    peaks.push_back(*high);
  }
  return peaks;
}
