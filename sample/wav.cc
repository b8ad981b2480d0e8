#include "sample/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/state.h"        // runOptions, tblBase, outputSampleRate, walkIndices, runCounters
#include "records/registry.h"  // recordAt
#include "rom/rom.h"           // romSeek, romRead, romImage, outputIsImage
#include "sample/adpcm.h"      // decodeAdpcmData
#include "sample/aifc.h"       // the source files beside the WAV files (/aifc, /inst)
#include "sample/samples.h"    // the list of the samples written
#include "sample/spool.h"      // the copy of the samples for a soundfont

SampleTable sampleTable;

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

/// Sets the three size fields from the file's size, the write position after the data;
/// returns the data chunk's size.
uint32_t fixSizes(FILE* file) {
  const auto size = static_cast<uint32_t>(ftell(file));
  patchLittle32(file, kRiffSizeOffset, size - 8);
  patchLittle32(file, kFactCountOffset, (size - kHeaderSize) / 2);
  patchLittle32(file, kDataSizeOffset, size - kHeaderSize);
  return size - kHeaderSize;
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

// The smpl chunk: its header, nine 32-bit fields, and one 24-byte loop record.
constexpr uint32_t kLoopChunkFields = 36;
constexpr uint32_t kLoopRecordSize = 24;
// Recorded pitches run from note 0 to the top of note 127, in cents.
constexpr int32_t kTopCents = 12799;
constexpr int32_t kNoKeyMapNote = 60;
constexpr uint32_t kForever = 0xFFFFFFFF;

/// Appends the smpl chunk (after a pad byte when the data chunk is odd) and sets the RIFF
/// size to cover it. Unity note and pitch fraction come from the key map, when there is one.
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

/// Closes a WAV file; whether it was written whole. A write, flush or close that failed on
/// the way is reported once, and the file is not counted: the count is of files extracted
/// whole.
bool closeWaveFile(FILE* file, const char* name) {
  bool failed = std::ferror(file) != 0;
  failed = std::fflush(file) != 0 || failed;
  failed = std::fclose(file) != 0 || failed;
  if (!failed) return true;
  printError("Unable to write to .wav output file %s\n", name);
  --runCounters.wavs;
  return false;
}

/// Closes a WAV file left open when a fatal error unwinds.
struct WaveFileCloser {
  const char* name;
  void operator()(FILE* file) const { closeWaveFile(file, name); }
};

/// The peaks of raw samples already in the data chunk's little-endian order.
std::vector<int16_t> rawPeaks(const uint8_t* data, int32_t len) {
  std::vector<int16_t> samples(static_cast<size_t>(len / 2));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
  return samplePeaks(samples.data(), static_cast<uint32_t>(samples.size()));
}

/// The image stores 16-bit samples big-endian; the data chunk holds them little-endian.
void swapSampleBytes(uint8_t* data, int32_t len) {
  for (int32_t i = 0; i + 1 < len; i += 2) std::swap(data[i], data[i + 1]);
}

}  // namespace

void resetSampleTable() { sampleTable = SampleTable{}; }

const ALLoop* usableLoop(const ALWaveTable& wave, uint32_t points) {
  const int32_t link = wave.waveInfo.adpcmWave.loop;
  const ALLoop* loop = nullptr;
  if (wave.type == kTypeAdpcm)
    loop = recordAt<ALADPCMloop>(link);
  else
    loop = recordAt<ALRawLoop>(link);
  if (loop == nullptr || loop->count == 0 || loop->start >= loop->end || loop->end > points)
    return nullptr;
  return loop;
}

const ALKeyMap* keyMapOfSound(int32_t sound) {
  const ALSound* record = recordAt<ALSound>(sound);
  return record ? recordAt<ALKeyMap>(record->keyMap) : nullptr;
}

int32_t sampleOffset(const ALWaveTable& wave) {
  return static_cast<int32_t>(static_cast<uint32_t>(tblBase) + static_cast<uint32_t>(wave.base));
}

void waveFileName(const ALWaveTable& wave, char (&name)[32]) {
  snprintf(name, sizeof name, "%c%01d%03d%02d.WAV", wave.type == kTypeAdpcm ? 'A' : '@',
           walkIndices.bank, walkIndices.instrument, walkIndices.sound);
}

void writeWaveFile(const ALWaveTable& wave, int32_t sound, int32_t wavetable) {
  if (runOptions.instrumentFile) noteSourceFile(wave, wavetable);
  if (!runOptions.writeWavs) return;
  const int32_t absolute = sampleOffset(wave);
  if (sampleHandled(absolute)) {
    if (sampleSpool.enabled) linkSpooledWave(wavetable, absolute);
    linkWrittenWave(wavetable, absolute);
    return;
  }
  recordSample(absolute);

  char name[32];
  waveFileName(wave, name);
  const int32_t len = wave.len;
  if (len < 0 || len > romImage.size) {
    printError("\nInvalid sample length %d, %s not written\n", len, name);
    return;
  }

  if (outputIsImage(name)) return;
  // Closed and checked on every way out; a fatal error that unwinds (the fuzz build) must
  // not leak it.
  std::unique_ptr<FILE, WaveFileCloser> output(fopen(name, "wb"), WaveFileCloser{name});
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
  std::string source;
  if (runOptions.writeAifc) source = writeSampleSourceFile(wave, name, data.get(), len);

  FILE* spool = sampleSpool.enabled ? sampleSpool.data : nullptr;
  const uint64_t spoolStart = sampleSpool.points;
  std::vector<int16_t> peaks;
  writeHeader(file);
  if (wave.type == kTypeRaw) {
    swapSampleBytes(data.get(), len);
    fwrite(data.get(), 1, static_cast<size_t>(len), file);
    if (spool) fwrite(data.get(), 2, static_cast<size_t>(len / 2), spool);
    if (runOptions.wantPeaks) peaks = rawPeaks(data.get(), len);
  } else if (wave.type == kTypeAdpcm) {
    const auto* book = recordAt<ALADPCMBook>(wave.waveInfo.adpcmWave.book);
    std::vector<int16_t> decoded;
    decodeAdpcmData(data.get(), len, book, wave.base, file, spool,
                    runOptions.wantPeaks ? &decoded : nullptr);
    if (runOptions.wantPeaks)
      peaks = samplePeaks(decoded.data(), static_cast<uint32_t>(decoded.size()));
  } else {
    fatalError("\nUnknown wavetable type... Aborting...\n");
  }
  data.reset();

  const uint32_t dataBytes = fixSizes(file);
  const ALLoop* loop = usableLoop(wave, dataBytes / 2);
  if (runOptions.writeLoops) appendLoopChunk(file, dataBytes, keyMapOfSound(sound), loop);
  if (sampleSpool.enabled) {
    std::string sampleName(name, std::strlen(name) - 4);  // without ".WAV"
    finishSpooledSample({std::move(sampleName), static_cast<uint32_t>(outputSampleRate),
                         static_cast<uint32_t>(spoolStart), dataBytes / 2, loop != nullptr,
                         loop ? loop->start : 0, loop ? loop->end : 0, sound, wavetable},
                        absolute);
  }
  if (!closeWaveFile(output.release(), name)) return;
  SampleResult written{
      name,          absolute,     wave.type,         static_cast<uint32_t>(outputSampleRate),
      dataBytes / 2, std::nullopt, std::move(source), std::move(peaks)};
  if (loop) written.loop = SampleResult::Loop{loop->start, loop->end, loop->count};
  addWrittenSample(std::move(written), wavetable);
}
