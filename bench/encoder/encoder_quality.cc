// The encoder's quality and speed on realistic material: the signal-to-noise ratio of every
// sample against the plain encoder (a book from the input's autocorrelation, each frame's
// codes rounded one by one at the scale its residual asks for), and samples a second on one
// core. Arguments: the General MIDI soundfont, then any number of sound files (speech).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sample/encode.h"
#include "sample/sound_file.h"
#include "testing/soundfont_reader.h"

namespace {

constexpr int32_t kRate = 32000;

struct Material {
  std::string name;
  std::vector<int16_t> samples;
  bool note;  // one of the instrument notes the median is taken over
};

// Bass, guitar, piano and synthesizer notes of 0.9 to 1.5 s.
const char* const kNotes[] = {
    "Bass D3(L)",     "Acoustic Bass C3", "Fretless A3", "Bass F2(L)",       "Jazz Guitar A3",
    "Steel E5",       "Nylon B4",         "Clean F60",   "P200 Piano C7(L)", "Rhodes C5(L)",
    "Harpsichord F4", "SynthVz C 5(L)",   "Halo Pad(L)",
};

/// A sound at the bench's rate (left at its own when libsoxr is missing).
std::vector<int16_t> at32k(PcmSound sound) {
  std::string error;
  if (!resampleSound(sound, kRate, error)) std::fprintf(stderr, "%s\n", error.c_str());
  return sound.samples;
}

void addNotes(const std::string& path, std::vector<Material>& out) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const SoundFontFile font = readSoundFont(bytes.str());
  for (const char* name : kNotes) {
    auto found = std::find_if(font.samples.begin(), font.samples.end(),
                              [&](const SoundFontSample& s) { return s.name == name; });
    if (found == font.samples.end() || found->end > font.points.size()) {
      std::fprintf(stderr, "no sample %s in %s\n", name, path.c_str());
      continue;
    }
    PcmSound sound;
    sound.rate = static_cast<int32_t>(found->rate);
    sound.samples.assign(font.points.begin() + found->start, font.points.begin() + found->end);
    out.push_back({name, at32k(sound), true});
  }
}

void addSynthetic(std::vector<Material>& out) {
  std::vector<int16_t> tone(kRate), chirp(kRate), noise(kRate), silence(kRate, 0);
  std::mt19937 random(1);
  std::normal_distribution<double> normal(0, 3000);
  for (int i = 0; i < kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    tone[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 440 * t)));
    chirp[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * (100 + 4000 * t) * t)));
    noise[i] = static_cast<int16_t>(std::clamp(std::lround(normal(random)), -32768L, 32767L));
  }
  out.push_back({"tone 440 Hz", tone, false});
  out.push_back({"chirp 100-8100 Hz", chirp, false});
  out.push_back({"white noise", noise, false});
  out.push_back({"silence", silence, false});
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// Samples a second encoding all of `material` with `settings`, the best of three runs.
double speed(const std::vector<Material>& material, const EncoderSettings& settings) {
  double best = 0;
  size_t total = 0;
  for (const Material& m : material) total += m.samples.size();
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    double sink = 0;
    for (const Material& m : material)
      sink += encodeSampleWith(m.samples, -1, settings).frames.size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (sink >= 0) best = std::max(best, total / took.count());
  }
  return best;
}

}  // namespace

/// The median over the notes and the speed of a range of search widths.
void sweep(const std::vector<Material>& material) {
  const EncoderSettings settings[] = {
      {0, -1, false, 0, 0}, {0, 0, false, 0, 0},  {0, 1, false, 0, 0}, {1, 1, false, 0, 0},
      {0, 1, true, 1, 0},   {0, 1, true, 1, 1},   {0, 1, true, 2, 0},  {0, 1, true, 2, 0.5},
      {0, 1, true, 2, 1},   {0, 1, true, 2, 1.5}, {0, 1, true, 2, 2},  {0, 1, true, 2, 3},
      {0, 1, true, 4, 0},   {0, 1, true, 4, 1},
  };
  std::printf(
      "refits, scale spread, beam, beam candidates, beam share: median dB, million samples/s\n");
  for (const EncoderSettings& s : settings) {
    std::vector<double> notes;
    for (const Material& m : material)
      if (m.note) notes.push_back(encodeSampleWith(m.samples, -1, s).snr);
    double mean = 0;
    for (double n : notes) mean += n / notes.size();
    std::printf("%d %d %d %d %.1f: median %.2f dB, mean %.2f dB, %.1f\n", s.refinePasses,
                s.scaleSpread, s.beam, s.beamCandidates, s.beamShare, median(notes), mean,
                speed(material, s) / 1e6);
  }
}

int main(int argc, char** argv) {
  std::vector<Material> material;
  const bool sweeping = argc > 1 && std::string(argv[1]) == "--sweep";
  if (sweeping) --argc, ++argv;
  if (argc > 1) addNotes(argv[1], material);
  for (int i = 2; i < argc; ++i) {
    PcmSound sound;
    std::string error;
    if (readSoundFile(argv[i], sound, error))
      material.push_back({"speech " + std::to_string(i - 1), at32k(sound), false});
    else
      std::fprintf(stderr, "%s\n", error.c_str());
  }
  addSynthetic(material);
  if (sweeping) return sweep(material), 0;
  const EncoderSettings plain{0, -1, false, 0, 0};
  const EncoderSettings molv{};
  std::vector<double> plainNotes, molvNotes;
  std::printf("%-20s %8s %10s %10s %7s\n", "sample", "samples", "plain dB", "molv dB", "gain");
  for (const Material& m : material) {
    const double p = encodeSampleWith(m.samples, -1, plain).snr;
    const double e = encodeSampleWith(m.samples, -1, molv).snr;
    const double gain = std::isinf(p) && std::isinf(e) ? 0 : e - p;  // silence: both exact
    std::printf("%-20s %8zu %10.2f %10.2f %7.2f\n", m.name.c_str(), m.samples.size(), p, e, gain);
    if (m.note) plainNotes.push_back(p), molvNotes.push_back(e);
  }
  std::printf("median of %zu notes: plain %.2f dB, molv %.2f dB\n", molvNotes.size(),
              median(plainNotes), median(molvNotes));
  std::printf("speed on one core: plain %.1f, molv %.1f million samples/s\n",
              speed(material, plain) / 1e6, speed(material, molv) / 1e6);
  return 0;
}
