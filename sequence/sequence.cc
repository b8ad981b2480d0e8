#include "sequence/sequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "base/messages.h"  // printError, printOutput
#include "base/state.h"     // runOptions, noteUnwritten
#include "base/whole_file.h"
#include "rom/rom.h"  // romReadBytes, romTell, bigEndian32, romImage, outputIsImage
#include "sequence/notes.h"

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

// The image as the songs were read from it, open for reading them again after the run has
// closed the image for everything else (the renders and the page come last).
struct KeptImage {
  int file = -1;
  int64_t size = 0;
  bool byteSwapped = false;
};
KeptImage keptImage;

void keepImage() {
  if (keptImage.file >= 0 || romImage.file < 0) return;
  keptImage.file = fcntl(romImage.file, F_DUPFD_CLOEXEC, 0);
  keptImage.size = romImage.size;
  keptImage.byteSwapped = romImage.byteSwapped;
}

// Reads file bytes [offset, offset + length) of the kept image; false when it ends first.
bool readKeptFile(uint8_t* out, int64_t offset, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(keptImage.file, out + done, length - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Image bytes [start, start + length) of the kept image, inside its size at open, as the
// first read gave them: in a byte-swapped file image byte p is file byte p ^ 1, and a last
// byte without a partner reads as zero. False when the file no longer holds them.
bool readKeptBytes(uint32_t start, uint32_t length, std::vector<uint8_t>& out) {
  out.assign(length, 0);
  if (keptImage.file < 0 || int64_t{start} + length > keptImage.size) return false;
  if (!keptImage.byteSwapped) return readKeptFile(out.data(), start, length);
  const int64_t first = start & ~uint32_t{1};
  const int64_t end = std::min<int64_t>(keptImage.size, (int64_t{start} + length + 1) & ~1);
  std::vector<uint8_t> file(static_cast<size_t>(end - first));
  if (!readKeptFile(file.data(), first, file.size())) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const int64_t partner = (int64_t{start} + i) ^ 1;
    out[i] = partner < end ? file[static_cast<size_t>(partner - first)] : 0;
  }
  return true;
}

// The songs written so far by the bytes they are read from, kept while later entries may
// name the same bytes: each .mid file's bytes (its events let go) and the facts its entries
// share. Past a budget of .mid bytes every song but the latest is let go.
class WrittenSongs {
 public:
  // Keeps the facts of each song's notes when `withFacts`.
  explicit WrittenSongs(bool withFacts) : withFacts_(withFacts) {}

  Song& song(uint32_t bank, int index, uint32_t start, uint32_t length,
             std::shared_ptr<const SongFacts>& facts) {
    const uint64_t key = uint64_t{start} << 32 | length;
    auto held = held_.find(key);
    if (held == held_.end()) {
      Song song = readSong(bank, index, start, length);
      std::shared_ptr<const SongFacts> read;
      if (withFacts_) read = std::make_shared<const SongFacts>(songFacts(song));
      song.tracks = {};
      if (bytes_ + song.midi.size() > kBudget) {
        held_.clear();
        bytes_ = 0;
      }
      bytes_ += song.midi.size();
      held = held_.emplace(key, Held{std::move(song), std::move(read)}).first;
    }
    facts = held->second.facts;
    return held->second.song;
  }

 private:
  static constexpr size_t kBudget = 8 << 20;
  struct Held {
    Song song;
    std::shared_ptr<const SongFacts> facts;
  };
  std::map<uint64_t, Held> held_;
  size_t bytes_ = 0;
  bool withFacts_;
};

// The entry `index` of `found` as the run keeps it, its .mid file written.
SongEntry writeEntry(const FoundBank& found, int index, WrittenSongs& written) {
  const Entry& at = found.entries[static_cast<size_t>(index)];
  SongEntry entry;
  entry.bank = found.offset;
  entry.index = index;
  if (at.length <= 0) {
    entry.empty = true;
    return entry;
  }
  entry.start = found.offset + at.offset;
  entry.bytes = static_cast<uint32_t>(at.length);
  Song& song = written.song(found.offset, index, entry.start, entry.bytes, entry.facts);
  song.bank = found.offset;
  song.index = index;
  song.file = songFileName(found.offset, index);
  if (song.damaged)
    printError("Sequence %d of the sequence bank at 0x%06X is damaged; written up to the damage\n",
               index, found.offset);
  entry.written = writeSongFile(song);
  entry.file = song.file;
  entry.standardMidi = song.standardMidi;
  entry.damaged = song.damaged;
  entry.division = song.division;
  entry.midiTracks = song.midiTracks;
  return entry;
}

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
  std::vector<uint8_t> bytes;
  readImageBytes(start, length, bytes);
  return songOfBytes(bank, index, std::move(bytes));
}

Song songOfBytes(uint32_t bank, int index, std::vector<uint8_t> bytes, bool withMidi) {
  Song song;
  song.bank = bank;
  song.index = index;
  song.bytes = static_cast<uint32_t>(bytes.size());
  song.file = songFileName(bank, index);
  song.standardMidi = isStandardMidi(bytes);
  if (song.standardMidi) {
    readStandardMidi(bytes, song.tracks, song.division);
    song.midiTracks = bytes.size() >= 12 ? bytes[10] << 8 | bytes[11] : 0;
    song.midi = std::move(bytes);
  } else if (bytes.size() < kHeaderSize) {
    song.damaged = true;  // no header: an empty file, as the converter gives
  } else {
    song.damaged = !readCompressedSong(bytes, song.tracks, song.division);
    if (withMidi) song.midi = compressedSongMidi(song.tracks, song.division);
    song.midiTracks = static_cast<int32_t>(song.tracks.size()) + 1;
  }
  return song;
}

void writeSequenceFiles() {
  keepImage();
  int files = 0;
  // The facts of the notes serve the matching with a bank and the reports: a run that will
  // read no bank and write no report goes without them.
  WrittenSongs written(runOptions.controlGiven || ctlBase != 0 || runOptions.manifest ||
                       runOptions.page);
  for (const FoundBank& found : foundBanks) {
    const auto count = static_cast<int>(found.entries.size());
    if (runOptions.verbose)
      printOutput("Extracting %d sequences from 0x%06X\n", count, found.offset);
    SequenceBank bank;
    bank.offset = found.offset;
    bank.count = count;
    bank.songs.reserve(found.entries.size());
    for (int i = 0; i < count; ++i) {
      bank.songs.push_back(writeEntry(found, i, written));
      if (bank.songs.back().written) ++files;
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
  if (keptImage.file >= 0) close(keptImage.file);
  keptImage = KeptImage{};
}

std::string songFileName(uint32_t bank, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "seq_%06X_%03d.mid", bank, index);
  return name;
}

bool rereadSong(const SongEntry& entry, Song& song) {
  std::vector<uint8_t> bytes;
  const bool read = !entry.empty && readKeptBytes(entry.start, entry.bytes, bytes);
  song = read ? songOfBytes(entry.bank, entry.index, std::move(bytes), false) : Song{};
  return read;
}

std::shared_ptr<const SongFacts> songFactsOf(const SongEntry& entry) {
  if (entry.facts || entry.empty) return entry.facts;
  Song song;
  return rereadSong(entry, song) ? std::make_shared<const SongFacts>(songFacts(song)) : nullptr;
}

const Song* SongReader::read(const SongEntry& entry) {
  if (!held_ || start_ != entry.start || bytes_ != entry.bytes) {
    held_ = true;
    start_ = entry.start;
    bytes_ = entry.bytes;
    read_ = rereadSong(entry, song_);
  }
  return read_ ? &song_ : nullptr;
}
