// The synthesizer and FLAC writer of /render: FluidSynth and libsndfile. The only file of the
// tool that calls either library; a build without them compiles synth_none.cc instead. Both
// are loaded when /render asks for them, not at start-up: their dependencies would add some
// 25 ms to every run.

#include "soundtrack/synth.h"

#include <dlfcn.h>
#include <fluidsynth.h>
#include <sndfile.h>
#include <stdlib.h>

namespace {

// Every library function used, resolved once.
#define MOLV_LIBRARY_FUNCTIONS(F) \
  F(new_fluid_settings)           \
  F(delete_fluid_settings)        \
  F(fluid_settings_setnum)        \
  F(fluid_settings_setint)        \
  F(new_fluid_synth)              \
  F(delete_fluid_synth)           \
  F(fluid_synth_sfload)           \
  F(fluid_synth_set_channel_type) \
  F(fluid_synth_bank_select)      \
  F(fluid_synth_program_change)   \
  F(fluid_synth_noteon)           \
  F(fluid_synth_noteoff)          \
  F(fluid_synth_key_pressure)     \
  F(fluid_synth_cc)               \
  F(fluid_synth_channel_pressure) \
  F(fluid_synth_pitch_bend)       \
  F(fluid_synth_write_float)      \
  F(fluid_set_log_function)       \
  F(sf_open)                      \
  F(sf_writef_short)              \
  F(sf_close)

// The macro gives every listed function one member whose type is taken from the library's own
// header, so a new library call needs only a new entry in the list. The pointers are null until
// resolved, and `loaded` is true only when none is missing.
struct Library {
#define MOLV_POINTER(name) decltype(&::name) name = nullptr;
  MOLV_LIBRARY_FUNCTIONS(MOLV_POINTER)
#undef MOLV_POINTER
  bool loaded = false;
};

// The first of `names` that loads.
void* openFirst(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
  return nullptr;
}

// The static is initialized by the first call, once even with several threads. The handles are
// never closed, so the pointers stay valid until the process ends.
const Library& library() {
  static const Library loaded = [] {
    Library lib;
    // FluidSynth renders on one core by default, but an OpenMP runtime it links keeps a
    // team of threads spinning beside it: twice the CPU time for the same output.
    setenv("OMP_NUM_THREADS", "1", 0);
    // The variable must be set before this load, since an OpenMP runtime reads it as it starts.
    // The final 0 of setenv keeps a value the user has already set.
    void* fluid = openFirst({"libfluidsynth.so.3", "libfluidsynth.so.2", "libfluidsynth.so"});
    void* sndfile = openFirst({"libsndfile.so.1", "libsndfile.so"});
    if (!fluid || !sndfile) return lib;
    bool all = true;
// Each name is looked up in FluidSynth first, then in libsndfile, so one list serves both
// libraries. A single name found in neither leaves `loaded` false.
#define MOLV_RESOLVE(name)                                                               \
  lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(fluid, #name));                  \
  if (!lib.name) lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(sndfile, #name)); \
  all = all && lib.name != nullptr;
    MOLV_LIBRARY_FUNCTIONS(MOLV_RESOLVE)
#undef MOLV_RESOLVE
    lib.loaded = all;
    return lib;
  }();
  return loaded;
}

constexpr int kChannels = 16;
// Shared by the synthesizer and the FLAC header, so the file plays at the speed it was rendered.
constexpr double kRate = 44100;

// Owns both FluidSynth objects from construction on.
class FluidRenderSynth : public RenderSynth {
 public:
  FluidRenderSynth(fluid_settings_t* settings, fluid_synth_t* synth)
      : settings_(settings), synth_(synth) {}
  ~FluidRenderSynth() override {
    // The synth goes first because it was created from the settings and may still use them.
    library().delete_fluid_synth(synth_);
    library().delete_fluid_settings(settings_);
  }
  void selectBank(int bank) override {
    for (int channel = 0; channel < kChannels; ++channel) {
      library().fluid_synth_bank_select(synth_, channel, bank);
      // Selecting a bank only notes its number; the program change that follows makes the channel
      // look up a preset in it.
      library().fluid_synth_program_change(synth_, channel, 0);
    }
  }
  // The low half of the status byte is the channel, the high half the kind. Bytes 93 3C 64 start
  // key 60 on channel 3 at velocity 100. Two bytes must be readable; the third is read only when
  // `length` exceeds 2.
  void message(const uint8_t* bytes, uint8_t length) override {
    const int channel = bytes[0] & 0x0F;
    const int first = bytes[1], second = length > 2 ? bytes[2] : 0;
    switch (bytes[0] & 0xF0) {
      case 0x80:
        library().fluid_synth_noteoff(synth_, channel, first);
        break;
      case 0x90:
        // By MIDI convention a note-on with velocity 0 releases the key.
        if (second == 0)
          library().fluid_synth_noteoff(synth_, channel, first);
        else
          library().fluid_synth_noteon(synth_, channel, first, second);
        break;
      case 0xA0:
        library().fluid_synth_key_pressure(synth_, channel, first, second);
        break;
      case 0xB0:
        library().fluid_synth_cc(synth_, channel, first, second);
        break;
      case 0xC0:
        library().fluid_synth_program_change(synth_, channel, first);
        break;
      case 0xD0:
        library().fluid_synth_channel_pressure(synth_, channel, first);
        break;
      case 0xE0:
        // The low 7 bits come first: E0 00 40 gives 0x40 << 7 | 0 = 8192, the centre of the 14-bit
        // range.
        library().fluid_synth_pitch_bend(synth_, channel, second << 7 | first);
        break;
      default:
        break;
    }
  }
  void render(float* left, float* right, int frames) override {
    // Offset 0 and step 1 on each side fill two separate buffers rather than interleaved ones. The
    // call advances the synth's clock, so messages must be sent before the frames they should
    // affect.
    library().fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
  }

 private:
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
};

class SndFlac : public FlacWriter {
 public:
  explicit SndFlac(SNDFILE* file) : file_(file) {}
  ~SndFlac() override {
    if (file_) library().sf_close(file_);
  }
  bool write(const int16_t* frames, int64_t count) override {
    // The count is in stereo frames, so `frames` holds 2 × `count` values. A short write counts as
    // failure.
    return library().sf_writef_short(file_, frames, count) == count;
  }
  bool close() override {
    const int status = library().sf_close(file_);
    // The handle is gone whatever the status, and clearing it keeps the destructor from closing it
    // again. Neither write() nor close() may follow.
    file_ = nullptr;
    return status == 0;
  }

 private:
  SNDFILE* file_;
};

}  // namespace

bool synthBuilt() { return true; }

bool synthAvailable() { return library().loaded; }

// Calls through the resolved pointers without testing them, so synthAvailable() must have returned
// true first.
std::unique_ptr<RenderSynth> RenderSynth::open(const std::string& soundFont) {
  // The tool's streams carry only its own lines.
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
    library().fluid_set_log_function(level, nullptr, nullptr);
  fluid_settings_t* settings = library().new_fluid_settings();
  if (!settings) return nullptr;
  library().fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  library().fluid_settings_setint(settings, "synth.verbose", 0);
  fluid_synth_t* synth = library().new_fluid_synth(settings);
  if (!synth) {
    // Nothing owns the settings yet, so they are freed by hand; from make_unique on, the
    // destructor frees both objects on every return.
    library().delete_fluid_settings(settings);
    return nullptr;
  }
  auto result = std::make_unique<FluidRenderSynth>(settings, synth);
  if (library().fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED) return nullptr;
  // FluidSynth makes channel 9 a drum channel by default, which would treat bank selection
  // differently from the other fifteen.
  for (int channel = 0; channel < kChannels; ++channel)
    library().fluid_synth_set_channel_type(synth, channel, CHANNEL_TYPE_MELODIC);
  return result;
}

std::unique_ptr<FlacWriter> FlacWriter::open(const std::string& path) {
  SF_INFO info = {};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = library().sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return nullptr;
  return std::make_unique<SndFlac>(file);
}
