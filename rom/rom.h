#pragma once
// The ROM image: one open file read through an un-swapping buffer, so that every reader
// sees the cartridge's big-endian bytes whatever the file's byte order, plus the scope
// objects that follow a 4-byte pointer and put the position and ctlBase back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

/// The one image of the run.
struct RomImage {
  int file = -1;                // open descriptor, -1 when closed
  int32_t size = 0;             // size in bytes, taken once at open
  bool byteSwapped = false;     // every 16-bit word is stored with its bytes exchanged
  int64_t position = 0;         // image offset of the next read (may lie outside the image)
  std::vector<uint8_t> buffer;  // image bytes [bufferStart, bufferStart + bufferLength)
  int64_t bufferStart = 0;      // always even, so whole words are un-swapped in place
  int64_t bufferLength = 0;
  int64_t readEnd = 0;  // one past the highest image byte any read delivered; 0 before any
  uint64_t device = 0;  // the open file's device and inode, so that no output replaces it
  uint64_t inode = 0;
  std::string name;      // the name it was opened by, for messages
  bool changed = false;  // the file was found shorter than at open; the run is ending
  // A loose control block and table read as one image (rom/loose.h): where the table file
  // starts in it (0 otherwise), and the two files' device and inode, which no output replaces.
  int32_t tableOrigin = 0;
  std::vector<std::pair<uint64_t, uint64_t>> sources;
};

extern RomImage romImage;

/// Opens `name` read-only (regular files only; a directory does not open), takes its size
/// and leaves the image at offset 0, read as stored. Returns false when it cannot be read.
bool romOpen(const char* name);
/// As romOpen, then reads the image byte-swapped when its first four bytes as stored are
/// 37 80 40 12, as stored otherwise.
bool romOpenProbed(const char* name);
/// As romOpen, on the descriptor `fd` (owned from here on, closed when it fails); `name` is
/// the name messages give it.
bool romAdopt(int fd, const char* name);
/// True when `path` names the open image itself (same device and inode, whatever the name),
/// after writing "Not writing %s: it is the image being read" to standard error. Every
/// output file is checked with it before it is created; a path that does not exist is not
/// the image.
bool outputIsImage(const char* path);
/// Sets the byte order from here on; bytes already buffered are read again.
void romSetByteSwapped(bool byteSwapped);
/// Closes the image; returns 0, or -1 when the close fails. Harmless when not open.
int romClose();
/// Ends the run as a fatal error: the file holds fewer bytes than it had at open, so what
/// the run reads of it is no longer the image it started on.
[[noreturn]] void imageChanged();
/// When set, called by imageChanged before the fatal error: an output created before the
/// read that found the file cut shorter must not stay under its name half-written.
extern void (*imageChangedCleanup)();
/// Tests only: called before every read of the file itself, with its offset.
extern void (*fileReadTestHook)(int64_t offset);

/// romRead for everything but a small read that the buffer already holds.
size_t romReadUnbuffered(void* destination, size_t size, size_t count);

/// Reads size × count image bytes at the current position into `destination`; returns the
/// whole items delivered. Bytes beyond the end, or of a read at a negative position, are
/// delivered as zero; the position advances only by the bytes that exist. A request of 512
/// bytes or more at an odd offset is fatal, and so is a file cut shorter than its size at
/// open (imageChanged); bytes it gained since are never read.
inline size_t romRead(void* destination, size_t size, size_t count) {
  // The common case, a few bytes inside the buffer (the scanner's windows, every field).
  const size_t total = size * count;
  const int64_t position = romImage.position;
  const int64_t offset = position - romImage.bufferStart;
  if (total - 1 < 511 && offset >= 0 &&
      offset + static_cast<int64_t>(total) <= romImage.bufferLength) {
    std::memcpy(destination, romImage.buffer.data() + offset, total);
    romImage.position = position + static_cast<int64_t>(total);
    if (romImage.position > romImage.readEnd) romImage.readEnd = romImage.position;
    return count;
  }
  return romReadUnbuffered(destination, size, count);
}

/// Reads `count` image bytes from `offset` into `destination`, at any alignment (the
/// odd-offset rule of romRead is for sample data), zeros past the end; an offset outside the
/// image gives only zeros and leaves the position. Otherwise the position ends past them.
void romReadBytes(int64_t offset, uint8_t* destination, size_t count);

/// Absolute repositioning; fails (returns false) for a negative offset, which is kept all
/// the same. Offsets past the end are accepted.
bool romSeek(int32_t offset);
/// The current image position.
int32_t romTell();

/// Reverses the bytes of a 1-, 2- or 4-byte value in place: big-endian image order to host.
template <class T>
inline void reverseBytes(T& value) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
  if constexpr (sizeof(T) == 2) {
    auto v = static_cast<uint16_t>(value);
    value = static_cast<T>(static_cast<uint16_t>((v >> 8) | (v << 8)));
  } else if constexpr (sizeof(T) == 4) {
    value = static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(value)));
  }
}

/// The big-endian 32-bit value of the four bytes at `bytes`.
inline uint32_t bigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

/// Reads one big-endian field at the current position and returns it in host order.
template <class T>
inline T romReadField() {
  T value{};
  romRead(&value, sizeof(T), 1);
  reverseBytes(value);
  return value;
}

/// Remembers the image position and ctlBase, and restores both when it ends.
class PositionScope {
 public:
  PositionScope();
  ~PositionScope();
  PositionScope(const PositionScope&) = delete;
  PositionScope& operator=(const PositionScope&) = delete;

 protected:
  int32_t savedPosition;
  int32_t savedCtlBase;
};

/// Constructed at a 4-byte pointer field: reads the pointer, moves to ctlBase + pointer and,
/// when it ends, returns to just past the field with ctlBase restored. A target that is
/// negative as a signed 32-bit number is fatal.
class PointerScope : public PositionScope {
 public:
  PointerScope();
  uint32_t pointer;  // the pointer read; 0 is a null pointer
};
