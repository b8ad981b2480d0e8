#include "scan/scan.h"

#include <cstdint>

#include "base/messages.h"
#include "base/state.h"
#include "rom/rom.h"
#include "scan/console.h"
#include "sequence/sequence.h"

namespace {

// The scan tests one window per step; bank structures start on 16-byte boundaries.
constexpr uint32_t kWindowSize = 16;
// Progress is shown, and the keyboard polled, once per this many bytes.
constexpr uint32_t kPollInterval = 4096;
// The image is read this many bytes at a time (a multiple of the poll interval): one read
// request per block instead of one per window keeps the scan close to the speed of the disk.
constexpr uint32_t kBlockSize = 64 * 1024;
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

uint32_t bigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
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

// Looks for ADPCM data just past the instrument pointers of the bank at `bank`.
void searchSampleTable(uint32_t bank, uint32_t percussion, uint32_t instCount) {
  uint32_t start = (bank + percussion + 4 * instCount + 4) & ~uint32_t{15};
  auto size = static_cast<uint32_t>(romImage.size);
  for (int i = 0; i < kTableCandidates; ++i) {
    uint32_t candidate = start + kWindowSize * static_cast<uint32_t>(i);
    // Compared unsigned: a candidate past 2 GiB lies beyond any image, never below it.
    if (candidate >= size) return;
    if (framesPassAt(candidate)) {
      printError("Found possible .tbl offset: 0x%06X\n", candidate);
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
    printError("Found possible .ctl offset: 0x%06X\n", offset);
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
  if (runOptions.verbose)
    printOutput("Found possible %s (N-Style) offset: 0x%06X\n", control ? ".ctl" : ".tbl", offset);
  if (control && ctlBase == 0) ctlBase = static_cast<int32_t>(offset);
  keepHit(offset, true, !control, w[3]);
  if (!control && tblBase == 0 && runOptions.writeWavs) tblBase = static_cast<int32_t>(offset);
}

// The first bytes of 8 consecutive windows, packed into one word (window i in byte i).
uint64_t packFirstBytes(const uint8_t* group) {
  uint64_t packed = 0;
  for (uint32_t i = 0; i < 8; ++i) packed |= uint64_t{group[i * kWindowSize]} << (8 * i);
  return packed;
}

// Non-zero exactly when one of the 8 bytes of `v` is zero.
uint64_t zeroBytes(uint64_t v) { return (v - 0x0101010101010101u) & ~v & 0x8080808080808080u; }

// Tests the windows of one poll interval, [start, end), held at `bytes`.
void testWindows(uint32_t start, uint32_t end, const uint8_t* bytes) {
  // Nearly every window fails on its first byte, since only 0 and 0x42 (and 0x53 with
  // /midi) can start a hit:
  // look at the first bytes of 8 windows at a time, and test windows only where one fits.
  constexpr uint32_t kGroup = 8;
  for (uint32_t first = start; first < end; first += kGroup * kWindowSize) {
    // A group may reach past `end` at the image's end, never past the block; the windows
    // past `end` are not tested.
    const uint8_t* group = bytes + (first - start);
    uint64_t packed = packFirstBytes(group);
    uint64_t hits = zeroBytes(packed) | zeroBytes(packed ^ 0x4242424242424242u);
    if (runOptions.writeMidi) hits |= zeroBytes(packed ^ 0x5353535353535353u);  // "S1"
    if (hits == 0) continue;
    for (uint32_t offset = first; offset < end && offset < first + kGroup * kWindowSize;
         offset += kWindowSize, group += kWindowSize) {
      if (runOptions.writeMidi && group[0] == 0x53 && group[1] == 0x31)
        testSequenceBank(offset, group);
      else if (looksLikeBankFile(group))
        testStandardCandidate(offset, group);
      else
        testNStyleCandidate(offset, group);
    }
  }
}

// The image bytes the windows are tested on: read a block at a time, in order, from where
// the image stands when the scan begins (offset 0). Bytes past the end read as zero.
uint8_t block[kBlockSize];

}  // namespace

void scanOffsets(std::vector<ScanHit>* hits) {
  keptHits = hits;
  printError(".ctl offset not specified...Guessing possible values for the .ctl file.\n");
  printError("Press any key to abort.\n");
  beginKeyWatch();

  auto size = static_cast<uint32_t>(romImage.size);
  bool stopped = false;
  for (uint32_t blockStart = 0; blockStart < size && !stopped; blockStart += kBlockSize) {
    romRead(block, 1, kBlockSize);
    uint32_t blockEnd = size - blockStart < kBlockSize ? size : blockStart + kBlockSize;
    for (uint32_t offset = blockStart; offset < blockEnd; offset += kPollInterval) {
      if (runOptions.verbose)
        printOutput("Done %3d%%\r", static_cast<int>(uint64_t{offset} * 100 / size));
      if (keyPressWaiting()) {
        stopped = true;
        break;
      }
      uint32_t end = blockEnd - offset < kPollInterval ? blockEnd : offset + kPollInterval;
      testWindows(offset, end, block + (offset - blockStart));
    }
  }

  discardKeyPress();
  endKeyWatch();
  printError("                 ");
  keptHits = nullptr;
  // The songs are written before anything else can end the run.
  if (runOptions.writeMidi) writeSequenceFiles();
  if (ctlBase == 0) fatalError("\nCouldn't find .ctl file... Exiting...\n");
}
