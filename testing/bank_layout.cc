/*
 * Writes complete banks at offsets computed from a layout description. The functions that place
 * structures also answer the queries about where waves, loop states and block ends lie, so a
 * test's expectations follow the bytes written. Sample data comes from a small generator started
 * from the seed, which makes an image repeatable. The writers set only the fields they need and
 * count on the image holding zeros elsewhere.
 */
#include "testing/bank_layout.h"

namespace {

constexpr uint32_t kFrameSize = 9;

// A xorshift step that updates the caller's state. A state of 0 would stay 0 for good, which is
// why the callers add 1 after multiplying the seed.
uint32_t nextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

uint32_t alignUp(uint32_t value) { return (value + 15) & ~15u; }

// `frames` frames at `at`: predictor 0 or 1 (below `predictors`), scale 0..12.
void putFrames(RomBuilder& image, uint32_t at, int frames, int predictors, uint32_t& state) {
  for (int f = 0; f < frames; ++f) {
    const uint32_t r = nextRandom(state);
    const uint32_t predictor = predictors > 1 ? (r >> 8) & 1 : 0;
    // The scale goes in the high half and the predictor in the low half: r = 0x1FF gives 511 % 13
    // = 4 and predictor 1, so 0x41.
    image.put8(at + kFrameSize * f, ((r % 13) << 4) | predictor);
    // The set bit keeps any frame from having all-zero sample data.
    image.put32(at + kFrameSize * f + 1, nextRandom(state) | 1);
    image.put32(at + kFrameSize * f + 5, nextRandom(state));
  }
}

int16_t bookValue(int i) { return static_cast<int16_t>((i * 301) & 0xFFFF); }

// Order 2, then 16 coefficients a predictor, so two predictors take 8 + 64 bytes, the room
// controlParts() reserves.
void putBook(RomBuilder& image, uint32_t at, int predictors) {
  image.put32(at, 2).put32(at + 4, predictors);
  for (int i = 0; i < 16 * predictors; ++i)
    image.put16(at + 8 + 2 * i, static_cast<uint16_t>(bookValue(i)));
}

// An ALADPCMloop: start, end, count, then 16 state values.
constexpr uint32_t kLoopSize = 0x30;
constexpr uint32_t kLoopStateOffset = 12;

// Wave w has 5 × w frames more than the first, so that no wave is another's double.
int framesOf(const StandardBankLayout& layout, int w) { return layout.frames + 5 * w; }

// Where the parts of the control block go, relative to it.
struct ControlParts {
  uint32_t bank = 0x10, envelope, keyMap, book, firstWave, firstLoop, firstInst;
};

// Places the parts in order, each offset following from the last. With 2 instruments and 2 waves
// the envelope is at 0x30, the key map at 0x40, the book at 0x50, the waves at 0xA0 and the
// instruments at 0xE0.
ControlParts controlParts(const StandardBankLayout& layout) {
  ControlParts parts;
  parts.envelope = alignUp(parts.bank + 12 + 4 * static_cast<uint32_t>(layout.instruments));
  parts.keyMap = parts.envelope + 0x10;
  parts.book = parts.keyMap + 0x10;
  parts.firstWave = alignUp(parts.book + 8 + 64);
  parts.firstLoop = parts.firstWave + 0x20 * static_cast<uint32_t>(layout.waves);
  parts.firstInst = parts.firstLoop;
  // Loop records take room only when waves loop; in that example they move the instruments to
  // 0x140.
  if (layout.loopStart >= 0) parts.firstInst += kLoopSize * static_cast<uint32_t>(layout.waves);
  return parts;
}

}  // namespace

// Sums the sizes of the waves before `w`, so passing the wave count gives the whole table's size.
// With 24 frames in the first wave, the second starts at 224, or at 216 when back to back.
uint32_t waveBase(const StandardBankLayout& layout, int w) {
  uint32_t base = 0;
  for (int k = 0; k < w; ++k) {
    const uint32_t bytes = kFrameSize * static_cast<uint32_t>(framesOf(layout, k));
    base += layout.backToBack ? bytes : alignUp(bytes);
  }
  return base;
}

int waveFrames(const StandardBankLayout& layout, int w) { return framesOf(layout, w); }

uint32_t loopStateOffset(const StandardBankLayout& layout, int w) {
  return layout.control + controlParts(layout).firstLoop + kLoopSize * static_cast<uint32_t>(w) +
         kLoopStateOffset;
}

std::vector<int16_t> standardBookPredictors() {
  std::vector<int16_t> values;
  for (int i = 0; i < 32; ++i) values.push_back(bookValue(i));
  return values;
}

uint32_t standardTableSize(const StandardBankLayout& layout) {
  return waveBase(layout, layout.waves);
}

uint32_t standardControlEnd(const StandardBankLayout& layout) {
  // The last sound's flags byte is the last byte the walk reads.
  const auto n = static_cast<uint32_t>(layout.instruments);
  // The last instrument's slot, its sound 0x20 bytes in, and one past the flags at byte 14. There
  // must be at least one instrument, or n - 1 wraps.
  return layout.control + controlParts(layout).firstInst + 0x40 * (n - 1) + 0x20 + 15;
}

// Needs at least one instrument and one wave, since instruments pick their wave by remainder.
void putStandardBank(RomBuilder& image, const StandardBankLayout& layout) {
  const uint32_t c = layout.control;
  const auto n = static_cast<uint32_t>(layout.instruments);
  const ControlParts parts = controlParts(layout);
  const uint32_t bank = parts.bank, envelope = parts.envelope, keyMap = parts.keyMap;
  const uint32_t book = parts.book, firstWave = parts.firstWave, firstInst = parts.firstInst;
  image.put16(c, 0x4231).put16(c + 2, 1).put32(c + 4, bank);
  image.put16(c + bank, n).put32(c + bank + 4, 22050).put32(c + bank + 8, 0);
  image.put32(c + envelope + 8, 200000).put8(c + envelope + 12, 127);
  image.put8(c + keyMap + 1, 127).put8(c + keyMap + 3, 127).put8(c + keyMap + 4, 60);
  putBook(image, c + book, 2);

  // One state runs through all the waves, so changing the length of one also changes the samples
  // of those after it.
  uint32_t state = layout.seed * 2654435761u + 1;
  for (int w = 0; w < layout.waves; ++w) {
    const uint32_t wave = firstWave + 0x20 * static_cast<uint32_t>(w);
    const uint32_t base = waveBase(layout, w);
    const int frames = framesOf(layout, w);
    // The type byte at +8 is not written: it must already be 0, which means ADPCM.
    image.put32(c + wave, base).put32(c + wave + 4, kFrameSize * frames);
    image.put32(c + wave + 16, book);
    if (layout.loopStart >= 0) {
      const uint32_t loop = parts.firstLoop + kLoopSize * static_cast<uint32_t>(w);
      image.put32(c + wave + 12, loop);
      image.put32(c + loop, static_cast<uint32_t>(layout.loopStart));
      // The loop ends with the wave, as each 9-byte frame decodes to 16 samples: 24 frames end at
      // 384. The all-ones count repeats forever.
      image.put32(c + loop + 4, 16 * static_cast<uint32_t>(frames)).put32(c + loop + 8, ~0u);
    }
    putFrames(image, layout.table + base, frames, 2, state);
  }
  for (uint32_t i = 0; i < n; ++i) {
    // Each instrument has a 0x40-byte slot shared with its only sound. With 3 instruments and 2
    // waves, the waves used are 0, 1, 0.
    const uint32_t inst = firstInst + 0x40 * i, sound = inst + 0x20;
    const uint32_t wave = firstWave + 0x20 * (i % static_cast<uint32_t>(layout.waves));
    image.put32(c + bank + 12 + 4 * i, inst);
    image.put8(c + inst, 127).put8(c + inst + 1, 64).put16(c + inst + 12, 200);
    image.put16(c + inst + 14, 1).put32(c + inst + 16, sound);
    image.put32(c + sound, envelope).put32(c + sound + 4, keyMap).put32(c + sound + 8, wave);
    image.put8(c + sound + 12, 64).put8(c + sound + 13, 127);
  }
}

void putNStyleBank(RomBuilder& image, uint32_t directory, uint32_t table, uint32_t seed) {
  // The table: one instrument, its samples 0x10 bytes in.
  image.put16(table, 2).put16(table + 2, 1).put32(table + 4, 0x10);
  const uint32_t inst = directory + 0x10, base = inst + 16;  // pointers below start at base
  image.put16(directory, 1).put16(directory + 2, 1).put32(directory + 4, 0x10);
  image.put32(directory + 8, 0x1234);
  // The sound pointer sits at base + 4 and, like those after it, counts from `base`, not from the
  // directory.
  image.put16(inst + 2, 1).put32(inst + 20, 0x10);
  const uint32_t sound = base + 0x10, unk = base + 0x30, wave = base + 0x40;
  image.put32(sound + 4, unk - base).put32(sound + 16, wave - base);
  image.put32(unk, 1).put32(unk + 12, 4);
  const int frames = 8;
  // 0x20 is the sample offset within the instrument's part of the table, which starts at 0x10, so
  // the frames must go to table + 0x30 below. 0x70 is the book's offset from `base`.
  image.put32(wave + 4, 0x20).put32(wave + 8, 0x60).put32(wave + 12, 0x70);
  image.put32(wave + 16, kFrameSize * frames);
  putBook(image, base + 0x70, 1);
  uint32_t state = seed * 2654435761u + 1;
  putFrames(image, table + 0x10 + 0x20, frames, 1, state);
}

void putFalseBankFile(RomBuilder& image, uint32_t control) {
  image.put16(control, 0x4231).put16(control + 2, 1).put32(control + 4, 0x10);
  // 0x1C is the bank at 0x10 plus its 12-byte header, hence the first instrument pointer.
  image.put16(control + 0x10, 1).put32(control + 0x1C, 0x80000000);
}

void putUnrelatedData(RomBuilder& image, uint32_t begin, uint32_t end, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  // Every byte at 0xD0 or above: a frame header there has a scale beyond 12.
  for (uint32_t p = begin; p < end; ++p) image.put8(p, 0xD0 | (nextRandom(state) & 0x2F));
}
