// Sound files written by libsndfile read back through the tool's reader, and resampled.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "sample/sound_file.h"
#include "testing/clients.h"
#include "testing/run_tool.h"

namespace {

// A loop for writeSound to store: mode is one of libsndfile's SF_LOOP_ constants, end is one past
// the last sample played, and count 0 means forever, where the reader's SoundLoop has 0xFFFFFFFF.
struct WrittenLoop {
  int mode;
  uint32_t start, end, count;
};

/// Writes `frames` interleaved frames of `channels` channels in `format`, with the loops
/// given as the file's instrument chunk.
void writeSound(const std::string& path, int format, int channels, int rate,
                const std::vector<int16_t>& frames, const std::vector<WrittenLoop>& loops = {}) {
  // The assertions below end only this helper, not the calling test, and they need it to return
  // void. `frames` holds single values, so its size must be a multiple of `channels`.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  if (!loops.empty()) {
    // SF_INSTRUMENT has room for 16 loops, so `loops` must not hold more.
    SF_INSTRUMENT inst{};
    inst.basenote = 60;
    inst.velocity_hi = inst.key_hi = 127;
    inst.loop_count = static_cast<int>(loops.size());
    for (size_t i = 0; i < loops.size(); ++i)
      inst.loops[i] = {loops[i].mode, loops[i].start, loops[i].end, loops[i].count};
    ASSERT_EQ(sf_command(file, SFC_SET_INSTRUMENT, &inst, sizeof inst), SF_TRUE);
  }
  // sf_writef_short counts frames, not values: 2000 stereo values are 1000 frames.
  ASSERT_EQ(sf_writef_short(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels)),
            static_cast<sf_count_t>(frames.size() / channels));
  // Closing completes the file on disk, so it has to come before the path is read back.
  sf_close(file);
}

// `period` is in samples and may be fractional. The wave starts at 0 and rises: with period 40,
// sample 10 is the peak, 12000.
std::vector<int16_t> sine(size_t n, double period, double amplitude = 12000) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * i / period)));
  return s;
}

TEST(SoundFileClient, ReadsFramesRateChannelsAndTheFirstForwardLoop) {
  TempDir dir;
  const std::vector<int16_t> mono = sine(1000, 50);
  std::vector<int16_t> stereo;
  // The second channel is the first one negated, so reading the wrong channel or mixing the two
  // could not pass for `mono`.
  for (size_t i = 0; i < mono.size(); ++i)
    stereo.insert(stereo.end(), {mono[i], int16_t(-mono[i])});
  // `loops` is what gets written and `loop` what the reader should return. Every case is checked
  // against `mono`, so `frames` must carry it as the first channel.
  struct Case {
    const char* name;
    int format, channels;
    std::vector<int16_t> frames;
    std::vector<WrittenLoop> loops;
    std::optional<SoundLoop> loop;
  };
  const Case cases[] = {
      {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, mono, {}, std::nullopt},
      {"forever.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       1,
       mono,
       {{SF_LOOP_FORWARD, 100, 900, 0}},
       SoundLoop{100, 900, 0xFFFFFFFF}},
      {"counted.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       1,
       mono,
       {{SF_LOOP_FORWARD, 16, 320, 3}},
       SoundLoop{16, 320, 3}},
      // A loop played backwards is not one the console plays: the forward one after it is.
      {"second.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       1,
       mono,
       {{SF_LOOP_BACKWARD, 0, 500, 0}, {SF_LOOP_FORWARD, 200, 700, 0}},
       SoundLoop{200, 700, 0xFFFFFFFF}},
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, stereo, {}, std::nullopt},
      {"sound.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, mono, {}, std::nullopt},
      {"sound.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, mono, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSound(dir.file(c.name), c.format, c.channels, 22050, c.frames, c.loops);
    PcmSound sound;
    std::string error;
    ASSERT_TRUE(readSoundFile(dir.file(c.name), sound, error)) << error;
    EXPECT_EQ(sound.channels, c.channels);
    EXPECT_EQ(sound.rate, 22050);
    // Exact equality holds even though the reader goes through float: a 16-bit value divided by
    // 32768 fits a float exactly, and toSample multiplies it back.
    EXPECT_EQ(sound.samples, mono);  // the first channel
    // Fatal, because the checks below dereference sound.loop whenever a loop is expected.
    ASSERT_EQ(sound.loop.has_value(), c.loop.has_value());
    if (c.loop) {
      EXPECT_EQ(sound.loop->start, c.loop->start);
      EXPECT_EQ(sound.loop->end, c.loop->end);
      EXPECT_EQ(sound.loop->count, c.loop->count);
    }
  }
}

TEST(SoundFileClient, FloatingPointSaturatesAtFullScale) {
  TempDir dir;
  SF_INFO info{};
  info.samplerate = 32000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(dir.file("float.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  // Scaled by 32768, 1.5 gives 49152 and -2.0 gives -65536; toSample clamps them to 32767 and
  // -32768, where a plain cast would wrap. 0.5 gives 16384, within range.
  const float values[] = {0.5f, 1.5f, -2.0f, 0.0f};
  sf_writef_float(file, values, 4);
  sf_close(file);
  PcmSound sound;
  std::string error;
  ASSERT_TRUE(readSoundFile(dir.file("float.wav"), sound, error)) << error;
  ASSERT_EQ(sound.samples.size(), 4u);
  EXPECT_NEAR(sound.samples[0], 16384, 1);
  EXPECT_EQ(sound.samples[1], 32767);
  EXPECT_EQ(sound.samples[2], -32768);
}

TEST(SoundFileClient, RefusesWhatIsNoSoundFile) {
  TempDir dir;
  // Both streams are temporaries, closed at the end of their statements, so the files are complete
  // before they are read.
  std::ofstream(dir.file("notes.txt")) << "not a sound at all, only words\n";
  std::ofstream(dir.file("empty.wav"));
  struct Case {
    std::string path, message;
  };
  // Two stages refuse these. The missing file fails the fopen probe, which supplies the system's
  // reason. The others, the directory included, can be opened for reading and are turned down only
  // by sf_open.
  const Case cases[] = {
      {dir.file("notes.txt"), dir.file("notes.txt") + " is not a sound file"},
      {dir.file("empty.wav"), dir.file("empty.wav") + " is not a sound file"},
      {dir.file("missing.wav"),
       "cannot read " + dir.file("missing.wav") + ": No such file or directory"},
      {dir.path(), dir.path() + " is not a sound file"},
  };
  for (const Case& c : cases) {
    PcmSound sound;
    std::string error;
    EXPECT_FALSE(readSoundFile(c.path, sound, error));
    EXPECT_EQ(error, c.message);
  }
}

/// Whether this build resamples (it has libsoxr).
bool resamplingBuilt() {
  // An empty sound with two different positive rates is enough to ask. Only an error containing
  // "built without" counts as no; any other failure returns true, so the tests run and show it
  // instead of being skipped.
  PcmSound probe;
  probe.rate = 1;
  std::string error;
  return resampleSound(probe, 2, error) || error.find("built without") == std::string::npos;
}

TEST(SoundFileClient, ResamplesLengthTonePitchAndLoop) {
  if (!resamplingBuilt()) GTEST_SKIP() << "built without libsoxr";
  // A 44.1 kHz WAV file of one second at 441 Hz, looped from a tenth of a second on.
  TempDir dir;
  writeSound(dir.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100,
             sine(44100, 44100.0 / 441), {{SF_LOOP_FORWARD, 4410, 44100, 0}});
  PcmSound sound;
  std::string error;
  ASSERT_TRUE(readSoundFile(dir.file("tone.wav"), sound, error)) << error;
  ASSERT_TRUE(resampleSound(sound, 32000, error)) << error;
  EXPECT_EQ(sound.rate, 32000);
  ASSERT_EQ(sound.samples.size(), 32000u);
  // 4410 × 32000 / 44100 = 3200, and the loop's end scales to the new length.
  EXPECT_EQ(sound.loop->start, 3200u);
  EXPECT_EQ(sound.loop->end, 32000u);
  EXPECT_EQ(sound.loop->count, 0xFFFFFFFFu);
  // Still 441 Hz, at full level, away from the ends.
  EXPECT_NEAR(risingCrossings(sound.samples, 3200, 28800), 441 * 0.8, 2);
  // The window is 25600 samples, 0.8 s at 32000 Hz, hence 441 × 0.8 = 352.8 crossings. A sine's
  // RMS is its amplitude over √2, here about 8485.
  EXPECT_NEAR(rms(sound.samples, 3200, 28800), 12000 / std::sqrt(2.0), 100);

  // Loop points round to the nearest sample at the new rate.
  PcmSound odd;
  odd.rate = 22050;
  odd.samples = sine(1001, 40);
  // The loop ends exactly at the sound's length, so both must round alike, to 1453, for the end to
  // stay within the samples.
  odd.loop = SoundLoop{101, 1001, 2};
  ASSERT_TRUE(resampleSound(odd, 32000, error)) << error;
  EXPECT_EQ(odd.samples.size(), 1453u);  // 1001 × 32000 / 22050 = 1452.7
  EXPECT_EQ(odd.loop->start, 147u);      // 146.6
  EXPECT_EQ(odd.loop->end, 1453u);
  EXPECT_EQ(odd.loop->count, 2u);

  // A sound already at the requested rate must come back with identical samples.
  PcmSound same = odd;
  ASSERT_TRUE(resampleSound(same, 32000, error));
  EXPECT_EQ(same.samples, odd.samples);

  // With no samples to convert, the call still succeeds and sets the new rate.
  PcmSound empty;
  empty.rate = 44100;
  ASSERT_TRUE(resampleSound(empty, 32000, error)) << error;
  EXPECT_TRUE(empty.samples.empty());
  EXPECT_EQ(empty.rate, 32000);
}

TEST(SoundFileClient, RefusesResamplingBeyondReason) {
  if (!resamplingBuilt()) GTEST_SKIP() << "built without libsoxr";
  struct Case {
    int32_t from, to;
    size_t frames;
    std::string message;
  };
  // The first case would make 100000 × 32000 = 3.2 billion frames, past the limit of 2^28. The
  // other two have a rate that is not positive, one as source and one as target.
  const Case cases[] = {
      {1, 32000, 100000,
       "resampling 100000 frames from 1 to 32000 Hz makes more than 268435456 frames"},
      {0, 32000, 10, "cannot resample from 0 to 32000 Hz"},
      {44100, -5, 10, "cannot resample from 44100 to -5 Hz"},
  };
  for (const Case& c : cases) {
    PcmSound sound;
    sound.rate = c.from;
    sound.samples.assign(c.frames, 1);
    std::string error;
    EXPECT_FALSE(resampleSound(sound, c.to, error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(sound.samples.size(), c.frames);  // left as it was
  }
}

}  // namespace
