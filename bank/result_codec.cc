/*
 * Turns a BankResult into bytes and back through one set of field templates, so both directions
 * visit the fields in the same order. encodeBankResult puts the tag first and runs resultFields
 * with a Writer, which appends to its string. decodeBankResult checks the tag, then runs the same
 * templates with a Reader, which moves an index through the bytes. A Reader's first failure
 * sticks: later reads take nothing, and the caller learns of it from atEnd after the walk. Adding,
 * removing or reordering a field here changes the byte form.
 */
#include "bank/result_codec.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr char kTag[] = "MOLV bank result 2\n";

class Writer {
 public:
  std::string bytes;

  // The value goes through the unsigned type of its width, so a negative number keeps its bit
  // pattern: an int32_t of -16 is written F0 FF FF FF. bool is mapped to uint8_t first, since
  // make_unsigned does not take bool.
  template <class T>
  void number(T value) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>;
    const auto bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(U); ++i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
  }
  void text(const std::string& value) {
    number(static_cast<uint32_t>(value.size()));
    bytes += value;
  }
  template <class T, class Put>
  void list(const std::vector<T>& values, Put put) {
    number(static_cast<uint32_t>(values.size()));
    for (const T& value : values) put(*this, value);
  }
  template <class T, class Put>
  void maybe(const std::optional<T>& value, Put put) {
    // One presence byte, 1 or 0, comes first; an absent value takes up nothing more.
    number(value.has_value());
    if (value) put(*this, *value);
  }
};

// Reads what Writer wrote; any read past the end, or a count the bytes left cannot hold,
// makes the whole decoding fail.
class Reader {
 public:
  // Keeps a reference, so the string must outlive the Reader.
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool failed = false;

  template <class T>
  void number(T& value) {
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>;
    if (!take(sizeof(U))) return;
    U bits = 0;
    // take has already moved at_ past the number, so its first byte is at at_ - sizeof(U). Bytes
    // 00 10 00 00 give 0x1000.
    for (size_t i = 0; i < sizeof(U); ++i)
      bits = static_cast<U>(bits | U{static_cast<uint8_t>(bytes_[at_ - sizeof(U) + i])} << (8 * i));
    if constexpr (std::is_same_v<T, bool>)
      value = bits != 0;
    else
      value = static_cast<T>(bits);
  }
  void text(std::string& value) {
    // Stays 0 if the count cannot be read; take(0) then still refuses, because failed is set.
    uint32_t size = 0;
    number(size);
    if (!take(size)) return;
    value.assign(bytes_, at_ - size, size);
  }
  template <class T, class Get>
  void list(std::vector<T>& values, Get get) {
    uint32_t count = 0;
    number(count);
    // Every item takes at least one byte.
    if (failed || count > bytes_.size() - at_) {
      failed = true;
      return;
    }
    // The count is at most the number of bytes left, which bounds this allocation.
    values.assign(count, T{});
    for (T& value : values) {
      if (failed) return;
      get(*this, value);
    }
  }
  template <class T, class Get>
  void maybe(std::optional<T>& value, Get get) {
    bool present = false;
    number(present);
    value.reset();
    if (!present || failed) return;
    value = T{};
    get(*this, *value);
  }
  bool tag() {
    // Leaves out the array's terminating zero, which the Writer does not store either.
    const size_t length = sizeof kTag - 1;
    if (!take(length)) return false;
    return bytes_.compare(0, length, kTag) == 0;
  }
  bool atEnd() const { return !failed && at_ == bytes_.size(); }

 private:
  bool take(size_t count) {
    // Comparing with the bytes left, not at_ + count, cannot overflow; at_ never exceeds the size,
    // so the subtraction cannot wrap.
    if (failed || count > bytes_.size() - at_) {
      failed = true;
      return false;
    }
    at_ += count;
    return true;
  }
  const std::string& bytes_;
  size_t at_ = 0;
};

// One description of every field, for both directions: `io` is a Writer or a Reader, `r`
// the record (const for the Writer).
template <class IO, class R>
void keyMapFields(IO& io, R& r) {
  io.number(r.keyMin);
  io.number(r.keyMax);
  io.number(r.velocityMin);
  io.number(r.velocityMax);
  io.number(r.keyBase);
  io.number(r.detune);
}

template <class IO, class R>
void envelopeFields(IO& io, R& r) {
  io.number(r.attackTime);
  io.number(r.attackVolume);
  io.number(r.decayTime);
  io.number(r.decayVolume);
  io.number(r.releaseTime);
}

template <class IO, class R>
void soundFields(IO& io, R& r) {
  io.text(r.name);
  io.number(r.offset);
  io.maybe(r.keyMap, [](IO& io, auto& k) { keyMapFields(io, k); });
  io.maybe(r.envelope, [](IO& io, auto& e) { envelopeFields(io, e); });
  io.number(r.volume);
  io.number(r.pan);
  io.text(r.sample);
}

template <class IO, class R>
void instrumentFields(IO& io, R& r) {
  io.number(r.slot);
  io.number(r.percussion);
  io.text(r.name);
  io.number(r.offset);
  io.number(r.volume);
  io.number(r.pan);
  io.list(r.sounds, [](IO& io, auto& s) { soundFields(io, s); });
}

template <class IO, class R>
void bankIndexFields(IO& io, R& r) {
  io.number(r.index);
  io.number(r.offset);
  io.number(r.sampleRate);
  io.list(r.instruments, [](IO& io, auto& i) { instrumentFields(io, i); });
}

template <class IO, class R>
void sampleFields(IO& io, R& r) {
  io.text(r.file);
  io.number(r.offset);
  io.number(r.type);
  io.number(r.rate);
  io.number(r.frames);
  io.maybe(r.loop, [](IO& io, auto& l) {
    io.number(l.start);
    io.number(l.end);
    io.number(l.count);
  });
  io.text(r.source);
  io.list(r.peaks, [](IO& io, auto& p) { io.number(p); });
}

template <class IO, class R>
void resultFields(IO& io, R& r) {
  io.number(r.control);
  io.number(r.table);
  io.number(r.wavOutput);
  uint8_t style = static_cast<uint8_t>(r.style);
  io.number(style);
  // The Writer's record is const, so this is compiled for the Reader alone. The byte may be
  // outside the enumerators; decodeBankResult checks that at the end.
  if constexpr (!std::is_const_v<R>) r.style = static_cast<BankStyle>(style);
  io.text(r.folder);
  io.text(r.outcome);
  io.number(r.ok);
  io.text(r.header);
  io.text(r.soundFont);
  io.number(r.soundFontWritten);
  io.number(r.soundFontTemporary);
  io.text(r.instrumentFile);
  io.number(r.instruments);
  io.number(r.sounds);
  io.number(r.wavs);
  io.number(r.aifcs);
  io.number(r.aiffs);
  io.number(r.unwritten);
  io.list(r.banks, [](IO& io, auto& b) { bankIndexFields(io, b); });
  io.list(r.samples, [](IO& io, auto& s) { sampleFields(io, s); });
}

}  // namespace

std::string encodeBankResult(const BankResult& result) {
  Writer writer;
  writer.bytes = kTag;
  resultFields(writer, result);
  // A member is not moved implicitly on return; without std::move the string would be copied.
  return std::move(writer.bytes);
}

std::optional<BankResult> decodeBankResult(const std::string& bytes) {
  Reader reader(bytes);
  if (!reader.tag()) return std::nullopt;
  BankResult result;
  resultFields(reader, result);
  // Covers both a read that failed partway and bytes left over after the last field.
  if (!reader.atEnd()) return std::nullopt;
  if (result.style != BankStyle::Unknown && result.style != BankStyle::Standard &&
      result.style != BankStyle::NStyle)
    return std::nullopt;
  return result;
}
