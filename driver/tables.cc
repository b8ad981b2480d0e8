#include "driver/tables.h"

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
// The image is copied this many bytes at a time.
constexpr int64_t kCopyChunk = 1 << 20;
// Non-zero bytes are counted per block of this many bytes, so that a test for any
// non-zero byte in a long range costs two partial blocks and a subtraction.
constexpr int64_t kCountBlock = 64;

struct ImageCopy {
  bool loaded = false;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> nonZeroBefore;  // non-zero bytes in the blocks before block k
};
ImageCopy imageCopy;

// An ADPCM wave the table must hold: its frames at T + base.
struct WaveFrames {
  int64_t base;
  int64_t frames;
  int32_t npredictors;
};

bool headerLegal(uint8_t header, int32_t npredictors) {
  return header >> 4 <= kMaxScale && (header & 0x0F) < npredictors;
}

bool anyNonZero(int64_t begin, int64_t end) {
  const uint8_t* bytes = imageCopy.bytes.data();
  int64_t firstWhole = (begin + kCountBlock - 1) / kCountBlock;
  int64_t lastWhole = end / kCountBlock;
  if (firstWhole >= lastWhole) {
    for (int64_t p = begin; p < end; ++p)
      if (bytes[p] != 0) return true;
    return false;
  }
  for (int64_t p = begin; p < firstWhole * kCountBlock; ++p)
    if (bytes[p] != 0) return true;
  if (imageCopy.nonZeroBefore[lastWhole] != imageCopy.nonZeroBefore[firstWhole]) return true;
  for (int64_t p = lastWhole * kCountBlock; p < end; ++p)
    if (bytes[p] != 0) return true;
  return false;
}

// Whether every wave's frames lie at `table` + base with legal headers, and more than half
// of the waves hold a non-zero byte there. The cheap tests come first: most offsets fail on
// a first frame or on zero padding.
bool tableFits(int64_t table, const std::vector<WaveFrames>& waves) {
  const uint8_t* bytes = imageCopy.bytes.data();
  for (const WaveFrames& wave : waves)
    if (wave.frames > 0 && !headerLegal(bytes[table + wave.base], wave.npredictors)) return false;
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
          !headerLegal(bytes[table + wave.base + kFrameSize * frame], wave.npredictors))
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

void loadImageCopy() {
  const int64_t size = romImage.size;
  imageCopy.bytes.assign(static_cast<size_t>(size), 0);
  romSeek(0);
  for (int64_t at = 0; at < size; at += kCopyChunk)
    romRead(imageCopy.bytes.data() + at, 1, static_cast<size_t>(std::min(kCopyChunk, size - at)));
  const int64_t blocks = size / kCountBlock;
  imageCopy.nonZeroBefore.assign(static_cast<size_t>(blocks + 1), 0);
  for (int64_t k = 0; k < blocks; ++k) {
    const uint8_t* block = imageCopy.bytes.data() + k * kCountBlock;
    auto zeros = static_cast<uint32_t>(std::count(block, block + kCountBlock, uint8_t{0}));
    imageCopy.nonZeroBefore[k + 1] = imageCopy.nonZeroBefore[k] + (kCountBlock - zeros);
  }
  imageCopy.loaded = true;
}

void releaseImageCopy() { imageCopy = ImageCopy{}; }

int32_t findStandardTable(int32_t control) {
  if (!imageCopy.loaded) loadImageCopy();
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
