// The AIFF and AIFC reader of the bank builder: walks the chunks once, keeps the few it
// needs, then forms the sample from them.
#include "sample/aifc_read.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"  // kAdpcmFrameBytes
#include "records/records.h"

namespace {

// A "stoc" application chunk: signature, its name as a Pascal string, a 16-bit version.
constexpr std::string_view kToolchainSignature = "stoc";
// An ADPCM book must be of order 2: the console's decoder knows no other.
constexpr int32_t kPlayableOrder = 2;

struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool has(size_t at, size_t count) const { return data != nullptr && at + count <= size; }
  uint32_t u16(size_t at) const { return uint32_t{data[at]} << 8 | data[at + 1]; }
  uint32_t u32(size_t at) const { return u16(at) << 16 | u16(at + 2); }
};

/// The chunks the reader uses, as spans of the file.
struct Chunks {
  bool aifc = false;
  Span common, sound, markers, instrument, codes, loops;
};

/// The body of a "stoc" chunk named `name` after its version, or an empty span.
Span toolchainBody(const Span& body, std::string_view name) {
  if (!body.has(0, 5) || std::memcmp(body.data, kToolchainSignature.data(), 4) != 0) return {};
  const size_t length = body.data[4];
  const size_t after = 5 + length + (length % 2 == 0 ? 1 : 0);
  if (!body.has(5, length) ||
      std::string_view(reinterpret_cast<const char*>(body.data + 5), length) != name ||
      !body.has(after, 2))
    return {};
  return {body.data + after + 2, body.size - after - 2};
}

void keepChunk(Chunks& chunks, std::string_view id, const Span& body) {
  if (id == "COMM") chunks.common = body;
  if (id == "SSND") chunks.sound = body;
  if (id == "MARK") chunks.markers = body;
  if (id == "INST") chunks.instrument = body;
  if (id != "APPL") return;
  if (Span codes = toolchainBody(body, "VADPCMCODES"); codes.data) chunks.codes = codes;
  if (Span loops = toolchainBody(body, "VADPCMLOOPS"); loops.data) chunks.loops = loops;
}

/// The chunks of a FORM file up to the file's end (a chunk cut short is taken as far as it
/// goes); false when the file is no AIFF or AIFC file.
bool walkChunks(const std::vector<uint8_t>& file, Chunks& chunks) {
  const Span whole{file.data(), file.size()};
  if (!whole.has(0, 12) || std::memcmp(file.data(), "FORM", 4) != 0) return false;
  const std::string_view form(reinterpret_cast<const char*>(file.data() + 8), 4);
  if (form != "AIFF" && form != "AIFC") return false;
  chunks.aifc = form == "AIFC";
  for (size_t at = 12; whole.has(at, 8);) {
    const std::string_view id(reinterpret_cast<const char*>(file.data() + at), 4);
    const size_t size = whole.u32(at + 4);
    const size_t available = std::min(size, file.size() - at - 8);
    keepChunk(chunks, id, {file.data() + at + 8, available});
    at += 8 + available + (available % 2);
  }
  return true;
}

/// The sample bytes of the sound data chunk: after its offset and block size, then `offset`.
bool soundBytes(const Span& sound, std::vector<uint8_t>& bytes) {
  if (!sound.has(0, 8)) return false;
  const size_t start = 8 + size_t{sound.u32(0)};
  if (start > sound.size) return false;
  bytes.assign(sound.data + start, sound.data + sound.size);
  return true;
}

/// The position of marker `id`, when the marker chunk has it.
std::optional<uint32_t> markerPosition(const Span& markers, uint32_t id) {
  if (!markers.has(0, 2)) return std::nullopt;
  const uint32_t count = markers.u16(0);
  size_t at = 2;
  for (uint32_t i = 0; i < count && markers.has(at, 7); ++i) {
    const size_t length = markers.data[at + 6];
    if (markers.u16(at) == id) return markers.u32(at + 2);
    at += 7 + length + (length % 2 == 0 ? 1 : 0);
  }
  return std::nullopt;
}

/// A raw wave's loop: the instrument chunk's sustain loop, when it plays and its markers
/// exist. The format has no count: it loops forever.
std::optional<StoredSample::Loop> sustainLoop(const Chunks& chunks) {
  const Span& instrument = chunks.instrument;
  if (!instrument.has(8, 6) || instrument.u16(8) == 0) return std::nullopt;
  const auto start = markerPosition(chunks.markers, instrument.u16(10));
  const auto end = markerPosition(chunks.markers, instrument.u16(12));
  if (!start || !end) return std::nullopt;
  StoredSample::Loop loop;
  loop.start = *start;
  loop.end = *end;
  loop.count = 0xFFFFFFFF;
  return loop;
}

/// An ADPCM wave's codebook and first loop, as stored.
bool adpcmParts(const Chunks& chunks, const std::string& name, StoredSample& sample,
                std::string& error) {
  const Span& codes = chunks.codes;
  if (!codes.has(0, 4)) {
    error = name + " has no VADPCMCODES codebook";
    return false;
  }
  sample.order = static_cast<int32_t>(codes.u16(0));
  sample.predictors = static_cast<int32_t>(codes.u16(2));
  const size_t values = size_t(sample.order) * size_t(sample.predictors) * 8;
  if (sample.order != kPlayableOrder || sample.predictors < 1 || !codes.has(4, 2 * values)) {
    error = name + " has a codebook of order " + std::to_string(sample.order) + " and " +
            std::to_string(sample.predictors) + " predictors: give order 2 and 1 or more";
    return false;
  }
  for (size_t i = 0; i < values; ++i)
    sample.coefficients.push_back(static_cast<int16_t>(codes.u16(4 + 2 * i)));
  const Span& loops = chunks.loops;
  if (loops.has(0, 2 + 44) && loops.u16(0) > 0) {
    StoredSample::Loop loop{loops.u32(2), loops.u32(6), loops.u32(10), {}};
    for (size_t i = 0; i < loop.state.size(); ++i)
      loop.state[i] = static_cast<int16_t>(loops.u16(14 + 2 * i));
    sample.loop = loop;
  }
  return true;
}

}  // namespace

uint32_t readExtended(const uint8_t in[10]) {
  const int exponent = (in[0] & 0x7F) << 8 | in[1];
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | in[2 + i];
  if ((in[0] & 0x80) != 0 || mantissa == 0 || exponent < 16383) return 0;
  const int shift = exponent - 16383;
  if (shift > 31) return 0;
  return static_cast<uint32_t>(mantissa >> (63 - shift));
}

AiffRead readAiffSample(const std::vector<uint8_t>& file, const std::string& name,
                        StoredSample& sample, std::string& error) {
  Chunks chunks;
  if (!walkChunks(file, chunks)) return AiffRead::Other;
  const Span& common = chunks.common;
  if (!common.has(0, 18)) {
    error = name + " has no COMM chunk";
    return AiffRead::Failed;
  }
  const std::string_view compression =
      chunks.aifc && common.has(18, 4)
          ? std::string_view(reinterpret_cast<const char*>(common.data + 18), 4)
          : "NONE";
  const bool adpcm = compression == "VAPC";
  if (!adpcm && (compression != "NONE" || common.u16(6) != 16)) return AiffRead::Other;
  if (common.u16(0) != 1) {
    error = name + " has " + std::to_string(common.u16(0)) + " channels: give a mono file";
    return AiffRead::Failed;
  }
  sample = StoredSample{};
  sample.type = adpcm ? kTypeAdpcm : kTypeRaw;
  sample.rate = readExtended(common.data + 8);
  if (!soundBytes(chunks.sound, sample.bytes)) {
    error = name + " has no SSND chunk";
    return AiffRead::Failed;
  }
  if (sample.bytes.size() < (adpcm ? size_t{kAdpcmFrameBytes} : 2)) {
    error = name + " holds no sample frames";
    return AiffRead::Failed;
  }
  if (!adpcm) {
    sample.loop = sustainLoop(chunks);
    return AiffRead::Read;
  }
  return adpcmParts(chunks, name, sample, error) ? AiffRead::Read : AiffRead::Failed;
}
