#pragma once
// Small helpers shared by both bank readers: reading a big-endian field into a record,
// peeking an array count, and the walk index a loop leaves behind.

#include <cstdint>

#include "rom/rom.h"

/// Reads the next field of the current structure into `field`.
template <class T>
inline void readInto(T& field) {
  field = romReadField<T>();
}

/// The field at `offset` in the structure at the current position; the position is left
/// at the structure's first byte.
template <class T>
inline T peekField(int32_t offset) {
  int32_t start = romTell();
  romSeek(start + offset);
  T value = romReadField<T>();
  romSeek(start);
  return value;
}

/// A walk index after its loop: the count, or 0 when the loop did not run.
inline int16_t indexAfterLoop(int32_t count) { return static_cast<int16_t>(count > 0 ? count : 0); }
