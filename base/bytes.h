#pragma once
// The byte writers every file format of the tool shares: 16- and 32-bit fields little-endian
// (RIFF: the WAV files and the soundfont) or big-endian (AIFF and AIFC), at a place or
// appended to a buffer, text, and a chunk with its header.

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

enum class ByteOrder { Little, Big };

inline void putLittle16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void putLittle32(uint8_t* at, uint32_t value) {
  putLittle16(at, value);
  putLittle16(at + 2, value >> 16);
}

inline void putBig16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

inline void putBig32(uint8_t* at, uint32_t value) {
  putBig16(at, value >> 16);
  putBig16(at + 2, value);
}

inline void append16(Bytes& out, uint32_t value, ByteOrder order) {
  const auto low = static_cast<uint8_t>(value), high = static_cast<uint8_t>(value >> 8);
  out.push_back(order == ByteOrder::Little ? low : high);
  out.push_back(order == ByteOrder::Little ? high : low);
}

inline void append32(Bytes& out, uint32_t value, ByteOrder order) {
  const bool little = order == ByteOrder::Little;
  append16(out, little ? value : value >> 16, order);
  append16(out, little ? value >> 16 : value, order);
}

/// The text's bytes, without its terminating zero.
inline void appendText(Bytes& out, const char* text) {
  for (; *text != '\0'; ++text) out.push_back(static_cast<uint8_t>(*text));
}

/// A chunk: its four-character id, the body's size in `order`, the body, and a pad byte
/// when the body's size is odd.
inline void appendChunk(Bytes& out, const char* id, const Bytes& body, ByteOrder order) {
  out.insert(out.end(), id, id + 4);
  append32(out, static_cast<uint32_t>(body.size()), order);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
}
