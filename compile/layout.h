#pragma once
// Where each structure of a bank tree goes in the control block and each sample in the
// table: in the order the reader's walk meets them (bank, its percussion instrument and
// instruments, each instrument's sounds, each sound's envelope, key map, wave, loop and
// book), each at a multiple of 8; and the two blocks written from that.

#include <cstdint>
#include <vector>

#include "compile/source.h"
#include "compile/tree.h"

/// Offsets by pool index, relative to their block.
struct Layout {
  std::vector<int64_t> envelopes, keyMaps, books, loops, waves, sounds, instruments, banks;
  std::vector<int64_t> samples;
  int64_t controlSize = 0, tableSize = 0;
};

/// Places every structure and sample of `tree`; false when the table outgrows its 32-bit
/// offsets.
bool layOutBank(const BankTree& tree, Layout& layout, SourceError& error);

/// The control block: the bank file header ("B1", bank count, bank offsets) at 0, then
/// every structure at its place, big-endian.
std::vector<uint8_t> writeControlBlock(const BankTree& tree, const Layout& layout);
/// The sample table: each sample at its place, zero bytes between. Each sample's bytes move
/// into it, so `tree` is left without samples (write the control block first).
std::vector<uint8_t> writeSampleTable(BankTree& tree, const Layout& layout);
