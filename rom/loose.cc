/*
 * Joins a control file and a table file into one image held in memory. Both are read whole and
 * their joint size checked before the image is created, so an unreadable file leaves romImage
 * untouched. Control bytes, zero padding and table bytes then go in that order into a memory file
 * handed to romAdopt; the table's origin and the files' identities are recorded only once that
 * succeeds.
 */
#include "rom/loose.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "rom/rom.h"

namespace {

struct FileBytes {
  std::vector<uint8_t> bytes;
  uint64_t device = 0, inode = 0;
};

/// The bytes of the regular file `name`, read whole; false when it cannot be.
bool readFileBytes(const std::string& name, FileBytes& file) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool read = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= INT32_MAX;
  if (read) {
    file.bytes.resize(static_cast<size_t>(info.st_size));
    file.device = info.st_dev;
    file.inode = info.st_ino;
    size_t done = 0;
    while (read && done < file.bytes.size()) {
      const ssize_t got = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
      // Zero bytes before the size fstat gave means the file has shrunk, which counts as a
      // failure.
      read = got > 0;
      done += read ? static_cast<size_t>(got) : 0;
    }
  }
  close(fd);
  return read;
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

// Rounds up: 100 gives 115 / 16 * 16 = 112, while 112 stays 112 and needs no gap.
int64_t looseTableOrigin(int64_t controlBytes) { return (controlBytes + 15) / 16 * 16; }

LooseOpen romOpenLoose(const std::string& control, const std::string& table,
                       int64_t& controlBytes) {
  FileBytes controlFile, tableFile;
  if (!readFileBytes(control, controlFile)) return LooseOpen::ControlFailed;
  // Set before the table is read, so the caller has it even on TableFailed.
  controlBytes = static_cast<int64_t>(controlFile.bytes.size());
  if (!readFileBytes(table, tableFile)) return LooseOpen::TableFailed;
  const int64_t origin = looseTableOrigin(static_cast<int64_t>(controlFile.bytes.size()));
  // Keeps the narrowing of origin to int32_t below lossless.
  if (origin + static_cast<int64_t>(tableFile.bytes.size()) > INT32_MAX) return LooseOpen::TooLarge;
  const int fd = memfd_create("molv-loose-image", MFD_CLOEXEC);
  if (fd < 0) return LooseOpen::ControlFailed;
  const std::vector<uint8_t> gap(static_cast<size_t>(origin) - controlFile.bytes.size(), 0);
  if (!writeAll(fd, controlFile.bytes.data(), controlFile.bytes.size()) ||
      !writeAll(fd, gap.data(), gap.size()) ||
      !writeAll(fd, tableFile.bytes.data(), tableFile.bytes.size())) {
    close(fd);
    return LooseOpen::ControlFailed;
  }
  if (!romAdopt(fd, control.c_str())) return LooseOpen::ControlFailed;
  romImage.tableOrigin = static_cast<int32_t>(origin);
  // The memory file has its own inode, so the two files on disk are known only by these pairs.
  romImage.sources = {{controlFile.device, controlFile.inode}, {tableFile.device, tableFile.inode}};
  return LooseOpen::Opened;
}
