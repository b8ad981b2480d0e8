#include "rom/put.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/messages.h"
#include "base/options.h"
#include "base/whole_file.h"
#include "rom/rom.h"

void (*putWriteTestHook)(int64_t fileOffset, uint8_t* bytes, size_t count) = nullptr;

namespace {

// The image is copied and checked a chunk at a time; memory stays this small.
constexpr size_t kChunk = 1 << 20;
// Room after a span ends at an image offset of this multiple (unless at the image's end).
constexpr int64_t kRoomAlign = 16;
// Where the header keeps its two checksum words, and the 6105's boot code words it mixes in.
constexpr int64_t kChecksumWords = 0x10;
constexpr int64_t kBootCodeWords = 0x750;

// The options a /put run takes beside the image's name.
bool putTakes(const char* argument) {
  for (const char* name : {"/c", "/t", "/q", "/put", "/into"})
    if (std::strcmp(argument, name) == 0) return true;
  return false;
}

// Every argument but the last (the image) that begins with "/" is an option word: values
// never begin with one.
bool anyOtherOption() {
  for (int i = 1; i + 1 < argumentCount; ++i)
    if (argumentVector[i][0] == '/' && !putTakes(argumentVector[i])) return true;
  return false;
}

// The checksum's running values for one boot code.
struct ChecksumState {
  BootCode code;
  uint32_t t1, t2, t3, t4, t5, t6;
};

uint32_t seedOf(BootCode code) {
  switch (code) {
    case BootCode::Cic6103:
      return 0xA3886759;
    case BootCode::Cic6105:
      return 0xDF26F436;
    case BootCode::Cic6106:
      return 0x1FEA617A;
    default:
      return 0xF8CA4DDC;
  }
}

uint32_t rotateLeft(uint32_t value, uint32_t shift) {
  shift &= 31;
  return shift == 0 ? value : (value << shift) | (value >> (32 - shift));
}

// One word `d` at image offset `offset`; `bootWords` are the 6105's 64 words at 0x750.
void mixWord(ChecksumState& s, uint32_t d, int64_t offset, const uint32_t* bootWords) {
  if (s.t6 + d < s.t6) ++s.t4;
  s.t6 += d;
  s.t3 ^= d;
  const uint32_t r = rotateLeft(d, d & 0x1F);
  s.t5 += r;
  s.t2 ^= s.t2 > d ? r : s.t6 ^ d;
  if (s.code == BootCode::Cic6105)
    s.t1 += bootWords[(offset & 0xFF) / 4] ^ d;
  else
    s.t1 += s.t5 ^ d;
}

HeaderChecksum finish(const ChecksumState& s) {
  switch (s.code) {
    case BootCode::Cic6103:
      return {(s.t6 ^ s.t4) + s.t3, (s.t5 ^ s.t2) + s.t1};
    case BootCode::Cic6106:
      return {s.t6 * s.t4 + s.t3, s.t5 * s.t2 + s.t1};
    default:
      return {s.t6 ^ s.t4 ^ s.t3, s.t5 ^ s.t2 ^ s.t1};
  }
}

// The checksums of every code in `states`, in one pass over the checked part.
void runChecksums(std::vector<ChecksumState>& states, const ImageReader& read) {
  std::array<uint8_t, 256> boot{};
  read(kBootCodeWords, boot.data(), boot.size());
  std::array<uint32_t, 64> bootWords{};
  for (size_t w = 0; w < bootWords.size(); ++w) bootWords[w] = bigEndian32(&boot[4 * w]);
  std::vector<uint8_t> chunk(kChunk);
  for (int64_t start = kChecksumStart; start < kChecksumEnd;
       start += static_cast<int64_t>(kChunk)) {
    const size_t length = static_cast<size_t>(std::min<int64_t>(kChunk, kChecksumEnd - start));
    read(start, chunk.data(), length);
    for (size_t p = 0; p < length; p += 4)
      for (ChecksumState& s : states)
        mixWord(s, bigEndian32(&chunk[p]), start + static_cast<int64_t>(p), bootWords.data());
  }
}

ChecksumState freshState(BootCode code) {
  const uint32_t seed = seedOf(code);
  return {code, seed, seed, seed, seed, seed, seed};
}

HeaderChecksum storedChecksum(const ImageReader& read) {
  uint8_t words[8] = {};
  read(kChecksumWords, words, sizeof words);
  return {bigEndian32(words), bigEndian32(words + 4)};
}

// Whether a byte `edit` places or zeroes in the checked part differs from the image's.
bool changesCheckedPart(const ImageEdit& edit) {
  const ImageReader after = editedReader(readOpenImage, edit);
  std::vector<uint8_t> before(kChunk), changed(kChunk);
  auto differs = [&](int64_t begin, int64_t end) {
    begin = std::max(begin, kChecksumStart);
    end = std::min(end, kChecksumEnd);
    for (int64_t p = begin; p < end; p += static_cast<int64_t>(kChunk)) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, end - p));
      readOpenImage(p, before.data(), n);
      after(p, changed.data(), n);
      if (std::memcmp(before.data(), changed.data(), n) != 0) return true;
    }
    return false;
  };
  for (const ByteRange& range : edit.zeroed)
    if (differs(range.begin, range.end)) return true;
  for (const ImagePatch& patch : edit.placed)
    if (differs(patch.offset, patch.offset + static_cast<int64_t>(patch.bytes.size()))) return true;
  return false;
}

// The checksum words the new image gets in the big-endian reading, when they change;
// `unmatched` tells that they should but the old ones matched no boot code.
std::optional<ImagePatch> checksumPatch(const ImageEdit& edit, bool& unmatched) {
  unmatched = false;
  if (!changesCheckedPart(edit)) return std::nullopt;
  const std::optional<BootCode> code = bootCodeOf(readOpenImage);
  if (!code) {
    unmatched = true;
    return std::nullopt;
  }
  const HeaderChecksum sum = headerChecksum(*code, editedReader(readOpenImage, edit));
  ImagePatch patch{kChecksumWords, std::vector<uint8_t>(8)};
  for (int i = 0; i < 4; ++i) {
    patch.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(sum.first >> (24 - 8 * i));
    patch.bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(sum.second >> (24 - 8 * i));
  }
  return patch;
}

// Sets the bytes of file chunk [start, start + count) that image bytes [begin, end) land
// on: image byte p is file byte p ^ 1 in a byte-swapped file. `value(p)` gives each.
template <class Value>
void overlay(uint8_t* chunk, int64_t start, size_t count, int64_t begin, int64_t end, bool swapped,
             Value value) {
  const int64_t from = std::max(begin, start - 1);
  const int64_t to = std::min(end, start + static_cast<int64_t>(count) + 1);
  for (int64_t p = from; p < to; ++p) {
    const int64_t q = swapped ? p ^ 1 : p;
    if (q >= start && q < start + static_cast<int64_t>(count)) chunk[q - start] = value(p);
  }
}

// Applies `edit` to file chunk [start, start + count) of an image read with `swapped`.
void applyToFileChunk(const ImageEdit& edit, uint8_t* chunk, int64_t start, size_t count,
                      bool swapped) {
  for (const ByteRange& range : edit.zeroed)
    overlay(chunk, start, count, range.begin, range.end, swapped, [](int64_t) { return 0; });
  for (const ImagePatch& patch : edit.placed) {
    const int64_t end = patch.offset + static_cast<int64_t>(patch.bytes.size());
    overlay(chunk, start, count, patch.offset, end, swapped,
            [&](int64_t p) { return patch.bytes[static_cast<size_t>(p - patch.offset)]; });
  }
}

// Reads file bytes [start, start + count) of the open image as stored; a file cut shorter
// than at open ends the run (imageChanged).
void readStored(uint8_t* out, int64_t start, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(romImage.file, out + done, count - done,
                              static_cast<off_t>(start + static_cast<int64_t>(done)));
    if (got == 0) imageChanged();
    if (got < 0) imageChanged();
    done += static_cast<size_t>(got);
  }
}

// Copies the open image file into `file` with `edit` and then `words` applied; false when a
// write fails.
bool copyEdited(std::FILE* file, const ImageEdit& edit, const ImageEdit& words) {
  std::vector<uint8_t> chunk(kChunk);
  for (int64_t start = 0; start < romImage.size; start += static_cast<int64_t>(kChunk)) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(kChunk, romImage.size - start));
    readStored(chunk.data(), start, count);
    applyToFileChunk(edit, chunk.data(), start, count, romImage.byteSwapped);
    applyToFileChunk(words, chunk.data(), start, count, romImage.byteSwapped);
    if (putWriteTestHook) putWriteTestHook(start, chunk.data(), count);
    if (std::fwrite(chunk.data(), 1, count, file) != count) return false;
  }
  return std::fflush(file) == 0;
}

}  // namespace

void readOpenImage(int64_t offset, uint8_t* out, size_t count) {
  // romReadBytes takes the bytes inside the image and zero-fills the rest.
  romReadBytes(offset, out, count);
}

void refusePutOptions(const RunOptions& options) {
  if (options.put != options.into) fatalError("/put and /into go together\n");
  if (findOption("all") != 0) fatalError("/put replaces one bank: give its /c and /t, not /all\n");
  if (!options.controlGiven || !options.tableGiven || options.table == 0)
    fatalError("/put needs the bank's /c and /t offsets\n");
  if (anyOtherOption()) fatalError("/put takes no option but /c, /t, /into and /q\n");
  if (options.intoName.size() > kMaxOutputName)
    fatalError("Image filename too long (max 127 characters)\n");
}

void refuseIntoImage(const std::string& intoName) {
  if (outputIsImage(intoName.c_str())) endRun(1);
}

int64_t freeRoomEnd(int64_t spanEnd, int64_t imageSize, const ImageReader& read) {
  if (spanEnd >= imageSize || spanEnd < 0) return spanEnd;
  uint8_t first = 0;
  read(spanEnd, &first, 1);
  if (first != 0x00 && first != 0xFF) return spanEnd;
  std::vector<uint8_t> chunk(std::min<int64_t>(kChunk, imageSize - spanEnd));
  for (int64_t start = spanEnd; start < imageSize; start += static_cast<int64_t>(chunk.size())) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(chunk.size(), imageSize - start));
    read(start, chunk.data(), count);
    const auto other = std::find_if(chunk.begin(), chunk.begin() + static_cast<int64_t>(count),
                                    [first](uint8_t b) { return b != first; });
    if (other == chunk.begin() + static_cast<int64_t>(count)) continue;
    const int64_t next = start + (other - chunk.begin());
    return std::max(spanEnd, next / kRoomAlign * kRoomAlign);
  }
  return imageSize;
}

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  const int descriptor = open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return false;
  struct stat info;
  bool read = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
  bytes.clear();
  uint8_t chunk[65536];
  for (ssize_t got = 0; read && (got = ::read(descriptor, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno != EINTR) read = false;
    if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(descriptor);
  return read;
}

std::optional<bool> checkInChild(const std::function<bool()>& check) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    fatalErrorHook = [](const char*) { _exit(2); };
    try {
      _exit(check() ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  if (child < 0) return std::nullopt;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

HeaderChecksum headerChecksum(BootCode code, const ImageReader& read) {
  std::vector<ChecksumState> states{freshState(code)};
  runChecksums(states, read);
  return finish(states[0]);
}

std::optional<BootCode> bootCodeOf(const ImageReader& read) {
  std::vector<ChecksumState> states;
  for (BootCode code : {BootCode::Cic6102, BootCode::Cic6103, BootCode::Cic6105, BootCode::Cic6106})
    states.push_back(freshState(code));
  runChecksums(states, read);
  const HeaderChecksum stored = storedChecksum(read);
  for (const ChecksumState& s : states)
    if (finish(s) == stored) return s.code;
  return std::nullopt;
}

ImageReader editedReader(ImageReader read, const ImageEdit& edit) {
  return [read = std::move(read), &edit](int64_t offset, uint8_t* out, size_t count) {
    read(offset, out, count);
    const int64_t end = offset + static_cast<int64_t>(count);
    auto clip = [&](int64_t begin, int64_t stop, auto value) {
      for (int64_t p = std::max(begin, offset); p < std::min(stop, end); ++p)
        out[p - offset] = value(p);
    };
    for (const ByteRange& range : edit.zeroed)
      clip(range.begin, range.end, [](int64_t) { return uint8_t{0}; });
    for (const ImagePatch& patch : edit.placed)
      clip(patch.offset, patch.offset + static_cast<int64_t>(patch.bytes.size()),
           [&](int64_t p) { return patch.bytes[static_cast<size_t>(p - patch.offset)]; });
  };
}

int writePutImage(const std::string& intoName, const ImageEdit& edit, const ImageProof& proof,
                  const char* proofFailure) {
  bool unmatched = false;
  ImageEdit words;  // the checksum words, when they change; the edit itself is not copied
  if (std::optional<ImagePatch> sum = checksumPatch(edit, unmatched))
    words.placed.push_back(std::move(*sum));
  WholeFile output;
  // The copy is proven from its hidden file: a name that is no regular file (a folder, a
  // device, a pipe) cannot take it.
  struct stat info;
  const bool regular = stat(intoName.c_str(), &info) != 0 || S_ISREG(info.st_mode);
  bool written = regular && output.open(intoName) && copyEdited(output.file(), edit, words);
  if (written && !proof(output.hiddenName())) {
    output.discard();
    printError("%s", proofFailure);
    return 1;
  }
  if (!output.commit(written)) {
    printError("Unable to write to image %s\n", intoName.c_str());
    return 1;
  }
  // Said of the image written only.
  if (unmatched)
    printError(
        "The image's header checksum matched no boot code before the change: left as it "
        "was\n");
  return 0;
}
