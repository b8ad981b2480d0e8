// The header file writer: renders the banner and one C-initialiser block per registry
// entry into a buffer flushed through one stdio stream. Every line feed it produces
// reaches the file as CR LF. The records and names come from the bank readers.
#include "header/header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/format.h"
#include "base/messages.h"
#include "base/state.h"
#include "base/whole_file.h"
#include "records/records.h"
#include "records/registry.h"
#include "rom/rom.h"

namespace {

// The buffer is handed to stdio once it holds this much, so memory stays bounded even
// for very wide fields.
constexpr size_t kFlushSize = 1 << 20;
// List items per line; an NDirectory's pairs go four to a line.
constexpr int kItemsPerLine = 8;
constexpr int kPairsPerLine = 4;

struct HeaderOutput {
  std::FILE* file;
  std::string buffer;
  bool failed = false;  // a write did not take all its bytes
};

void flush(HeaderOutput& out) {
  if (out.buffer.empty()) return;
  if (std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size())
    out.failed = true;
  out.buffer.clear();
}

// Appends `text`, each line feed as CR LF; every other byte, zero included, unchanged.
void put(HeaderOutput& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out.buffer += '\r';
    out.buffer += c;
  }
  if (out.buffer.size() >= kFlushSize) flush(out);
}

void putBlanks(HeaderOutput& out, int64_t count) {
  while (count > 0) {
    auto chunk = static_cast<size_t>(std::min<int64_t>(count, kFlushSize));
    out.buffer.append(chunk, ' ');
    count -= static_cast<int64_t>(chunk);
    if (out.buffer.size() >= kFlushSize) flush(out);
  }
}

// "%*s": padded with blanks to |width|, on the left for a positive width, on the right
// for a negative one; never cut.
void putPadded(HeaderOutput& out, std::string_view text, int32_t width) {
  int64_t magnitude = width < 0 ? -static_cast<int64_t>(width) : width;
  int64_t blanks = magnitude - static_cast<int64_t>(text.size());
  if (width >= 0) putBlanks(out, blanks);
  put(out, text);
  if (width < 0) putBlanks(out, blanks);
}

// Upper-case hexadecimal with at least `digits` digits, zero-filled.
std::string hexText(uint32_t value, int digits = 1) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[8];
  int length = 0;
  do {
    text[7 - length++] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  std::string result(length < digits ? digits - length : 0, '0');
  return result.append(text + 8 - length, length);
}

// Decimal padded on the left to `width`, with a "+" on non-negative values when asked.
std::string decimalText(int32_t value, int width, bool sign) {
  std::string text = std::to_string(value);
  if (sign && value >= 0) text.insert(0, 1, '+');
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string_view nameOf(const StructEntry& entry) {
  return {entry.name, strnlen(entry.name, sizeof entry.name)};
}

// The name of a linked entry. Readers only store indices of existing entries; anything
// else reads as a null link.
std::string_view linkName(int32_t index) {
  if (index <= 0 || index >= static_cast<int32_t>(structRegistry.size())) return "NULL";
  return nameOf(structRegistry[index]);
}

void putHead(HeaderOutput& out, const char* type, const StructEntry& entry) {
  put(out, type);
  put(out, " ");
  put(out, nameOf(entry));
  put(out, " = { // Offset: 0x");
  put(out, hexText(static_cast<uint32_t>(entry.romOffset), 6));
  put(out, "\n");
}

// "  %*X, // field\n". The conversion to 32 bits zero-extends unsigned fields and
// sign-extends signed ones, so a 16-bit -1 prints FFFFFFFF and a uint8 0xFF prints FF.
template <class T>
void putNumber(HeaderOutput& out, T value, const char* field) {
  put(out, "  ");
  putPadded(out, hexText(static_cast<uint32_t>(value)), runOptions.fieldWidth);
  put(out, ", // ");
  put(out, field);
  put(out, "\n");
}

// "  %*s, // field\n" with the linked entry's name.
void putLink(HeaderOutput& out, int32_t index, const char* field) {
  put(out, "  ");
  putPadded(out, linkName(index), runOptions.fieldWidth);
  put(out, ", // ");
  put(out, field);
  put(out, "\n");
}

void putClose(HeaderOutput& out) { put(out, "};\n\n"); }

// A list and the end of its block: the head, `count` items (at most what the record
// holds), each line of `perLine` items opened by "\n  ", then "},\n" and "};\n\n". An
// empty list gets a line feed after its head so that "}," stays outside the comment.
template <class Item, class PutItem>
void putList(HeaderOutput& out, const char* head, int64_t count, const std::vector<Item>& items,
             int perLine, PutItem putItem) {
  put(out, head);
  int64_t shown = std::clamp<int64_t>(count, 0, static_cast<int64_t>(items.size()));
  if (shown == 0) put(out, "\n");
  for (int64_t j = 0; j < shown; ++j) {
    if (j % perLine == 0) put(out, "\n  ");
    putItem(items[static_cast<size_t>(j)]);
  }
  put(out, "},\n");
  putClose(out);
}

void putLinkItem(HeaderOutput& out, int32_t index) {
  putPadded(out, linkName(index), runOptions.fieldWidth);
  put(out, ", ");
}

void putLinkList(HeaderOutput& out, const char* head, int16_t count,
                 const std::vector<int32_t>& items) {
  putList(out, head, count, items, kItemsPerLine,
          [&out](int32_t index) { putLinkItem(out, index); });
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const ALBankFile& r) {
  putHead(out, "ALBankFile", entry);
  auto revision = static_cast<uint16_t>(r.revision);
  const char quoted[] = {
      ' ', ' ', '\'', static_cast<char>(revision >> 8), static_cast<char>(revision & 0xFF), '\''};
  put(out, std::string_view(quoted, sizeof quoted));
  put(out, ", // revision\n");
  putNumber(out, r.bankCount, "bankCount");
  putLinkList(out, "  { // banks", r.bankCount, r.banks);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const ALBank& r) {
  putHead(out, "ALBank", entry);
  putNumber(out, r.instCount, "instCount");
  putNumber(out, r.flags, "flags");
  putNumber(out, r.pad, "pad");
  putNumber(out, r.sampleRate, "sampleRate");
  putLink(out, r.percussion, "percussion");
  putLinkList(out, "  { // insts", r.instCount, r.insts);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const ALInstrument& r) {
  putHead(out, "ALInstrument", entry);
  putNumber(out, r.volume, "volume");
  putNumber(out, r.pan, "pan");
  putNumber(out, r.priority, "priority");
  putNumber(out, r.flags, "flags");
  putNumber(out, r.tremType, "tremType");
  putNumber(out, r.tremRate, "tremRate");
  putNumber(out, r.tremDepth, "tremDepth");
  putNumber(out, r.tremDelay, "tremDelay");
  putNumber(out, r.vibType, "vibType");
  putNumber(out, r.vibRate, "vibRate");
  putNumber(out, r.vibDepth, "vibDepth");
  putNumber(out, r.vibDelay, "vibDelay");
  putNumber(out, r.bendRange, "bendRange");
  putNumber(out, r.soundCount, "soundCount");
  putLinkList(out, "  { // sounds", r.soundCount, r.sounds);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const ALSound& r) {
  putHead(out, "ALSound", entry);
  putLink(out, r.envelope, "envelope");
  putLink(out, r.keyMap, "keyMap");
  putLink(out, r.wavetable, "wavetable");
  putNumber(out, r.samplePan, "samplePan");
  putNumber(out, r.sampleVolume, "sampleVolume");
  putNumber(out, r.flags, "flags");
  putClose(out);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const ALWaveTable& r) {
  putHead(out, "ALWaveTable", entry);
  putNumber(out, r.base, "base");
  putNumber(out, r.len, "len");
  putNumber(out, r.type, "type");
  putNumber(out, r.flags, "flags");
  put(out, "  { // union\n");
  if (r.type == 0) {
    putLink(out, r.waveInfo.adpcmWave.loop, "waveInfo.adpcmWave.loop");
    putLink(out, r.waveInfo.adpcmWave.book, "waveInfo.adpcmWave.book");
  } else {
    // The raw loop shares the field of the ADPCM loop.
    putLink(out, r.waveInfo.adpcmWave.loop, "waveInfo.rawWave.loop");
  }
  put(out, "},\n");
  putClose(out);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const ALKeyMap& r) {
  putHead(out, "ALKeyMap", entry);
  putNumber(out, r.velocityMin, "velocityMin");
  putNumber(out, r.velocityMax, "velocityMax");
  putNumber(out, r.keyMin, "keyMin");
  putNumber(out, r.keyMax, "keyMax");
  putNumber(out, r.keyBase, "keyBase");
  putNumber(out, r.detune, "detune");
  putClose(out);
}

// middleTime is kept in the record but not printed.
void putRecord(HeaderOutput& out, const StructEntry& entry, const ALEnvelope& r) {
  putHead(out, "ALEnvelope", entry);
  putNumber(out, r.attackTime, "attackTime");
  putNumber(out, r.releaseTime, "releaseTime");
  putNumber(out, r.attackVolume, "attackVolume");
  putNumber(out, r.decayVolume, "decayVolume");
  putClose(out);
}

void putLoop(HeaderOutput& out, const char* type, const StructEntry& entry, const ALLoop& r) {
  putHead(out, type, entry);
  putNumber(out, r.start, "start");
  putNumber(out, r.end, "end");
  putNumber(out, r.count, "count");
  putClose(out);
}

// npredictors × 16 values, whatever the order says.
void putRecord(HeaderOutput& out, const StructEntry& entry, const ALADPCMBook& r) {
  putHead(out, "ALADPCMBook", entry);
  putNumber(out, r.order, "order");
  putNumber(out, r.npredictors, "npredictors");
  putList(out, "  { // Predictors", 16 * static_cast<int64_t>(r.npredictors), r.predictors,
          kItemsPerLine, [&out](int16_t value) {
            put(out, decimalText(value, 5, true));
            put(out, ", ");
          });
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const NDirectory& r) {
  putHead(out, "NDirectory", entry);
  putNumber(out, r.wType, "wType");
  putNumber(out, r.itemCount, "itemCount");
  putList(out, "  { // Instruments", r.itemCount, r.instruments, kPairsPerLine,
          [&out](const NInstrumentItem& item) {
            putLinkItem(out, item.instrument);
            put(out, "0x");
            put(out, hexText(item.itemValue, 6));
            put(out, ", ");
          });
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const NInstrument& r) {
  putHead(out, "NInstrument", entry);
  putNumber(out, r.wUnk, "wUnk");
  putNumber(out, r.soundCount, "soundCount");
  putNumber(out, r.dwUnk1, "dwUnk1");
  putNumber(out, r.dwUnk2, "dwUnk2");
  putNumber(out, r.dwUnk3, "dwUnk3");
  putNumber(out, r.dwBase, "dwBase");
  putLinkList(out, "  { // sounds", r.soundCount, r.sounds);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const NSound& r) {
  putHead(out, "NSound", entry);
  putNumber(out, r.wUnk0, "wUnk0");
  putNumber(out, r.wUnk1, "wUnk1");
  putNumber(out, r.wUnk2, "wUnk2");
  putLink(out, r.unknown, "unknown");
  putNumber(out, r.dwUnk3, "dwUnk3");
  putNumber(out, r.dwUnk4, "dwUnk4");
  putLink(out, r.wavetable, "wavetable");
  putNumber(out, r.dwUnk5, "dwUnk5");
  putNumber(out, r.dwUnk6, "dwUnk6");
  putNumber(out, r.dwUnk7, "dwUnk7");
  putClose(out);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const NWaveTable& r) {
  putHead(out, "NWaveTable", entry);
  putNumber(out, r.dwUnk1, "dwUnk1");
  putNumber(out, r.dwBase, "dwBase");
  putLink(out, r.loop, "loop");
  putLink(out, r.book, "book");
  putNumber(out, r.dwLen, "dwLen");
  putNumber(out, r.dwUnk2, "dwUnk2");
  putNumber(out, r.dwUnk3, "dwUnk3");
  putNumber(out, r.dwUnk4, "dwUnk4");
  putClose(out);
}

void putQuad(HeaderOutput& out, const char* type, const StructEntry& entry, const NQuad& r) {
  putHead(out, type, entry);
  putNumber(out, r.dwUnk1, "dwUnk1");
  putNumber(out, r.dwUnk2, "dwUnk2");
  putNumber(out, r.dwUnk3, "dwUnk3");
  putNumber(out, r.dwUnk4, "dwUnk4");
  putClose(out);
}

void putRecord(HeaderOutput& out, const StructEntry& entry, const ALRawLoop& r) {
  putLoop(out, "ALRawLoop", entry, r);
}
void putRecord(HeaderOutput& out, const StructEntry& entry, const ALADPCMloop& r) {
  putLoop(out, "ALADPCMloop", entry, r);
}
void putRecord(HeaderOutput& out, const StructEntry& entry, const NUnk& r) {
  putQuad(out, "NUnk", entry, r);
}
void putRecord(HeaderOutput& out, const StructEntry& entry, const NLoop& r) {
  putQuad(out, "NLoop", entry, r);
}

// The kind whose blocks hold records of type Record.
template <class Record>
constexpr StructKind kKindOf = KindNull;
template <>
constexpr StructKind kKindOf<ALBankFile> = KindBankFile;
template <>
constexpr StructKind kKindOf<ALBank> = KindBank;
template <>
constexpr StructKind kKindOf<ALInstrument> = KindInstrument;
template <>
constexpr StructKind kKindOf<ALSound> = KindSound;
template <>
constexpr StructKind kKindOf<ALWaveTable> = KindWaveTable;
template <>
constexpr StructKind kKindOf<ALKeyMap> = KindKeyMap;
template <>
constexpr StructKind kKindOf<ALEnvelope> = KindEnvelope;
template <>
constexpr StructKind kKindOf<ALRawLoop> = KindRawLoop;
template <>
constexpr StructKind kKindOf<ALADPCMloop> = KindAdpcmLoop;
template <>
constexpr StructKind kKindOf<ALADPCMBook> = KindAdpcmBook;
template <>
constexpr StructKind kKindOf<NDirectory> = KindNDirectory;
template <>
constexpr StructKind kKindOf<NInstrument> = KindNInstrument;
template <>
constexpr StructKind kKindOf<NSound> = KindNSound;
template <>
constexpr StructKind kKindOf<NWaveTable> = KindNWaveTable;
template <>
constexpr StructKind kKindOf<NUnk> = KindNUnk;
template <>
constexpr StructKind kKindOf<NLoop> = KindNLoop;

// The block of one entry: its record's, when the record is of the entry's kind; an entry of
// no known kind, or whose record is not its kind's, writes nothing.
void putBlock(HeaderOutput& out, const StructEntry& entry) {
  std::visit(
      [&](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        if constexpr (kKindOf<Record> != KindNull)
          if (entry.kind == kKindOf<Record>) putRecord(out, entry, record);
      },
      entry.record);
}

void putBanner(HeaderOutput& out, int32_t structCount) {
  auto counter = [&out](const char* label, int32_t value) {
    put(out, label);
    put(out, decimalText(value, 5, false));
    put(out, "\n");
  };
  put(out, "/*\\\n|*| MOLV sound bank extractor\n|*|\n");
  counter("|*| Banks               ", runCounters.banks);
  counter("|*| Instruments         ", runCounters.instruments);
  counter("|*| Sounds              ", runCounters.sounds);
  counter("|*| Reused References   ", runCounters.reused);
  counter("|*| Struct Count        ", structCount);
  if (runOptions.writeWavs) counter("|*| Wavs                ", runCounters.wavs);
  put(out, "\\*/\n\n");
}

}  // namespace

bool writeHeaderFile() {
  const std::string& headerFileName = runOptions.headerFileName;
  if (headerFileName.size() > kMaxOutputName) {
    printError("Header filename too long (max 127 characters)\n");
    return false;
  }
  if (outputIsImage(headerFileName.c_str())) return false;
  // Under a hidden name until whole: a full disk leaves no cut header file.
  WholeFile whole;
  if (!whole.open(headerFileName)) {
    printError("Unable to write to header file %s\n", headerFileName.c_str());
    noteUnwritten(headerFileName);
    return false;
  }
  HeaderOutput out{whole.file(), {}};
  out.buffer.reserve(kFlushSize + 4096);

  auto last = static_cast<int32_t>(structRegistry.size()) - 1;
  putBanner(out, last);
  for (int32_t i = 1; i <= last; ++i) {
    if (runOptions.verbose)
      printOutput("Dumping structs (%d of %d) to %s\r", i, last, headerFileName.c_str());
    putBlock(out, structRegistry[i]);
  }
  if (runOptions.verbose) printOutput("\n");

  flush(out);
  if (whole.commit(!out.failed)) return true;
  printError("Unable to write to header file %s\n", headerFileName.c_str());
  noteUnwritten(headerFileName);
  return false;
}
