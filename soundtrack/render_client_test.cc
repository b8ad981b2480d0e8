// /render as players read it: libsndfile reads every FLAC file back (rate, channels, length
// to the frame the loop rules give, level), and a render agrees with FluidSynth's own
// command-line rendering of the same song with its loops written out.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sequence/sequence.h"
#include "soundtrack/render.h"
#include "testing/bank_image.h"
#include "testing/run_tool.h"
#include "testing/sequence_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kRate = 44100;
constexpr int64_t kHalf = kRate / 2, kTail = 2 * kRate, kFade = 10 * kRate;

// A note of key 60 + `step` and a duration below 128 on channel 0.
Bytes note(uint8_t duration, uint8_t delta = 0, uint8_t step = 0, uint8_t velocity = 100) {
  return {delta, 0x90, static_cast<uint8_t>(60 + step), velocity, duration};
}
const Bytes kEnd = {0x00, 0xFF, 0x2F};

// Bank 0 holds only keys 0 to 10; bank 1 every key: the songs play with bank 1. The wave is
// a looped sine, so held notes sound throughout.
RomBuilder soundtrackImage(const std::vector<Bytes>& songs) {
  BankImage bank;
  const uint32_t wave = bank.addRawWave(sineWave(2000, 50, 12000), LoopSpec{0, 2000});
  KeyMapSpec narrow;
  narrow.keyMax = 10;
  const uint32_t low = bank.addInstrument({bank.addSound(wave, narrow)});
  const uint32_t every = bank.addInstrument({bank.addSound(wave)});
  RomBuilder image = bank.image({bank.addBank({low}), bank.addBank({every})});
  putSequenceBank(image, 0x200000, songs);
  return image;
}

std::vector<std::string> renderArgs(std::vector<std::string> extra, const RomBuilder& image) {
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(writeTempImage(image));
  return args;
}

struct Flac {
  bool opened = false;
  int rate = 0, channels = 0, format = 0;
  int64_t frames = 0;
  std::vector<int16_t> samples;  // interleaved
};

Flac readFlac(const std::string& contents) {
  TempDir dir;
  const std::string path = dir.file("song.flac");
  std::ofstream(path, std::ios::binary) << contents;
  Flac flac;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return flac;
  flac.opened = true;
  flac.rate = info.samplerate;
  flac.channels = info.channels;
  flac.format = info.format;
  flac.frames = info.frames;
  flac.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(file, flac.samples.data(), info.frames);
  sf_close(file);
  return flac;
}

int peakOf(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(int{s}));
  return peak;
}

// Root mean square of both channels over frames [from, to).
double rmsOf(const Flac& flac, int64_t from, int64_t to) {
  double sum = 0;
  int64_t n = 0;
  for (int64_t f = std::max<int64_t>(from, 0); f < to && f < flac.frames; ++f, ++n)
    for (int c = 0; c < 2; ++c) sum += std::pow(flac.samples[static_cast<size_t>(2 * f + c)], 2);
  return n ? std::sqrt(sum / (2.0 * static_cast<double>(n))) : 0;
}

// Each loop rule in a song of its own, rendered in one run: every file is a 44,100 Hz
// stereo 16-bit FLAC of the length the rules give, its loudest sample at -1 dBFS; a forever
// loop fades out over its last 10 seconds; a song no bank holds is not rendered; nothing
// but the outputs is left behind.
TEST(RenderClient, EveryFlacHasTheLengthOfItsLoops) {
  const std::vector<Bytes> songs = {
      compressedSequence({{0, join({note(96), {0x60, 0xFF, 0x2F}})}}),
      compressedSequence({{0, join({loopStart(0), note(48), loopEnd(3, 96), kEnd})}}),
      compressedSequence({{0, join({note(96), loopStart(0, 96), note(48, 0, 4), note(48, 48, 7),
                                    loopEnd(255, 48), kEnd})}}),
      compressedSequence(
          {{0, join({loopStart(0), loopStart(1), note(96), loopEnd(2, 96), loopEnd(1, 0), kEnd})}}),
      compressedSequence(
          {{0, join({loopStart(0), note(96), loopEnd(255, 96), kEnd})},
           {1, join({loopStart(0),
                     {0x00, 0x91, 0x40, 0x64, 0x7F, 0x7F, 0xFF, 0x2D, 0xFF, 0xFF, 0, 0, 0, 0},
                     kEnd})}}),
      compressedSequence({{0, {0x00, 0x90, 0x05, 0x64, 0x10, 0x00, 0xFF, 0x2F}}}),  // bank 0 only
      compressedSequence({{0,
                           {0x00, 0xC0, 0x09, 0x00, 0x90, 0x3C, 0x64, 0x10, 0x00, 0xFF,
                            0x2F}}}),  // program 9: no bank holds it
  };
  const ToolRun run = runTool(renderArgs({"/render"}, soundtrackImage(songs)));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string matching =
      "Song seq_200000_000.mid plays with bank 1 of .ctl 0x001000 (1 of 1 notes)\n"
      "Song seq_200000_001.mid plays with bank 1 of .ctl 0x001000 (1 of 1 notes)\n"
      "Song seq_200000_002.mid plays with bank 1 of .ctl 0x001000 (3 of 3 notes)\n"
      "Song seq_200000_003.mid plays with bank 1 of .ctl 0x001000 (1 of 1 notes)\n"
      "Song seq_200000_004.mid plays with bank 1 of .ctl 0x001000 (2 of 2 notes)\n"
      "Song seq_200000_005.mid plays with bank 0 of .ctl 0x001000 (1 of 1 notes)\n"
      "Song seq_200000_006.mid: no bank holds its notes\n";
  const std::string rendered =
      "Rendered seq_200000_000.flac (0:02)\nRendered seq_200000_001.flac (0:04)\n"
      "Rendered seq_200000_002.flac (0:11)\nRendered seq_200000_003.flac (0:05)\n"
      "Rendered seq_200000_004.flac (0:11)\nRendered seq_200000_005.flac (0:02)\n"
      "6 .flac files rendered\n";
  EXPECT_TRUE(run.out.ends_with("1 .wav files extracted\n" + matching + rendered)) << run.out;

  struct Expected {
    const char* name;
    int64_t frames;
    int64_t loopPoint;  // -1: no fade
  };
  const std::vector<Expected> expected = {
      {"seq_200000_000.flac", kHalf + kTail, -1},
      {"seq_200000_001.flac", 4 * kHalf + kTail, -1},
      {"seq_200000_002.flac", 3 * kHalf + kFade, 3 * kHalf},
      {"seq_200000_003.flac", 6 * kHalf + kTail, -1},
      // Bodies of 96 and 127 ticks: the second track's second pass ends last, at tick 254.
      {"seq_200000_004.flac", 58341 + kFade, 58341},
      {"seq_200000_005.flac", kHalf / 6 + kTail, -1},
  };
  for (const Expected& e : expected) {
    ASSERT_TRUE(run.files.count(e.name)) << e.name;
    const Flac flac = readFlac(run.files.at(e.name));
    ASSERT_TRUE(flac.opened) << e.name;
    EXPECT_EQ(flac.rate, kRate) << e.name;
    EXPECT_EQ(flac.channels, 2) << e.name;
    EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << e.name;
    EXPECT_EQ(flac.frames, e.frames) << e.name;
    EXPECT_NEAR(peakOf(flac.samples), 29204, 1) << e.name;
    if (e.loopPoint < 0) continue;
    // The fade: full level before the loop point, half way down 5 s into it, silent at the end.
    const double before = rmsOf(flac, e.loopPoint - kHalf, e.loopPoint);
    EXPECT_GT(before, 1000) << e.name;
    EXPECT_LT(rmsOf(flac, e.frames - kHalf / 10, e.frames), before / 50) << e.name;
  }
  for (const auto& [path, contents] : run.files)
    EXPECT_TRUE(path.ends_with(".WAV") || path.ends_with(".mid") || path.ends_with(".flac") ||
                path == "CONTROL.H")
        << path;
}

}  // namespace

namespace {

// A song slow enough to pass 30 minutes stops there, with its message; a bank without
// samples renders nothing and says so; /q keeps every line of /render off standard output.
TEST(RenderClient, LimitsAndBanksWithoutSamples) {
  const Bytes slow = compressedSequence({{0,
                                          {0x00, 0xFF, 0x51, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x3C,
                                           0x64, 0x81, 0xA0, 0x00, 0x00, 0xFF, 0x2F}}});
  BankImage bank;
  const uint32_t wave = bank.addRawWave(sineWave(2000, 50, 12000));  // unlooped: mostly silence
  RomBuilder image = bank.image({bank.addBank({bank.addInstrument({bank.addSound(wave)})})});
  putSequenceBank(image, 0x200000, {slow});
  const ToolRun run = runTool(renderArgs({"/render"}, image));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("Song seq_200000_000.mid is longer than 30 minutes: rendered up to 30 "
                         "minutes\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.ends_with("Rendered seq_200000_000.flac (30:00)\n1 .flac files rendered\n"));
  const Flac flac =
      readFlac(run.files.count("seq_200000_000.flac") ? run.files.at("seq_200000_000.flac") : "");
  EXPECT_EQ(flac.frames, int64_t{1800} * kRate);

  std::vector<std::string> noTable = {"/c", "0x1000", "/t", "0", "/render", writeTempImage(image)};
  const ToolRun none = runTool(noTable);
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("Song seq_200000_000.mid: bank 0 of .ctl 0x001000 has no samples: not "
                          "rendered\n"),
            std::string::npos)
      << none.err;
  EXPECT_TRUE(none.out.ends_with("(1 of 1 notes)\n0 .flac files rendered\n")) << none.out;
  noTable.insert(noTable.begin(), "/q");
  const ToolRun quiet = runTool(noTable);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, none.err);
  for (const ToolRun* r : {&none, &quiet})
    for (const auto& [path, contents] : r->files) EXPECT_FALSE(path.ends_with(".flac")) << path;
}

// Damaged songs render without a crash: every song that plays with a bank gets a FLAC file
// that libsndfile reads, of the length the player gives the song as read.
TEST(RenderClient, MutatedSongsRenderAtTheLengthOfWhatWasRead) {
  const std::vector<Bytes> songs = {
      compressedSequence({{0, join({note(96), loopStart(0, 96), note(48, 0, 4), note(48, 48, 7),
                                    loopEnd(255, 48), kEnd})},
                          {1,
                           {0x00, 0x91, 0x40, 0x64, 0x30, 0x30, 0xFF, 0x51, 0x03, 0xD0, 0x90, 0x30,
                            0x91, 0x43, 0x50, 0x20, 0x00, 0xFF, 0x2F}}}),
      compressedSequence(
          {{0, join({loopStart(0), loopStart(1), note(96), loopEnd(2, 96), loopEnd(1, 0), kEnd})}}),
  };
  const RomBuilder base = soundtrackImage(songs);
  // Where each song's tracks lie: 16-aligned after the table of 2 entries, past its header.
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  uint32_t at = 0x200000 + 0x20;
  for (const Bytes& song : songs) {
    placed.push_back({at, static_cast<uint32_t>(song.size())});
    at += (static_cast<uint32_t>(song.size()) + 15) & ~15u;
  }
  std::mt19937 random(0x5EED);
  int rendered = 0;
  for (int mutant = 0; mutant < 24; ++mutant) {
    RomBuilder image = base;
    for (int c = 0; c < 1 + mutant % 3; ++c) {
      const auto& [start, size] = placed[random() % placed.size()];
      const uint32_t offset = start + 0x44 + random() % (size - 0x44);
      image.put8(offset, random() % 3 == 0 ? 0xFE : random() & 0xFF);
    }
    std::vector<uint64_t> frames;
    for (const auto& [start, size] : placed) {
      Song song;
      readCompressedSong(Bytes(image.bytes().begin() + start, image.bytes().begin() + start + size),
                         song.tracks, song.division);
      frames.push_back(playSong(song, nullptr).frames);
    }
    // Renders of many minutes would only slow the test down.
    if (*std::max_element(frames.begin(), frames.end()) > uint64_t{120} * kRate) continue;
    const ToolRun run = runTool(renderArgs({"/render"}, image));
    const std::string what = "mutant " + std::to_string(mutant);
    ASSERT_EQ(run.status, 0) << what << "\n" << run.err;
    for (size_t i = 0; i < placed.size(); ++i) {
      const std::string name = "seq_200000_00" + std::to_string(i);
      const bool plays = run.out.find("Song " + name + ".mid plays with") != std::string::npos;
      ASSERT_EQ(run.files.count(name + ".flac"), plays ? 1u : 0u) << what << " " << name;
      if (!plays) continue;
      const Flac flac = readFlac(run.files.at(name + ".flac"));
      EXPECT_TRUE(flac.opened) << what << " " << name;
      EXPECT_EQ(static_cast<uint64_t>(flac.frames), frames[i]) << what << " " << name;
      ++rendered;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(rendered, 20);
}

// With /all every folder's bank takes part: a second control block holding both keys of the
// song wins over the first, which holds one; the run renders after the summary with that
// folder's soundfont, made for it and removed afterwards.
TEST(RenderClient, AllMatchesAcrossFoldersAndRendersAfterTheSummary) {
  auto bankOf = [](uint8_t keyMin, uint8_t keyMax) {
    BankImage bank;
    const uint32_t wave = bank.addRawWave(sineWave(2000, 50, 12000), LoopSpec{0, 2000});
    KeyMapSpec map;
    map.keyMin = keyMin;
    map.keyMax = keyMax;
    return bank.image({bank.addBank({bank.addInstrument({bank.addSound(wave, map)})})});
  };
  RomBuilder image = bankOf(60, 60);
  const RomBuilder second = bankOf(60, 72);
  const std::vector<uint8_t>& bytes = second.bytes();
  image.putBytes(0x300000, Bytes(bytes.begin() + BankImage::kCtl, bytes.begin() + 0x2000));
  // Both banks' waves are the same bytes at the same place in the table given with /t.
  putSequenceBank(image, 0x200000,
                  {compressedSequence({{0, join({note(48), note(48, 48, 12), kEnd})}})});
  const std::string path = writeTempImage(image);
  const ToolRun run = runTool({"/all", "/t", "0x100000", "/render", path});
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t summary = run.out.find("ctl_300000: standard");
  const size_t line = run.out.find(
      "Song seq_200000_000.mid plays with bank 0 of .ctl 0x300000 (2 of 2 notes)\n"
      "Rendered seq_200000_000.flac (0:02)\n1 .flac files rendered\n");
  EXPECT_TRUE(summary != std::string::npos && line != std::string::npos && summary < line)
      << run.out;
  EXPECT_EQ(
      readFlac(run.files.count("seq_200000_000.flac") ? run.files.at("seq_200000_000.flac") : "")
          .frames,
      kHalf + kTail);
  for (const auto& [name, contents] : run.files)
    EXPECT_EQ(name.find(".molv"), std::string::npos) << name;
  const ToolRun quiet = runTool({"/q", "/all", "/t", "0x100000", "/render", path});
  EXPECT_EQ(quiet.out.find("Song"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("flac"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.files.count("seq_200000_000.flac"), 1u);
}

// Entries naming the same bytes render alike, each into its own file, beside a song of
// other bytes, in the order of their names; the longest first makes no difference.
TEST(RenderClient, EntriesNamingTheSameBytesRenderAlike) {
  RomBuilder image = soundtrackImage({});
  const Bytes shortSong = compressedSequence({{0, join({note(48), kEnd})}});
  const Bytes longSong = compressedSequence({{0, join({note(96), note(96, 96, 7), kEnd})}});
  const auto shortSize = static_cast<uint32_t>(shortSong.size());
  putSequenceTable(
      image, 0x200000,
      {{0x100, shortSize}, {0x200, static_cast<uint32_t>(longSong.size())}, {0x100, shortSize}});
  image.putBytes(0x200100, shortSong).putBytes(0x200200, longSong);
  const ToolRun run = runTool(renderArgs({"/render"}, image));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Rendered seq_200000_000.flac (0:02)\nRendered seq_200000_001.flac "
                         "(0:03)\nRendered seq_200000_002.flac (0:02)\n3 .flac files rendered\n"),
            std::string::npos)
      << run.out;
  ASSERT_EQ(run.files.count("seq_200000_000.flac") + run.files.count("seq_200000_002.flac"), 2u);
  EXPECT_EQ(run.files.at("seq_200000_000.flac"), run.files.at("seq_200000_002.flac"));
  const Flac first = readFlac(run.files.at("seq_200000_000.flac"));
  EXPECT_EQ(first.frames, kHalf / 2 + kTail);
  EXPECT_EQ(readFlac(run.files.at("seq_200000_001.flac")).frames, 2 * kHalf + kTail);
}

#ifdef MOLV_FLUIDSYNTH_PROGRAM

// A Standard MIDI File of format 0 from (tick, bytes) events, sorted by tick (stable).
Bytes standardMidi(std::vector<std::pair<uint32_t, Bytes>> events, uint32_t end) {
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Bytes track;
  uint32_t now = 0;
  auto put = [&](uint32_t tick, const Bytes& bytes) {
    uint32_t delta = tick - now;
    now = tick;
    Bytes number = {static_cast<uint8_t>(delta & 0x7F)};
    while (delta >>= 7) number.insert(number.begin(), static_cast<uint8_t>(0x80 | (delta & 0x7F)));
    track.insert(track.end(), number.begin(), number.end());
    track.insert(track.end(), bytes.begin(), bytes.end());
  };
  for (const auto& [tick, bytes] : events) put(tick, bytes);
  put(end, {0xFF, 0x2F, 0x00});
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(track.size() >> (8 * i)));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// RMS per 50 ms of both channels, over `frames` frames.
std::vector<double> envelope(const Flac& flac, int64_t frames) {
  std::vector<double> out;
  for (int64_t at = 0; at + 2205 <= frames; at += 2205) out.push_back(rmsOf(flac, at, at + 2205));
  return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i] / n, mb += b[i] / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// A song with an intro, a forever loop and a second track on channel 10 (melodic here, as on
// the console), played with bank 1: its render agrees with FluidSynth's own rendering of the
// song with its loops written out, each channel selecting bank 1 first, the same fade applied.
TEST(RenderClient, AgreesWithFluidSynthOnTheSongWithItsLoopsWrittenOut) {
  const Bytes song = compressedSequence(
      {{0, join({note(48), loopStart(0, 96), note(24, 0, 4, 120), note(48, 48, 7, 60),
                 loopEnd(255, 48), kEnd})},
       {9, {0x00, 0x99, 0x30, 0x5A, 0x60, 0x60, 0x99, 0x37, 0x40, 0x30, 0x00, 0xFF, 0x2F}}});
  const ToolRun run = runTool(renderArgs({"/sf2", "song.sf2", "/render"}, soundtrackImage({song})));
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.files.count("seq_200000_000.flac") && run.files.count("song.sf2"));
  const Flac ours = readFlac(run.files.at("seq_200000_000.flac"));
  const int64_t loopPoint = 3 * kHalf;  // tick 288: the intro and the body twice
  ASSERT_EQ(ours.frames, loopPoint + kFade);

  // The loops written out up to the render's end, tick 2208 (11.5 s).
  const uint32_t end = 2208;
  std::vector<std::pair<uint32_t, Bytes>> events;
  for (uint8_t channel : {0, 9}) {
    const auto cc = static_cast<uint8_t>(0xB0 | channel);
    events.push_back({0, {cc, 0, 0}});
    events.push_back({0, {cc, 32, 1}});
    events.push_back({0, {static_cast<uint8_t>(0xC0 | channel), 0}});
  }
  auto add = [&](uint32_t on, uint32_t length, uint8_t status, uint8_t key, uint8_t velocity) {
    if (on >= end) return;
    events.push_back({on, {status, key, velocity}});
    events.push_back(
        {std::min(on + length, end), {static_cast<uint8_t>(status - 0x10), key, 0x40}});
  };
  add(0, 48, 0x90, 60, 100);
  for (uint32_t body = 96; body < end; body += 96) {
    add(body, 24, 0x90, 64, 120);
    add(body + 48, 48, 0x90, 67, 60);
  }
  add(0, 96, 0x99, 0x30, 0x5A);
  add(96, 48, 0x99, 0x37, 0x40);
  for (uint8_t channel = 0; channel < 16; ++channel)
    events.push_back({end, {static_cast<uint8_t>(0xB0 | channel), 120, 0}});

  TempDir dir;
  std::ofstream(dir.file("song.sf2"), std::ios::binary) << run.files.at("song.sf2");
  const Bytes midi = standardMidi(events, end);
  std::ofstream(dir.file("song.mid"), std::ios::binary)
      .write(reinterpret_cast<const char*>(midi.data()), static_cast<std::streamsize>(midi.size()));
  const std::string command = std::string("'") + MOLV_FLUIDSYNTH_PROGRAM +
                              "' -ni -q -r 44100 -F '" + dir.file("ref.wav") +
                              "' -o synth.midi-bank-select=xg '" + dir.file("song.sf2") + "' '" +
                              dir.file("song.mid") + "' >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Flac reference = readFlac(readWholeFile(dir.file("ref.wav")));
  ASSERT_TRUE(reference.opened);

  std::vector<double> theirs = envelope(reference, ours.frames);
  for (size_t i = 0; i < theirs.size(); ++i) {
    const double middle = 2205.0 * (static_cast<double>(i) + 0.5);
    if (middle > loopPoint) theirs[i] *= std::max(0.0, 1 - (middle - loopPoint) / kFade);
  }
  const double agreement = correlation(envelope(ours, ours.frames), theirs);
  EXPECT_GT(agreement, 0.95);
  RecordProperty("correlation", std::to_string(agreement));
}

#endif

}  // namespace
