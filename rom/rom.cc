#include "rom/rom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/messages.h"
#include "base/state.h"

RomImage romImage;

namespace {

// Requests of this many bytes bypass the buffer and must start at an even offset.
constexpr size_t kBigRead = 512;
// The buffer holds this many image bytes; two more make room to pair a lone last byte.
constexpr int64_t kBufferSize = 64 * 1024;

// Reads file bytes [offset, offset + length), all inside the image's size at open, into
// `out`; returns how many were read. The file ending before them means it was cut shorter.
int64_t readFile(uint8_t* out, int64_t offset, int64_t length) {
  if (fileReadTestHook) fileReadTestHook(offset);
  int64_t done = 0;
  while (done < length) {
    ssize_t got = pread(romImage.file, out + done, static_cast<size_t>(length - done),
                        static_cast<off_t>(offset + done));
    if (got == 0) imageChanged();
    if (got < 0) break;
    done += got;
  }
  return done;
}

void swapWords(uint8_t* bytes, int64_t length) {
  for (int64_t i = 0; i + 1 < length; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// Fills `out` with the image bytes [offset, offset + length), offset even, all inside the
// image. In a byte-swapped file image byte p is file byte p ^ 1; a last byte without a
// partner (odd file size) reads as zero.
void readImage(uint8_t* out, int64_t offset, int64_t length) {
  if (!romImage.byteSwapped) {
    readFile(out, offset, length);
    return;
  }
  int64_t paired = length & ~int64_t{1};
  readFile(out, offset, paired);
  swapWords(out, paired);
  if (paired < length) {
    // The partner lies past the image when the image ends here (bytes the file gained since
    // it was opened are not the image's).
    uint8_t partner = 0;
    if (offset + length < romImage.size) readFile(&partner, offset + length, 1);
    out[length - 1] = partner;
  }
}

// Makes the buffer hold image byte `offset` (inside the image), starting at an even offset.
void fillBuffer(int64_t offset) {
  int64_t start = offset & ~int64_t{1};
  int64_t length = std::min<int64_t>(kBufferSize, romImage.size - start);
  romImage.buffer.resize(kBufferSize);
  readImage(romImage.buffer.data(), start, length);
  romImage.bufferStart = start;
  romImage.bufferLength = length;
}

}  // namespace

bool romOpen(const char* name) {
  romClose();
  int fd = open(name, O_RDONLY);
  if (fd < 0) return false;
  return romAdopt(fd, name);
}

bool romOpenProbed(const char* name) {
  if (!romOpen(name)) return false;
  uint8_t first[4] = {};
  romRead(first, 1, 4);
  romSetByteSwapped(first[0] == 0x37 && first[1] == 0x80 && first[2] == 0x40 && first[3] == 0x12);
  romSeek(0);
  return true;
}

bool romAdopt(int fd, const char* name) {
  romClose();
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  romImage.file = fd;
  romImage.size = static_cast<int32_t>(std::clamp<off_t>(end, 0, INT32_MAX));
  romImage.byteSwapped = false;
  romImage.position = 0;
  romImage.bufferStart = 0;
  romImage.bufferLength = 0;
  romImage.readEnd = 0;
  romImage.device = info.st_dev;
  romImage.inode = info.st_ino;
  romImage.name = name;
  romImage.changed = false;
  return true;
}

bool outputIsImage(const char* path) {
  if (romImage.file < 0) return false;
  struct stat info;
  if (stat(path, &info) != 0) return false;
  bool source = false;
  for (const auto& [device, inode] : romImage.sources)
    source = source || (info.st_dev == device && info.st_ino == inode);
  if (!source && (info.st_dev != romImage.device || info.st_ino != romImage.inode)) return false;
  printError("Not writing %s: it is the image being read\n", path);
  return true;
}

void romSetByteSwapped(bool byteSwapped) {
  romImage.byteSwapped = byteSwapped;
  romImage.bufferLength = 0;
}

int romClose() {
  if (romImage.file < 0) return 0;
  int result = close(romImage.file);
  romImage = RomImage{};
  return result == 0 ? 0 : -1;
}

void (*imageChangedCleanup)() = nullptr;
void (*fileReadTestHook)(int64_t offset) = nullptr;

void imageChanged() {
  romImage.changed = true;
  if (imageChangedCleanup) imageChangedCleanup();
  fatalError("Image %s changed while it was being read\n", romImage.name.c_str());
}

size_t romReadUnbuffered(void* destination, size_t size, size_t count) {
  size_t total = size * count;
  if (total == 0) return 0;
  if (total >= kBigRead && (romImage.position & 1))
    fatalError("Reading big chunk at a non-word aligned offset\n");

  auto* out = static_cast<uint8_t*>(destination);
  int64_t position = romImage.position;
  int64_t available = position < 0 ? 0 : std::max<int64_t>(0, romImage.size - position);
  int64_t delivered = std::min<int64_t>(static_cast<int64_t>(total), available);
  if (delivered < static_cast<int64_t>(total))
    std::memset(out + delivered, 0, total - static_cast<size_t>(delivered));
  if (delivered == 0) return 0;

  if (total >= kBigRead) {
    readImage(out, position, delivered);
  } else {
    if (position < romImage.bufferStart ||
        position + delivered > romImage.bufferStart + romImage.bufferLength)
      fillBuffer(position);
    std::memcpy(out, romImage.buffer.data() + (position - romImage.bufferStart),
                static_cast<size_t>(delivered));
  }
  romImage.position = position + delivered;
  if (romImage.position > romImage.readEnd) romImage.readEnd = romImage.position;
  return static_cast<size_t>(delivered) / size;
}

void romReadBytes(int64_t offset, uint8_t* destination, size_t count) {
  if (offset < 0 || offset >= romImage.size) {
    std::memset(destination, 0, count);
    return;
  }
  romSeek(static_cast<int32_t>(offset));
  size_t done = 0;
  if (offset % 2 != 0 && count > 0) done = romRead(destination, 1, 1);  // then word-aligned
  if (done < count) romRead(destination + done, 1, count - done);
}

bool romSeek(int32_t offset) {
  romImage.position = offset;
  return offset >= 0;
}

int32_t romTell() { return static_cast<int32_t>(romImage.position); }

PositionScope::PositionScope() : savedPosition(romTell()), savedCtlBase(ctlBase) {}

PositionScope::~PositionScope() {
  romSeek(savedPosition);
  ctlBase = savedCtlBase;
}

PointerScope::PointerScope() : pointer(romReadField<uint32_t>()) {
  savedPosition = static_cast<int32_t>(static_cast<uint32_t>(savedPosition) + 4);
  auto target = static_cast<int32_t>(static_cast<uint32_t>(ctlBase) + pointer);
  if (!romSeek(target))
    fatalError("\nAbnormal termination. Bogus pointer found: Offset %06X - Ptr %08X\n",
               static_cast<uint32_t>(savedPosition), pointer);
}
