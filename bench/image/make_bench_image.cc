// Writes the large images the whole-run benchmarks use:
//   scan PATH      64 MiB of pseudo-random bytes with no control block to find
//   extract PATH   a standard bank of 300 ADPCM waves, about 32 MiB of sample data, with
//                  its control block at 0x1000 and its sample table at 0x100000
//   all PATH       64 MiB holding 16 standard banks of 24 ADPCM waves (about 2.6 MiB of
//                  sample data each), one per 4 MiB, each table directly behind its
//                  control block; prints each bank's control and table offset, a line each
//   songs PATH     the scan image with 8 sequence banks of 50 compressed songs each (4
//                  tracks of 32 notes and 32 pattern markers of 4 notes each, about 1.4 KiB)
// All are deterministic.

#include <cstdint>
#include <cstdio>
#include <string>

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

// The /all image; prints "CONTROL TABLE" in hexadecimal for each bank.
RomBuilder allImage() {
  constexpr uint32_t kBankSpacing = 4u << 20;
  constexpr int kAllBanks = 16;
  RomBuilder image;
  image.resize(kScanSize);
  for (int b = 0; b < kAllBanks; ++b) {
    StandardBankLayout layout{kBankSpacing * static_cast<uint32_t>(b) + 0x1000,
                              0,
                              24,
                              24,
                              11000,
                              static_cast<uint32_t>(b + 1)};
    layout.table = (standardControlEnd(layout) + 15) & ~15u;
    putStandardBank(image, layout);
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

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "scan" && kind != "extract" && kind != "all" && kind != "songs") {
    std::fprintf(stderr, "usage: molv_make_bench_image scan|extract|all|songs PATH\n");
    return 2;
  }
  RomBuilder image = kind == "scan"      ? scanImage()
                     : kind == "extract" ? extractImage()
                     : kind == "songs"   ? songsImage()
                                         : allImage();
  return image.write(argv[2]) ? 0 : 1;
}
