/*
 * Replaces one entry of a sequence bank in two steps, a plan and then the bytes. placeEntry works
 * out every offset and length from the table alone, with bankSpan giving the bank's end and
 * bankAlignment the step by which entries may move. rebuildBank then writes the big-endian table
 * and the entries' bytes to that plan. Both calls need the same old table and index, as nothing is
 * kept between them.
 */
#include "sequence/song_bank.h"

#include <algorithm>
#include <cstring>

namespace {

// A bank: "S1", a 16-bit count, then 8 bytes per entry (offset, length).
constexpr uint32_t kEntriesStart = 4;
constexpr uint32_t kEntrySize = 8;

// The sum is formed in 64 bits, so it cannot wrap; 13 with alignment 8 gives 20 / 8 * 8 = 16.
uint32_t roundUp(uint64_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

uint64_t entryEnd(const BankEntry& e) {
  return uint64_t{e.offset} + static_cast<uint32_t>(e.length);
}

// Whether the non-empty entry `index` shares a byte with another entry.
bool shared(const std::vector<BankEntry>& entries, size_t index) {
  const BankEntry& e = entries[index];
  for (size_t j = 0; j < entries.size(); ++j)
    if (j != index && entries[j].length > 0 && entries[j].offset < entryEnd(e) &&
        e.offset < entryEnd(entries[j]))
      return true;
  return false;
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

uint32_t bankTableEnd(int count) {
  return kEntriesStart + kEntrySize * static_cast<uint32_t>(count);
}

uint32_t bankSpan(const std::vector<BankEntry>& entries) {
  uint64_t span = bankTableEnd(static_cast<int>(entries.size()));
  for (const BankEntry& e : entries)
    if (e.length > 0) span = std::max(span, entryEnd(e));
  return static_cast<uint32_t>(span);
}

uint32_t bankAlignment(const std::vector<BankEntry>& entries) {
  for (uint32_t alignment : {8u, 4u, 2u}) {
    bool divides = true;
    for (const BankEntry& e : entries)
      if (e.length > 0 && e.offset % alignment != 0) divides = false;
    if (divides) return alignment;
  }
  return 1;
}

BankLayout placeEntry(const std::vector<BankEntry>& entries, int index, uint32_t length) {
  BankLayout layout;
  layout.entries = entries;
  layout.oldSpan = bankSpan(entries);
  const uint32_t alignment = bankAlignment(entries);
  const auto k = static_cast<size_t>(index);
  BankEntry& entry = layout.entries[k];
  // An old place without bytes, or with bytes another entry still needs, cannot be reused, so the
  // new entry goes past the span and the others stay put.
  if (entries[k].length <= 0 || shared(entries, k)) {
    entry.offset = roundUp(layout.oldSpan, alignment);
  } else {
    uint64_t next = layout.oldSpan;
    for (const BankEntry& e : entries)
      if (e.length > 0 && e.offset > entry.offset) next = std::min<uint64_t>(next, e.offset);
    const uint64_t room = next - entry.offset;
    if (length > room) {
      // A multiple of the alignment keeps the moved offsets aligned: 21 bytes in a room of 16 lack
      // 5, so with alignment 8 the later entries move by 8.
      const uint32_t shift = roundUp(length - room, alignment);
      for (size_t j = 0; j < entries.size(); ++j)
        if (j != k && entries[j].length > 0 && entries[j].offset > entry.offset)
          layout.entries[j].offset += shift;
    }
  }
  entry.length = static_cast<int32_t>(length);
  layout.newSpan = bankSpan(layout.entries);
  return layout;
}

std::vector<uint8_t> rebuildBank(const std::vector<uint8_t>& old,
                                 const std::vector<BankEntry>& oldEntries, const BankLayout& layout,
                                 int index, const std::vector<uint8_t>& entry) {
  std::vector<uint8_t> out(old.begin(), old.begin() + std::max(layout.oldSpan, layout.newSpan));
  // Old places are cleared before any copy, and copies read from `old`, so an entry may land on
  // another's former place.
  for (const BankEntry& e : oldEntries)
    if (e.length > 0) std::fill_n(out.begin() + e.offset, e.length, 0);
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const BankEntry& e = layout.entries[i];
    put32(out, kEntriesStart + kEntrySize * i, e.offset);
    put32(out, kEntriesStart + kEntrySize * i + 4, static_cast<uint32_t>(e.length));
    if (e.length <= 0) continue;
    const uint8_t* from =
        static_cast<int>(i) == index ? entry.data() : old.data() + oldEntries[i].offset;
    std::memcpy(out.data() + e.offset, from, static_cast<size_t>(e.length));
  }
  return out;
}
