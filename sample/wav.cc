#include "sample/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/messages.h"
#include "base/state.h"  // outputSampleRate, runCounters, noteUnwritten

namespace {

// The fixed header: RIFF, a PCM "fmt " chunk with an empty extension, "fact", "data".
constexpr long kHeaderSize = 58;
constexpr long kRiffSizeOffset = 4;
constexpr long kFactCountOffset = 46;
constexpr long kDataSizeOffset = 54;
// Size fields as first written, before the data are complete.
constexpr uint32_t kRiffSizePlaceholder = 13830;
constexpr uint32_t kFactCountPlaceholder = 6890;
constexpr uint32_t kDataSizePlaceholder = 13780;

}  // namespace

void writeWaveHeader(FILE* file) {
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

namespace {

void patchLittle32(FILE* file, long offset, uint32_t value) {
  uint8_t bytes[4];
  putLittle32(bytes, value);
  fseek(file, offset, SEEK_SET);
  fwrite(bytes, 1, sizeof bytes, file);
}

}  // namespace

uint32_t finishWaveData(FILE* file) {
  const auto size = static_cast<uint32_t>(ftell(file));
  patchLittle32(file, kRiffSizeOffset, size - 8);
  patchLittle32(file, kFactCountOffset, (size - kHeaderSize) / 2);
  patchLittle32(file, kDataSizeOffset, size - kHeaderSize);
  return size - kHeaderSize;
}

namespace {

// The smpl chunk: its header, nine 32-bit fields, and one 24-byte loop record.
constexpr uint32_t kLoopChunkFields = 36;
constexpr uint32_t kLoopRecordSize = 24;
// Recorded pitches run from note 0 to the top of note 127, in cents.
constexpr int32_t kTopCents = 12799;
constexpr int32_t kNoKeyMapNote = 60;
constexpr uint32_t kForever = 0xFFFFFFFF;

}  // namespace

void appendLoopChunk(FILE* file, uint32_t dataBytes, const ALKeyMap* keyMap, const ALLoop* loop) {
  fseek(file, 0, SEEK_END);
  if (dataBytes % 2 != 0) fputc(0, file);
  const auto rate = static_cast<uint32_t>(outputSampleRate);
  uint32_t note = kNoKeyMapNote, fraction = 0;
  if (keyMap != nullptr) {
    const int32_t cents = std::clamp(100 * keyMap->keyBase - keyMap->detune, 0, kTopCents);
    note = static_cast<uint32_t>(cents / 100);
    fraction = static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(cents % 100)} << 32) / 100);
  }
  uint8_t chunk[8 + kLoopChunkFields + kLoopRecordSize] = {};
  std::memcpy(chunk, "smpl", 4);
  putLittle32(chunk + 4, kLoopChunkFields + (loop ? kLoopRecordSize : 0));
  // Manufacturer and product stay 0; the period is in nanoseconds.
  putLittle32(chunk + 16, rate == 0 ? 0 : static_cast<uint32_t>(std::llround(1e9 / rate)));
  putLittle32(chunk + 20, note);
  putLittle32(chunk + 24, fraction);
  // SMPTE format and offset stay 0.
  putLittle32(chunk + 36, loop ? 1 : 0);
  // Sampler data stays 0; the loop's identifier and type (forward) too.
  if (loop) {
    putLittle32(chunk + 52, loop->start);
    putLittle32(chunk + 56, loop->end - 1);  // the last sample played
    putLittle32(chunk + 64, loop->count == kForever ? 0 : loop->count);
  }
  fwrite(chunk, 1, loop ? sizeof chunk : sizeof chunk - kLoopRecordSize, file);
  patchLittle32(file, kRiffSizeOffset, static_cast<uint32_t>(ftell(file)) - 8);
}

bool closeWaveFile(WholeFile& file, const char* name) {
  if (file.commit()) return true;
  printError("Unable to write to .wav output file %s\n", name);
  noteUnwritten(name);
  --runCounters.wavs;
  return false;
}

bool openWaveFile(WholeFile& file, const char* name) {
  if (!file.open(name)) {
    printError("\nUnable to open .wav output file %s\n", name);
    noteUnwritten(name);
    return false;
  }
  ++runCounters.wavs;
  return true;
}
