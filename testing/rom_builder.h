#pragma once
// Builds ROM images in code for tests, benchmarks and the demo: big-endian fields at
// offsets, growing as needed, written as stored or with every 16-bit word byte-swapped.

#include <cstdint>
#include <string>
#include <vector>

class RomBuilder {
 public:
  RomBuilder& put8(uint32_t offset, uint32_t value);
  RomBuilder& put16(uint32_t offset, uint32_t value);
  RomBuilder& put32(uint32_t offset, uint32_t value);
  RomBuilder& putBytes(uint32_t offset, const std::vector<uint8_t>& bytes);
  /// Grows (zero-filled) or cuts the image to exactly `size` bytes.
  RomBuilder& resize(uint32_t size);

  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  /// The image as it would be stored: big-endian, or with each word's bytes exchanged
  /// (a lone last byte stays where it is).
  std::vector<uint8_t> stored(bool byteSwapped) const;
  /// Writes `stored(byteSwapped)` to `path`; returns false when the file cannot be written.
  bool write(const std::string& path, bool byteSwapped = false) const;

 private:
  void reserve(uint32_t end);
  std::vector<uint8_t> bytes_;
};
