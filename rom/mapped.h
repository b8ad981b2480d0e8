#pragma once
// Guarded reads of a mapped image file. Where the file is cut shorter after it was mapped,
// touching a page past its new end raises SIGBUS; inside a guarded read that fault ends the
// run through imageChanged, as a fatal error with its message, instead of killing it.

#include <cstddef>
#include <type_traits>

#include "rom/rom.h"

/// Tests only: called at the start of every guarded read, with its range.
extern void (*mappedReadTestHook)(const void* begin, size_t length);

/// Runs body(context); returns false, at once, when it touched [begin, begin + length)
/// (whole pages) where the file no longer has bytes. Other faults keep their usual action.
bool runGuarded(const void* begin, size_t length, void (*body)(void*), void* context);

/// Runs `read`, which reads the mapping [begin, begin + length); a fault there ends the run
/// with imageChanged. A fault leaves `read`'s own frames without destroying what they hold,
/// so what they own (a vector, say) must live outside them.
template <class Read>
void readMapped(const void* begin, size_t length, Read&& read) {
  using Body = std::remove_reference_t<Read>;
  auto body = [](void* context) { (*static_cast<Body*>(context))(); };
  if (!runGuarded(begin, length, body, &read)) imageChanged();
}
