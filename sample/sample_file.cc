/*
 * Turns a file on disk into a bank's stored sample. The file is first read whole into memory and
 * offered to the AIFF reader, whose verdict decides the path: its success or failure is final, and
 * only a file it calls other goes on to the general sound reader. That second path takes the file
 * name, not the bytes, then checks, resamples and encodes in that order. Failures come back as
 * false with the reason in `error`.
 */
#include "sample/sample_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "records/records.h"
#include "sample/encode.h"
#include "sample/sound_file.h"

namespace {

// A table's offsets are 32-bit: no one sample may come near that.
constexpr uintmax_t kMaxSampleFileBytes = uintmax_t{1} << 30;

// Asked before and after resampling, since rounding can leave nothing: one frame taken from 48000
// to 8000 Hz scales to 0.17, so to no frames.
bool noFrames(const PcmSound& sound, const std::string& path, std::string& error) {
  if (!sound.samples.empty()) return false;
  error = path + " holds no sample frames";
  return true;
}

/// A sound file other than AIFF: read, made mono-checked, resampled and encoded.
bool encodeSoundFile(const std::string& path, int32_t bankRate, StoredSample& sample,
                     std::string& error) {
  PcmSound sound;
  if (!readSoundFile(path, sound, error)) return false;
  if (sound.channels != 1) {
    error = path + " has " + std::to_string(sound.channels) + " channels: give a mono file";
    return false;
  }
  if (noFrames(sound, path, error)) return false;
  // Caught here so that the message names the file, which the resampler's own does not.
  if (sound.rate != bankRate && bankRate <= 0) {
    error = "cannot resample " + path + " to its bank's sampleRate " + std::to_string(bankRate);
    return false;
  }
  if (sound.rate != bankRate && !resampleSound(sound, bankRate, error)) return false;
  if (noFrames(sound, path, error)) return false;
  // Checked after resampling, which rounds both points: a loop from 10 to 11 taken from 48000 to
  // 8000 Hz becomes 2 to 2 and is refused. The end is exclusive, so it may equal the sample count.
  if (sound.loop &&
      (sound.loop->start >= sound.loop->end || sound.loop->end > sound.samples.size())) {
    error = path + " has a loop outside its samples";
    return false;
  }
  const AdpcmEncoding encoding =
      encodeSample(sound.samples, sound.loop ? int64_t{sound.loop->start} : -1);
  // `sample` is untouched by this function until here, when no step can fail any more.
  sample = StoredSample{};
  sample.type = kTypeAdpcm;
  sample.bytes = encoding.frames;
  sample.order = encoding.book.order;
  sample.predictors = encoding.book.predictors;
  sample.coefficients = encoding.book.coefficients;
  if (sound.loop)
    sample.loop = StoredSample::Loop{sound.loop->start, sound.loop->end, sound.loop->count,
                                     encoding.loopState};
  sample.rate = static_cast<uint32_t>(bankRate);
  sample.encoded = true;
  return true;
}

}  // namespace

bool readRegularFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code || !std::filesystem::is_regular_file(status)) {
    error =
        "cannot read " + path + ": " + (code ? code.message() : std::string("not a regular file"));
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(path, code);
  if (code || size > kMaxSampleFileBytes) {
    error = "cannot read " + path + ": " + (code ? code.message() : std::string("too large"));
    return false;
  }
  // Closes the file on every return below.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  // A file that shrank meanwhile gives what it still holds.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  // A short count alone is no failure; only a stream error is.
  if (std::ferror(file.get()) == 0) return true;
  error = "cannot read " + path + ": " + std::strerror(errno);
  return false;
}

bool loadSampleFile(const std::string& path, int32_t bankRate, StoredSample& sample,
                    std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readRegularFile(path, bytes, error)) return false;
  switch (readAiffSample(bytes, path, sample, error)) {
    case AiffRead::Read:
      return true;
    case AiffRead::Failed:
      return false;
    case AiffRead::Other:
      break;
  }
  if (bytes.empty()) {
    error = path + " is not a sound file";
    return false;
  }
  return encodeSoundFile(path, bankRate, sample, error);
}
