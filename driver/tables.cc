#include "driver/tables.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "bank/read.h"
#include "base/format.h"
#include "base/state.h"
#include "records/registry.h"
#include "rom/mapped.h"
#include "rom/rom.h"
#include "sample/adpcm.h"
#include "sample/samples.h"  // waveHandler

namespace {

// Table offsets are multiples of this; 0 stands for no table.
constexpr int64_t kTableAlign = 16;
constexpr int kMaxScale = 12;
// A range is first scanned directly for a non-zero byte, up to this many bytes: real sample
// data has one within its first bytes.
constexpr int64_t kDirectScan = 64;
// Past the first range that fails that way, the image's non-zero bytes are indexed once: a
// bit for each block of 64 bytes that holds a non-zero byte, and a count of such blocks
// before every 64 blocks, so that a range of any length is tested in constant time, its two
// end blocks byte by byte. The index takes a 2048th of the image.
constexpr int64_t kBlock = 64;

// The image file mapped into memory as stored; image byte p is file byte p ^ 1 in a
// byte-swapped file, where a last byte without a partner reads as zero.
struct ImageView {
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
  bool byteSwapped = false;
  void* mapping = nullptr;
  std::vector<uint8_t> copy;            // the image as read, where it cannot be mapped
  std::vector<uint64_t> nonZeroBlocks;  // bit k % 64 of word k / 64: block k is non-zero
  std::vector<uint32_t> nonZeroBefore;  // non-zero blocks before those of word w
};
ImageView view;

void mapImage() {
  view.size = romImage.size;
  view.byteSwapped = romImage.byteSwapped;
  if (view.size == 0) return;
  void* mapping =
      mmap(nullptr, static_cast<size_t>(view.size), PROT_READ, MAP_PRIVATE, romImage.file, 0);
  if (mapping != MAP_FAILED) {
    view.mapping = mapping;
    view.bytes = static_cast<const uint8_t*>(mapping);
    return;
  }
  view.copy.assign(static_cast<size_t>(view.size), 0);
  romSeek(0);
  romRead(view.copy.data(), 1, view.copy.size());
  view.bytes = view.copy.data();
  view.byteSwapped = false;  // romRead un-swapped it
}

uint8_t byteAt(int64_t p) {
  if (!view.byteSwapped) return view.bytes[p];
  int64_t stored = p ^ 1;
  return stored < view.size ? view.bytes[stored] : 0;
}

// Bit i set exactly when byte i of the 8 bytes at `bytes` is non-zero.
uint64_t nonZeroByteBits(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if (word == 0) return 0;
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const uint64_t high = (((word & kLow7) + kLow7) | word) & ~kLow7;  // bit 7 of each byte
  // Gathers bit 7 of byte i into bit 56 + i; the partial products never overlap.
  return ((high >> 7) * 0x0102040810204080u) >> 56;
}

uint64_t blockBits(int64_t k) {
  const int64_t start = k * kBlock;
  uint64_t bits = 0;
  if (start + kBlock <= view.size) {
    // A whole block, even-aligned, holds its bytes in pairs in either byte order.
    const uint8_t* block = view.bytes + start;
    for (int i = 0; i < kBlock; i += 8) bits |= nonZeroByteBits(block + i) << i;
    if (view.byteSwapped)
      bits = (bits & 0x5555555555555555u) << 1 | ((bits >> 1) & 0x5555555555555555u);
  } else {
    for (int64_t p = start; p < view.size; ++p) bits |= uint64_t{byteAt(p) != 0} << (p - start);
  }
  return bits;
}

// Indexes the non-zero blocks: bits of `known`, as the scan recorded them, for its whole
// blocks, looked at here for the others.
void indexNonZero(std::vector<uint64_t> known = {}) {
  const int64_t blocks = (view.size + kBlock - 1) / kBlock;
  const auto words = static_cast<size_t>((blocks + 63) / 64);
  const int64_t knownBlocks = std::min(static_cast<int64_t>(known.size()) * 64, view.size / kBlock);
  known.resize(words);
  view.nonZeroBlocks = std::move(known);
  for (int64_t k = knownBlocks; k < blocks; ++k) {
    const uint64_t bit = uint64_t{1} << (k % 64);
    view.nonZeroBlocks[k / 64] =
        (view.nonZeroBlocks[k / 64] & ~bit) | (blockBits(k) != 0 ? bit : 0);
  }
  view.nonZeroBefore.assign(words, 0);
  for (size_t w = 1; w < words; ++w)
    view.nonZeroBefore[w] =
        view.nonZeroBefore[w - 1] + static_cast<uint32_t>(std::popcount(view.nonZeroBlocks[w - 1]));
}

// The non-zero blocks before block k.
uint32_t nonZeroBlocksBefore(int64_t k) {
  const uint64_t below = (uint64_t{1} << (k % 64)) - 1;
  return view.nonZeroBefore[k / 64] +
         static_cast<uint32_t>(std::popcount(view.nonZeroBlocks[k / 64] & below));
}

// Whether image bytes [begin, end), inside the image, hold a non-zero byte.
bool anyNonZero(int64_t begin, int64_t end) {
  if (begin >= end) return false;
  if (view.nonZeroBefore.empty()) {
    for (int64_t p = begin; p < end && p < begin + kDirectScan; ++p)
      if (byteAt(p) != 0) return true;
    if (end - begin <= kDirectScan) return false;
    indexNonZero();
  }
  const int64_t first = begin / kBlock, last = (end - 1) / kBlock;
  const uint64_t from = ~uint64_t{0} << (begin % kBlock);
  const int64_t upTo = (end - 1) % kBlock + 1;  // 1..64 bytes of the last block
  const uint64_t below = upTo == kBlock ? ~uint64_t{0} : (uint64_t{1} << upTo) - 1;
  if (first == last) return (blockBits(first) & from & below) != 0;
  return nonZeroBlocksBefore(last) != nonZeroBlocksBefore(first + 1) ||
         (blockBits(first) & from) != 0 || (blockBits(last) & below) != 0;
}

bool headerLegal(uint8_t header, int32_t npredictors) {
  return header >> 4 <= kMaxScale && (header & 0x0F) < npredictors;
}

// An ADPCM wave the table must hold: its frames at T + base.
struct WaveFrames {
  int64_t base;
  int64_t frames;
  int32_t npredictors;
};

// Whether every wave's frames lie at `table` + base with legal headers, and more than half
// of the waves hold a non-zero byte there. The cheap tests come first: most offsets fail on
// a first frame or on zero padding.
bool tableFits(int64_t table, const std::vector<WaveFrames>& waves) {
  for (const WaveFrames& wave : waves)
    if (wave.frames > 0 && !headerLegal(byteAt(table + wave.base), wave.npredictors)) return false;
  // More than half must hold a non-zero byte: stop once too many are silent.
  size_t silent = 0;
  for (const WaveFrames& wave : waves) {
    int64_t start = table + wave.base;
    if (!anyNonZero(start, start + kAdpcmFrameBytes * wave.frames) && 2 * ++silent >= waves.size())
      return false;
  }
  int64_t longest = 0;
  for (const WaveFrames& wave : waves) longest = std::max(longest, wave.frames);
  for (int64_t frame = 1; frame < longest; ++frame)
    for (const WaveFrames& wave : waves)
      if (frame < wave.frames &&
          !headerLegal(byteAt(table + wave.base + kAdpcmFrameBytes * frame), wave.npredictors))
        return false;
  return true;
}

// The ADPCM waves of the walked bank that have a book with at least one predictor.
std::vector<WaveFrames> adpcmWaves() {
  std::vector<WaveFrames> waves;
  for (size_t i = 1; i < structRegistry.size(); ++i) {
    const auto* wave = recordAt<ALWaveTable>(static_cast<int32_t>(i));
    if (!wave || wave->type != kTypeAdpcm) continue;
    const auto* book = recordAt<ALADPCMBook>(wave->waveInfo.adpcmWave.book);
    if (!book || book->npredictors < 1) continue;
    waves.push_back(
        {wave->base, wave->len > 0 ? wave->len / kAdpcmFrameBytes : 0, book->npredictors});
  }
  return waves;
}

// A looped ADPCM wave: decoded from its start, the frame that holds its loop start must
// give the loop's 16 state values, as the tool that made the bank computed them.
struct LoopCheck {
  int64_t base;
  int32_t frame;  // the frame holding the loop start
  const ALADPCMBook* book;
  int16_t state[kLoopStateValues];
};

// A big-endian 16-bit field; bytes past the image read as 0.
int16_t imageField16(int64_t p) {
  auto byte = [](int64_t q) { return q >= 0 && q < view.size ? byteAt(q) : uint8_t{0}; };
  return static_cast<int16_t>(byte(p) << 8 | byte(p + 1));
}

// The looped ADPCM waves of the walked bank: a book with at least one predictor and a loop
// start inside the wave's whole frames, into `checks`.
void loopChecks(std::vector<LoopCheck>& checks) {
  for (size_t i = 1; i < structRegistry.size(); ++i) {
    const auto* wave = recordAt<ALWaveTable>(static_cast<int32_t>(i));
    if (!wave || wave->type != kTypeAdpcm || wave->len <= 0) continue;
    const auto* book = recordAt<ALADPCMBook>(wave->waveInfo.adpcmWave.book);
    const int32_t loopIndex = wave->waveInfo.adpcmWave.loop;
    const auto* loop = recordAt<ALADPCMloop>(loopIndex);
    if (!book || book->npredictors < 1 || !loop) continue;
    if (loop->start / kAdpcmFrameSamples >= static_cast<uint32_t>(wave->len / kAdpcmFrameBytes))
      continue;
    LoopCheck check{wave->base, static_cast<int32_t>(loop->start / kAdpcmFrameSamples), book, {}};
    const int64_t state =
        structRegistry[static_cast<size_t>(loopIndex)].romOffset + kLoopStateOffset;
    for (int k = 0; k < kLoopStateValues; ++k) check.state[k] = imageField16(state + 2 * k);
    checks.push_back(check);
  }
}

// The frames and samples loopsConfirm decodes, kept outside the guarded read's frames.
std::vector<uint8_t> loopFrames;
std::vector<int16_t> loopSamples;

// Whether every looped wave, decoded at `table` + base up to the frame of its loop start,
// gives its loop's state there. `table` fits, so those frames lie inside the image.
bool loopsConfirm(int64_t table, const std::vector<LoopCheck>& checks) {
  std::vector<uint8_t>& frames = loopFrames;
  std::vector<int16_t>& samples = loopSamples;
  for (const LoopCheck& check : checks) {
    const int32_t count = check.frame + 1;
    const int64_t start = table + check.base;
    // A frame with an illegal header rules the table out before anything is decoded.
    for (int64_t frame = 0; frame < count; ++frame)
      if (!headerLegal(byteAt(start + kAdpcmFrameBytes * frame), check.book->npredictors))
        return false;
    frames.resize(static_cast<size_t>(kAdpcmFrameBytes * count));
    for (size_t p = 0; p < frames.size(); ++p) frames[p] = byteAt(start + static_cast<int64_t>(p));
    samples.resize(static_cast<size_t>(kAdpcmFrameSamples) * static_cast<size_t>(count));
    resetAdpcmState();
    if (decodeAdpcmFrames(frames.data(), static_cast<int32_t>(frames.size()), check.book,
                          samples.data()) != count ||
        !std::equal(check.state, check.state + kLoopStateValues, samples.end() - kLoopStateValues))
      return false;
  }
  return true;
}

// The walk's wavetables go nowhere while it lasts.
struct WalkWithoutSamples {
  WalkWithoutSamples() : kept(waveHandler) {
    waveHandler = [](const ALWaveTable&, int32_t, int32_t) {};
  }
  ~WalkWithoutSamples() { waveHandler = kept; }
  WalkWithoutSamples(const WalkWithoutSamples&) = delete;
  WalkWithoutSamples& operator=(const WalkWithoutSamples&) = delete;
  void (*kept)(const ALWaveTable&, int32_t, int32_t);
};

}  // namespace

int64_t walkWithoutSamples(int32_t control) {
  runOptions.verbose = false;
  WalkWithoutSamples silent;
  ctlBase = control;
  tblBase = 0;
  addNullEntry();
  romSeek(ctlBase);
  romImage.readEnd = 0;
  readBank();
  return romImage.readEnd - 1;
}

namespace {

// The choice among the tables tried in search order: the first fitting one, unless the
// loops confirm one; without looped waves the first fit settles the search.
struct TableSearch {
  const std::vector<WaveFrames>& waves;
  const std::vector<LoopCheck>& checks;
  int64_t firstFit = 0, confirmed = 0;

  // Whether `table` settles the search. The loops are tested first, as they fail within a
  // frame or two where the table is wrong, while a fit reads every frame of every wave: a
  // table is fitted only while none before it fits, or when its loops confirm it.
  bool settles(int64_t table) {
    const bool confirms = !checks.empty() && loopsConfirm(table, checks);
    if (!confirms && firstFit != 0) return false;
    if (!tableFits(table, waves)) return false;
    if (firstFit == 0) firstFit = table;
    if (checks.empty()) return true;
    if (!confirms) return false;
    confirmed = table;
    return true;
  }
};

// Tries the tables in search order for the bank at `control`, whose walk read up to
// `lastRead`, until one settles `search`.
void searchTables(int32_t control, int64_t lastRead, TableSearch& search) {
  const std::vector<WaveFrames>& waves = search.waves;
  // Every table offset tried keeps each wave's frames inside the image.
  int64_t lowest = kTableAlign, highest = romImage.size;
  for (const WaveFrames& wave : waves) {
    if (wave.frames == 0) continue;
    lowest = std::max(lowest, -wave.base);
    highest = std::min(highest, romImage.size - wave.base - kAdpcmFrameBytes * wave.frames);
  }
  auto alignUp = [](int64_t v) { return (v + kTableAlign - 1) / kTableAlign * kTableAlign; };
  bool settled = false;
  for (int64_t table = alignUp(std::max(lowest, lastRead)); !settled && table <= highest;
       table += kTableAlign)
    settled = search.settles(table);
  for (int64_t table = alignUp(control) - kTableAlign; !settled && table >= alignUp(lowest);
       table -= kTableAlign)
    settled = table <= highest && search.settles(table);
}

}  // namespace

void releaseImageView() {
  if (view.mapping) munmap(view.mapping, static_cast<size_t>(view.size));
  view = ImageView{};
  loopFrames = {};
  loopSamples = {};
}

void prepareImageView(std::vector<uint64_t> nonZeroBlocks) {
  releaseImageView();
  mapImage();
  if (view.size > 0)
    readMapped(view.bytes, static_cast<size_t>(view.size),
               [&nonZeroBlocks] { indexNonZero(std::move(nonZeroBlocks)); });
}

int32_t findStandardTable(int32_t control) {
  if (!view.bytes) mapImage();  // else the view prepared for the whole run
  const int64_t lastRead = walkWithoutSamples(control);
  std::vector<WaveFrames> waves = adpcmWaves();
  if (waves.empty()) return 0;
  // Everything below reads the view; what it owns lives here, outside the guarded read.
  std::vector<LoopCheck> checks;
  TableSearch search{waves, checks};
  readMapped(view.bytes, static_cast<size_t>(view.size), [&] {
    loopChecks(checks);
    searchTables(control, lastRead, search);
  });
  return static_cast<int32_t>(search.confirmed != 0 ? search.confirmed : search.firstFit);
}

int32_t pairNStyleTable(const std::vector<ScanHit>& hits, size_t candidate) {
  const ScanHit& directory = hits[candidate];
  int64_t after = -1, before = -1;
  for (const ScanHit& hit : hits) {
    if (!hit.table || hit.count != directory.count) continue;
    if (hit.offset > directory.offset && after < 0) after = hit.offset;
    if (hit.offset < directory.offset) before = hit.offset;
  }
  return static_cast<int32_t>(after >= 0 ? after : before >= 0 ? before : 0);
}
