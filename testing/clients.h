#pragma once
// The outputs as players read them: a soundfont loaded into FluidSynth and played note by
// note, a WAV file's instrument chunk as libsndfile reports it. Built only with both
// libraries (the client tests).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SynthPreset {
  int bank, program;
  std::string name;
  bool operator==(const SynthPreset&) const = default;
  auto operator<=>(const SynthPreset&) const = default;
};

/// A FluidSynth synthesizer at 44100 Hz with no audio driver, reverb or chorus, its log
/// silenced, with one soundfont loaded.
class Synth {
 public:
  static constexpr int kRate = 44100;
  explicit Synth(const std::string& soundFontPath);
  ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  /// Whether FluidSynth accepted the file.
  bool loaded() const { return id_ >= 0; }
  /// Every preset of the soundfont, sorted by bank and program.
  std::vector<SynthPreset> presets() const;
  /// The left channel of `frames` frames of `key` played at `velocity` on a fresh channel
  /// with preset bank:program; the note is held throughout.
  std::vector<int16_t> play(int bank, int program, int key, size_t frames, int velocity = 100);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  int id_ = -1;
};

/// What FluidSynth's MIDI player makes of a MIDI file with a soundfont, rendered offline at
/// Synth::kRate: whether FluidSynth takes it for a MIDI file, whether the player reached its
/// end within `maxFrames`, and the left channel it rendered until then.
struct MidiPlayback {
  bool midiFile = false;
  bool finished = false;
  int totalTicks = 0;
  std::vector<int16_t> left;
};
MidiPlayback playMidiFile(const std::string& soundFontPath, const std::string& midiPath,
                          size_t maxFrames);

/// Rising zero crossings in samples [from, to).
int risingCrossings(const std::vector<int16_t>& samples, size_t from, size_t to);
/// Root mean square of samples [from, to).
double rms(const std::vector<int16_t>& samples, size_t from, size_t to);

/// What libsndfile reports of a WAV file's instrument (smpl) chunk.
struct WavInstrument {
  bool opened = false;   // libsndfile read the file
  bool present = false;  // it has an instrument chunk
  int baseNote = 0, detune = 0, loopCount = 0;
  int loopMode = 0;
  uint32_t loopStart = 0, loopEnd = 0, playCount = 0;
  int64_t frames = 0;  // sample frames libsndfile counts
  int sampleRate = 0;
};
WavInstrument readWavInstrument(const std::string& path);
