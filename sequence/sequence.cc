#include "sequence/sequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "base/messages.h"  // printError, printOutput
#include "base/state.h"     // runOptions, noteUnwritten
#include "base/whole_file.h"
#include "rom/rom.h"  // romReadBytes, romTell, bigEndian32, romImage, outputIsImage

namespace {

// A sequence bank begins with the revision "S1" and a 16-bit count of entries.
constexpr uint8_t kRevision[2] = {0x53, 0x31};
constexpr int kMaxSequences = 1024;
// Each entry: a 32-bit offset from the bank's start and a 32-bit signed length.
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kEntriesStart = 4;
// A compressed sequence's header: 16 track offsets and the division.
constexpr int kTrackCount = 16;
constexpr uint32_t kHeaderSize = 4 * kTrackCount + 4;
constexpr uint32_t kMaxDivision = 0x7FFF;
// Banks start on 16-byte boundaries; the own pass reads the image this many bytes at a time.
constexpr uint32_t kStep = 16;
constexpr uint32_t kBlockSize = 64 * 1024;

struct Entry {
  uint32_t offset;
  int32_t length;
};

// A bank found and not yet written: its offset and its entries as the test read them.
struct FoundBank {
  uint32_t offset;
  std::vector<Entry> entries;
};
// In image order.
std::vector<FoundBank> foundBanks;

// Reads image bytes [start, start + length) into `out`.
void readImageBytes(uint32_t start, uint32_t length, std::vector<uint8_t>& out) {
  out.assign(length, 0);
  romReadBytes(start, out.data(), length);
}

// The entry table of the bank at `bank`, whose count has been checked.
std::vector<Entry> readEntries(uint32_t bank, int count) {
  std::vector<uint8_t> bytes;
  readImageBytes(bank + kEntriesStart, kEntrySize * static_cast<uint32_t>(count), bytes);
  std::vector<Entry> entries(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    entries[i].offset = bigEndian32(&bytes[kEntrySize * i]);
    entries[i].length = static_cast<int32_t>(bigEndian32(&bytes[kEntrySize * i + 4]));
  }
  return entries;
}

bool isStandardMidi(const std::vector<uint8_t>& start) {
  return start.size() >= 4 && start[0] == 'M' && start[1] == 'T' && start[2] == 'h' &&
         start[3] == 'd';
}

// Whether the sequence of `length` bytes at image offset `start` begins as a Standard MIDI
// File or a compressed header: every track offset 0 or inside the sequence past the header,
// at least one track, a division of 1 to 0x7FFF.
bool sequenceStartsAt(uint32_t start, uint32_t length) {
  std::vector<uint8_t> header;
  readImageBytes(start, length < kHeaderSize ? length : kHeaderSize, header);
  if (length >= 4 && isStandardMidi(header)) return true;
  if (length < kHeaderSize) return false;
  bool anyTrack = false;
  for (int i = 0; i < kTrackCount; ++i) {
    uint32_t track = bigEndian32(&header[4 * i]);
    if (track == 0) continue;
    if (track < kHeaderSize || track >= length) return false;
    anyTrack = true;
  }
  uint32_t division = bigEndian32(&header[4 * kTrackCount]);
  return anyTrack && division >= 1 && division <= kMaxDivision;
}

// Whether `bank`, holding `count` entries, is a sequence bank: the table inside the image,
// every entry empty or a sequence inside it, at least one not empty. Keeps the entries in
// `entries`.
bool sequenceBankAt(uint32_t bank, int count, std::vector<Entry>& entries) {
  const uint64_t size = static_cast<uint64_t>(romImage.size);
  const uint64_t tableEnd = uint64_t{bank} + kEntriesStart + kEntrySize * uint64_t(count);
  if (tableEnd > size) return false;
  const uint32_t firstAfterTable = kEntriesStart + kEntrySize * static_cast<uint32_t>(count);
  bool anySequence = false;
  entries = readEntries(bank, count);
  for (const Entry& entry : entries) {
    if (entry.length == 0) continue;
    if (entry.length < 0 || entry.offset < firstAfterTable) return false;
    if (uint64_t{bank} + entry.offset + static_cast<uint64_t>(entry.length) > size) return false;
    if (!sequenceStartsAt(bank + entry.offset, static_cast<uint32_t>(entry.length))) return false;
    anySequence = true;
  }
  return anySequence;
}

int countOf(const uint8_t* window) {
  return static_cast<int16_t>(static_cast<uint16_t>(window[2] << 8 | window[3]));
}

// Writes the .mid file of `song`; returns false when it could not be written whole.
bool writeSongFile(const Song& song) {
  const char* name = song.file.c_str();
  if (outputIsImage(name)) return false;
  // One write of the whole file, under a hidden name until whole.
  WholeFile file;
  if (!file.open(name)) {
    printError("Unable to create %s\n", name);
    noteUnwritten(name);
    return false;
  }
  const std::vector<uint8_t>& contents = song.midi;
  const bool written =
      file.commit(contents.empty() ||
                  std::fwrite(contents.data(), 1, contents.size(), file.file()) == contents.size());
  if (!written) {
    printError("Unable to write %s\n", name);
    noteUnwritten(name);
  }
  return written;
}

// The banks read and written, kept for the rest of the run.
std::vector<SequenceBank> keptBanks;

uint8_t block[kBlockSize];

}  // namespace

void testSequenceBank(uint32_t offset, const uint8_t* window) {
  if (window[0] != kRevision[0] || window[1] != kRevision[1]) return;
  const int count = countOf(window);
  if (count < 1 || count > kMaxSequences) return;
  const int32_t resume = romTell();
  std::vector<Entry> entries;
  bool found = sequenceBankAt(offset, count, entries);
  romSeek(resume);
  if (!found) return;
  printError("Found sequence bank at 0x%06X: %d sequences\n", offset, count);
  foundBanks.push_back({offset, std::move(entries)});
}

void searchSequenceBanks() {
  const auto size = static_cast<uint32_t>(romImage.size);
  romSeek(0);
  for (uint32_t blockStart = 0; blockStart < size; blockStart += kBlockSize) {
    romRead(block, 1, kBlockSize);  // bytes past the end read as zero
    const uint32_t blockEnd = size - blockStart < kBlockSize ? size : blockStart + kBlockSize;
    for (uint32_t offset = blockStart; offset < blockEnd; offset += kStep) {
      const uint8_t* window = block + (offset - blockStart);
      if (window[0] == kRevision[0] && window[1] == kRevision[1]) testSequenceBank(offset, window);
    }
  }
}

Song readSong(uint32_t bank, int index, uint32_t start, uint32_t length) {
  Song song;
  song.bank = bank;
  song.index = index;
  song.bytes = length;
  char name[32];
  std::snprintf(name, sizeof name, "seq_%06X_%03d.mid", bank, index);
  song.file = name;
  std::vector<uint8_t> bytes;
  readImageBytes(start, length, bytes);
  song.standardMidi = isStandardMidi(bytes);
  if (song.standardMidi) {
    readStandardMidi(bytes, song.tracks, song.division);
    song.midiTracks = bytes.size() >= 12 ? bytes[10] << 8 | bytes[11] : 0;
    song.midi = std::move(bytes);
  } else if (bytes.size() < kHeaderSize) {
    song.damaged = true;  // no header: an empty file, as the converter gives
  } else {
    song.damaged = !readCompressedSong(bytes, song.tracks, song.division);
    song.midi = compressedSongMidi(song.tracks, song.division);
    song.midiTracks = static_cast<int32_t>(song.tracks.size()) + 1;
  }
  return song;
}

void writeSequenceFiles() {
  int files = 0;
  for (const FoundBank& found : foundBanks) {
    const auto count = static_cast<int>(found.entries.size());
    if (runOptions.verbose)
      printOutput("Extracting %d sequences from 0x%06X\n", count, found.offset);
    SequenceBank bank;
    bank.offset = found.offset;
    bank.count = count;
    bank.songs.reserve(found.entries.size());
    for (int i = 0; i < count; ++i) {
      const Entry& entry = found.entries[i];
      if (entry.length <= 0) {
        Song empty;
        empty.bank = found.offset;
        empty.index = i;
        empty.empty = true;
        bank.songs.push_back(std::move(empty));
        continue;
      }
      Song song = readSong(found.offset, i, found.offset + entry.offset,
                           static_cast<uint32_t>(entry.length));
      if (song.damaged)
        printError(
            "Sequence %d of the sequence bank at 0x%06X is damaged; written up to the damage\n", i,
            found.offset);
      song.written = writeSongFile(song);
      if (song.written) ++files;
      bank.songs.push_back(std::move(song));
    }
    keptBanks.push_back(std::move(bank));
  }
  foundBanks.clear();
  if (runOptions.verbose) printOutput("%d .mid files extracted\n", files);
}

const std::vector<SequenceBank>& sequenceBanks() { return keptBanks; }

bool findSequenceBank(uint32_t offset, std::vector<BankEntry>& entries) {
  entries.clear();
  if (offset % kStep != 0 || uint64_t{offset} + 4 > static_cast<uint64_t>(romImage.size))
    return false;
  uint8_t window[4];
  romReadBytes(offset, window, sizeof window);
  if (window[0] != kRevision[0] || window[1] != kRevision[1]) return false;
  const int count = countOf(window);
  std::vector<Entry> found;
  if (count < 1 || count > kMaxSequences || !sequenceBankAt(offset, count, found)) return false;
  for (const Entry& entry : found) entries.push_back({entry.offset, entry.length});
  return true;
}

void resetSequenceState() {
  foundBanks.clear();
  keptBanks.clear();
}
