#include "sample/wav.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/messages.h"
#include "base/state.h"        // runOptions, tblBase, outputSampleRate, walkIndices, runCounters
#include "records/registry.h"  // recordAt
#include "rom/rom.h"           // romSeek, romRead, romImage
#include "sample/adpcm.h"      // decodeAdpcmData

SampleTable sampleTable;

namespace {

constexpr uint8_t kTypeAdpcm = 0;
constexpr uint8_t kTypeRaw = 1;

// The fixed header: RIFF, a PCM "fmt " chunk with an empty extension, "fact", "data".
constexpr long kHeaderSize = 58;
constexpr long kRiffSizeOffset = 4;
constexpr long kFactCountOffset = 46;
constexpr long kDataSizeOffset = 54;
// Size fields as first written, before the data are complete.
constexpr uint32_t kRiffSizePlaceholder = 13830;
constexpr uint32_t kFactCountPlaceholder = 6890;
constexpr uint32_t kDataSizePlaceholder = 13780;

void putLittle16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void putLittle32(uint8_t* at, uint32_t value) {
  putLittle16(at, value);
  putLittle16(at + 2, value >> 16);
}

void writeHeader(FILE* file) {
  uint8_t header[kHeaderSize] = {};
  const auto rate = static_cast<uint32_t>(outputSampleRate);
  std::memcpy(header + 0, "RIFF", 4);
  putLittle32(header + kRiffSizeOffset, kRiffSizePlaceholder);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  putLittle32(header + 16, 18);        // format chunk size
  putLittle16(header + 20, 1);         // PCM
  putLittle16(header + 22, 1);         // mono
  putLittle32(header + 24, rate);      // sample rate
  putLittle32(header + 28, rate * 2);  // byte rate
  putLittle16(header + 32, 2);         // block align
  putLittle16(header + 34, 16);        // bits per sample
  putLittle16(header + 36, 0);         // format extension size
  std::memcpy(header + 38, "fact", 4);
  putLittle32(header + 42, 4);
  putLittle32(header + kFactCountOffset, kFactCountPlaceholder);
  std::memcpy(header + 50, "data", 4);
  putLittle32(header + kDataSizeOffset, kDataSizePlaceholder);
  fwrite(header, 1, sizeof header, file);
}

void patchLittle32(FILE* file, long offset, uint32_t value) {
  uint8_t bytes[4];
  putLittle32(bytes, value);
  fseek(file, offset, SEEK_SET);
  fwrite(bytes, 1, sizeof bytes, file);
}

/// Sets the three size fields from the file's size, the write position after the data.
void fixSizes(FILE* file) {
  const auto size = static_cast<uint32_t>(ftell(file));
  patchLittle32(file, kRiffSizeOffset, size - 8);
  patchLittle32(file, kFactCountOffset, (size - kHeaderSize) / 2);
  patchLittle32(file, kDataSizeOffset, size - kHeaderSize);
}

bool sampleHandled(int32_t offset) {
  for (int32_t i = 0; i < sampleTable.count; ++i)
    if (sampleTable.offsets[i] == offset) return true;
  return false;
}

/// Appends the offset; a full table has its last entry replaced.
void recordSample(int32_t offset) {
  if (sampleTable.count < kSampleTableSlots)
    sampleTable.offsets[sampleTable.count++] = offset;
  else
    sampleTable.offsets[kSampleTableSlots - 1] = offset;
}

/// The image stores 16-bit samples big-endian; the data chunk holds them little-endian.
void swapSampleBytes(uint8_t* data, int32_t len) {
  for (int32_t i = 0; i + 1 < len; i += 2) std::swap(data[i], data[i + 1]);
}

}  // namespace

void resetSampleTable() { sampleTable = SampleTable{}; }

void writeWaveFile(const ALWaveTable& wave) {
  if (!runOptions.writeWavs) return;
  const auto absolute =
      static_cast<int32_t>(static_cast<uint32_t>(tblBase) + static_cast<uint32_t>(wave.base));
  if (sampleHandled(absolute)) return;
  recordSample(absolute);

  char name[32];
  snprintf(name, sizeof name, "%c%01d%03d%02d.WAV", wave.type == kTypeAdpcm ? 'A' : '@',
           walkIndices.bank, walkIndices.instrument, walkIndices.sound);
  const int32_t len = wave.len;
  if (len < 0 || len > romImage.size) {
    printError("\nInvalid sample length %d, %s not written\n", len, name);
    return;
  }

  // Closed on every way out; a fatal error that unwinds (the fuzz build) must not leak it.
  std::unique_ptr<FILE, int (*)(FILE*)> output(fopen(name, "wb"), &fclose);
  FILE* file = output.get();
  if (file == nullptr) {
    printError("\nUnable to open .wav output file %s\n", name);
    return;
  }
  ++runCounters.wavs;

  // Zero-filled, so bytes the image cannot deliver are silence.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[len > 0 ? len : 1]());
  if (!data) fatalError("Out of memory\n");
  romSeek(absolute);
  if (len > 0) romRead(data.get(), 1, static_cast<size_t>(len));

  writeHeader(file);
  if (wave.type == kTypeRaw) {
    swapSampleBytes(data.get(), len);
    fwrite(data.get(), 1, static_cast<size_t>(len), file);
  } else if (wave.type == kTypeAdpcm) {
    const auto* book = recordAt<ALADPCMBook>(wave.waveInfo.adpcmWave.book);
    decodeAdpcmData(data.get(), len, book, wave.base, file);
  } else {
    fatalError("\nUnknown wavetable type... Aborting...\n");
  }
  data.reset();

  fixSizes(file);
}
