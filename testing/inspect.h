#pragma once
// Readers of what a run left behind, shared by the tests: the struct registry, WAV file
// fields, CONTROL.H lines and death-test patterns.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/registry.h"

/// The little-endian word at `at` of `bytes`; 0 when the bytes end before it.
uint32_t little32(std::string_view bytes, size_t at);
uint32_t little32(const std::vector<uint8_t>& bytes, size_t at);

/// The sample-rate field of a WAV file.
uint32_t wavRate(const std::string& wav);

/// One registry entry as a test expects it.
struct RegistryRow {
  int32_t index;
  const char* name;
  StructKind kind;
  uint32_t romOffset;
};

/// Checks that the registry holds exactly `rows`, entry by entry.
void expectRegistry(const std::vector<RegistryRow>& rows);

/// The names of the registry entries, in order.
std::vector<std::string> registryNames();

/// A statistics line of the CONTROL.H banner.
std::string bannerLine(const char* label, int value);

/// What the header writer prints while it dumps `entries` structs.
std::string dumpProgress(int entries);

/// Whether `text` holds `part`.
bool contains(const std::string& text, const std::string& part);

/// Escapes the characters a death-test pattern would read as operators.
std::string literal(const std::string& text);
