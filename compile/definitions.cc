// Checks the parsed source object by object, in source order: names first (each defined
// once), then each object's members against its kind's properties and their ranges.
#include "compile/definitions.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace {

// An instrument's sounds and a bank's instruments are counted in 16 bits.
constexpr int64_t kMaxSlot = 32766;
// Bounds for fields limited only by 32 bits. A number too big for 64 bits arrives here saturated,
// so it falls outside these bounds and is refused, not cut down by the setter's cast.
constexpr int64_t kInt32Low = -2147483648LL, kInt32High = 2147483647LL;

// What a name in the source stands for. `index` equals the object's position in its vector of
// Definitions, because both are counted in source order.
struct Name {
  std::string kind;
  int32_t index = 0;  // among the objects of its kind
  int32_t line = 0;
};
using Names = std::unordered_map<std::string, Name>;

// One row of a property table: the name a source writes, the inclusive range, and the setter. The
// setter is a plain function pointer, so members of different types fit one row type.
template <class T>
struct Field {
  const char* name;
  int64_t low, high;
  void (*set)(T&, int64_t);
};

// The lambda captures nothing, which lets it convert to the function pointer. Its cast narrows
// without a check, so a row's range must fit the member's type.
#define MOLV_FIELD(Type, field, member, low, high)                                              \
  Field<Type> {                                                                                 \
    field, low, high, [](Type& t, int64_t v) { t.member = static_cast<decltype(t.member)>(v); } \
  }

const Field<Envelope> kEnvelopeFields[] = {
    MOLV_FIELD(Envelope, "attackTime", attackTime, kInt32Low, kInt32High),
    MOLV_FIELD(Envelope, "attackVolume", attackVolume, 0, 127),
    MOLV_FIELD(Envelope, "decayTime", decayTime, kInt32Low, kInt32High),
    MOLV_FIELD(Envelope, "decayVolume", decayVolume, 0, 127),
    MOLV_FIELD(Envelope, "releaseTime", releaseTime, kInt32Low, kInt32High),
};
const Field<KeyMap> kKeyMapFields[] = {
    MOLV_FIELD(KeyMap, "velocityMin", velocityMin, 0, 127),
    MOLV_FIELD(KeyMap, "velocityMax", velocityMax, 0, 127),
    MOLV_FIELD(KeyMap, "keyMin", keyMin, 0, 127),
    MOLV_FIELD(KeyMap, "keyMax", keyMax, 0, 127),
    MOLV_FIELD(KeyMap, "keyBase", keyBase, 0, 127),
    MOLV_FIELD(KeyMap, "detune", detune, -128, 127),
};
const Field<Sound> kSoundFields[] = {
    MOLV_FIELD(Sound, "pan", pan, 0, 127),
    MOLV_FIELD(Sound, "volume", volume, 0, 127),
};
// Names are matched exactly, so a source has to spell "tremelo" as it stands here; changing the
// string would turn the property into an unknown one.
const Field<Instrument> kInstrumentFields[] = {
    MOLV_FIELD(Instrument, "volume", volume, 0, 127),
    MOLV_FIELD(Instrument, "pan", pan, 0, 127),
    MOLV_FIELD(Instrument, "priority", priority, 0, 255),
    MOLV_FIELD(Instrument, "tremeloType", tremType, 0, 255),
    MOLV_FIELD(Instrument, "tremeloRate", tremRate, 0, 255),
    MOLV_FIELD(Instrument, "tremeloDepth", tremDepth, 0, 255),
    MOLV_FIELD(Instrument, "tremeloDelay", tremDelay, 0, 255),
    MOLV_FIELD(Instrument, "vibratoType", vibType, 0, 255),
    MOLV_FIELD(Instrument, "vibratoRate", vibRate, 0, 255),
    MOLV_FIELD(Instrument, "vibratoDepth", vibDepth, 0, 255),
    MOLV_FIELD(Instrument, "vibratoDelay", vibDelay, 0, 255),
    MOLV_FIELD(Instrument, "bendRange", bendRange, -32768, 32767),
};
const Field<Bank> kBankFields[] = {
    MOLV_FIELD(Bank, "sampleRate", sampleRate, kInt32Low, kInt32High),
};
#undef MOLV_FIELD

/// The checks of one object's members, each fault worded where it is found.
class Checker {
 public:
  Checker(const Names& names, const SourceObject& object, SourceError& error)
      : names_(names), object_(object), error_(error) {}

  // Returns false in every case, so that a check can record its fault and leave in one expression,
  // either `return fail(...)` or `condition || fail(...)`.
  bool fail(const SourceMember& member, const std::string& message) {
    error_ = {member.line, message};
    return false;
  }

  bool unknown(const SourceMember& member) {
    return fail(member, "unknown " + object_.kind + " property '" + member.name + "'");
  }

  // A negative index means that no slot was written. A written negative slot such as [-1] reaches
  // here as the largest 64-bit number, so it is refused too.
  bool noSlot(const SourceMember& member) {
    return member.index < 0 || fail(member, member.name + " takes no [slot]");
  }

  /// A number member within [low, high].
  bool number(const SourceMember& member, int64_t low, int64_t high, int64_t& value) {
    if (member.value != SourceMember::Value::Number)
      return fail(member, "expected a number, found " + quoted(member));
    // The message quotes the member's text, not its value, so the user sees the number as written:
    // volume = 0x80 reads "volume 0x80 is out of range (0 to 127)".
    if (member.number < low || member.number > high)
      return fail(member, member.name + " " + member.text + " is out of range (" +
                              std::to_string(low) + " to " + std::to_string(high) + ")");
    value = member.number;
    return true;
  }

  /// A member naming an object of `kind`: its index among them.
  bool link(const SourceMember& member, const char* kind, int32_t& index) {
    if (member.value != SourceMember::Value::Name)
      return fail(member, "expected a name, found " + quoted(member));
    // The table was filled from the whole source before any member is checked, so an object may
    // refer to one defined further down.
    auto found = names_.find(member.text);
    if (found == names_.end()) return fail(member, "undefined name '" + member.text + "'");
    // All kinds share one set of names, so a name that is found may still be of the wrong kind;
    // its index would then point into another vector.
    if (found->second.kind != kind)
      return fail(member, "'" + member.text + "' is " + article(found->second.kind) + ", not " +
                              article(kind));
    index = found->second.index;
    return true;
  }

  /// Sets a field of `fields` the member names; `known` tells whether one did.
  template <class T, size_t N>
  bool field(const Field<T> (&fields)[N], const SourceMember& member, T& value, bool& known) {
    // Two results leave here: the return value tells of a fault, `known` of a match. True with
    // `known` false means the caller should try its own members before calling the property
    // unknown.
    known = false;
    for (const Field<T>& entry : fields) {
      if (member.name != entry.name) continue;
      known = true;
      int64_t number = 0;
      // `this->` is needed because the local `number` hides the method of that name.
      if (!noSlot(member) || !this->number(member, entry.low, entry.high, number)) return false;
      entry.set(value, number);
    }
    return true;
  }

  /// Puts `index` into slot `member.index` of `slots`, or after the last when none is given.
  bool slot(const SourceMember& member, int32_t index, std::vector<int32_t>& slots) {
    // With two entries in `slots`, a plain `sound = x` goes to slot 2, while `sound[5] = x` goes
    // to slot 5 whatever the size.
    int64_t at = member.index >= 0 ? member.index : static_cast<int64_t>(slots.size());
    // A written slot is checked before the append case, so the fault can quote it. The next check
    // then fails only when appending to a list that already has 32767 entries.
    if (member.index > kMaxSlot)
      return fail(member, "slot " + member.indexText + " is out of range (0 to 32766)");
    if (at > kMaxSlot)
      return fail(member,
                  object_.kind + " " + object_.name + " has more than 32767 " + member.name + "s");
    // Slots that are skipped get -1, the mark of an empty slot. Putting an index in slot 5 of a
    // list of two makes it six long, with slots 2 to 4 empty.
    if (at >= static_cast<int64_t>(slots.size())) slots.resize(static_cast<size_t>(at) + 1, -1);
    // A slot given twice keeps the later index, without a fault.
    slots[static_cast<size_t>(at)] = index;
    return true;
  }

 private:
  static std::string quoted(const SourceMember& member) {
    return member.value == SourceMember::Value::Text ? "\"" + member.text + "\""
                                                     : "'" + member.text + "'";
  }
  static std::string article(const std::string& kind) {
    return (kind == "envelope" || kind == "instrument" ? "an " : "a ") + kind;
  }

  // These are references, so a checker must not outlive the name table, the object or the error it
  // was made with; defineBank makes a new one for each object.
  const Names& names_;
  const SourceObject& object_;
  SourceError& error_;
};

// Members whose name begins with "meta" are skipped before any check, so their value and slot can
// be anything the parser accepts. A name shorter than four characters simply compares unequal.
bool isMeta(const SourceMember& member) { return member.name.compare(0, 4, "meta") == 0; }

/// An object of plain fields only (envelope, key map).
template <class T, size_t N>
bool defineFields(Checker& check, const SourceObject& object, const Field<T> (&fields)[N],
                  T& value) {
  // Members apply in source order, so a property written twice keeps its last value.
  for (const SourceMember& member : object.members) {
    bool known = false;
    if (isMeta(member)) continue;
    if (!check.field(fields, member, value, known)) return false;
    if (!known) return check.unknown(member);
  }
  return true;
}

bool defineKeyMap(Checker& check, const SourceObject& object, KeyMap& keyMap) {
  // The key bounds are compared only after all members are in, since a source may give keyMin and
  // keyMax in either order and one of them may keep its default.
  if (!defineFields(check, object, kKeyMapFields, keyMap)) return false;
  if (keyMap.keyMin <= keyMap.keyMax) return true;
  // The fault is put on the later of the two lines, where the pair became wrong. The pointer stays
  // null if neither is written, so this relies on the defaults of KeyMap being in order.
  const SourceMember* last = nullptr;
  for (const SourceMember& member : object.members)
    if (member.name == "keyMin" || member.name == "keyMax") last = &member;
  return check.fail(*last, "keyMin " + std::to_string(keyMap.keyMin) + " is above keyMax " +
                               std::to_string(keyMap.keyMax));
}

bool defineSound(Checker& check, const SourceObject& object, SoundDefinition& sound) {
  for (const SourceMember& member : object.members) {
    bool known = false;
    if (isMeta(member)) continue;
    if (!check.field(kSoundFields, member, sound.values, known)) return false;
    if (known) continue;
    if (member.name == "use") {
      // An empty file name means "no sample" in SoundDefinition, so accepting one here would
      // silently drop the sample.
      if (member.text.empty()) return check.fail(member, "use names no file");
      sound.file = member.text;
    } else if (member.name == "envelope") {
      if (!check.noSlot(member) || !check.link(member, "envelope", sound.envelope)) return false;
    } else if (member.name == "keymap") {
      if (!check.noSlot(member) || !check.link(member, "keymap", sound.keyMap)) return false;
    } else {
      return check.unknown(member);
    }
  }
  return true;
}

bool defineInstrument(Checker& check, const SourceObject& object,
                      InstrumentDefinition& instrument) {
  // Kept for faults that can only be found after this pass, when the source object is no longer at
  // hand.
  instrument.line = object.line;
  for (const SourceMember& member : object.members) {
    bool known = false;
    if (isMeta(member)) continue;
    if (!check.field(kInstrumentFields, member, instrument.values, known)) return false;
    if (known) continue;
    if (member.name != "sound") return check.unknown(member);
    int32_t sound = -1;
    // The link is resolved first: a bad name must not leave an entry behind in the slot list.
    if (!check.link(member, "sound", sound) || !check.slot(member, sound, instrument.values.sounds))
      return false;
  }
  return true;
}

bool defineBankObject(Checker& check, const SourceObject& object, BankDefinition& bank) {
  bank.line = object.line;
  for (const SourceMember& member : object.members) {
    bool known = false;
    if (isMeta(member)) continue;
    if (!check.field(kBankFields, member, bank.values, known)) return false;
    if (known) continue;
    int32_t instrument = -1;
    // The percussion instrument has a link of its own outside the numbered list, so it takes no
    // slot and does not count towards the bank's instruments.
    if (member.name == "percussionDefault") {
      if (!check.noSlot(member) || !check.link(member, "instrument", instrument)) return false;
      bank.values.percussion = instrument;
    } else if (member.name == "instrument") {
      if (!check.link(member, "instrument", instrument) ||
          !check.slot(member, instrument, bank.values.instruments))
        return false;
    } else {
      return check.unknown(member);
    }
  }
  return true;
}

/// Every object's name with its kind and its index among the objects of that kind.
bool nameObjects(const Source& source, Names& names, SourceError& error) {
  std::unordered_map<std::string, int32_t> counts;
  for (const SourceObject& object : source.objects) {
    // A new kind starts counting at 0. For envelope a, sound b, envelope c the indices are 0, 0
    // and 1.
    Name name{object.kind, counts[object.kind]++, object.line};
    // emplace leaves an existing entry alone, so on a duplicate `at` is the first definition and
    // gives its line for the message.
    auto [at, isNew] = names.emplace(object.name, name);
    if (isNew) continue;
    error = {object.line, "name '" + object.name + "' is already defined on line " +
                              std::to_string(at->second.line)};
    return false;
  }
  return true;
}

// Appends exactly one entry to the vector of the object's kind, even before its members are
// checked. This keeps the positions equal to the indices nameObjects handed out; skipping an
// object would shift the links to those after it.
bool defineObject(Checker& check, const SourceObject& object, Definitions& out) {
  if (object.kind == "envelope")
    return defineFields(check, object, kEnvelopeFields, out.envelopes.emplace_back());
  if (object.kind == "keymap") return defineKeyMap(check, object, out.keyMaps.emplace_back());
  if (object.kind == "sound") return defineSound(check, object, out.sounds.emplace_back());
  if (object.kind == "instrument")
    return defineInstrument(check, object, out.instruments.emplace_back());
  // The parser lets through only the five known kinds, so what remains is a bank. A new kind needs
  // its own case above.
  return defineBankObject(check, object, out.banks.emplace_back());
}

}  // namespace

bool defineBank(const Source& source, Definitions& definitions, SourceError& error) {
  // Anything left from an earlier call goes first, as indices count from 0. After a fault the
  // definitions stay partly filled and are not for use.
  definitions = Definitions{};
  Names names;
  if (!nameObjects(source, names, error)) return false;
  for (const SourceObject& object : source.objects) {
    Checker check(names, object, error);
    if (!defineObject(check, object, definitions)) return false;
  }
  if (!definitions.banks.empty()) return true;
  error = {source.lastLine, "the source defines no bank"};
  return false;
}
