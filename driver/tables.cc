#include "driver/tables.h"

#include <sys/mman.h>

#include <algorithm>

#include "base/state.h"
#include "driver/driver.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/wav.h"

namespace {

constexpr int64_t kFrameSize = 9;
// Table offsets are multiples of this; 0 stands for no table.
constexpr int64_t kTableAlign = 16;
constexpr int kMaxScale = 12;
// A range is first scanned directly for a non-zero byte, up to this many bytes: real sample
// data has one within its first bytes.
constexpr int64_t kDirectScan = 4096;
// Beyond that, non-zero bytes are counted per block of this many bytes (once, on first
// need), so that a test of a long zero range costs two partial blocks and a subtraction.
constexpr int64_t kCountBlock = 64;

// The image file mapped into memory as stored; image byte p is file byte p ^ 1 in a
// byte-swapped file, where a last byte without a partner reads as zero.
struct ImageView {
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
  bool byteSwapped = false;
  void* mapping = nullptr;
  std::vector<uint8_t> copy;            // the image as read, where it cannot be mapped
  std::vector<uint32_t> nonZeroBefore;  // non-zero bytes in the blocks before block k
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

// Whole even-aligned blocks hold the same bytes in either order.
void countNonZero() {
  const int64_t blocks = view.size / kCountBlock;
  view.nonZeroBefore.assign(static_cast<size_t>(blocks + 1), 0);
  for (int64_t k = 0; k < blocks; ++k) {
    const uint8_t* block = view.bytes + k * kCountBlock;
    auto zeros = static_cast<uint32_t>(std::count(block, block + kCountBlock, uint8_t{0}));
    view.nonZeroBefore[k + 1] = view.nonZeroBefore[k] + (kCountBlock - zeros);
  }
}

bool anyNonZeroDirect(int64_t begin, int64_t end) {
  for (int64_t p = begin; p < end; ++p)
    if (byteAt(p) != 0) return true;
  return false;
}

bool anyNonZero(int64_t begin, int64_t end) {
  int64_t direct = std::min(end, begin + kDirectScan);
  if (anyNonZeroDirect(begin, direct)) return true;
  if (direct == end) return false;
  begin = direct;
  if (view.nonZeroBefore.empty()) countNonZero();
  int64_t firstWhole = (begin + kCountBlock - 1) / kCountBlock;
  int64_t lastWhole = end / kCountBlock;
  if (firstWhole >= lastWhole) return anyNonZeroDirect(begin, end);
  return anyNonZeroDirect(begin, firstWhole * kCountBlock) ||
         view.nonZeroBefore[lastWhole] != view.nonZeroBefore[firstWhole] ||
         anyNonZeroDirect(lastWhole * kCountBlock, end);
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
  size_t nonZero = 0;
  for (const WaveFrames& wave : waves) {
    int64_t start = table + wave.base;
    if (wave.frames > 0 && anyNonZero(start, start + kFrameSize * wave.frames)) ++nonZero;
  }
  if (2 * nonZero <= waves.size()) return false;
  int64_t longest = 0;
  for (const WaveFrames& wave : waves) longest = std::max(longest, wave.frames);
  for (int64_t frame = 1; frame < longest; ++frame)
    for (const WaveFrames& wave : waves)
      if (frame < wave.frames &&
          !headerLegal(byteAt(table + wave.base + kFrameSize * frame), wave.npredictors))
        return false;
  return true;
}

// The ADPCM waves of the walked bank that have a book with at least one predictor.
std::vector<WaveFrames> adpcmWaves() {
  std::vector<WaveFrames> waves;
  for (size_t i = 1; i < structRegistry.size(); ++i) {
    const auto* wave = recordAt<ALWaveTable>(static_cast<int32_t>(i));
    if (!wave || wave->type != 0) continue;
    const auto* book = recordAt<ALADPCMBook>(wave->waveInfo.adpcmWave.book);
    if (!book || book->npredictors < 1) continue;
    waves.push_back({wave->base, wave->len > 0 ? wave->len / kFrameSize : 0, book->npredictors});
  }
  return waves;
}

}  // namespace

void releaseImageView() {
  if (view.mapping) munmap(view.mapping, static_cast<size_t>(view.size));
  view = ImageView{};
}

int32_t findStandardTable(int32_t control) {
  releaseImageView();
  mapImage();
  resetRegistry();
  resetSampleTable();
  walkIndices = WalkIndices{};
  runCounters = RunCounters{};
  runOptions.verbose = false;
  runOptions.writeWavs = false;
  ctlBase = control;
  tblBase = 0;
  addNullEntry();
  romSeek(ctlBase);
  romImage.readEnd = 0;
  readBank();
  const int64_t lastRead = romImage.readEnd - 1;

  std::vector<WaveFrames> waves = adpcmWaves();
  if (waves.empty()) return 0;
  // Every table offset tried keeps each wave's frames inside the image.
  int64_t lowest = kTableAlign, highest = romImage.size;
  for (const WaveFrames& wave : waves) {
    if (wave.frames == 0) continue;
    lowest = std::max(lowest, -wave.base);
    highest = std::min(highest, romImage.size - wave.base - kFrameSize * wave.frames);
  }
  auto alignUp = [](int64_t v) { return (v + kTableAlign - 1) / kTableAlign * kTableAlign; };
  for (int64_t table = alignUp(std::max(lowest, lastRead)); table <= highest; table += kTableAlign)
    if (tableFits(table, waves)) return static_cast<int32_t>(table);
  for (int64_t table = alignUp(control) - kTableAlign; table >= alignUp(lowest);
       table -= kTableAlign)
    if (table <= highest && tableFits(table, waves)) return static_cast<int32_t>(table);
  return 0;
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
