/*
 * Decodes and checks what a run leaves behind, and builds the exact text it is expected to print.
 * The byte readers all end in the string_view form of little32, and the registry functions read
 * the global structRegistry as it stands at the call.
 */
#include "testing/inspect.h"

#include <gtest/gtest.h>

#include <cstdio>

uint32_t little32(std::string_view bytes, size_t at) {
  if (bytes.size() < at + 4) return 0;
  // The step through uint8_t prevents sign extension: a char holding 0x80 becomes 0x80, not
  // 0xFFFFFF80.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

uint32_t little32(const std::vector<uint8_t>& bytes, size_t at) {
  return little32(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), at);
}

// Byte 24 holds the rate when the fmt chunk directly follows the RIFF header.
uint32_t wavRate(const std::string& wav) { return little32(wav, 24); }

void expectRegistry(const std::vector<RegistryRow>& rows) {
  // Returns at once on a size mismatch, before the rows are used to index the registry.
  ASSERT_EQ(structRegistry.size(), rows.size());
  for (const RegistryRow& e : rows) {
    const StructEntry& got = structRegistry[e.index];
    EXPECT_STREQ(got.name, e.name) << "entry " << e.index;
    EXPECT_EQ(got.kind, e.kind) << "entry " << e.index;
    EXPECT_EQ(got.romOffset, static_cast<int32_t>(e.romOffset)) << "entry " << e.index;
  }
}

std::vector<std::string> registryNames() {
  std::vector<std::string> names;
  for (const StructEntry& e : structRegistry) names.push_back(e.name);
  return names;
}

std::string bannerLine(const char* label, int value) {
  char line[64];
  std::snprintf(line, sizeof line, "|*| %-20s%5d\r\n", label, value);
  return line;
}

std::string dumpProgress(int entries) {
  std::string out;
  // Each message ends in a carriage return and overwrites the last on a terminal; only the end has
  // a line feed, so 0 entries give just "\n".
  for (int i = 1; i <= entries; ++i)
    out += "Dumping structs (" + std::to_string(i) + " of " + std::to_string(entries) +
           ") to CONTROL.H\r";
  return out + "\n";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string literal(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}
