#pragma once
// The registry: every bank structure met by the walk, recorded once by its absolute image
// offset, with a kind, a name generated from the naming template and its record.

#include <cstdint>
#include <vector>

#include "records/records.h"

enum StructKind : int32_t {
  KindNull = 0,
  KindNDirectory = 14,
  KindBankFile = 15,
  KindBank = 31,
  KindNInstrument = 46,
  KindInstrument = 47,
  KindNSound = 62,
  KindSound = 63,
  KindNWaveTable = 78,
  KindWaveTable = 79,
  KindNUnk = 94,
  KindKeyMap = 95,
  KindEnvelope = 111,
  KindRawLoop = 127,
  KindNLoop = 142,
  KindAdpcmLoop = 143,
  KindAdpcmBook = 159,
};

/// Slots in the table, entry 0 ("NULL") included.
constexpr int32_t kRegistrySlots = 4096;

struct StructEntry {
  char name[32];        // generated name, at most 31 characters
  StructKind kind;      // kind code
  StructRecord record;  // the structure's fields; its alternative matches the kind
  int32_t romOffset;    // absolute image offset of the structure's first byte
};

/// The entries in index order; never more than kRegistrySlots, so references stay valid.
extern std::vector<StructEntry> structRegistry;

template <class Record>
struct Registration {
  bool isNew;      // false: an entry at this offset existed; read nothing
  int32_t index;   // registry index
  Record* record;  // the new, zero-filled record (nullptr for an existing entry)
};

/// Looks up the current image position among entries 1 and up, whatever their kind; on a
/// match counts a reused reference and returns it. Otherwise appends an entry of `kind`
/// named from the template and `tag` with an empty record, counts banks, instruments and
/// sounds, and returns it as new. `arrayCount` is the structure's item count (npredictors
/// for a book), used only for the bogus-count check of books.
struct EntryLookup {
  bool isNew;
  int32_t index;
};
EntryLookup lookupOrAppendEntry(StructKind kind, const char* tag, int32_t arrayCount);

/// Gives a new record's array room for `count` items (16 values per predictor of a book).
void sizeRecordArray(StructRecord& record, int32_t count);

/// lookupOrAppendEntry, then a zero-filled record of type Record with room for
/// `arrayCount` items (none when 0 or less) in a new entry.
template <class Record>
Registration<Record> registerStruct(StructKind kind, const char* tag, int32_t arrayCount = 0) {
  EntryLookup found = lookupOrAppendEntry(kind, tag, arrayCount);
  if (!found.isNew) return {false, found.index, nullptr};
  StructRecord& slot = structRegistry[found.index].record;
  slot.emplace<Record>();
  sizeRecordArray(slot, arrayCount);
  return {true, found.index, std::get_if<Record>(&slot)};
}

/// The name a new entry at index `index` of `kind` gets from the naming template.
void generateStructName(char (&name)[32], StructKind kind, int32_t index, const char* tag);

/// Appends entry 0, "NULL".
void addNullEntry();
/// Empties the registry.
void resetRegistry();

/// The record of entry `index` if it is of type Record, else nullptr.
template <class Record>
const Record* recordAt(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(structRegistry.size())) return nullptr;
  return std::get_if<Record>(&structRegistry[index].record);
}
