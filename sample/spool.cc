#include "sample/spool.h"

SampleSpool sampleSpool;

void resetSampleSpool() {
  if (sampleSpool.data != nullptr) std::fclose(sampleSpool.data);
  sampleSpool = SampleSpool{};
}

void finishSpooledSample(const SpooledSample& record, int32_t offset) {
  static const int16_t kGap[kSpoolGapPoints] = {};
  if (FILE* file = sampleSpool.data) std::fwrite(kGap, sizeof kGap[0], kSpoolGapPoints, file);
  sampleSpool.points = record.start + uint64_t{record.points} + kSpoolGapPoints;
  const auto index = static_cast<int32_t>(sampleSpool.samples.size());
  sampleSpool.samples.push_back(record);
  sampleSpool.sampleAt[offset] = index;
  if (record.wavetable != 0) sampleSpool.sampleOfWave[record.wavetable] = index;
}

void linkSpooledWave(int32_t wavetable, int32_t offset) {
  auto found = sampleSpool.sampleAt.find(offset);
  if (wavetable != 0 && found != sampleSpool.sampleAt.end())
    sampleSpool.sampleOfWave[wavetable] = found->second;
}

int32_t spooledSampleOfWave(int32_t wavetable) {
  auto found = sampleSpool.sampleOfWave.find(wavetable);
  return found == sampleSpool.sampleOfWave.end() ? -1 : found->second;
}

bool spoolIntact() { return sampleSpool.data != nullptr && !std::ferror(sampleSpool.data); }
