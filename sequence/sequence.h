#pragma once
// Sequence banks (/midi): the test that finds one at a 16-byte boundary of the image, the
// pass that looks for them when the scan does not run, the writer of one .mid file per
// song, and the converter of a compressed sequence into a Standard MIDI File. Works on one
// sequence at a time; the bank readers and the scan are left to the folders above.

#include <cstdint>
#include <vector>

/// Tests the image at `offset` (a multiple of 16) for a sequence bank; `window` holds the
/// image bytes from `offset`, at least 4 of them. On a hit reports it on standard error and
/// keeps it for writeSequenceFiles. Leaves the image position as it found it.
void testSequenceBank(uint32_t offset, const uint8_t* window);
/// One pass over the whole image testing every 16-byte boundary (the run with /c).
void searchSequenceBanks();
/// Writes every sequence of every bank kept so far, in image order, then forgets the banks;
/// prints the progress lines (unless /q) and the count of .mid files.
void writeSequenceFiles();
/// Forgets every bank kept.
void resetSequenceState();

/// Converts the compressed sequence `sequence` (all its bytes, header first) into a
/// Standard MIDI File of format 1 in `midi`. Returns false when the sequence is damaged:
/// `midi` then holds every event read whole before the damage.
bool convertSequence(const std::vector<uint8_t>& sequence, std::vector<uint8_t>& midi);
