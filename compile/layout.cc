/*
 * Turns a bank tree into two byte blocks: a control block of big-endian structures and a table of
 * sample bytes. layOutBank first walks down from the banks listed in the tree and only records an
 * offset for each structure and sample it meets. The writers then run through the pools by index
 * and write each entry at its recorded place, so pointers need no particular writing order. An
 * offset of -1 means not placed yet, and a link of -1 becomes pointer 0. writeSampleTable empties
 * the tree's samples, whose sizes the control block needs, so it has to come last.
 */
#include "compile/layout.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace {

// Samples freed between two releases of their memory.
constexpr size_t kReleaseStep = size_t{4} << 20;

// Hands the heap's free pages back to the system, so that a sample moved into the table
// stops counting: the allocator keeps freed blocks of the samples' size otherwise.
void releaseFreedMemory() {
#ifdef __GLIBC__
  // This call exists only in glibc; with another C library the function does nothing and the
  // output is the same.
  malloc_trim(0);
#endif
}

// The sizes of the structures as the console lays them out.
constexpr int64_t kBankFileHead = 4, kBankHead = 12, kInstrumentHead = 16, kSoundSize = 16;
// These must agree with what the writers put out. An envelope's fields fill 14 of its 16 bytes and
// a sound's 15 of 16; the rest stays zero from the block's initial fill.
constexpr int64_t kEnvelopeSize = 16, kKeyMapSize = 6, kWaveSize = 20, kBookHead = 8;
// The 32 bytes between the two sizes hold sixteen 16-bit state values.
constexpr int64_t kRawLoopSize = 12, kAdpcmLoopSize = 44;  // the ADPCM loop adds its state
constexpr int64_t kAlignment = 8;
constexpr int64_t kMaxTable = 0x7FFFFFFF;

// Rounds up to the next multiple of 8: 21 becomes 24, and 24 stays 24.
int64_t aligned(int64_t offset) { return (offset + kAlignment - 1) / kAlignment * kAlignment; }

/// Places structures as the walk meets them; a structure met again keeps its place.
class Placer {
 public:
  Placer(const BankTree& tree, Layout& layout) : tree_(tree), layout_(layout) {}

  void bank(int32_t id) {
    // The instrument pointers follow the head directly, four bytes each, empty slots included: a
    // bank with three slots takes 12 + 12 = 24 bytes.
    if (!take(layout_.banks, id, kBankHead + 4 * int64_t(tree_.banks[id].instruments.size())))
      return;
    const Bank& bank = tree_.banks[id];
    instrument(bank.percussion);
    for (int32_t slot : bank.instruments) instrument(slot);
  }

 private:
  /// Gives entry `id` of `offsets` the next place of `size` bytes; false when it has one.
  bool take(std::vector<int64_t>& offsets, int32_t id, int64_t size) {
    // Covers both a missing link and a structure already placed. Callers stop at false, so a
    // shared structure's children are not walked again.
    if (id < 0 || offsets[size_t(id)] >= 0) return false;
    // Padding goes before a structure, not after it, so controlSize ends right behind the last
    // one. After a key map at 40, which ends at 46, the next structure starts at 48.
    offsets[size_t(id)] = aligned(layout_.controlSize);
    layout_.controlSize = offsets[size_t(id)] + size;
    return true;
  }

  void instrument(int32_t id) {
    // An empty slot has to be turned away here, because the entry is read for its size before take
    // can test the id. sound and wave call take first and need no such test.
    if (id < 0) return;
    const Instrument& instrument = tree_.instruments[id];
    if (!take(layout_.instruments, id, kInstrumentHead + 4 * int64_t(instrument.sounds.size())))
      return;
    for (int32_t slot : instrument.sounds) sound(slot);
  }

  void sound(int32_t id) {
    if (!take(layout_.sounds, id, kSoundSize)) return;
    const Sound& sound = tree_.sounds[id];
    take(layout_.envelopes, sound.envelope, kEnvelopeSize);
    take(layout_.keyMaps, sound.keyMap, kKeyMapSize);
    wave(sound.wave);
  }

  void wave(int32_t id) {
    if (!take(layout_.waves, id, kWaveSize)) return;
    const Wave& wave = tree_.waves[id];
    // Samples have offsets of their own, counted in tableSize, so they do not go through take.
    // Several waves may share a sample; the first one met places it.
    if (layout_.samples[size_t(wave.sample)] < 0) {
      layout_.samples[size_t(wave.sample)] = aligned(layout_.tableSize);
      layout_.tableSize =
          aligned(layout_.tableSize) + int64_t(tree_.samples[wave.sample].bytes.size());
    }
    if (wave.loop >= 0)
      take(layout_.loops, wave.loop, tree_.loops[wave.loop].raw ? kRawLoopSize : kAdpcmLoopSize);
    if (wave.book >= 0)
      take(layout_.books, wave.book,
           kBookHead + 2 * int64_t(tree_.books[wave.book].coefficients.size()));
  }

  const BankTree& tree_;
  Layout& layout_;
};

/// Writes big-endian fields into the block from a structure's place on.
class Writer {
 public:
  // `at` must be a recorded place: -1 would turn into a huge index. Writes are not checked against
  // the block's end, so the sizes used by Placer have to cover them.
  Writer(std::vector<uint8_t>& block, int64_t at) : block_(block), at_(size_t(at)) {}
  Writer& u8(uint32_t value) {
    block_[at_++] = static_cast<uint8_t>(value);
    return *this;
  }
  Writer& u16(uint32_t value) {
    putBig16(&block_[at_], value);
    at_ += 2;
    return *this;
  }
  Writer& u32(uint32_t value) {
    putBig32(&block_[at_], value);
    at_ += 4;
    return *this;
  }

 private:
  std::vector<uint8_t>& block_;
  size_t at_;
};

/// The pointer to entry `id` of `offsets`: its place, or 0 for none.
uint32_t pointer(const std::vector<int64_t>& offsets, int32_t id) {
  // 0 can stand for "none" because the file header occupies offset 0, so no structure is ever
  // placed there.
  return id < 0 ? 0 : static_cast<uint32_t>(offsets[size_t(id)]);
}

void writeBanks(const BankTree& tree, const Layout& layout, std::vector<uint8_t>& block) {
  for (int32_t id = 0; id < tree.banks.size(); ++id) {
    const Bank& bank = tree.banks[id];
    Writer out(block, layout.banks[size_t(id)]);
    // The two zero bytes complete the first word; with the rate and the percussion pointer the
    // head comes to the 12 bytes of kBankHead.
    out.u16(static_cast<uint32_t>(bank.instruments.size())).u8(0).u8(0);
    out.u32(static_cast<uint32_t>(bank.sampleRate))
        .u32(pointer(layout.instruments, bank.percussion));
    for (int32_t slot : bank.instruments) out.u32(pointer(layout.instruments, slot));
  }
}

void writeInstruments(const BankTree& tree, const Layout& layout, std::vector<uint8_t>& block) {
  for (int32_t id = 0; id < tree.instruments.size(); ++id) {
    const Instrument& i = tree.instruments[id];
    Writer out(block, layout.instruments[size_t(id)]);
    out.u8(i.volume).u8(i.pan).u8(i.priority).u8(0);
    out.u8(i.tremType).u8(i.tremRate).u8(i.tremDepth).u8(i.tremDelay);
    out.u8(i.vibType).u8(i.vibRate).u8(i.vibDepth).u8(i.vibDelay);
    // bendRange is signed and passes through uint16_t to keep its two's complement bits: -1 is
    // written as FFFF.
    out.u16(static_cast<uint16_t>(i.bendRange)).u16(static_cast<uint32_t>(i.sounds.size()));
    for (int32_t slot : i.sounds) out.u32(pointer(layout.sounds, slot));
  }
}

void writeSounds(const BankTree& tree, const Layout& layout, std::vector<uint8_t>& block) {
  for (int32_t id = 0; id < tree.sounds.size(); ++id) {
    const Sound& sound = tree.sounds[id];
    Writer(block, layout.sounds[size_t(id)])
        .u32(pointer(layout.envelopes, sound.envelope))
        .u32(pointer(layout.keyMaps, sound.keyMap))
        .u32(pointer(layout.waves, sound.wave))
        .u8(sound.pan)
        .u8(sound.volume)
        .u8(0);
  }
  for (int32_t id = 0; id < tree.envelopes.size(); ++id) {
    const Envelope& e = tree.envelopes[id];
    Writer(block, layout.envelopes[size_t(id)])
        .u32(static_cast<uint32_t>(e.attackTime))
        .u32(static_cast<uint32_t>(e.decayTime))
        .u32(static_cast<uint32_t>(e.releaseTime))
        .u8(e.attackVolume)
        .u8(e.decayVolume);
  }
  for (int32_t id = 0; id < tree.keyMaps.size(); ++id) {
    const KeyMap& k = tree.keyMaps[id];
    Writer(block, layout.keyMaps[size_t(id)])
        .u8(k.velocityMin)
        .u8(k.velocityMax)
        .u8(k.keyMin)
        .u8(k.keyMax)
        .u8(k.keyBase)
        .u8(static_cast<uint8_t>(k.detune));
  }
}

void writeWaves(const BankTree& tree, const Layout& layout, std::vector<uint8_t>& block) {
  for (int32_t id = 0; id < tree.waves.size(); ++id) {
    const Wave& wave = tree.waves[id];
    // The first field is an offset into the sample table, not the control block, so it is taken
    // from `samples` directly and 0 is a valid place.
    Writer(block, layout.waves[size_t(id)])
        .u32(static_cast<uint32_t>(layout.samples[size_t(wave.sample)]))
        .u32(static_cast<uint32_t>(tree.samples[wave.sample].bytes.size()))
        .u8(wave.type)
        .u8(0)
        .u16(0)
        .u32(pointer(layout.loops, wave.loop))
        .u32(pointer(layout.books, wave.book));
  }
  for (int32_t id = 0; id < tree.loops.size(); ++id) {
    const Loop& loop = tree.loops[id];
    Writer out(block, layout.loops[size_t(id)]);
    out.u32(loop.start).u32(loop.end).u32(loop.count);
    // A raw loop was given only 12 bytes; writing state for it would run into whatever was placed
    // next.
    if (!loop.raw)
      for (int16_t value : loop.state) out.u16(static_cast<uint16_t>(value));
  }
  for (int32_t id = 0; id < tree.books.size(); ++id) {
    const Book& book = tree.books[id];
    Writer out(block, layout.books[size_t(id)]);
    out.u32(static_cast<uint32_t>(book.order)).u32(static_cast<uint32_t>(book.predictors));
    for (int16_t value : book.coefficients) out.u16(static_cast<uint16_t>(value));
  }
}

}  // namespace

bool layOutBank(const BankTree& tree, Layout& layout, SourceError& error) {
  layout = Layout{};
  // Each list gets one entry per pooled structure, all at -1, which take reads as "not placed
  // yet".
  layout.envelopes.assign(size_t(tree.envelopes.size()), -1);
  layout.keyMaps.assign(size_t(tree.keyMaps.size()), -1);
  layout.books.assign(size_t(tree.books.size()), -1);
  layout.loops.assign(size_t(tree.loops.size()), -1);
  layout.waves.assign(size_t(tree.waves.size()), -1);
  layout.sounds.assign(size_t(tree.sounds.size()), -1);
  layout.instruments.assign(size_t(tree.instruments.size()), -1);
  layout.banks.assign(size_t(tree.banks.size()), -1);
  layout.samples.assign(size_t(tree.samples.size()), -1);
  // The walk starts behind the header and its bank offsets. With two banks these take 4 + 8 = 12
  // bytes, so the first bank lands at 16.
  layout.controlSize = kBankFileHead + 4 * int64_t(tree.file.size());
  Placer placer(tree, layout);
  for (int32_t bank : tree.file) placer.bank(bank);
  if (layout.tableSize <= kMaxTable) return true;
  error = {0, "the samples take more than 2147483647 bytes: a table cannot hold them"};
  return false;
}

std::vector<uint8_t> writeControlBlock(const BankTree& tree, const Layout& layout) {
  // The zero fill is part of the format: padding between structures and the unused bytes at their
  // ends are never written afterwards.
  std::vector<uint8_t> block(size_t(layout.controlSize), 0);
  Writer head(block, 0);
  head.u8('B').u8('1').u16(static_cast<uint32_t>(tree.file.size()));
  for (int32_t bank : tree.file) head.u32(pointer(layout.banks, bank));
  writeBanks(tree, layout, block);
  writeInstruments(tree, layout, block);
  writeSounds(tree, layout, block);
  writeWaves(tree, layout, block);
  return block;
}

std::vector<uint8_t> writeSampleTable(BankTree& tree, const Layout& layout) {
  // Reserved, not filled: each sample's pages are touched only as it moves in, in table
  // order, and its own copy goes at once, so the samples are never held twice.
  std::vector<TableSample> samples = tree.samples.take();
  // Pool order can differ from the order of the walk, so the samples are sorted by place before
  // they are moved.
  std::vector<std::pair<int64_t, size_t>> order;  // (place, sample)
  for (size_t id = 0; id < samples.size(); ++id)
    if (layout.samples[id] >= 0) order.emplace_back(layout.samples[id], id);
  std::sort(order.begin(), order.end());
  std::vector<uint8_t> table;
  // With the full size reserved, the appends below never reallocate; growing step by step would
  // hold two copies of the table at times.
  table.reserve(size_t(layout.tableSize));
  size_t freed = 0;
  for (const auto& [place, id] : order) {
    std::vector<uint8_t>& bytes = samples[id].bytes;
    // Pads with zeros up to the sample's place. It depends on the ascending order, as resizing to
    // a lower place would cut off bytes already moved in.
    table.resize(size_t(place), 0);
    table.insert(table.end(), bytes.begin(), bytes.end());
    freed += bytes.size();
    // Swapping with an empty vector gives up the storage; clear() would keep the capacity
    // allocated.
    std::vector<uint8_t>().swap(bytes);
    // The comma expression releases the memory and then sets the count back to 0, so the costly
    // call comes once per 4 MiB freed and not once per sample.
    if (freed >= kReleaseStep) freed = (releaseFreedMemory(), 0);
  }
  table.resize(size_t(layout.tableSize), 0);
  return table;
}
