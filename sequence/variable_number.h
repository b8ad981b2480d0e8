#pragma once
// The variable-length numbers of MIDI delta times and durations, read by both song readers.

#include <cstdint>
#include <vector>

/// Reads a number of at most 4 bytes of 7 bits, high group first, from `reader`'s
/// `next(uint8_t&)`; false when the bytes end or a fifth would be needed.
template <class Reader>
bool readVariableNumber(Reader& reader, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte;
    if (!reader.next(byte)) return false;
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

/// Appends `value` (below 2^28) as a number of at most 4 bytes of 7 bits, high group first.
inline void putVariableNumber(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[4];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0 && count < 4);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}
