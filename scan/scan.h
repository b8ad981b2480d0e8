#pragma once
// The offset scanner: walks the whole image in 16-byte steps looking for standard and
// N-style control blocks and sample tables, and keeps the first of each.

#include <cstdint>
#include <vector>

/// A control block or N-style sample table the scan found (kept for /all).
struct ScanHit {
  uint32_t offset;
  bool nStyle;     // an N-style directory or sample table; else a standard bank file
  bool table;      // an N-style sample table
  uint32_t count;  // the N-style item count
};

/// Tests only: false makes the scan read the image through the image reader, as it does
/// where the file cannot be mapped, instead of mapping it.
extern bool scanMapsImage;

/// Sets ctlBase (always non-zero on return) and possibly tblBase; without any control
/// candidate the run ends with a fatal error. A key pressed on a terminal stops the scan.
/// With `hits` (/all), a standard bank of 128 instruments passes too, and every hit not at
/// offset 0 is appended to `hits`, in image order. With `nonZeroBlocks` too, the scan
/// records on its way, for each whole 64-byte block of the image in order, 1 when it holds a
/// non-zero byte, else 0; a key press that stops the scan leaves it shorter.
void scanOffsets(std::vector<ScanHit>* hits = nullptr,
                 std::vector<uint8_t>* nonZeroBlocks = nullptr);
