#include "sample/aifc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/messages.h"
#include "base/state.h"        // outputSampleRate, runCounters
#include "records/registry.h"  // recordAt, structRegistry
#include "rom/rom.h"           // romReadBytes, romImage, outputIsImage
#include "sample/wav.h"        // kTypeAdpcm, sampleOffset, waveFileName

namespace {

// An ADPCM loop stores its decoder state, 16 values, after start, end and count.
constexpr int64_t kLoopStateOffset = 12;
constexpr size_t kLoopStateBytes = 32;
// A book's coefficients follow its two 32-bit counts; 8 values per order and predictor.
constexpr int64_t kBookCoefficientsOffset = 8;
// The book's counts are 16-bit in the codebook chunk.
constexpr int32_t kMaxBookCount = 0x7FFF;

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put32(Bytes& out, uint32_t value) {
  put16(out, value >> 16);
  put16(out, value);
}

void putText(Bytes& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

/// A Pascal string: its length byte, the text, and a pad byte to an even length.
void putPascal(Bytes& out, const char* text) {
  const size_t length = std::strlen(text);
  out.push_back(static_cast<uint8_t>(length));
  putText(out, text);
  if (length % 2 == 0) out.push_back(0);
}

/// Appends chunk `id` holding `body` (padded to even length).
void putChunk(Bytes& out, const char* id, const Bytes& body) {
  putText(out, id);
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
}

/// `count` image bytes from `offset`, zero where the image has none.
Bytes imageBytes(int64_t offset, size_t count) {
  Bytes bytes(count);
  romReadBytes(offset, bytes.data(), count);
  return bytes;
}

Bytes commonChunk(uint32_t frames, bool compressed) {
  Bytes body;
  put16(body, 1);  // channels
  put32(body, frames);
  put16(body, 16);  // bits per sample
  uint8_t rate[10];
  putExtended(rate, static_cast<uint32_t>(outputSampleRate));
  body.insert(body.end(), rate, rate + sizeof rate);
  if (compressed) {
    putText(body, "VAPC");
    putPascal(body, "VADPCM ~4-1");
  }
  return body;
}

/// The "stoc" application chunk head: the signature and the chunk's name, version 1.
Bytes toolchainChunk(const char* name) {
  Bytes body;
  putText(body, "stoc");
  putPascal(body, name);
  put16(body, 1);
  return body;
}

/// The chunks before the sound data of an ADPCM wave, or false without a usable codebook.
bool adpcmChunks(const ALWaveTable& wave, int32_t len, Bytes& chunks) {
  const int32_t bookIndex = wave.waveInfo.adpcmWave.book;
  const ALADPCMBook* book = recordAt<ALADPCMBook>(bookIndex);
  if (book == nullptr || book->order < 1 || book->npredictors < 1 || book->order > kMaxBookCount ||
      book->npredictors > kMaxBookCount)
    return false;
  const int64_t coefficientBytes = int64_t{book->order} * book->npredictors * 16;
  if (coefficientBytes > romImage.size) return false;

  putChunk(chunks, "COMM", commonChunk(16 * static_cast<uint32_t>(len / 9), true));
  Bytes codes = toolchainChunk("VADPCMCODES");
  put16(codes, static_cast<uint32_t>(book->order));
  put16(codes, static_cast<uint32_t>(book->npredictors));
  const Bytes coefficients =
      imageBytes(structRegistry[bookIndex].romOffset + kBookCoefficientsOffset,
                 static_cast<size_t>(coefficientBytes));
  codes.insert(codes.end(), coefficients.begin(), coefficients.end());
  putChunk(chunks, "APPL", codes);

  const int32_t loopIndex = wave.waveInfo.adpcmWave.loop;
  if (const ALADPCMloop* loop = recordAt<ALADPCMloop>(loopIndex)) {
    Bytes loops = toolchainChunk("VADPCMLOOPS");
    put16(loops, 1);  // loop count
    put32(loops, loop->start);
    put32(loops, loop->end);
    put32(loops, loop->count);
    const Bytes state =
        imageBytes(structRegistry[loopIndex].romOffset + kLoopStateOffset, kLoopStateBytes);
    loops.insert(loops.end(), state.begin(), state.end());
    putChunk(chunks, "APPL", loops);
  }
  return true;
}

/// The chunks before the sound data of a raw wave: its format and, with a loop, the two
/// markers and a forward sustain loop between them.
Bytes rawChunks(const ALWaveTable& wave, int32_t len) {
  Bytes chunks;
  putChunk(chunks, "COMM", commonChunk(static_cast<uint32_t>(len / 2), false));
  if (const ALRawLoop* loop = recordAt<ALRawLoop>(wave.waveInfo.adpcmWave.loop)) {
    Bytes markers;
    put16(markers, 2);
    put16(markers, 1);
    put32(markers, loop->start);
    putPascal(markers, "");
    put16(markers, 2);
    put32(markers, loop->end);
    putPascal(markers, "");
    putChunk(chunks, "MARK", markers);
    // Base note 60, detune 0, notes 0..127, velocities 1..127, gain 0.
    Bytes instrument = {60, 0, 0, 127, 1, 127, 0, 0};
    put16(instrument, 1);  // sustain loop: forward, from marker 1 to marker 2
    put16(instrument, 1);
    put16(instrument, 2);
    put16(instrument, 0);  // no release loop
    put16(instrument, 0);
    put16(instrument, 0);
    putChunk(chunks, "INST", instrument);
  }
  return chunks;
}

/// The source file name for a WAV file name.
std::string sourceName(const char* wavName, bool adpcm) {
  std::string name(wavName);
  name.replace(name.size() - 4, 4, adpcm ? ".AIFC" : ".AIFF");
  return name;
}

// Source file names by wavetable entry, and by absolute sample offset for the first
// wavetable of each sample.
std::unordered_map<int32_t, std::string> namesByWavetable;
std::unordered_map<int32_t, std::string> namesByOffset;

}  // namespace

void putExtended(uint8_t out[10], uint32_t value) {
  std::memset(out, 0, 10);
  if (value == 0) return;
  int top = 31;
  while ((value >> top) == 0) --top;
  const uint32_t exponent = 16383 + static_cast<uint32_t>(top);
  const uint64_t mantissa = uint64_t{value} << (63 - top);
  out[0] = static_cast<uint8_t>(exponent >> 8);
  out[1] = static_cast<uint8_t>(exponent);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
}

std::string writeSampleSourceFile(const ALWaveTable& wave, const char* wavName, const uint8_t* data,
                                  int32_t len) {
  if (wave.type > 1) return "";  // no source form; the WAV writer stops the run
  PositionScope keep;            // the codebook and loop state are read from the image
  const bool adpcm = wave.type == kTypeAdpcm;
  const std::string name = sourceName(wavName, adpcm);
  const char* extension = adpcm ? "aifc" : "aiff";
  Bytes chunks;
  if (adpcm) {
    if (!adpcmChunks(wave, len, chunks)) {
      printError("No usable codebook for %s: not written\n", name.c_str());
      return "";
    }
  } else {
    chunks = rawChunks(wave, len);
  }
  if (outputIsImage(name.c_str())) return "";

  // The sound data chunk: offset and block size 0, then the bytes as stored.
  const uint32_t soundSize = 8 + static_cast<uint32_t>(len);
  const uint32_t formSize =
      4 + static_cast<uint32_t>(chunks.size()) + 8 + soundSize + soundSize % 2;
  Bytes head;
  putText(head, "FORM");
  put32(head, formSize);
  putText(head, adpcm ? "AIFC" : "AIFF");
  head.insert(head.end(), chunks.begin(), chunks.end());
  putText(head, "SSND");
  put32(head, soundSize);
  put32(head, 0);
  put32(head, 0);

  std::unique_ptr<FILE, int (*)(FILE*)> output(std::fopen(name.c_str(), "wb"), &fclose);
  if (!output) {
    printError("Unable to open .%s output file %s\n", extension, name.c_str());
    return "";
  }
  const auto bytes = static_cast<size_t>(len);
  bool written = std::fwrite(head.data(), 1, head.size(), output.get()) == head.size() &&
                 std::fwrite(data, 1, bytes, output.get()) == bytes &&
                 (bytes % 2 == 0 || std::fputc(0, output.get()) == 0);
  if (std::fclose(output.release()) != 0) written = false;
  if (!written) {
    printError("Unable to write to .%s output file %s\n", extension, name.c_str());
    return "";
  }
  ++(adpcm ? runCounters.aifcs : runCounters.aiffs);
  return name;
}

void noteSourceFile(const ALWaveTable& wave, int32_t wavetable) {
  auto [first, isNew] = namesByOffset.try_emplace(sampleOffset(wave));
  if (isNew) {
    char wavName[32];
    waveFileName(wave, wavName);
    first->second = sourceName(wavName, wave.type == kTypeAdpcm);
  }
  namesByWavetable[wavetable] = first->second;
}

const char* sourceFileOf(int32_t wavetable) {
  auto found = namesByWavetable.find(wavetable);
  return found == namesByWavetable.end() ? nullptr : found->second.c_str();
}

void resetSourceFiles() {
  namesByWavetable.clear();
  namesByOffset.clear();
}
