/*
 * Ends a spooled sample with its gap and record, moving the global point total to where the next
 * one starts.
 */
#include "sample/spool.h"

SampleSpool sampleSpool;

void resetSampleSpool() {
  // Closed first, since the assignment below overwrites the pointer.
  if (sampleSpool.data != nullptr) std::fclose(sampleSpool.data);
  sampleSpool = SampleSpool{};
}

int32_t finishSpooledSample(const SpooledSample& record) {
  static const int16_t kGap[kSpoolGapPoints] = {};
  if (FILE* file = sampleSpool.data) std::fwrite(kGap, sizeof kGap[0], kSpoolGapPoints, file);
  sampleSpool.points = record.start + uint64_t{record.points} + kSpoolGapPoints;
  sampleSpool.samples.push_back(record);
  return static_cast<int32_t>(sampleSpool.samples.size()) - 1;
}

bool spoolIntact() { return sampleSpool.data != nullptr && !std::ferror(sampleSpool.data); }
