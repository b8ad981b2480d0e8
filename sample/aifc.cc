#include "sample/aifc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/state.h"  // outputSampleRate, runCounters, noteUnwritten
#include "base/whole_file.h"
#include "records/registry.h"  // recordAt, structRegistry
#include "rom/rom.h"           // romReadBytes, romImage, outputIsImage

namespace {

constexpr size_t kLoopStateBytes = 2 * kLoopStateValues;
// A book's coefficients follow its two 32-bit counts; 8 values per order and predictor.
constexpr int64_t kBookCoefficientsOffset = 8;
// The book's counts are 16-bit in the codebook chunk.
constexpr int32_t kMaxBookCount = 0x7FFF;

constexpr ByteOrder kOrder = ByteOrder::Big;

/// A Pascal string: its length byte, the text, and a pad byte to an even length.
void putPascal(Bytes& out, const char* text) {
  const size_t length = std::strlen(text);
  out.push_back(static_cast<uint8_t>(length));
  appendText(out, text);
  if (length % 2 == 0) out.push_back(0);
}

/// `count` image bytes from `offset`, zero where the image has none.
Bytes imageBytes(int64_t offset, size_t count) {
  Bytes bytes(count);
  romReadBytes(offset, bytes.data(), count);
  return bytes;
}

Bytes commonChunk(uint32_t frames, bool compressed) {
  Bytes body;
  append16(body, 1, kOrder);  // channels
  append32(body, frames, kOrder);
  append16(body, 16, kOrder);  // bits per sample
  uint8_t rate[10];
  putExtended(rate, static_cast<uint32_t>(outputSampleRate));
  body.insert(body.end(), rate, rate + sizeof rate);
  if (compressed) {
    appendText(body, "VAPC");
    putPascal(body, "VADPCM ~4-1");
  }
  return body;
}

/// The "stoc" application chunk head: the signature and the chunk's name, version 1.
Bytes toolchainChunk(const char* name) {
  Bytes body;
  appendText(body, "stoc");
  putPascal(body, name);
  append16(body, 1, kOrder);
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

  appendChunk(chunks, "COMM",
              commonChunk(kAdpcmFrameSamples * static_cast<uint32_t>(len / kAdpcmFrameBytes), true),
              kOrder);
  Bytes codes = toolchainChunk("VADPCMCODES");
  append16(codes, static_cast<uint32_t>(book->order), kOrder);
  append16(codes, static_cast<uint32_t>(book->npredictors), kOrder);
  const Bytes coefficients =
      imageBytes(structRegistry[bookIndex].romOffset + kBookCoefficientsOffset,
                 static_cast<size_t>(coefficientBytes));
  codes.insert(codes.end(), coefficients.begin(), coefficients.end());
  appendChunk(chunks, "APPL", codes, kOrder);

  const int32_t loopIndex = wave.waveInfo.adpcmWave.loop;
  if (const ALADPCMloop* loop = recordAt<ALADPCMloop>(loopIndex)) {
    Bytes loops = toolchainChunk("VADPCMLOOPS");
    append16(loops, 1, kOrder);  // loop count
    append32(loops, loop->start, kOrder);
    append32(loops, loop->end, kOrder);
    append32(loops, loop->count, kOrder);
    const Bytes state =
        imageBytes(structRegistry[loopIndex].romOffset + kLoopStateOffset, kLoopStateBytes);
    loops.insert(loops.end(), state.begin(), state.end());
    appendChunk(chunks, "APPL", loops, kOrder);
  }
  return true;
}

/// The chunks before the sound data of a raw wave: its format and, with a loop, the two
/// markers and a forward sustain loop between them.
Bytes rawChunks(const ALWaveTable& wave, int32_t len) {
  Bytes chunks;
  appendChunk(chunks, "COMM", commonChunk(static_cast<uint32_t>(len / 2), false), kOrder);
  if (const ALRawLoop* loop = recordAt<ALRawLoop>(wave.waveInfo.adpcmWave.loop)) {
    Bytes markers;
    append16(markers, 2, kOrder);
    append16(markers, 1, kOrder);
    append32(markers, loop->start, kOrder);
    putPascal(markers, "");
    append16(markers, 2, kOrder);
    append32(markers, loop->end, kOrder);
    putPascal(markers, "");
    appendChunk(chunks, "MARK", markers, kOrder);
    // Base note 60, detune 0, notes 0..127, velocities 1..127, gain 0.
    Bytes instrument = {60, 0, 0, 127, 1, 127, 0, 0};
    append16(instrument, 1, kOrder);  // sustain loop: forward, from marker 1 to marker 2
    append16(instrument, 1, kOrder);
    append16(instrument, 2, kOrder);
    append16(instrument, 0, kOrder);  // no release loop
    append16(instrument, 0, kOrder);
    append16(instrument, 0, kOrder);
    appendChunk(chunks, "INST", instrument, kOrder);
  }
  return chunks;
}

/// The file up to the sample bytes: the FORM header, `chunks`, and the sound data chunk's
/// head (offset and block size 0) for `len` bytes.
Bytes fileHead(bool adpcm, const Bytes& chunks, int32_t len) {
  const uint32_t soundSize = 8 + static_cast<uint32_t>(len);
  const uint32_t formSize =
      4 + static_cast<uint32_t>(chunks.size()) + 8 + soundSize + soundSize % 2;
  Bytes head;
  appendText(head, "FORM");
  append32(head, formSize, kOrder);
  appendText(head, adpcm ? "AIFC" : "AIFF");
  head.insert(head.end(), chunks.begin(), chunks.end());
  appendText(head, "SSND");
  append32(head, soundSize, kOrder);
  append32(head, 0, kOrder);
  append32(head, 0, kOrder);
  return head;
}

/// Writes `head`, the `len` sample bytes as stored and a pad byte when they are odd into the
/// file `name`; whether it was written whole. A file that cannot be made or written is
/// reported.
bool writeSourceFile(const std::string& name, bool adpcm, const Bytes& head, const uint8_t* data,
                     int32_t len) {
  const char* extension = adpcm ? "aifc" : "aiff";
  WholeFile output;
  if (!output.open(name)) {
    printError("Unable to open .%s output file %s\n", extension, name.c_str());
    noteUnwritten(name);
    return false;
  }
  const auto bytes = static_cast<size_t>(len);
  FILE* file = output.file();
  bool written = std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
                 std::fwrite(data, 1, bytes, file) == bytes &&
                 (bytes % 2 == 0 || std::fputc(0, file) == 0);
  written = output.commit(written);
  if (!written) {
    printError("Unable to write to .%s output file %s\n", extension, name.c_str());
    noteUnwritten(name);
  }
  return written;
}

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

bool writeSampleSourceFile(const ALWaveTable& wave, const std::string& name, const uint8_t* data,
                           int32_t len) {
  if (wave.type > 1) return false;  // no source form; the sample writer stops the run
  PositionScope keep;               // the codebook and loop state are read from the image
  const bool adpcm = wave.type == kTypeAdpcm;
  Bytes chunks;
  if (adpcm) {
    if (!adpcmChunks(wave, len, chunks)) {
      printError("No usable codebook for %s: not written\n", name.c_str());
      return false;
    }
  } else {
    chunks = rawChunks(wave, len);
  }
  if (outputIsImage(name.c_str())) return false;
  if (!writeSourceFile(name, adpcm, fileHead(adpcm, chunks, len), data, len)) return false;
  ++(adpcm ? runCounters.aifcs : runCounters.aiffs);
  return true;
}
