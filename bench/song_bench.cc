// The song compressor of /put on songs made in code: the stored size with patterns chosen
// the smallest of several ways and greedily, against the plain form (no patterns), and the
// time of the whole compression.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "sequence/compress.h"
#include "sequence/midi_file.h"
#include "testing/midi_builder.h"

namespace {

// A verse and a chorus on four channels, in the form A A B A B B, each bar a little varied:
// the repetition a composed song has.
std::vector<uint8_t> composedSong() {
  std::vector<MidiTrackBuilder> tracks(4);
  const char* form = "AABABB";
  for (const char* section = form; *section; ++section) {
    const int base = *section == 'A' ? 60 : 65;
    for (int bar = 0; bar < 8; ++bar) {
      for (int i = 0; i < 8; ++i)
        tracks[0].note(0, 0, static_cast<uint8_t>(base + (i * 3 + bar) % 7),
                       static_cast<uint8_t>(90 + bar % 2 * 10), 48);
      for (int i = 0; i < 2; ++i)
        tracks[1].note(0, 1, static_cast<uint8_t>(base - 24 + (bar % 4) * 2), 80, 192);
      for (int i = 0; i < 4; ++i)
        tracks[2].note(0, 2, static_cast<uint8_t>(base - 12 + (i == 2 ? 4 : 0)), 70, 96);
      for (int i = 0; i < 8; ++i)
        tracks[3].note(0, 9,
                       static_cast<uint8_t>(i % 4 == 0 ? 36
                                            : i % 2    ? 42
                                                       : 38),
                       static_cast<uint8_t>(100 - i * 3), 48);
      if (bar == 7) tracks[0].event(0, {0xB0, 11, static_cast<uint8_t>(64 + (section - form) * 8)});
    }
  }
  for (MidiTrackBuilder& t : tracks) t.end();
  return midiFile(1, 96, tracks);
}

// A melody looping over 4 bars, with a forever loop around the whole.
std::vector<uint8_t> loopedSong(int bars) {
  MidiTrackBuilder t;
  t.tempo(0, 500000).event(0, {0xB0, 102, 0});
  for (int bar = 0; bar < bars; ++bar) {
    if (bar % 4 == 0) t.event(0, {0xB0, 102, 1});
    for (int i = 0; i < 8; ++i)
      t.note(0, 0, static_cast<uint8_t>(60 + (i * 5 + bar) % 12), 100, 48);
    if (bar % 4 == 3) t.event(0, {0xB0, 104, 1}).event(0, {0xB0, 103, 1});
  }
  t.event(0, {0xB0, 103, 0}).end();
  return midiFile(0, 96, {t});
}

// Notes at random: little for patterns to find.
std::vector<uint8_t> randomSong() {
  std::mt19937 random(7);
  MidiTrackBuilder t;
  for (int i = 0; i < 2000; ++i)
    t.note(random() % 40, static_cast<uint8_t>(random() % 4),
           static_cast<uint8_t>(30 + random() % 60), static_cast<uint8_t>(1 + random() % 127),
           1 + random() % 200);
  t.end();
  return midiFile(0, 96, {t});
}

ChannelSong songOf(const std::vector<uint8_t>& bytes) {
  MidiFile file;
  std::string problem;
  readMidiFile(bytes, file, problem);
  return channelSong(file);
}

void compress(benchmark::State& state, const std::vector<uint8_t>& file) {
  const ChannelSong song = songOf(file);
  size_t size = 0;
  for (auto _ : state) {
    size = compressSong(song).size();
    benchmark::DoNotOptimize(size);
  }
  const double plain = static_cast<double>(compressSong(song, Packing::Plain).size());
  state.counters["plain"] = plain;
  state.counters["greedy"] = static_cast<double>(compressSong(song, Packing::Greedy).size());
  state.counters["smallest"] = static_cast<double>(size);
  state.counters["percent"] = 100.0 * static_cast<double>(size) / plain;
}

void BM_CompressComposed(benchmark::State& state) { compress(state, composedSong()); }
void BM_CompressLooped(benchmark::State& state) { compress(state, loopedSong(64)); }
void BM_CompressRandom(benchmark::State& state) { compress(state, randomSong()); }
void BM_CompressLong(benchmark::State& state) { compress(state, loopedSong(4000)); }

BENCHMARK(BM_CompressComposed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressLooped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressLong)->Unit(benchmark::kMillisecond);

}  // namespace
