#include "records/registry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "base/messages.h"
#include "base/state.h"
#include "rom/rom.h"

std::vector<StructEntry> structRegistry;

namespace {

// Index of the entry recorded at each image offset (entries 1 and up). Offsets are unique
// among entries, so this finds exactly the entry an in-order scan would, without making a
// damaged image with many references quadratic.
std::unordered_map<int32_t, int32_t> entryAtOffset;

// Reading the template stops once the name is longer than this, leaving room for one more
// step and the longest tag within the 31 characters of a name.
constexpr size_t kNameStop = 25;
constexpr size_t kNameMax = 31;
// Zero padding wider than this could never survive the cut to kNameMax.
constexpr long long kPadMax = 64;

void appendNumber(std::string& name, long long width, int value) {
  char text[96];
  std::snprintf(text, sizeof text, "%0*d", static_cast<int>(width < kPadMax ? width : kPadMax),
                value);
  name += text;
}

// One "%" placeholder of the naming template: its width as given (capped) and in digits,
// and its letter.
struct Placeholder {
  long long width = 0;
  std::string digits;
  char letter = 0;
};

// Reads the placeholder after a "%" at `at`; false when the template ends before its letter.
bool readPlaceholder(const std::string& pattern, size_t& at, Placeholder& placeholder) {
  const size_t digitsStart = at;
  while (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9') {
    if (placeholder.width < kPadMax)
      placeholder.width = placeholder.width * 10 + (pattern[at] - '0');
    ++at;
  }
  if (at == pattern.size()) return false;
  placeholder.digits = pattern.substr(digitsStart, at - digitsStart);
  placeholder.letter = pattern[at++];
  return true;
}

// Appends what `placeholder` stands for in the name of an entry of `kind` at `index`.
void appendPlaceholder(std::string& name, const Placeholder& placeholder, StructKind kind,
                       int32_t index, const char* tag, bool& tagPlaced) {
  const long long width = placeholder.width;
  switch (placeholder.letter) {
    case 't':
      name += tag;
      tagPlaced = true;
      break;
    case 'b':
      if (kind > KindBankFile) appendNumber(name, width, walkIndices.bank);
      break;
    case 'i':
      if (kind > KindBank) appendNumber(name, width, walkIndices.instrument);
      break;
    case 's':
      if (kind > KindInstrument) appendNumber(name, width, walkIndices.sound);
      break;
    case 'c':
      appendNumber(name, width, index - 1);
      break;
    default:
      // "%", the width zero-padded to as many digits as were given, the character:
      // that is the digits exactly as written ("%" alone renders as "%0").
      name += '%';
      name += placeholder.digits.empty() ? "0" : placeholder.digits;
      name += placeholder.letter;
      break;
  }
}

}  // namespace

void generateStructName(char (&out)[32], StructKind kind, int32_t index, const char* tag) {
  const std::string& pattern = runOptions.namingTemplate;
  std::string name;
  bool tagPlaced = false;
  if (pattern.empty()) {
    name = tag;
    tagPlaced = true;
  }
  for (size_t at = 0; at < pattern.size() && name.size() <= kNameStop;) {
    const char c = pattern[at++];
    if (c != '%') {
      name += c;
      continue;
    }
    Placeholder placeholder;
    if (!readPlaceholder(pattern, at, placeholder))
      break;  // "%" and digits with no letter end the name
    appendPlaceholder(name, placeholder, kind, index, tag, tagPlaced);
  }
  if (!tagPlaced) name += tag;
  if (name.size() > kNameMax) name.resize(kNameMax);
  std::memcpy(out, name.c_str(), name.size() + 1);
}

EntryLookup lookupOrAppendEntry(StructKind kind, const char* tag, int32_t arrayCount) {
  int32_t position = romTell();
  auto used = static_cast<int32_t>(structRegistry.size());
  if (auto found = entryAtOffset.find(position); found != entryAtOffset.end()) {
    ++runCounters.reused;
    return {false, found->second};
  }
  if (used >= kRegistrySlots) fatalError("Ran out of struct space (max %d)\n", kRegistrySlots);
  // A book's values would need more bytes than the whole image: a damaged count.
  if (kind == KindAdpcmBook && arrayCount > 0 && 32LL * arrayCount > romImage.size)
    fatalError("\nAbnormal termination. Bogus predictor count found: Offset %06X - Count %d\n",
               static_cast<uint32_t>(position), arrayCount);

  StructEntry& entry = structRegistry.emplace_back();
  generateStructName(entry.name, kind, used, tag);
  entry.kind = kind;
  entry.romOffset = position;
  entryAtOffset.emplace(position, used);
  if (kind == KindBank) ++runCounters.banks;
  if (kind == KindInstrument || kind == KindNInstrument) ++runCounters.instruments;
  if (kind == KindSound || kind == KindNSound) ++runCounters.sounds;
  return {true, used};
}

void sizeRecordArray(StructRecord& record, int32_t count) {
  if (count <= 0) return;
  auto items = static_cast<size_t>(count);
  try {
    std::visit(
        [items](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, ALBankFile>) r.banks.resize(items);
          if constexpr (std::is_same_v<R, ALBank>) r.insts.resize(items);
          if constexpr (std::is_same_v<R, ALInstrument> || std::is_same_v<R, NInstrument>)
            r.sounds.resize(items);
          if constexpr (std::is_same_v<R, ALADPCMBook>) r.predictors.resize(16 * items);
          if constexpr (std::is_same_v<R, NDirectory>) r.instruments.resize(items);
        },
        record);
  } catch (const std::bad_alloc&) {
    fatalError("Out of memory\n");
  }
}

void addNullEntry() {
  structRegistry.reserve(kRegistrySlots);
  StructEntry& entry = structRegistry.emplace_back();
  std::strcpy(entry.name, "NULL");
  entry.kind = KindNull;
  entry.romOffset = 0;
}

void resetRegistry() {
  structRegistry.clear();
  structRegistry.shrink_to_fit();
  entryAtOffset.clear();
  structRegistry.reserve(kRegistrySlots);
}
