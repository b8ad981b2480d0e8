#pragma once
// The variable-length numbers of MIDI delta times and durations, read by both song readers.

#include <cstdint>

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
