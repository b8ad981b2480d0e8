// Resampling through libsoxr at its very high quality, loaded when the first sound is
// resampled; a build without it compiles resample_none.cc instead.

#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sample/sound_file.h"

namespace {

// Far beyond any sample a bank holds; keeps a rate of a few hertz from filling memory.
constexpr int64_t kMaxFrames = int64_t{1} << 28;

#define MOLV_SOXR_FUNCTIONS(F) \
  F(soxr_oneshot)              \
  F(soxr_io_spec)              \
  F(soxr_quality_spec)

struct Soxr {
#define MOLV_POINTER(name) decltype(&::name) name = nullptr;
  MOLV_SOXR_FUNCTIONS(MOLV_POINTER)
#undef MOLV_POINTER
  bool loaded = false;
};

const Soxr& soxrLibrary() {
  static const Soxr loaded = [] {
    Soxr lib;
    void* handle = dlopen("libsoxr.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen("libsoxr.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return lib;
    bool all = true;
#define MOLV_RESOLVE(name)                                               \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name)); \
  all = all && lib.name != nullptr;
    MOLV_SOXR_FUNCTIONS(MOLV_RESOLVE)
#undef MOLV_RESOLVE
    lib.loaded = all;
    return lib;
  }();
  return loaded;
}

/// `point` at the new rate, rounded, within the new length.
uint32_t scalePoint(uint32_t point, double ratio, size_t length) {
  const double scaled = std::round(point * ratio);
  return static_cast<uint32_t>(std::clamp(scaled, 0.0, static_cast<double>(length)));
}

/// The length of `sound` at `rate`, or false with `error` when it cannot be resampled.
bool resampledLength(const PcmSound& sound, int32_t rate, size_t& length, std::string& error) {
  if (sound.rate <= 0 || rate <= 0) {
    error = "cannot resample from " + std::to_string(sound.rate) + " to " + std::to_string(rate) +
            " Hz";
    return false;
  }
  const double scaled = std::round(static_cast<double>(sound.samples.size()) * rate / sound.rate);
  if (scaled > static_cast<double>(kMaxFrames)) {
    error = "resampling " + std::to_string(sound.samples.size()) + " frames from " +
            std::to_string(sound.rate) + " to " + std::to_string(rate) + " Hz makes more than " +
            std::to_string(kMaxFrames) + " frames";
    return false;
  }
  if (!soxrLibrary().loaded) {
    error = "resampling needs libsoxr (Debian package libsoxr0), which could not be loaded";
    return false;
  }
  length = static_cast<size_t>(scaled);
  return true;
}

}  // namespace

bool resampleSound(PcmSound& sound, int32_t rate, std::string& error) {
  size_t length = 0;
  if (sound.rate == rate) return true;
  if (!resampledLength(sound, rate, length, error)) return false;
  // Floating-point output, rounded and saturated here: no dither, the same bytes every run.
  std::vector<float> out(length);
  const soxr_io_spec_t io = soxrLibrary().soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxrLibrary().soxr_quality_spec(SOXR_VHQ, 0);
  size_t done = 0;
  const soxr_error_t failed =
      length == 0 ? nullptr
                  : soxrLibrary().soxr_oneshot(sound.rate, rate, 1, sound.samples.data(),
                                               sound.samples.size(), nullptr, out.data(), length,
                                               &done, &io, &quality, nullptr);
  if (failed) {
    error = std::string("resampling failed: ") + failed;
    return false;
  }
  std::vector<int16_t> samples(length, 0);
  for (size_t i = 0; i < done; ++i)
    samples[i] = static_cast<int16_t>(std::clamp(std::lround(out[i] * 32768.0f), -32768L, 32767L));
  const double ratio = static_cast<double>(rate) / sound.rate;
  if (sound.loop) {
    sound.loop->start = scalePoint(sound.loop->start, ratio, length);
    sound.loop->end = scalePoint(sound.loop->end, ratio, length);
  }
  sound.samples = std::move(samples);
  sound.rate = rate;
  return true;
}
