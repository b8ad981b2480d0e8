/*
 * Keeps the image as a plain byte vector that grows to cover whatever is put, so fields may be
 * written in any order and gaps hold zeros. The wider puts split their value high byte first down
 * to put8, and each returns the builder for chaining. Bytes are swapped only in the copy that is
 * stored or written.
 */
#include "testing/rom_builder.h"

#include <cstdio>

void RomBuilder::reserve(uint32_t end) {
  if (bytes_.size() < end) bytes_.resize(end, 0);
}

RomBuilder& RomBuilder::put8(uint32_t offset, uint32_t value) {
  reserve(offset + 1);
  bytes_[offset] = static_cast<uint8_t>(value);
  return *this;
}

RomBuilder& RomBuilder::put16(uint32_t offset, uint32_t value) {
  put8(offset, value >> 8);
  return put8(offset + 1, value);
}

RomBuilder& RomBuilder::put32(uint32_t offset, uint32_t value) {
  put16(offset, value >> 16);
  return put16(offset + 2, value);
}

RomBuilder& RomBuilder::putBytes(uint32_t offset, const std::vector<uint8_t>& bytes) {
  reserve(offset + static_cast<uint32_t>(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) bytes_[offset + i] = bytes[i];
  return *this;
}

RomBuilder& RomBuilder::resize(uint32_t size) {
  bytes_.resize(size, 0);
  return *this;
}

std::vector<uint8_t> RomBuilder::stored(bool byteSwapped) const {
  std::vector<uint8_t> out = bytes_;
  if (byteSwapped)
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

// The result of fclose counts too, since buffered bytes may fail only when flushed.
bool RomBuilder::write(const std::string& path, bool byteSwapped) const {
  std::vector<uint8_t> out = stored(byteSwapped);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = out.empty() || std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}
