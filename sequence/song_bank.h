#pragma once
// A sequence bank rebuilt with one entry replaced: where every entry goes (the layout kept
// as far as it can be) and the bank's new bytes. Values in, values out; the image is read
// and written by the caller.

#include <cstdint>
#include <vector>

/// One entry of a sequence bank's table: its offset from the bank and its length.
struct BankEntry {
  uint32_t offset = 0;
  int32_t length = 0;
};

/// The entries of a rebuilt bank and its size before and after.
struct BankLayout {
  std::vector<BankEntry> entries;
  uint32_t oldSpan = 0;  // from the bank's start to the end of its furthest entry, before
  uint32_t newSpan = 0;  // the same, after
};

/// The bytes from the bank's start to the end of its table of `count` entries.
uint32_t bankTableEnd(int count);
/// The span of a bank with `entries`: to the end of the furthest entry (or of the table).
uint32_t bankSpan(const std::vector<BankEntry>& entries);
/// The largest of 8, 4, 2 and 1 that divides every non-empty entry's offset.
uint32_t bankAlignment(const std::vector<BankEntry>& entries);

/// Entry `index` of `entries` replaced by one of `length` bytes: in its old place when it
/// fits there; else every entry after it moved up by what it needs beyond, rounded up to
/// the alignment; an empty or shared old entry's successor goes after the furthest entry.
BankLayout placeEntry(const std::vector<BankEntry>& entries, int index, uint32_t length);

/// The bank's bytes from its start over max(oldSpan, newSpan), from `old` (the image's bytes
/// from the bank's start, at least that many): the table rewritten, every other entry's
/// bytes copied to its place, `entry` at its own, bytes only the old entries covered zeroed.
std::vector<uint8_t> rebuildBank(const std::vector<uint8_t>& old,
                                 const std::vector<BankEntry>& oldEntries, const BankLayout& layout,
                                 int index, const std::vector<uint8_t>& entry);
