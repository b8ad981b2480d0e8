#pragma once
// The offset scanner: walks the whole image in 16-byte steps looking for standard and
// N-style control blocks and sample tables, and keeps the first of each.

#include <cstdint>
#include <string>
#include <vector>

/// A control block or N-style sample table the scan found (kept for /all).
struct ScanHit {
  uint32_t offset;
  bool nStyle;     // an N-style directory or sample table; else a standard bank file
  bool table;      // an N-style sample table
  uint32_t count;  // the N-style item count
};

/// What the last scan found, each line as it printed it (without its line end), for the
/// page: the first kMaxScanFindings lines kept, the rest only counted.
struct ScanFindings {
  static constexpr size_t kMaxLines = 100;
  std::vector<std::string> lines;
  uint32_t more = 0;  // lines found past the kept ones
};
extern ScanFindings scanFindings;

/// Tests only: false makes the scan read the image through the image reader, as it does
/// where the file cannot be mapped, instead of mapping it.
extern bool scanMapsImage;

/// Sets ctlBase (always non-zero on return) and possibly tblBase; without any control
/// candidate the run ends with a fatal error. A key pressed on a terminal stops the scan.
/// With `hits` (/all), a standard bank of 128 instruments passes too, and every hit not at
/// offset 0 is appended to `hits`, in image order. With `nonZeroBlocks` too, the scan
/// records on its way one word per 4096 bytes it scanned, in order: bit i of word w is set
/// when the 64-byte block 64w + i, whole inside the image, holds a non-zero byte (a block
/// the image ends in is left 0). A key press that stops the scan leaves it shorter.
void scanOffsets(std::vector<ScanHit>* hits = nullptr,
                 std::vector<uint64_t>* nonZeroBlocks = nullptr);
/// scanOffsets without its end: the run writes the songs the scan found in between, so no
/// fatal error loses them.
void scanImage(std::vector<ScanHit>* hits = nullptr,
               std::vector<uint64_t>* nonZeroBlocks = nullptr);
/// The end of scanOffsets: the fatal error when the scan found no control block.
void requireControlFound();
