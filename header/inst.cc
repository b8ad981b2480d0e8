// The instrument file writer (/inst): the envelopes, key maps, sounds, instruments and banks
// of the registry in the instrument compiler's source syntax, each structure once, linked by
// names made from the header file's struct names. The sample file names come from sample/.
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/messages.h"
#include "base/state.h"
#include "base/whole_file.h"
#include "header/header.h"
#include "records/records.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/samples.h"  // sourceFileOf

namespace {

// Text is handed to stdio once this much is pending, so memory stays bounded.
constexpr size_t kFlushSize = 1 << 20;

// The kinds the compiler's source describes, in the order the file lists them.
constexpr StructKind kWrittenKinds[] = {KindEnvelope, KindKeyMap, KindSound, KindInstrument,
                                        KindBank};

struct InstOutput {
  std::FILE* file;
  std::string text;
  bool failed = false;
  std::vector<std::string> names;  // by registry index; empty for kinds not written
};

void flush(InstOutput& out) {
  if (!out.text.empty() &&
      std::fwrite(out.text.data(), 1, out.text.size(), out.file) != out.text.size())
    out.failed = true;
  out.text.clear();
}

/// A struct name made an identifier: bytes other than letters, digits and "_" become "_",
/// and a leading digit gets a "_" before it.
std::string identifier(const char* name) {
  std::string result;
  if (*name >= '0' && *name <= '9') result += '_';
  for (const char* c = name; *c != '\0'; ++c) {
    const bool word = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                      (*c >= '0' && *c <= '9') || *c == '_';
    result += word ? *c : '_';
  }
  return result;
}

/// Names every written structure, in file order; a name already taken gets "_" and the
/// struct id appended until it is free.
void assignNames(InstOutput& out) {
  out.names.assign(structRegistry.size(), {});
  std::unordered_set<std::string> used;
  for (StructKind kind : kWrittenKinds) {
    for (size_t i = 1; i < structRegistry.size(); ++i) {
      if (structRegistry[i].kind != kind) continue;
      std::string name = identifier(structRegistry[i].name);
      std::string suffix(1, '_');
      suffix += std::to_string(i - 1);
      while (!used.insert(name).second) name += suffix;
      out.names[i] = std::move(name);
    }
  }
}

/// The name of entry `index` when it is a written structure of `kind`, else nullptr.
const std::string* linkName(const InstOutput& out, int32_t index, StructKind kind) {
  if (index <= 0 || index >= static_cast<int32_t>(structRegistry.size()) ||
      structRegistry[index].kind != kind)
    return nullptr;
  return &out.names[index];
}

void member(InstOutput& out, const char* field, long long value) {
  out.text += "    ";
  out.text += field;
  out.text += " = ";
  out.text += std::to_string(value);
  out.text += ";\n";
}

void link(InstOutput& out, const char* field, const std::string* name) {
  if (name == nullptr) return;
  out.text += "    ";
  out.text += field;
  out.text += " = ";
  out.text += *name;
  out.text += ";\n";
}

void putEnvelope(InstOutput& out, const ALEnvelope& envelope) {
  member(out, "attackTime", envelope.attackTime);
  member(out, "attackVolume", envelope.attackVolume);
  member(out, "decayTime", envelope.middleTime);
  member(out, "decayVolume", envelope.decayVolume);
  member(out, "releaseTime", envelope.releaseTime);
}

void putKeyMap(InstOutput& out, const ALKeyMap& keyMap) {
  member(out, "velocityMin", keyMap.velocityMin);
  member(out, "velocityMax", keyMap.velocityMax);
  member(out, "keyMin", keyMap.keyMin);
  member(out, "keyMax", keyMap.keyMax);
  member(out, "keyBase", keyMap.keyBase);
  member(out, "detune", keyMap.detune);
}

void putSound(InstOutput& out, const ALSound& sound) {
  const char* file = linkName(out, sound.wavetable, KindWaveTable) != nullptr
                         ? sourceFileOf(sound.wavetable)
                         : nullptr;
  if (file != nullptr) {
    out.text += "    use (\"";
    out.text += file;
    out.text += "\");\n";
  }
  member(out, "pan", sound.samplePan);
  member(out, "volume", sound.sampleVolume);
  link(out, "envelope", linkName(out, sound.envelope, KindEnvelope));
  link(out, "keymap", linkName(out, sound.keyMap, KindKeyMap));
}

void putInstrument(InstOutput& out, const ALInstrument& instrument) {
  member(out, "volume", instrument.volume);
  member(out, "pan", instrument.pan);
  member(out, "priority", instrument.priority);
  member(out, "tremeloType", instrument.tremType);
  member(out, "tremeloRate", instrument.tremRate);
  member(out, "tremeloDepth", instrument.tremDepth);
  member(out, "tremeloDelay", instrument.tremDelay);
  member(out, "vibratoType", instrument.vibType);
  member(out, "vibratoRate", instrument.vibRate);
  member(out, "vibratoDepth", instrument.vibDepth);
  member(out, "vibratoDelay", instrument.vibDelay);
  member(out, "bendRange", instrument.bendRange);
  for (int32_t sound : instrument.sounds) link(out, "sound", linkName(out, sound, KindSound));
}

void putBank(InstOutput& out, const ALBank& bank) {
  member(out, "sampleRate", bank.sampleRate);
  link(out, "percussionDefault", linkName(out, bank.percussion, KindInstrument));
  for (size_t slot = 0; slot < bank.insts.size(); ++slot) {
    const std::string* name = linkName(out, bank.insts[slot], KindInstrument);
    if (name == nullptr) continue;
    out.text += "    instrument [";
    out.text += std::to_string(slot);
    out.text += "] = ";
    out.text += *name;
    out.text += ";\n";
  }
}

/// One object: its keyword, name and members in braces, a blank line before all but the first.
void putObject(InstOutput& out, const StructEntry& entry, const std::string& name, bool first) {
  const char* keyword = "";
  switch (entry.kind) {
    case KindEnvelope:
      keyword = "envelope";
      break;
    case KindKeyMap:
      keyword = "keymap";
      break;
    case KindSound:
      keyword = "sound";
      break;
    case KindInstrument:
      keyword = "instrument";
      break;
    default:
      keyword = "bank";
      break;
  }
  if (!first) out.text += "\n";
  out.text += keyword;
  out.text += ' ';
  out.text += name;
  out.text += "\n{\n";
  if (const auto* envelope = std::get_if<ALEnvelope>(&entry.record)) putEnvelope(out, *envelope);
  if (const auto* keyMap = std::get_if<ALKeyMap>(&entry.record)) putKeyMap(out, *keyMap);
  if (const auto* sound = std::get_if<ALSound>(&entry.record)) putSound(out, *sound);
  if (const auto* instrument = std::get_if<ALInstrument>(&entry.record))
    putInstrument(out, *instrument);
  if (const auto* bank = std::get_if<ALBank>(&entry.record)) putBank(out, *bank);
  out.text += "}\n";
  if (out.text.size() >= kFlushSize) flush(out);
}

bool nStyleBank() { return structRegistry.size() > 1 && structRegistry[1].kind == KindNDirectory; }

}  // namespace

bool writeInstrumentFile() {
  if (!runOptions.instrumentFile) return false;
  const std::string& name = runOptions.instrumentFileName;
  if (name.size() > kMaxOutputName) {
    printError("Instrument filename too long (max 127 characters)\n");
    return false;
  }
  if (nStyleBank()) {
    printError("No instrument file for an N-style bank\n");
    return false;
  }
  if (outputIsImage(name.c_str())) return false;
  // Under a hidden name until whole: a full disk leaves no cut instrument file.
  WholeFile whole;
  if (!whole.open(name)) {
    printError("Unable to write to instrument file %s\n", name.c_str());
    noteUnwritten(name);
    return false;
  }
  InstOutput out{whole.file(), {}, false, {}};
  if (runOptions.verbose)
    printOutput("Writing instrument file %s (%d banks, %d instruments, %d sounds)\n", name.c_str(),
                runCounters.banks, runCounters.instruments, runCounters.sounds);

  assignNames(out);
  bool first = true;
  for (StructKind kind : kWrittenKinds) {
    for (size_t i = 1; i < structRegistry.size(); ++i) {
      if (structRegistry[i].kind != kind) continue;
      putObject(out, structRegistry[i], out.names[i], first);
      first = false;
    }
  }
  flush(out);
  if (whole.commit(!out.failed)) return true;
  printError("Unable to write to instrument file %s\n", name.c_str());
  noteUnwritten(name);
  return false;
}
