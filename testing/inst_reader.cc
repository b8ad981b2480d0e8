/*
 * Parses instrument source text into objects of plain strings, then compares them with the global
 * structRegistry. readInstFile checks only layout and keeps names and values as text.
 * expectInstMatchesRegistry pairs each object with a registry index by position, maps names to
 * those indices, and then has checkObject compare members through Rebuilt. Rebuilt strikes off
 * each member as it is read, so whatever remains at the end is an unexpected member.
 */
#include "testing/inst_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "records/registry.h"

namespace {

bool isIdentifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// The registry's kind for a keyword.
StructKind kindOf(const std::string& keyword) {
  // KindNull marks an unknown keyword, which readInstFile rejects.
  if (keyword == "envelope") return KindEnvelope;
  if (keyword == "keymap") return KindKeyMap;
  if (keyword == "sound") return KindSound;
  if (keyword == "instrument") return KindInstrument;
  if (keyword == "bank") return KindBank;
  return KindNull;
}

// Reads an object's members back into records, resolving names to registry indices.
class Rebuilt {
 public:
  Rebuilt(const InstObject& object, const std::map<std::string, int32_t>& indices)
      : object_(object), indices_(indices) {
    // Counts how often each member name occurs, so that take can report repeats.
    for (const auto& [key, value] : object.members) ++uses_[key];
  }

  long long number(const std::string& key) {
    const std::string* value = take(key);
    // An absent member reads as 0, so it matches a record field that is 0 and fails against any
    // other value.
    if (value == nullptr) return 0;
    char* end = nullptr;
    long long n = std::strtoll(value->c_str(), &end, 10);
    // The whole value must be a decimal number: "64x" leaves end at the x and fails.
    EXPECT_TRUE(!value->empty() && *end == '\0') << object_.name << " " << key << " = " << *value;
    return n;
  }

  // The index a link names; 0 when the member is absent.
  int32_t link(const std::string& key) {
    const std::string* value = take(key);
    return value ? indexOf(*value) : 0;
  }

  // Every value of a repeated member, as indices.
  std::vector<int32_t> links(const std::string& key) {
    std::vector<int32_t> found;
    for (const auto& [k, value] : object_.members)
      if (k == key) found.push_back(indexOf(value));
    // Repeats are allowed here, so the name is struck off whatever its count.
    uses_.erase(key);
    return found;
  }

  // Hands out a member once: it strikes the name off and returns a pointer into the object, or
  // null when the member is absent or already taken. A repeated member is reported as a failure,
  // and its first value is used.
  const std::string* take(const std::string& key) {
    auto count = uses_.find(key);
    if (count == uses_.end()) return nullptr;
    EXPECT_EQ(count->second, 1) << object_.name << ": " << key << " repeated";
    uses_.erase(count);
    for (const auto& [k, value] : object_.members)
      if (k == key) return &value;
    return nullptr;
  }

  // Members no field took: a bank's slots, or mistakes.
  std::map<std::string, int> rest() const { return uses_; }

 private:
  int32_t indexOf(const std::string& name) {
    auto found = indices_.find(name);
    EXPECT_NE(found, indices_.end()) << object_.name << " links an undefined " << name;
    // -1 equals neither 0, the absent link, nor a registry index, so an undefined name also fails
    // the caller's comparison.
    return found == indices_.end() ? -1 : found->second;
  }
  const InstObject& object_;
  const std::map<std::string, int32_t>& indices_;
  // Member names not yet taken, with their number of occurrences.
  std::map<std::string, int> uses_;
};

// A link as the format carries it: to an entry of `kind`, else none.
int32_t carried(int32_t index, StructKind kind) {
  // Index 0 stands for no link, and an index outside the registry is treated the same, which also
  // keeps the lookup below in bounds.
  if (index <= 0 || index >= static_cast<int32_t>(structRegistry.size())) return 0;
  return structRegistry[index].kind == kind ? index : 0;
}

// Compares one object with the registry record at index. The type held by the record, not the
// object's keyword, chooses the fields to compare. Links are compared as registry indices after
// carried has turned those the file cannot express into 0.
void checkObject(const InstObject& object, int32_t index,
                 const std::map<std::string, int32_t>& indices,
                 const std::map<int, std::string>& useFiles) {
  SCOPED_TRACE(object.keyword + " " + object.name);
  Rebuilt r(object, indices);
  const StructRecord& record = structRegistry[index].record;
  if (const auto* e = std::get_if<ALEnvelope>(&record)) {
    EXPECT_EQ(r.number("attackTime"), e->attackTime);
    EXPECT_EQ(r.number("attackVolume"), e->attackVolume);
    // The file's decayTime is the record's middleTime.
    EXPECT_EQ(r.number("decayTime"), e->middleTime);
    EXPECT_EQ(r.number("decayVolume"), e->decayVolume);
    EXPECT_EQ(r.number("releaseTime"), e->releaseTime);
  } else if (const auto* k = std::get_if<ALKeyMap>(&record)) {
    EXPECT_EQ(r.number("velocityMin"), k->velocityMin);
    EXPECT_EQ(r.number("velocityMax"), k->velocityMax);
    EXPECT_EQ(r.number("keyMin"), k->keyMin);
    EXPECT_EQ(r.number("keyMax"), k->keyMax);
    EXPECT_EQ(r.number("keyBase"), k->keyBase);
    EXPECT_EQ(r.number("detune"), k->detune);
  } else if (const auto* s = std::get_if<ALSound>(&record)) {
    const std::string* use = r.take("use");
    auto expected = useFiles.find(index);
    // Both sides fall back to the same text, so a sound with no expected file passes only when it
    // has no "use" member.
    EXPECT_EQ(use ? *use : "(none)", expected == useFiles.end() ? "(none)" : expected->second);
    EXPECT_EQ(r.number("pan"), s->samplePan);
    EXPECT_EQ(r.number("volume"), s->sampleVolume);
    EXPECT_EQ(r.link("envelope"), carried(s->envelope, KindEnvelope));
    EXPECT_EQ(r.link("keymap"), carried(s->keyMap, KindKeyMap));
  } else if (const auto* i = std::get_if<ALInstrument>(&record)) {
    EXPECT_EQ(r.number("volume"), i->volume);
    EXPECT_EQ(r.number("pan"), i->pan);
    EXPECT_EQ(r.number("priority"), i->priority);
    EXPECT_EQ(r.number("tremeloType"), i->tremType);
    EXPECT_EQ(r.number("tremeloRate"), i->tremRate);
    EXPECT_EQ(r.number("tremeloDepth"), i->tremDepth);
    EXPECT_EQ(r.number("tremeloDelay"), i->tremDelay);
    EXPECT_EQ(r.number("vibratoType"), i->vibType);
    EXPECT_EQ(r.number("vibratoRate"), i->vibRate);
    EXPECT_EQ(r.number("vibratoDepth"), i->vibDepth);
    EXPECT_EQ(r.number("vibratoDelay"), i->vibDelay);
    EXPECT_EQ(r.number("bendRange"), i->bendRange);
    // Sounds the file cannot link to are dropped and the rest keep their order, since the vectors
    // are compared element by element.
    std::vector<int32_t> sounds;
    for (int32_t sound : i->sounds)
      if (carried(sound, KindSound) != 0) sounds.push_back(sound);
    EXPECT_EQ(r.links("sound"), sounds);
  } else if (const auto* b = std::get_if<ALBank>(&record)) {
    EXPECT_EQ(r.number("sampleRate"), b->sampleRate);
    EXPECT_EQ(r.link("percussionDefault"), carried(b->percussion, KindInstrument));
    for (size_t slot = 0; slot < b->insts.size(); ++slot) {
      // Slot 3 is looked up as "instrument [3]". An empty slot must have no member, and a slot
      // number past the end stays in rest and fails below.
      const std::string key = "instrument [" + std::to_string(slot) + "]";
      EXPECT_EQ(r.link(key), carried(b->insts[slot], KindInstrument)) << key;
    }
  }
  // The message is evaluated only on failure, when rest is not empty and begin() can be
  // dereferenced.
  EXPECT_TRUE(r.rest().empty()) << "members the structure does not have, first: "
                                << r.rest().begin()->first;
}

}  // namespace

std::vector<InstObject> readInstFile(const std::string& text, std::string& error) {
  std::vector<InstObject> objects;
  std::vector<std::string> lines;
  size_t at = 0;
  // Splits the text into lines without their line feeds. Empty text gives no lines and no objects,
  // and is not an error.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      error = "the file does not end in a line feed";
      return objects;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Line indices count from 0 and messages from 1. An index past the last line is accepted and
  // shown as "(end)". On success error is left untouched, so the caller should pass it in empty.
  auto fail = [&](size_t line, const std::string& what) {
    error = "line " + std::to_string(line + 1) + ": " + what + ": " +
            (line < lines.size() ? lines[line] : "(end)");
    return objects;
  };
  // The body advances i itself: past the blank line, the head, the braces and the members.
  for (size_t i = 0; i < lines.size();) {
    if (!objects.empty()) {
      if (lines[i] != "") return fail(i, "no blank line between objects");
      if (++i >= lines.size()) return fail(i, "a blank line at the end");
    }
    InstObject object;
    std::istringstream head(lines[i]);
    head >> object.keyword >> object.name;
    // Putting the head together again from its two words rejects doubled spaces, indentation and
    // trailing text, which the stream extraction skips.
    if (kindOf(object.keyword) == KindNull || !isIdentifier(object.name) ||
        lines[i] != object.keyword + " " + object.name)
      return fail(i, "not an object's first line");
    if (++i >= lines.size() || lines[i] != "{") return fail(i, "no opening brace");
    for (++i; i < lines.size() && lines[i] != "}"; ++i) {
      const std::string& line = lines[i];
      if (line.rfind("    use (\"", 0) == 0 && line.size() > 13 &&
          line.compare(line.size() - 3, 3, "\");") == 0) {
        // The prefix is 10 characters and the suffix 3, so a line of 18 characters holds a name of
        // 5, such as A.WAV. An empty name fails the length test and is then rejected as a member
        // line.
        object.members.emplace_back("use", line.substr(10, line.size() - 13));
        continue;
      }
      const size_t equals = line.find(" = ");
      if (line.rfind("    ", 0) != 0 || line[4] == ' ' || equals == std::string::npos ||
          line.back() != ';')
        return fail(i, "not a member line");
      // In "    pan = 64;" equals is 7 and the size 13, so the name is 3 characters from 4 and the
      // value 2 characters from 10, without the semicolon.
      object.members.emplace_back(line.substr(4, equals - 4),
                                  line.substr(equals + 3, line.size() - equals - 4));
    }
    if (i >= lines.size()) return fail(i, "no closing brace");
    ++i;
    objects.push_back(std::move(object));
  }
  return objects;
}

void expectInstMatchesRegistry(const std::vector<InstObject>& objects,
                               const std::map<int, std::string>& useFiles) {
  // The structures the file describes, in its order: by kind, then by registry index.
  std::vector<int32_t> expected;
  // Entry 0 is skipped, as it stands for no link.
  for (StructKind kind : {KindEnvelope, KindKeyMap, KindSound, KindInstrument, KindBank})
    for (size_t i = 1; i < structRegistry.size(); ++i)
      if (structRegistry[i].kind == kind) expected.push_back(static_cast<int32_t>(i));
  // Must stop here on a mismatch, because expected is indexed by object position below.
  ASSERT_EQ(objects.size(), expected.size()) << "objects in the file";
  std::map<std::string, int32_t> indices;
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(kindOf(objects[i].keyword), structRegistry[expected[i]].kind) << objects[i].name;
    // A repeated name keeps its first index, and links to it resolve there.
    EXPECT_TRUE(indices.emplace(objects[i].name, expected[i]).second)
        << objects[i].name << " defined twice";
  }
  // A second pass, so that every name is in the map before any link is resolved.
  for (size_t i = 0; i < objects.size(); ++i)
    checkObject(objects[i], expected[i], indices, useFiles);
}
