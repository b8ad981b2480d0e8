// Sound files through libsndfile, loaded when the first one is read (as /render loads it):
// the only file of the tool that reads through it; a build without it compiles
// sound_file_none.cc instead.

#include "sample/sound_file.h"

#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Every library function used, resolved once.
#define MOLV_SNDFILE_FUNCTIONS(F) \
  F(sf_open)                      \
  F(sf_readf_float)               \
  F(sf_command)                   \
  F(sf_close)

struct SndFile {
#define MOLV_POINTER(name) decltype(&::name) name = nullptr;
  MOLV_SNDFILE_FUNCTIONS(MOLV_POINTER)
#undef MOLV_POINTER
  bool loaded = false;
};

const SndFile& sndFile() {
  static const SndFile loaded = [] {
    SndFile lib;
    void* handle = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen("libsndfile.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return lib;
    bool all = true;
#define MOLV_RESOLVE(name)                                               \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(handle, #name)); \
  all = all && lib.name != nullptr;
    MOLV_SNDFILE_FUNCTIONS(MOLV_RESOLVE)
#undef MOLV_RESOLVE
    lib.loaded = all;
    return lib;
  }();
  return loaded;
}

constexpr sf_count_t kReadValues = 1 << 16;  // per read, over all channels
// Far beyond any sample a bank holds; keeps a file that never ends from filling memory.
constexpr size_t kMaxFrames = size_t{1} << 28;
constexpr uint32_t kForever = 0xFFFFFFFF;

/// The first forward loop of the file's instrument chunk, if any.
std::optional<SoundLoop> firstForwardLoop(SNDFILE* file) {
  SF_INSTRUMENT inst{};
  if (sndFile().sf_command(file, SFC_GET_INSTRUMENT, &inst, sizeof inst) != SF_TRUE)
    return std::nullopt;
  const int loops = inst.loop_count < 0 ? 0 : inst.loop_count > 16 ? 16 : inst.loop_count;
  for (int i = 0; i < loops; ++i) {
    if (inst.loops[i].mode != SF_LOOP_FORWARD) continue;
    // libsndfile gives the end one past the last sample played, as a bank's loop holds it.
    const uint32_t count = inst.loops[i].count == 0 ? kForever : inst.loops[i].count;
    return SoundLoop{inst.loops[i].start, inst.loops[i].end, count};
  }
  return std::nullopt;
}

/// A sample as libsndfile gives it (full scale ±1) in 16 bits: exact for 16-bit files,
/// rounded for finer ones, saturated for floating-point values beyond full scale.
int16_t toSample(float value) {
  const long scaled = std::lround(static_cast<double>(value) * 32768);
  return static_cast<int16_t>(std::clamp(scaled, -32768L, 32767L));
}

/// Every frame's first channel, read in pieces to the end of the file.
bool readFirstChannel(SNDFILE* file, int channels, const std::string& path,
                      std::vector<int16_t>& out, std::string& error) {
  const sf_count_t frames = std::max<sf_count_t>(1, kReadValues / channels);
  std::vector<float> buffer(static_cast<size_t>(frames) * channels);
  for (;;) {
    const sf_count_t got = sndFile().sf_readf_float(file, buffer.data(), frames);
    if (got <= 0) return true;
    for (sf_count_t f = 0; f < got; ++f)
      out.push_back(toSample(buffer[static_cast<size_t>(f) * channels]));
    if (out.size() > kMaxFrames) {
      error = path + " is too long: more than " + std::to_string(kMaxFrames) + " frames";
      return false;
    }
  }
}

}  // namespace

bool readSoundFile(const std::string& path, PcmSound& sound, std::string& error) {
  if (!sndFile().loaded) {
    error = "reading " + path +
            " needs libsndfile (Debian package libsndfile1), which could not be loaded";
    return false;
  }
  if (FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  SF_INFO info{};
  SNDFILE* file = sndFile().sf_open(path.c_str(), SFM_READ, &info);
  if (!file || info.channels < 1) {
    if (file) sndFile().sf_close(file);
    error = path + " is not a sound file";
    return false;
  }
  sound = PcmSound{};
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  sound.loop = firstForwardLoop(file);
  const bool read = readFirstChannel(file, info.channels, path, sound.samples, error);
  sndFile().sf_close(file);
  return read;
}
