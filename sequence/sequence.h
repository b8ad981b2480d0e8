#pragma once
// Sequence banks (/midi): the test that finds one at a 16-byte boundary of the image, the
// pass that looks for them when the scan does not run, the writer of one .mid file per
// song, and the converter of a compressed sequence into a Standard MIDI File. Works on one
// sequence at a time; the bank readers and the scan are left to the folders above.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sequence/song.h"
#include "sequence/song_bank.h"

/// Tests the image at `offset` (a multiple of 16) for a sequence bank; `window` holds the
/// image bytes from `offset`, at least 4 of them. On a hit reports it on standard error and
/// keeps it for writeSequenceFiles. Leaves the image position as it found it.
void testSequenceBank(uint32_t offset, const uint8_t* window);
/// One pass over the whole image testing every 16-byte boundary (the run with /c).
void searchSequenceBanks();
/// Reads every song of every bank found so far, in image order, writes each entry as its
/// .mid file and keeps the entry (sequenceBanks); prints the progress lines (unless /q) and
/// the count of .mid files. Entries naming the same bytes are read once. Keeps the image
/// open for rereadSong until the next reset. Keeps the facts of each song's notes unless
/// the run will read no bank (no control offset given or found) and write no report.
void writeSequenceFiles();
/// The banks writeSequenceFiles read, every entry as kept, in image order.
const std::vector<SequenceBank>& sequenceBanks();
/// The entry table of the sequence bank at `offset` of the open image when the search of
/// /midi would find one there (nothing printed or kept); false otherwise.
bool findSequenceBank(uint32_t offset, std::vector<BankEntry>& entries);
/// Forgets every bank found or kept, and closes the image kept for rereadSong.
void resetSequenceState();

/// The .mid file name of entry `index` of the sequence bank at `bank`.
std::string songFileName(uint32_t bank, int index);
/// Reads the song of `entry` again from the image as writeSequenceFiles read it (open still
/// after the run closed it): its events, and its .mid bytes only when stored as a Standard
/// MIDI File; false, with `song` empty, for an empty entry or when the file no longer holds
/// the song's bytes. Never ends the run.
bool rereadSong(const SongEntry& entry, Song& song);

/// The facts of the notes of `entry`: as kept, else from its song read again; none for an
/// empty entry or one that cannot be read.
std::shared_ptr<const SongFacts> songFactsOf(const SongEntry& entry);

/// Reads the songs of entries again one at a time, holding only the last: entries that
/// name the same bytes one after another are read once.
class SongReader {
 public:
  /// The song of `entry`; null when it cannot be read (rereadSong).
  const Song* read(const SongEntry& entry);

 private:
  bool held_ = false, read_ = false;
  uint32_t start_ = 0, bytes_ = 0;
  Song song_;
};

/// The song of `length` bytes at image offset `start`, entry `index` of the bank at `bank`:
/// its bytes, its tracks as events and its .mid file's bytes (a Standard MIDI File as
/// stored, a compressed one converted). Reads the image; writes nothing.
Song readSong(uint32_t bank, int index, uint32_t start, uint32_t length);
/// The same for the song's bytes as read; a compressed song's .mid bytes only `withMidi`.
Song songOfBytes(uint32_t bank, int index, std::vector<uint8_t> bytes, bool withMidi = true);

/// The tracks of a compressed sequence (all its bytes, header first) as events, one track
/// per track offset that is not 0, and its division. Returns false when it is damaged: each
/// damaged track then holds the events read whole before the damage.
bool readCompressedSong(const std::vector<uint8_t>& sequence, std::vector<SongTrack>& tracks,
                        uint16_t& division);
/// Reads one track of a compressed sequence from `start`; false when it is damaged.
bool readCompressedTrack(const std::vector<uint8_t>& sequence, size_t start, int channel,
                         SongTrack& track);
/// The Standard MIDI File of format 1 written for a compressed song's tracks.
std::vector<uint8_t> compressedSongMidi(const std::vector<SongTrack>& tracks, uint16_t division);
/// The tracks (MTrk chunks) of a Standard MIDI File as events, read up to the first damage;
/// its division through `division`. Returns false when it is damaged.
bool readStandardMidi(const std::vector<uint8_t>& midi, std::vector<SongTrack>& tracks,
                      uint16_t& division);

/// Converts the compressed sequence `sequence` (all its bytes, header first) into a
/// Standard MIDI File of format 1 in `midi`. Returns false when the sequence is damaged:
/// `midi` then holds every event read whole before the damage.
bool convertSequence(const std::vector<uint8_t>& sequence, std::vector<uint8_t>& midi);
