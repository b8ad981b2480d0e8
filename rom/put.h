#pragma once
// Putting new bytes into a copy of the image (/put ... /into name): the option checks every
// kind of /put shares, the free room after a span, the cartridge header's checksum, and the
// writer of the new image: a copy of the open image file with the edit applied, written under
// a hidden name, proven, and only then given its name.
//
// A /put of any kind runs from runPut (driver/put_bank.h), which makes the refusals every
// kind shares (refusePutOptions, then refuseIntoImage once the image is open) and leaves one
// marked place for each kind; a kind's run then calls
//   freeRoomEnd(spanEnd, romImage.size, readOpenImage) for each span the new bytes may grow
//   into, and
//   writePutImage(intoName, edit, proof, proofFailure), whose status ends the run (it prints
//   "Unable to write to image %s", the checksum notice, or `proofFailure`).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/state.h"

/// Image bytes [begin, end), offsets in the big-endian reading.
struct ByteRange {
  int64_t begin = 0;
  int64_t end = 0;
};

/// Bytes placed at an image offset.
struct ImagePatch {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;
};

/// A change of the image: the `zeroed` ranges set to 0, then the `placed` bytes over them.
/// Bytes past the image's end are dropped (the new image keeps the old one's size).
struct ImageEdit {
  std::vector<ByteRange> zeroed;
  std::vector<ImagePatch> placed;
};

/// Delivers `count` image bytes from `offset` (big-endian reading) into `out`, zeros where
/// the image has none.
using ImageReader = std::function<void(int64_t offset, uint8_t* out, size_t count)>;

/// The open image (romReadBytes) as an ImageReader.
void readOpenImage(int64_t offset, uint8_t* out, size_t count);

/// The refusals of a /put run that need only its options, in this order: /put without /into
/// or the other way round; /all; no /c or /t, or /t 0; any option but /c, /t, /put, /into and
/// /q; an /into name longer than 127 characters. Ends the run with status 1 and the message.
void refusePutOptions(const RunOptions& options);
/// Ends the run with status 1 when `intoName` is the open image itself (outputIsImage).
void refuseIntoImage(const std::string& intoName);

/// Where the free room after a span ending at `spanEnd` ends, in an image of `imageSize`
/// bytes: the run of 0x00 bytes, or of 0xFF bytes, that starts at `spanEnd` reaches the
/// image's end, or else ends at the largest multiple of 16 not past the next other byte.
/// `spanEnd` itself when there is no room (never less; a span past the image has none).
int64_t freeRoomEnd(int64_t spanEnd, int64_t imageSize, const ImageReader& read);

/// The boot code variants, by the checksum seed and formula they use.
enum class BootCode { Cic6102, Cic6103, Cic6105, Cic6106 };

/// The two header checksum words (at 0x10 and 0x14) for `code` over image bytes 0x1000 to
/// 0x101000 (the 6105's also over 64 words of its boot code at 0x750).
struct HeaderChecksum {
  uint32_t first = 0;
  uint32_t second = 0;
  bool operator==(const HeaderChecksum&) const = default;
};
HeaderChecksum headerChecksum(BootCode code, const ImageReader& read);
/// The bytes of the regular file `path` (a file being put); false when it cannot be read.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
/// Runs `check` in a child process with both output streams silenced, so that nothing it
/// meets (a fatal error included) reaches the run: any such fault counts as false. No value
/// when no child can be made.
std::optional<bool> checkInChild(const std::function<bool()>& check);
/// The variant whose checksum of the image equals the words stored at 0x10 and 0x14.
std::optional<BootCode> bootCodeOf(const ImageReader& read);

/// The image offsets the header checksum covers.
constexpr int64_t kChecksumStart = 0x1000;
constexpr int64_t kChecksumEnd = 0x101000;

/// `read` with `edit` applied.
ImageReader editedReader(ImageReader read, const ImageEdit& edit);

/// Checks the copy under its hidden name `path` (an image file in the open image's byte
/// order); true when it holds what was meant.
using ImageProof = std::function<bool(const std::string& path)>;

/// Writes `intoName`: the open image file copied (its byte order and size), `edit` applied
/// and, when a changed byte lies in the checked part, the header checksum recomputed for the
/// boot code that matched the original (none: the words left, with a notice). The copy is
/// written under a hidden name beside `intoName` and `proof` is run on it; it takes its name
/// only when whole and proven. Returns the run's status: 0, or 1 after "Unable to write to
/// image %s" or `proofFailure` (nothing left under either name).
int writePutImage(const std::string& intoName, const ImageEdit& edit, const ImageProof& proof,
                  const char* proofFailure);

/// Tests only: when set, called with each chunk of file bytes written (file offset first),
/// after the edit; a test spoils a byte to exercise the proof.
extern void (*putWriteTestHook)(int64_t fileOffset, uint8_t* bytes, size_t count);
