// Writes the large images the whole-run benchmarks use:
//   scan PATH      64 MiB of pseudo-random bytes with no control block to find
//   random PATH    64 MiB of pseudo-random bytes, as they come
//   padding PATH   64 MiB: 4 MiB of pseudo-random bytes, then zero padding
//   extract PATH   a standard bank of 300 ADPCM waves, about 32 MiB of sample data, with
//                  its control block at 0x1000 and its sample table at 0x100000
//   all PATH [N]   64 MiB holding N (default 16) small standard banks (4 sounds over 2
//                  looped ADPCM waves of about 18 KiB), evenly spaced, each table at the 4 KiB
//                  boundary after its control block; prints each bank's control and table
//                  offset, a line each
//   songs PATH     the scan image with 8 sequence banks of 50 compressed songs each (4
//                  tracks of 32 notes and 32 pattern markers of 4 notes each, about 1.4 KiB)
//   soundtrack DIR DIR/soundtrack.rom: a bank of 4 instruments over looped waves (control
//                  block at 0x1000, table at 0x100000) and 16 songs of 4 tracks, each an
//                  intro of 2 bars and a forever loop of 4 to 8 bars; and DIR/song_NNN.mid,
//                  each song with its loops written out up to its render's end (10 s past
//                  the loop's second pass), every channel selecting bank 0 first
//   shared PATH    744 KiB: a sequence bank of 1,000 entries that all name one compressed
//                  song of 750,030 bytes (187,487 notes at one tick, all but one with a
//                  program no bank has)
//   shared-bank PATH  the same sequence bank at 0x200000 beside a bank whose one instrument
//                  plays the song's first note (control block at 0x1000, table at 0x100000)
// All are deterministic.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "records/records.h"
#include "sample/adpcm.h"
#include "testing/bank_image.h"
#include "testing/bank_layout.h"
#include "testing/rom_builder.h"
#include "testing/sequence_layout.h"

namespace {

constexpr uint32_t kScanSize = 64u << 20;
constexpr uint32_t kCtl = 0x1000;
constexpr uint32_t kTbl = 0x100000;
constexpr int kBanks = 3;
constexpr int kInstrumentsPerBank = 100;
constexpr uint32_t kFramesPerWave = 12000;  // 108,000 bytes, 192,000 samples

uint32_t nextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

RomBuilder scanImage() {
  RomBuilder image;
  image.resize(kScanSize);
  uint32_t state = 0x12345678;
  for (uint32_t p = 0; p < kScanSize; p += 4) image.put32(p, nextRandom(state));
  // A random window is a control-block candidate once in about 2^44; make sure of none.
  for (uint32_t p = 0; p < kScanSize; p += 16)
    if (image.bytes()[p] == 0x42 || image.bytes()[p] == 0x00) image.put8(p, 0x5A);
  return image;
}

// Pseudo-random bytes over [0, end) of a 64 MiB image, the rest zero.
RomBuilder randomImage(uint32_t end) {
  RomBuilder image;
  image.resize(kScanSize);
  uint32_t state = 0x2468ACE1;
  for (uint32_t p = 0; p < end; p += 4) image.put32(p, nextRandom(state));
  return image;
}

RomBuilder extractImage() {
  RomBuilder image;
  // Shared parts: one envelope, one key map, one 2-predictor book.
  const uint32_t envelope = 0x40, keyMap = 0x60, book = 0x80, bankTable = 0x200;
  image.put16(kCtl, 0x4231).put16(kCtl + 2, kBanks);
  image.put32(kCtl + envelope + 8, 200000).put8(kCtl + envelope + 12, 127);
  image.put8(kCtl + keyMap + 1, 127).put8(kCtl + keyMap + 3, 127).put8(kCtl + keyMap + 4, 60);
  image.put32(kCtl + book, 2).put32(kCtl + book + 4, 2);
  const int16_t rows[32] = {-1380, -1702, -1771, -1617, -1303, -902, -490, -122, 2468, 2877, 2931,
                            2682,  2209,  1609,  977,   400,   0,    0,    0,    0,    0,    0,
                            0,     0,     2048,  0,     0,     0,    0,    0,    0,    0};
  for (int i = 0; i < 32; ++i) image.put16(kCtl + book + 8 + 2 * i, static_cast<uint16_t>(rows[i]));

  uint32_t next = bankTable;  // structures are laid out one after another from here
  uint32_t sampleBase = 0;
  uint32_t state = 0xCAFEF00D;
  for (int b = 0; b < kBanks; ++b) {
    const uint32_t bank = next;
    image.put32(kCtl + 4 + 4 * b, bank);
    image.put16(kCtl + bank, kInstrumentsPerBank).put32(kCtl + bank + 4, 22050 + 1000 * b);
    next += 12 + 4 * kInstrumentsPerBank + 16;
    for (int i = 0; i < kInstrumentsPerBank; ++i) {
      const uint32_t inst = next, sound = next + 0x20, wave = next + 0x40;
      next += 0x60;
      image.put32(kCtl + bank + 12 + 4 * i, inst);
      image.put8(kCtl + inst, 127).put8(kCtl + inst + 1, 64);
      image.put16(kCtl + inst + 14, 1).put32(kCtl + inst + 16, sound);
      image.put32(kCtl + sound, envelope).put32(kCtl + sound + 4, keyMap);
      image.put32(kCtl + sound + 8, wave);
      const uint32_t len = kFramesPerWave * 9;
      image.put32(kCtl + wave, sampleBase).put32(kCtl + wave + 4, len);
      image.put32(kCtl + wave + 16, book);
      // Random frames with a valid header: predictor 0 or 1, scale 0..12.
      for (uint32_t f = 0; f < kFramesPerWave; ++f) {
        const uint32_t at = kTbl + sampleBase + 9 * f;
        const uint32_t r = nextRandom(state);
        image.put8(at, ((r % 13) << 4) | ((r >> 8) & 1));
        image.put32(at + 1, nextRandom(state)).put32(at + 5, nextRandom(state));
      }
      sampleBase += (len + 15) & ~15u;
    }
  }
  return image;
}

// Sets each wave's loop state to the samples the decoder gives for the frame holding the
// loop start, as the tools that make banks do.
void putLoopStates(RomBuilder& image, const StandardBankLayout& layout) {
  const ALADPCMBook book{2, 2, standardBookPredictors()};
  const auto frame = static_cast<size_t>(layout.loopStart / 16);
  for (int w = 0; w < layout.waves; ++w) {
    const uint32_t start = layout.table + waveBase(layout, w);
    std::vector<uint8_t> frames(image.bytes().begin() + start,
                                image.bytes().begin() + start + 9 * (frame + 1));
    std::vector<int16_t> samples(16 * (frame + 1));
    resetAdpcmState();
    decodeAdpcmFrames(frames.data(), static_cast<int32_t>(frames.size()), &book, samples.data());
    for (uint32_t k = 0; k < 16; ++k)
      image.put16(loopStateOffset(layout, w) + 2 * k,
                  static_cast<uint16_t>(samples[16 * frame + k]));
  }
}

// The /all image of `banks` banks; prints "CONTROL TABLE" in hexadecimal for each bank.
RomBuilder allImage(int banks) {
  const uint32_t spacing = (kScanSize / static_cast<uint32_t>(banks)) & ~0xFFFFu;
  RomBuilder image;
  image.resize(kScanSize);
  for (int b = 0; b < banks; ++b) {
    StandardBankLayout layout{
        spacing * static_cast<uint32_t>(b) + 0x1000, 0, 4, 2, 2000, static_cast<uint32_t>(b + 1)};
    layout.loopStart = 8;  // in the first frame, which the random frames do not clip
    // The table at the next 4 KiB boundary, zero padding before it, as cartridges often
    // lay them out: the table search then needs the index of non-zero bytes, since the
    // offsets in the padding fit the first frames, and the loop states to tell the table
    // from the offsets in the padding that line the waves up on its frames.
    layout.table = (standardControlEnd(layout) + 0xFFF) & ~0xFFFu;
    putStandardBank(image, layout);
    putLoopStates(image, layout);
    std::printf("0x%X 0x%X\n", layout.control, layout.table);
  }
  return image;
}

// One song: per track 32 stored notes (delta, status, key, velocity, duration: 5 bytes
// each), then 32 pattern markers, each repeating 4 of the stored notes.
std::vector<uint8_t> benchSong(uint32_t& state) {
  std::vector<SequenceTrack> tracks;
  for (int channel = 0; channel < 4; ++channel) {
    std::vector<uint8_t> bytes = {0x00, static_cast<uint8_t>(0xC0 | channel),
                                  static_cast<uint8_t>(channel)};
    const size_t notes = bytes.size();
    for (int n = 0; n < 32; ++n) {
      const uint32_t r = nextRandom(state);
      bytes.insert(bytes.end(), {static_cast<uint8_t>(r % 48), static_cast<uint8_t>(0x90 | channel),
                                 static_cast<uint8_t>(36 + (r >> 8) % 48), 100,
                                 static_cast<uint8_t>(1 + (r >> 16) % 96)});
    }
    for (int m = 0; m < 32; ++m) {
      const size_t from = notes + 5 * (nextRandom(state) % 29);
      const size_t distance = bytes.size() - from;
      bytes.insert(bytes.end(),
                   {0xFE, static_cast<uint8_t>(distance >> 8), static_cast<uint8_t>(distance), 20});
    }
    bytes.insert(bytes.end(), {0x00, 0xFF, 0x2F});
    tracks.push_back({channel, bytes});
  }
  return compressedSequence(tracks, 96);
}

RomBuilder songsImage() {
  RomBuilder image = scanImage();
  uint32_t state = 0x5EED5EED;
  for (uint32_t b = 0; b < 8; ++b) {
    std::vector<std::vector<uint8_t>> songs;
    for (int i = 0; i < 50; ++i) songs.push_back(benchSong(state));
    putSequenceBank(image, (8u << 20) * b + 0x40000, songs);
  }
  return image;
}

// The soundtrack songs: at 96 ticks per quarter note and 120 beats per minute, eighth notes
// of 40 ticks on 4 channels.
constexpr uint32_t kIntro = 768;  // 2 bars
constexpr uint32_t kBar = 384;
constexpr uint32_t kFadeTicks = 1920;  // 10 s

struct Placed {
  uint32_t tick;
  std::vector<uint8_t> bytes;
};

void putNumber(std::vector<uint8_t>& out, uint32_t value) {
  std::vector<uint8_t> groups = {static_cast<uint8_t>(value & 0x7F)};
  while (value >>= 7) groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  out.insert(out.end(), groups.begin(), groups.end());
}

std::vector<uint8_t> withDeltas(const std::vector<Placed>& events) {
  std::vector<uint8_t> out;
  uint32_t now = 0;
  for (const Placed& e : events) {
    putNumber(out, e.tick - now);
    now = e.tick;
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  return out;
}

uint8_t keyOf(int song, int channel, uint32_t step) {
  return static_cast<uint8_t>(36 + 12 * (channel % 3) + (step * (5 + song % 3) + channel * 7) % 12);
}
uint8_t velocityOf(int channel, uint32_t step) {
  return static_cast<uint8_t>(60 + (step * 13 + channel * 29) % 60);
}

// Song `song` compressed, and written out in `expanded` (a format 0 file).
std::vector<uint8_t> soundtrackSong(int song, std::vector<uint8_t>& expanded) {
  const uint32_t body = kBar * static_cast<uint32_t>(4 + song % 5);
  const uint32_t end = kIntro + 2 * body + kFadeTicks;
  std::vector<SequenceTrack> tracks;
  std::vector<Placed> out;
  for (int channel = 0; channel < 4; ++channel) {
    const auto on = static_cast<uint8_t>(0x90 | channel);
    const auto program = static_cast<uint8_t>(0xC0 | channel);
    std::vector<Placed> events = {{0, {program, static_cast<uint8_t>(channel)}}};
    auto note = [&](uint32_t at, uint32_t step) {
      events.push_back({at, {on, keyOf(song, channel, step), velocityOf(channel, step), 40}});
    };
    for (uint32_t step = 0; step < kIntro / 48; ++step) note(48 * step, step);
    events.push_back({kIntro, {0xFF, 0x2E, 0x00, 0xFF}});
    for (uint32_t step = 0; step < body / 48; ++step) note(kIntro + 48 * step, 100 + step);
    events.push_back({kIntro + body, {0xFF, 0x2D, 0xFF, 0xFF, 0, 0, 0, 0}});
    events.push_back({kIntro + body, {0xFF, 0x2F}});
    tracks.push_back({channel, withDeltas(events)});

    const auto cc = static_cast<uint8_t>(0xB0 | channel);
    out.push_back({0, {cc, 0, 0}});
    out.push_back({0, {cc, 32, 0}});
    out.push_back({0, {program, static_cast<uint8_t>(channel)}});
    auto played = [&](uint32_t at, uint32_t step) {
      if (at >= end) return;
      const uint8_t key = keyOf(song, channel, step);
      out.push_back({at, {on, key, velocityOf(channel, step)}});
      out.push_back({std::min(at + 40, end), {static_cast<uint8_t>(0x80 | channel), key, 0x40}});
    };
    for (uint32_t step = 0; step < kIntro / 48; ++step) played(48 * step, step);
    for (uint32_t pass = kIntro; pass < end; pass += body)
      for (uint32_t step = 0; step < body / 48; ++step) played(pass + 48 * step, 100 + step);
  }
  for (uint8_t channel = 0; channel < 16; ++channel)
    out.push_back({end, {static_cast<uint8_t>(0xB0 | channel), 120, 0}});
  out.push_back({end, {0xFF, 0x2F, 0x00}});
  std::stable_sort(out.begin(), out.end(),
                   [](const Placed& a, const Placed& b) { return a.tick < b.tick; });
  const std::vector<uint8_t> track = withDeltas(out);
  expanded = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  for (int i = 3; i >= 0; --i) expanded.push_back(static_cast<uint8_t>(track.size() >> (8 * i)));
  expanded.insert(expanded.end(), track.begin(), track.end());
  return compressedSequence(tracks, 96);
}

bool writeSoundtrack(const std::string& dir) {
  BankImage bank;
  std::vector<uint32_t> instruments;
  for (int i = 0; i < 4; ++i) {
    const uint32_t wave = bank.addRawWave(sineWave(4000, 20 + 10 * i, 9000), LoopSpec{0, 4000});
    instruments.push_back(bank.addInstrument({bank.addSound(wave)}));
  }
  RomBuilder image = bank.image({bank.addBank(instruments)});
  std::vector<std::vector<uint8_t>> songs;
  bool ok = true;
  for (int song = 0; song < 16; ++song) {
    std::vector<uint8_t> expanded;
    songs.push_back(soundtrackSong(song, expanded));
    char name[32];
    std::snprintf(name, sizeof name, "/song_%03d.mid", song);
    RomBuilder file;
    file.putBytes(0, expanded);
    ok = file.write(dir + name) && ok;
  }
  putSequenceBank(image, 0x200000, songs);
  return image.write(dir + "/soundtrack.rom") && ok;
}

// The shared song: track 1 (channel 1, program 0) one note; track 0 (channel 0, program 5)
// notes of 4 bytes each with running status, all at tick 0 and 1 tick long; zeros after its
// end up to the length.
constexpr uint32_t kSharedSongBytes = 750030;
constexpr int kSharedEntries = 1000;

std::vector<uint8_t> sharedSong() {
  std::vector<uint8_t> many = {0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x01};
  const std::vector<uint8_t> one = {0x00, 0x91, 0x3C, 0x64, 0x10, 0x00, 0xFF, 0x2F};
  const size_t header = 0x44, end = 3;
  for (uint32_t n = 0; header + one.size() + many.size() + 4 + end <= kSharedSongBytes; ++n)
    many.insert(many.end(), {0x00, static_cast<uint8_t>(36 + n % 48), 0x64, 0x01});
  many.insert(many.end(), {0x00, 0xFF, 0x2F});
  std::vector<uint8_t> song = compressedSequence({{0, many}, {1, one}}, 96);
  song.resize(kSharedSongBytes);
  return song;
}

// The sequence bank of kSharedEntries entries naming the one song, at `at`; returns its end.
uint32_t putSharedSongs(RomBuilder& image, uint32_t at) {
  const uint32_t song = (4 + 8 * kSharedEntries + 15) & ~15u;
  putSequenceTable(
      image, at,
      std::vector<std::pair<uint32_t, uint32_t>>(kSharedEntries, {song, kSharedSongBytes}));
  image.putBytes(at + song, sharedSong());
  return at + song + kSharedSongBytes;
}

RomBuilder sharedImage() {
  RomBuilder image;
  image.resize(744 << 10);
  putSharedSongs(image, 0x100);
  return image;
}

RomBuilder sharedBankImage() {
  BankImage bank;
  const uint32_t wave = bank.addRawWave(sineWave(4000, 40, 9000), LoopSpec{0, 4000});
  RomBuilder image = bank.image({bank.addBank({bank.addInstrument({bank.addSound(wave)})})});
  putSharedSongs(image, 0x200000);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "soundtrack") return writeSoundtrack(argv[2]) ? 0 : 1;
  const std::string kind = argc == 3 || argc == 4 ? argv[1] : "";
  const int banks = argc == 4 ? std::atoi(argv[3]) : 16;
  const bool known = kind == "scan" || kind == "random" || kind == "padding" || kind == "extract" ||
                     kind == "all" || kind == "songs" || kind == "shared" || kind == "shared-bank";
  if (!known || (argc == 4 && kind != "all") || banks < 1 || banks > 256) {
    std::fprintf(stderr,
                 "usage: molv_make_bench_image scan|random|padding|extract|songs|shared|"
                 "shared-bank PATH"
                 " | all PATH [1..256]\n");
    return 2;
  }
  RomBuilder image = kind == "scan"          ? scanImage()
                     : kind == "random"      ? randomImage(kScanSize)
                     : kind == "padding"     ? randomImage(4u << 20)
                     : kind == "extract"     ? extractImage()
                     : kind == "songs"       ? songsImage()
                     : kind == "shared"      ? sharedImage()
                     : kind == "shared-bank" ? sharedBankImage()
                                             : allImage(banks);
  return image.write(argv[2]) ? 0 : 1;
}
