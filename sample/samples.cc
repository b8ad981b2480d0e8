#include "sample/samples.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/format.h"
#include "base/messages.h"
#include "base/state.h"        // runOptions, tblBase, outputSampleRate, walkIndices
#include "records/registry.h"  // recordAt
#include "rom/rom.h"           // romSeek, romRead, romImage, outputIsImage
#include "sample/adpcm.h"      // decodeAdpcmFrames, failIllegalPredictor
#include "sample/aifc.h"       // the source file beside the WAV file (/aifc)
#include "sample/spool.h"      // the copy of the samples for a soundfont
#include "sample/wav.h"        // the WAV file and its loop chunk

SampleList sampleList;
void (*waveHandler)(const ALWaveTable& wave, int32_t sound, int32_t wavetable) = writeSample;

namespace {

/// The source file name for a WAV file name: ".AIFC" (ADPCM) or ".AIFF" for ".WAV".
std::string sourceName(const char* wavName, bool adpcm) {
  std::string name(wavName);
  name.replace(name.size() - 4, 4, adpcm ? ".AIFC" : ".AIFF");
  return name;
}

/// Notes the source file name of the sample at `offset`, that of its first wavetable, as the
/// name of `wavetable`'s too (/inst).
void noteSourceName(const ALWaveTable& wave, int32_t offset, int32_t wavetable) {
  SampleEntry& entry = sampleList.at[offset];
  if (entry.sourceName.empty()) {
    char wavName[32];
    waveFileName(wave, wavName);
    entry.sourceName = sourceName(wavName, wave.type == kTypeAdpcm);
  }
  sampleList.waves[wavetable].sourceName = entry.sourceName;
}

/// Whether the sample at `offset` was handled before; if not, it is now: it enters the
/// table, whose last entry a new one replaces once the table is full.
bool handledBefore(int32_t offset) {
  SampleEntry& entry = sampleList.at[offset];
  if (entry.handled) return true;
  if (sampleList.handledCount() < kSampleTableSlots) {
    sampleList.table.push_back(offset);
  } else {
    sampleList.at[sampleList.table.back()].handled = false;
    sampleList.table.back() = offset;
  }
  entry.handled = true;
  return false;
}

/// A wavetable whose sample was handled before takes that sample's spooled copy and WAV file.
void linkWave(int32_t wavetable, const SampleEntry& entry) {
  if (wavetable == 0) return;
  WaveSample& wave = sampleList.waves[wavetable];
  if (entry.spooled >= 0) wave.spooled = entry.spooled;
  if (entry.written >= 0) wave.written = entry.written;
}

// The WAV file, open empty under its hidden name, whose sample is being read: an image found
// cut shorter by that read ends the run, and the file goes with it (an earlier file of its
// name stays as it was).
WholeFile* waveBeingRead = nullptr;
void removeWaveBeingRead() {
  if (waveBeingRead) waveBeingRead->discard();
  waveBeingRead = nullptr;
}

/// The `len` bytes of the sample at `offset`, zero-filled where the image has none.
std::unique_ptr<uint8_t[]> readSampleData(int32_t offset, int32_t len) {
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[len > 0 ? len : 1]());
  if (!data) fatalError("Out of memory\n");
  romSeek(offset);
  if (len > 0) romRead(data.get(), 1, static_cast<size_t>(len));
  return data;
}

/// A sample as its WAV file's data chunk holds it: 16-bit values, little-endian.
struct WaveData {
  std::unique_ptr<int16_t[]> decoded;  // ADPCM: the decoded values
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool complete = true;  // ADPCM: every whole frame decoded (else the rest is illegal)
  int32_t decodedFrames = 0;
};

/// Raw samples: the image stores them big-endian; swapped in place, every byte is kept (an
/// odd last one as it is).
WaveData rawData(uint8_t* data, int32_t len) {
  for (int32_t i = 0; i + 1 < len; i += 2) std::swap(data[i], data[i + 1]);
  WaveData wave;
  wave.bytes = data;
  wave.size = static_cast<size_t>(len);
  return wave;
}

/// ADPCM samples: every whole frame decoded, up to the first with an illegal predictor.
WaveData adpcmData(const ALWaveTable& wave, const uint8_t* data, int32_t len) {
  DecodedWave decoded =
      decodeAdpcmWave(data, len, recordAt<ALADPCMBook>(wave.waveInfo.adpcmWave.book));
  WaveData out;
  out.decoded = std::move(decoded.samples);
  out.decodedFrames = decoded.decodedFrames;
  out.complete = decoded.decodedFrames == decoded.frames;
  const size_t count = static_cast<size_t>(out.decodedFrames) * kAdpcmFrameSamples;
  out.bytes = reinterpret_cast<const uint8_t*>(out.decoded.get());
  out.size = count * 2;
  return out;
}

/// The peaks of the little-endian values of a data chunk.
std::vector<int16_t> dataPeaks(const WaveData& data) {
  const size_t count = data.size / 2;
  // On a little-endian host the decoder's values are the chunk's: no copy.
  if (data.decoded && std::endian::native == std::endian::little)
    return samplePeaks(data.decoded.get(), static_cast<uint32_t>(count));
  std::unique_ptr<int16_t[]> values(new (std::nothrow) int16_t[std::max<size_t>(count, 1)]);
  if (!values) fatalError("Out of memory\n");
  for (size_t i = 0; i < count; ++i)
    values[i] = static_cast<int16_t>(data.bytes[2 * i] | data.bytes[2 * i + 1] << 8);
  return samplePeaks(values.get(), static_cast<uint32_t>(count));
}

/// What one sample's writing settled, for the spool and the list.
struct Written {
  std::string source;          // the source file written beside it, or ""
  std::vector<int16_t> peaks;  // when asked for
  uint64_t spoolStart = 0;     // its first point in the spool
};

/// The data chunk and the spool's copy, from one read and one decoding. An illegal predictor
/// is fatal once the samples before it are written; an unknown type, once the header is.
void writeWaveData(FILE* file, const ALWaveTable& wave, uint8_t* data, int32_t len,
                   Written& written) {
  FILE* spool = sampleSpool.enabled ? sampleSpool.data : nullptr;
  written.spoolStart = sampleSpool.points;
  writeWaveHeader(file);
  WaveData samples;
  if (wave.type == kTypeRaw)
    samples = rawData(data, len);
  else if (wave.type == kTypeAdpcm)
    samples = adpcmData(wave, data, len);
  else
    fatalError("\nUnknown wavetable type... Aborting...\n");
  if (samples.size > 0) std::fwrite(samples.bytes, 1, samples.size, file);
  if (spool && samples.size >= 2) std::fwrite(samples.bytes, 2, samples.size / 2, spool);
  if (!samples.complete) failIllegalPredictor(data, samples.decodedFrames, wave.base);
  if (runOptions.wantPeaks) written.peaks = dataPeaks(samples);
}

/// After the data: the loop chunk, the spool's record, then the file closed and, when
/// written whole, listed.
void finishSample(WholeFile& output, const char* name, const ALWaveTable& wave, int32_t offset,
                  int32_t sound, int32_t wavetable, Written& written) {
  FILE* opened = output.file();
  const uint32_t dataBytes = finishWaveData(opened);
  const uint32_t points = dataBytes / 2;
  const ALLoop* loop = usableLoop(wave, points);
  if (runOptions.writeLoops) appendLoopChunk(opened, dataBytes, keyMapOfSound(sound), loop);
  SampleEntry& entry = sampleList.at[offset];
  if (sampleSpool.enabled) {
    std::string sampleName(name, std::strlen(name) - 4);  // without ".WAV"
    entry.spooled =
        finishSpooledSample({std::move(sampleName), static_cast<uint32_t>(outputSampleRate),
                             static_cast<uint32_t>(written.spoolStart), points, loop != nullptr,
                             loop ? loop->start : 0, loop ? loop->end : 0, sound, wavetable});
    if (wavetable != 0) sampleList.waves[wavetable].spooled = entry.spooled;
  }
  if (!closeWaveFile(output, name)) return;
  // A loose table's offset is within its own file.
  const auto fileOffset = static_cast<int32_t>(static_cast<uint32_t>(offset) -
                                               static_cast<uint32_t>(romImage.tableOrigin));
  SampleResult result{name,
                      fileOffset,
                      wave.type,
                      static_cast<uint32_t>(outputSampleRate),
                      points,
                      std::nullopt,
                      std::move(written.source),
                      std::move(written.peaks)};
  if (loop) result.loop = SampleResult::Loop{loop->start, loop->end, loop->count};
  entry.written = static_cast<int32_t>(sampleList.written.size());
  if (wavetable != 0) sampleList.waves[wavetable].written = entry.written;
  sampleList.written.push_back(std::move(result));
}

}  // namespace

void resetSampleList() {
  sampleList = SampleList{};
  waveHandler = writeSample;
  waveBeingRead = nullptr;
}

int32_t sampleOffset(const ALWaveTable& wave) {
  return static_cast<int32_t>(static_cast<uint32_t>(tblBase) + static_cast<uint32_t>(wave.base));
}

void waveFileName(const ALWaveTable& wave, char (&name)[32]) {
  std::snprintf(name, sizeof name, "%c%01d%03d%02d.WAV", wave.type == kTypeAdpcm ? 'A' : '@',
                walkIndices.bank, walkIndices.instrument, walkIndices.sound);
}

void writeSample(const ALWaveTable& wave, int32_t sound, int32_t wavetable) {
  const int32_t offset = sampleOffset(wave);
  if (runOptions.instrumentFile) noteSourceName(wave, offset, wavetable);
  if (!runOptions.writeWavs) return;
  if (handledBefore(offset)) {
    linkWave(wavetable, sampleList.at[offset]);
    return;
  }

  char name[32];
  waveFileName(wave, name);
  const int32_t len = wave.len;
  if (len < 0 || len > romImage.size) {
    printError("\nInvalid sample length %d, %s not written\n", len, name);
    return;
  }
  if (outputIsImage(name)) return;
  // A fatal error while it is written leaves it under its name as far as it got.
  WholeFile output;
  if (!openWaveFile(output, name)) return;
  output.keepOnFatalError();

  waveBeingRead = &output;
  imageChangedCleanup = removeWaveBeingRead;
  std::unique_ptr<uint8_t[]> data = readSampleData(offset, len);
  waveBeingRead = nullptr;
  Written written;
  if (runOptions.writeAifc) {
    written.source = sourceName(name, wave.type == kTypeAdpcm);
    if (!writeSampleSourceFile(wave, written.source, data.get(), len)) written.source.clear();
  }
  writeWaveData(output.file(), wave, data.get(), len, written);
  data.reset();
  finishSample(output, name, wave, offset, sound, wavetable, written);
}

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

int32_t spooledSampleOfWave(int32_t wavetable) {
  auto found = sampleList.waves.find(wavetable);
  return found == sampleList.waves.end() ? -1 : found->second.spooled;
}

const SampleResult* writtenSampleOfWave(int32_t wavetable) {
  auto found = sampleList.waves.find(wavetable);
  if (found == sampleList.waves.end() || found->second.written < 0) return nullptr;
  return &sampleList.written[static_cast<size_t>(found->second.written)];
}

const char* sourceFileOf(int32_t wavetable) {
  auto found = sampleList.waves.find(wavetable);
  if (found == sampleList.waves.end() || found->second.sourceName.empty()) return nullptr;
  return found->second.sourceName.c_str();
}

std::vector<int16_t> samplePeaks(const int16_t* samples, uint32_t count) {
  const uint32_t columns = std::min(kPeakColumns, count);
  std::vector<int16_t> peaks;
  peaks.reserve(2 * size_t{columns});
  for (uint32_t c = 0; c < columns; ++c) {
    const auto begin = static_cast<uint32_t>(uint64_t{c} * count / columns);
    const auto end = static_cast<uint32_t>(uint64_t{c + 1} * count / columns);
    // A plain loop over the column, which the compiler turns into vector minima and maxima.
    int16_t low = samples[begin], high = samples[begin];
    for (const int16_t* p = samples + begin; p != samples + end; ++p) {
      const int16_t v = *p;
      low = v < low ? v : low;
      high = v > high ? v : high;
    }
    peaks.push_back(low);
    peaks.push_back(high);
  }
  return peaks;
}
