#include "scan/scan.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/messages.h"
#include "base/state.h"
#include "rom/mapped.h"
#include "rom/rom.h"
#include "scan/console.h"
#include "sequence/sequence.h"

bool scanMapsImage = true;
ScanFindings scanFindings;

namespace {

// The scan tests one window per step; bank structures start on 16-byte boundaries.
constexpr uint32_t kWindowSize = 16;
// Progress is shown, and the keyboard polled, once per this many bytes.
constexpr uint32_t kPollInterval = 4096;
// A sample-table candidate passes when this many ADPCM frames in a row look valid.
constexpr int kTableFrames = 16;
constexpr int kFrameSize = 9;
// At most this many candidates, 16 bytes apart, are tried after each control hit.
constexpr int kTableCandidates = 16;
// Highest ADPCM scale a frame header may hold.
constexpr int kMaxScale = 12;
// A full general-MIDI bank, accepted only when every hit is kept (/all).
constexpr uint16_t kFullBankInstruments = 128;

// Where every hit is kept, or nullptr for a plain scan.
std::vector<ScanHit>* keptHits = nullptr;

void keepHit(uint32_t offset, bool nStyle, bool table, uint32_t count) {
  if (keptHits && offset != 0) keptHits->push_back({offset, nStyle, table, count});
}

// A frame header is plausible with predictor index 0..3 and scale 0..12.
bool frameHeaderPasses(uint8_t header) { return (header & 0x0C) == 0 && header >> 4 <= kMaxScale; }

bool framesPassAt(uint32_t candidate) {
  romSeek(static_cast<int32_t>(candidate));
  for (int i = 0; i < kTableFrames; ++i) {
    uint8_t frame[kFrameSize];
    romRead(frame, 1, kFrameSize);
    if (!frameHeaderPasses(frame[0])) return false;
  }
  return true;
}

// Says what the scan found, on standard error (a progress line on standard output for an
// N-style hit, unless quiet), and keeps the line (without its "\n") for the page.
void reportFinding(const char* kind, uint32_t offset, bool progress = false) {
  char line[64];
  std::snprintf(line, sizeof line, "Found possible %s offset: 0x%06X", kind, offset);
  if (!progress)
    printError("%s\n", line);
  else if (runOptions.verbose)
    printOutput("%s\n", line);
  if (scanFindings.lines.size() >= ScanFindings::kMaxLines)
    ++scanFindings.more;
  else
    scanFindings.lines.push_back(line);
}

// Looks for ADPCM data just past the instrument pointers of the bank at `bank`.
void searchSampleTable(uint32_t bank, uint32_t percussion, uint32_t instCount) {
  uint32_t start = (bank + percussion + 4 * instCount + 4) & ~uint32_t{15};
  auto size = static_cast<uint32_t>(romImage.size);
  for (int i = 0; i < kTableCandidates; ++i) {
    uint32_t candidate = start + kWindowSize * static_cast<uint32_t>(i);
    // Compared unsigned: a candidate past 2 GiB lies beyond any image, never below it.
    if (candidate >= size) return;
    if (framesPassAt(candidate)) {
      reportFinding(".tbl", candidate);
      if (runOptions.writeWavs && tblBase == 0) tblBase = static_cast<int32_t>(candidate);
      return;
    }
  }
}

// The window starts like an ALBankFile: revision 0x4231, at most 3 banks, a first bank
// pointer below 0x10000.
bool looksLikeBankFile(const uint8_t* w) {
  return w[0] == 0x42 && w[1] == 0x31 && w[2] == 0 && w[3] <= 3 && w[4] == 0 && w[5] == 0;
}

// Checks the first bank of the bank file candidate at `offset`; on a hit, reports it and
// searches for its sample table. Leaves the image position as it found it.
void testStandardCandidate(uint32_t offset, const uint8_t* w) {
  uint32_t pointer = bigEndian32(w + 4);
  uint32_t bank = offset + pointer;
  if (pointer % 4 != 0 || bank > static_cast<uint32_t>(romImage.size)) return;

  int32_t resume = romTell();
  romSeek(static_cast<int32_t>(bank));
  auto instCount = romReadField<uint16_t>();
  romReadField<uint8_t>();  // flags
  romReadField<uint8_t>();  // pad
  auto sampleRate = romReadField<uint32_t>();
  auto percussion = romReadField<uint32_t>();
  bool instCountPasses =
      (instCount & 0xFF80) == 0 || (keptHits && instCount == kFullBankInstruments);
  if (instCountPasses && sampleRate % 2 == 0 && (percussion & 0xFFFF0003) == 0) {
    reportFinding(".ctl", offset);
    if (ctlBase == 0) ctlBase = static_cast<int32_t>(offset);
    keepHit(offset, false, false, 0);
    searchSampleTable(bank, percussion, instCount);
  }
  romSeek(resume);
}

// An NDirectory (wType 1) or an N-style sample table header (2): fewer than 256 items,
// the first of which begins where the item array, rounded up to 16 bytes, ends.
void testNStyleCandidate(uint32_t offset, const uint8_t* w) {
  if (w[0] != 0 || (w[1] != 1 && w[1] != 2) || w[2] != 0) return;
  uint32_t itemsEnd = (8 * uint32_t{w[3]} + 4 + 15) & ~uint32_t{15};
  if (bigEndian32(w + 4) != itemsEnd) return;

  bool control = w[1] == 1;
  reportFinding(control ? ".ctl (N-Style)" : ".tbl (N-Style)", offset, true);
  if (control && ctlBase == 0) ctlBase = static_cast<int32_t>(offset);
  keepHit(offset, true, !control, w[3]);
  if (!control && tblBase == 0 && runOptions.writeWavs) tblBase = static_cast<int32_t>(offset);
}

// The first two bytes, as a little-endian word, that a window must start with for a test
// to be worth running: "B1" opens a bank file, 00 01 an N-style directory and 00 02 an
// N-style sample table, and with /midi "S1" a sequence bank. Nearly every window fails on
// them.
constexpr uint16_t kBankFileOpening = 0x3142;
constexpr uint16_t kDirectoryOpening = 0x0100;
constexpr uint16_t kTableOpening = 0x0200;
constexpr uint16_t kSequenceBankOpening = 0x3153;

// The openings the scan looks for.
struct Openings {
  uint16_t words[4];
  int count = 0;
#if defined(__SSE2__)
  __m128i vectors[4];  // each word in every 16-bit lane
#endif
  void add(uint16_t word) {
#if defined(__SSE2__)
    vectors[count] = _mm_set1_epi16(static_cast<int16_t>(word));
#endif
    words[count++] = word;
  }
};
Openings openings;

// The openings as they appear in the bytes tested: in image order, or as a byte-swapped
// file stores them.
void chooseOpenings(bool swappedWords) {
  openings = Openings{};
  auto add = [swappedWords](uint16_t word) {
    openings.add(swappedWords ? static_cast<uint16_t>(word << 8 | word >> 8) : word);
  };
  add(kBankFileOpening);
  add(kDirectoryOpening);
  add(kTableOpening);
  if (runOptions.writeMidi) add(kSequenceBankOpening);
}

// Windows tested together: one bit each in the mask of those that open like a hit.
constexpr uint32_t kGroup = 16;

#if defined(__SSE2__)
// The first words of 8 windows at `w`, side by side.
__m128i firstWords(const uint8_t* w) {
  auto window = [w](int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(w + kWindowSize * i));
  };
  const __m128i w01 = _mm_unpacklo_epi16(window(0), window(1));
  const __m128i w23 = _mm_unpacklo_epi16(window(2), window(3));
  const __m128i w45 = _mm_unpacklo_epi16(window(4), window(5));
  const __m128i w67 = _mm_unpacklo_epi16(window(6), window(7));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(w01, w23), _mm_unpacklo_epi32(w45, w67));
}

// Bit i set when window i of the kGroup windows at `group` starts with an opening; the
// group is 16-byte aligned.
uint32_t openingMask(const uint8_t* group) {
  const __m128i low = firstWords(group), high = firstWords(group + 8 * kWindowSize);
  __m128i hitsLow = _mm_setzero_si128(), hitsHigh = _mm_setzero_si128();
  for (int k = 0; k < openings.count; ++k) {
    const __m128i opening = openings.vectors[k];
    hitsLow = _mm_or_si128(hitsLow, _mm_cmpeq_epi16(low, opening));
    hitsHigh = _mm_or_si128(hitsHigh, _mm_cmpeq_epi16(high, opening));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(hitsLow, hitsHigh)));
}
#else
uint32_t openingMask(const uint8_t* group) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < kGroup; ++i) {
    const uint8_t* w = group + kWindowSize * i;
    const auto word = static_cast<uint16_t>(w[0] | w[1] << 8);
    for (int k = 0; k < openings.count; ++k) mask |= uint32_t{word == openings.words[k]} << i;
  }
  return mask;
}
#endif

// Tests the windows of one poll interval, [start, end), whose bytes, in the order the
// openings were chosen for, are at `bytes` (16-byte aligned, readable up to the end of the
// last group). A window that opens like a hit is read whole through the image reader.
void testWindows(uint32_t start, uint32_t end, const uint8_t* bytes) {
  for (uint32_t first = start; first < end; first += kGroup * kWindowSize) {
    // A group may reach past `end` at the image's end; the windows past `end` are not tested.
    for (uint32_t mask = openingMask(bytes + (first - start)); mask != 0; mask &= mask - 1) {
      const uint32_t offset = first + kWindowSize * static_cast<uint32_t>(__builtin_ctz(mask));
      if (offset >= end) break;
      uint8_t window[kWindowSize];
      romSeek(static_cast<int32_t>(offset));
      romRead(window, 1, kWindowSize);
      if (window[0] == 0x53 && window[1] == 0x31)
        testSequenceBank(offset, window);
      else if (looksLikeBankFile(window))
        testStandardCandidate(offset, window);
      else
        testNStyleCandidate(offset, window);
    }
  }
}

// Where the scan records which 64-byte blocks hold a non-zero byte, or nullptr.
std::vector<uint64_t>* recordedNonZero = nullptr;
constexpr uint32_t kIndexBlock = 64;
static_assert(kPollInterval == 64 * kIndexBlock, "a poll interval's blocks fill one word");

// Whether the 64 bytes at `bytes` (16-byte aligned) hold a non-zero byte; byte order does
// not matter.
bool blockNonZero(const uint8_t* bytes) {
#if defined(__SSE2__)
  auto part = [bytes](int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
  };
  const __m128i any = _mm_or_si128(_mm_or_si128(part(0), part(1)), _mm_or_si128(part(2), part(3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
#else
  uint8_t any = 0;
  for (uint32_t i = 0; i < kIndexBlock; ++i) any |= bytes[i];
  return any != 0;
#endif
}

// Records the blocks of the poll interval [start, end) that lie whole inside the image,
// their bytes at `bytes`, as the interval's word.
void recordNonZero(uint32_t start, uint32_t end, const uint8_t* bytes) {
  const auto size = static_cast<uint32_t>(romImage.size);
  uint64_t bits = 0;
  for (uint32_t block = start; block < end && size - block >= kIndexBlock; block += kIndexBlock)
    bits |= uint64_t{blockNonZero(bytes + (block - start))} << ((block - start) / kIndexBlock);
  recordedNonZero->push_back(bits);
}

// The progress line, formatted only when its percentage changes; in between, the same
// bytes again, without the flush that would only show the same text once more.
int progressShown = -1;
char progressText[16];

void showProgress(int percent) {
  if (percent != progressShown) {
    progressShown = percent;
    std::snprintf(progressText, sizeof progressText, "Done %3d%%\r", percent);
    printOutput("Done %3d%%\r", percent);
    return;
  }
  std::fputs(progressText, stdout);
}

// The image is scanned a chunk at a time (a multiple of the poll interval and of the page
// size), so that what the scan holds stays small whatever the image's size.
constexpr uint32_t kChunkSize = 4u << 20;
constexpr size_t kPage = 4096;
constexpr uint32_t kGroupBytes = kGroup * kWindowSize;

// The bytes of image chunk [start, end), readable in whole groups: the file mapped as stored
// where it can be (nothing copied, so the scan runs at the speed of reading; past the end of
// the file a mapping reads as zero up to its page's end, and a group never crosses a page),
// else read in image order into `copy`. Chooses the openings for that order.
struct ChunkBytes {
  const uint8_t* bytes = nullptr;
  void* mapping = nullptr;
  size_t mapped = 0;
  struct AlignedDelete {
    void operator()(uint8_t* p) const { operator delete[](p, std::align_val_t{kPage}); }
  };
  std::unique_ptr<uint8_t[], AlignedDelete> copy;

  ChunkBytes() = default;
  ChunkBytes(const ChunkBytes&) = delete;
  ChunkBytes& operator=(const ChunkBytes&) = delete;
  ~ChunkBytes() { release(); }  // also when a fatal error unwinds (the fuzz build)

  void load(uint32_t start, uint32_t end) {
    release();
    mapped = end - start;
    mapping = scanMapsImage ? mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, romImage.file, start)
                            : MAP_FAILED;
    if (mapping != MAP_FAILED) {
      madvise(mapping, mapped, MADV_SEQUENTIAL);
      bytes = static_cast<const uint8_t*>(mapping);
      chooseOpenings(romImage.byteSwapped);
      return;
    }
    mapping = nullptr;
    // Page-aligned like the file's pages: a copy between different alignments is slow.
    if (!copy) copy.reset(new (std::align_val_t{kPage}) uint8_t[kChunkSize]);
    romSeek(static_cast<int32_t>(start));
    romRead(copy.get(), 1, end - start);
    // The rest of the last group reads as zero.
    std::memset(copy.get() + (end - start), 0, std::min(kChunkSize - (end - start), kGroupBytes));
    bytes = copy.get();
    chooseOpenings(false);
  }
  void release() {
    if (mapping) munmap(mapping, mapped);
    mapping = nullptr;
  }
};

// Scans image chunk [chunkStart, chunkEnd), its bytes at `bytes`; true when a key press
// stopped it.
bool scanChunk(uint32_t chunkStart, uint32_t chunkEnd, const uint8_t* bytes) {
  const auto size = static_cast<uint32_t>(romImage.size);
  for (uint32_t offset = chunkStart; offset < chunkEnd; offset += kPollInterval) {
    if (runOptions.verbose) showProgress(static_cast<int>(uint64_t{offset} * 100 / size));
    if (keyPressWaiting()) return true;
    uint32_t end = chunkEnd - offset < kPollInterval ? chunkEnd : offset + kPollInterval;
    testWindows(offset, end, bytes + (offset - chunkStart));
    if (recordedNonZero) recordNonZero(offset, end, bytes + (offset - chunkStart));
  }
  return false;
}

}  // namespace

void scanImage(std::vector<ScanHit>* hits, std::vector<uint64_t>* nonZeroBlocks) {
  keptHits = hits;
  recordedNonZero = nonZeroBlocks;
  scanFindings = ScanFindings{};
  if (nonZeroBlocks) {
    nonZeroBlocks->clear();
    nonZeroBlocks->reserve(static_cast<uint32_t>(romImage.size) / kPollInterval + 1);
  }
  progressShown = -1;
  printError(".ctl offset not specified...Guessing possible values for the .ctl file.\n");
  printError("Press any key to abort.\n");
  beginKeyWatch();

  auto size = static_cast<uint32_t>(romImage.size);
  bool stopped = false;
  ChunkBytes chunk;
  for (uint32_t chunkStart = 0; chunkStart < size && !stopped; chunkStart += kChunkSize) {
    uint32_t chunkEnd = size - chunkStart < kChunkSize ? size : chunkStart + kChunkSize;
    chunk.load(chunkStart, chunkEnd);
    // A file cut shorter since it was opened ends the run here, with its message.
    readMapped(chunk.bytes, chunkEnd - chunkStart,
               [&] { stopped = scanChunk(chunkStart, chunkEnd, chunk.bytes); });
  }
  chunk.release();  // before the key watch ends and the fatal error below

  discardKeyPress();
  endKeyWatch();
  printError("                 ");
  keptHits = nullptr;
  recordedNonZero = nullptr;
}

void requireControlFound() {
  if (ctlBase == 0) fatalError("\nCouldn't find .ctl file... Exiting...\n");
}

void scanOffsets(std::vector<ScanHit>* hits, std::vector<uint64_t>* nonZeroBlocks) {
  scanImage(hits, nonZeroBlocks);
  requireControlFound();
}
