#pragma once
// The synthesizer and the FLAC writer of /render, behind the tool's own interface: the
// FluidSynth and libsndfile build (synth.cc) or, without them, a fallback that has neither
// (synth_none.cc).

#include <cstdint>
#include <memory>
#include <string>

/// Whether this build has the synthesizer.
bool synthBuilt();
/// Whether it renders: built, and its libraries load.
bool synthAvailable();

/// One synthesizer at 44,100 Hz, stereo, FluidSynth's defaults otherwise, silent on every
/// stream, with one soundfont loaded; every channel melodic.
class RenderSynth {
 public:
  /// None when the soundfont does not load (or this build has no synthesizer).
  static std::unique_ptr<RenderSynth> open(const std::string& soundFont);
  virtual ~RenderSynth() = default;
  /// Every channel's soundfont bank, then program 0.
  virtual void selectBank(int bank) = 0;
  /// A channel message of 2 or 3 bytes: notes, key and channel pressure, controllers,
  /// programs, pitch bends.
  virtual void message(const uint8_t* bytes, uint8_t length) = 0;
  /// The next `frames` frames of floating-point output.
  virtual void render(float* left, float* right, int frames) = 0;
};

/// A FLAC file being written: 44,100 Hz, 2 channels, 16-bit.
class FlacWriter {
 public:
  static std::unique_ptr<FlacWriter> open(const std::string& path);
  virtual ~FlacWriter() = default;
  /// `frames` interleaved frames; false on failure.
  virtual bool write(const int16_t* frames, int64_t count) = 0;
  /// Completes the file; false on failure.
  virtual bool close() = 0;
};
