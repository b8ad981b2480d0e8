#pragma once
// A bank file as plain values: every structure kind in a pool where each distinct value is
// kept once, linked to the others by pool index (-1 for none). The resolver fills it, the
// layout places it, the writer turns it into the two blocks.

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

struct Envelope {
  int32_t attackTime = 0, decayTime = 0, releaseTime = 0;
  uint8_t attackVolume = 127, decayVolume = 127;
  auto operator<=>(const Envelope&) const = default;
};

struct KeyMap {
  uint8_t velocityMin = 0, velocityMax = 127, keyMin = 0, keyMax = 127, keyBase = 60;
  int8_t detune = 0;
  auto operator<=>(const KeyMap&) const = default;
};

struct Book {
  int32_t order = 2;
  int32_t predictors = 0;
  std::vector<int16_t> coefficients;  // predictors * order * 8, as stored
  auto operator<=>(const Book&) const = default;
};

/// An ADPCM loop (with the decoder state the console restores) or a raw one (without).
struct Loop {
  bool raw = false;
  uint32_t start = 0, end = 0, count = 0;
  std::array<int16_t, 16> state{};
  auto operator<=>(const Loop&) const = default;
};

struct Wave {
  int32_t sample = -1;  // its bytes in the table
  uint8_t type = 0;     // 0 ADPCM, 1 raw
  int32_t loop = -1, book = -1;
  auto operator<=>(const Wave&) const = default;
};

struct Sound {
  int32_t envelope = -1, keyMap = -1, wave = -1;
  uint8_t pan = 64, volume = 127;
  auto operator<=>(const Sound&) const = default;
};

struct Instrument {
  uint8_t volume = 127, pan = 64, priority = 5;
  uint8_t tremType = 0, tremRate = 0, tremDepth = 0, tremDelay = 0;
  uint8_t vibType = 0, vibRate = 0, vibDepth = 0, vibDelay = 0;
  int16_t bendRange = 200;
  std::vector<int32_t> sounds;  // -1 for a null slot
  auto operator<=>(const Instrument&) const = default;
};

struct Bank {
  int32_t sampleRate = 0;
  int32_t percussion = -1;
  std::vector<int32_t> instruments;  // -1 for a null slot
  auto operator<=>(const Bank&) const = default;
};

/// The bytes of one sample in the table.
struct TableSample {
  std::vector<uint8_t> bytes;
  /// Shorter first, then by content: an order for the pool, cheap on unequal sizes.
  bool operator<(const TableSample& other) const {
    if (bytes.size() != other.bytes.size()) return bytes.size() < other.bytes.size();
    return !bytes.empty() && std::memcmp(bytes.data(), other.bytes.data(), bytes.size()) < 0;
  }
};

/// Distinct values of one kind, each once, in the order they were first added.
template <class T>
class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;  // the items point into the map's own nodes
  Pool& operator=(const Pool&) = delete;
  Pool(Pool&&) = default;
  Pool& operator=(Pool&&) = default;

  /// The index of `value`, added when new.
  int32_t add(const T& value) {
    auto [at, isNew] = ids_.emplace(value, static_cast<int32_t>(items_.size()));
    if (isNew) items_.push_back(&at->first);
    return at->second;
  }
  const T& operator[](int32_t index) const { return *items_[static_cast<size_t>(index)]; }
  int32_t size() const { return static_cast<int32_t>(items_.size()); }
  /// Every value moved out, in index order; the pool is left empty.
  std::vector<T> take() {
    std::vector<T> values(items_.size());
    while (!ids_.empty()) {
      auto node = ids_.extract(ids_.begin());
      values[static_cast<size_t>(node.mapped())] = std::move(node.key());
    }
    items_.clear();
    return values;
  }

 private:
  std::map<T, int32_t> ids_;
  std::vector<const T*> items_;  // into the map's keys, which never move
};

struct BankTree {
  Pool<Envelope> envelopes;
  Pool<KeyMap> keyMaps;
  Pool<Book> books;
  Pool<Loop> loops;
  Pool<Wave> waves;
  Pool<Sound> sounds;
  Pool<Instrument> instruments;
  Pool<Bank> banks;
  Pool<TableSample> samples;
  std::vector<bool> encoded;  // by sample: made by the encoder
  std::vector<int32_t> file;  // the bank file's banks, in source order

  /// The structures of the control block: every pooled one and the bank file.
  int64_t structures() const {
    return int64_t{1} + envelopes.size() + keyMaps.size() + books.size() + loops.size() +
           waves.size() + sounds.size() + instruments.size() + banks.size();
  }
};
