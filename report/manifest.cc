// The manifest: the run's description as one JSON object, keys in a fixed order, two
// spaces of indentation, null for what the run does not know.

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "report/report.h"
#include "report/text.h"
#include "sample/wav.h"

#ifndef MOLV_VERSION
// A fallback only: a build that defines MOLV_VERSION itself keeps its own value, which ends up
// under the "molv" key.
#define MOLV_VERSION "1.0"
#endif

namespace {

// Writes JSON with one member or element per line; commas and indentation follow the
// nesting.
class JsonWriter {
 public:
  std::string text;

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // Places the separator for the whole member and then sets keyed_, so that the value written next
  // skips its own comma and line break and stays on the key's line. Exactly one value must follow
  // each key; a second key straight after would run on without a comma. The name is copied without
  // escaping, so it has to be free of quotes, backslashes and control characters.
  void key(const char* name) {
    item();
    text += '"';
    text += name;
    text += "\": ";
    keyed_ = true;
  }
  void string(const std::string& value) { raw(jsonString(value)); }
  // An empty string stands for an absent value here, so callers can pass an unset path and get
  // null instead of "".
  void stringOrNull(const std::string& value) { value.empty() ? null() : string(value); }
  void number(int64_t value) { raw(std::to_string(value)); }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void null() { raw("null"); }
  // JSON has no notation for NaN or infinity, so those become null; finite values get three
  // decimals, 1.5 giving 1.500.
  void decimal3(double value) {
    if (!std::isfinite(value)) return null();
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.3f", value);
    raw(digits);
  }

 private:
  // Puts down what separates this item from the one before. In an array at depth 1, the first
  // number gives a line break, two spaces and the number; the second gets a comma before its line
  // break. The root object, at depth 0, gets neither.
  void item() {
    if (keyed_) return;
    if (depth_ > 0) {
      if (!first_) text += ',';
      text += '\n';
      text.append(2 * depth_, ' ');
    }
    first_ = false;
  }
  void raw(const std::string& value) {
    item();
    keyed_ = false;
    text += value;
  }
  // The bracket is placed by item() while depth_ still counts the parent, and only then does the
  // level go up. Setting first_ keeps a comma away from the first item inside.
  void open(char bracket) {
    item();
    keyed_ = false;
    text += bracket;
    ++depth_;
    first_ = true;
  }
  // Lowering depth_ first lines the bracket up with the line that opened it. If first_ is still
  // set, nothing was written inside, and the container closes on the same line as [] or {}.
  // Clearing first_ afterwards marks the container as an item of its parent, which is why one flag
  // is enough for every nesting level.
  void close(char bracket) {
    --depth_;
    if (!first_) {
      text += '\n';
      text.append(2 * depth_, ' ');
    }
    text += bracket;
    first_ = false;
  }

  int depth_ = 0;
  bool first_ = true;
  bool keyed_ = false;
};

void writeSound(JsonWriter& json, const BankResult& block, const SoundResult& sound) {
  json.beginObject();
  json.key("name"), json.string(sound.name);
  json.key("offset"), json.number(sound.offset);
  const auto& map = sound.keyMap;
  // Without a key map, all six keys are still written, each as null, so a sound has the same keys
  // either way.
  const auto mapField = [&](const char* name, int value) {
    json.key(name);
    map ? json.number(value) : json.null();
  };
  // The argument is evaluated before mapField can test the map, hence the second check to avoid
  // dereferencing a missing one. The 0 is never printed.
  mapField("keyMin", map ? map->keyMin : 0);
  mapField("keyMax", map ? map->keyMax : 0);
  mapField("velocityMin", map ? map->velocityMin : 0);
  mapField("velocityMax", map ? map->velocityMax : 0);
  mapField("keyBase", map ? map->keyBase : 0);
  mapField("detune", map ? map->detune : 0);
  json.key("volume"), json.number(sound.volume);
  json.key("pan"), json.number(sound.pan);
  json.key("envelope");
  if (const auto& e = sound.envelope) {
    json.beginObject();
    json.key("attackTime"), json.number(e->attackTime);
    json.key("attackVolume"), json.number(e->attackVolume);
    json.key("decayTime"), json.number(e->decayTime);
    json.key("decayVolume"), json.number(e->decayVolume);
    json.key("releaseTime"), json.number(e->releaseTime);
    json.endObject();
  } else {
    json.null();
  }
  json.key("sample"), json.stringOrNull(outputPath(block, sound.sample));
  json.endObject();
}

void writeBank(JsonWriter& json, const BankResult& block, const BankIndexResult& bank) {
  json.beginObject();
  json.key("index"), json.number(bank.index);
  json.key("offset"), json.number(bank.offset);
  json.key("sampleRate"), json.number(bank.sampleRate);
  json.key("instruments"), json.beginArray();
  for (const InstrumentResult& inst : bank.instruments) {
    json.beginObject();
    json.key("slot");
    // Percussion has no slot number to show, so null is written and the next key tells the two
    // cases apart.
    inst.percussion ? json.null() : json.number(inst.slot);
    json.key("percussion"), json.boolean(inst.percussion);
    json.key("name"), json.string(inst.name);
    json.key("offset"), json.number(inst.offset);
    json.key("volume"), json.number(inst.volume);
    json.key("pan"), json.number(inst.pan);
    json.key("sounds"), json.beginArray();
    for (const SoundResult& sound : inst.sounds) writeSound(json, block, sound);
    json.endArray();
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

void writeSample(JsonWriter& json, const BankResult& block, const SampleResult& sample) {
  json.beginObject();
  json.key("file"), json.string(outputPath(block, sample.file));
  json.key("offset"), json.number(sample.offset);
  // Any type other than kTypeAdpcm is reported as "raw", not just kTypeRaw.
  json.key("type"), json.string(sample.type == kTypeAdpcm ? "adpcm" : "raw");
  json.key("rate"), json.number(sample.rate);
  json.key("frames"), json.number(sample.frames);
  json.key("loop");
  if (const auto& loop = sample.loop) {
    json.beginObject();
    json.key("start"), json.number(loop->start);
    json.key("end"), json.number(loop->end);
    json.key("count"), json.number(loop->count);
    json.endObject();
  } else {
    json.null();
  }
  json.key("source"), json.stringOrNull(outputPath(block, sample.source));
  json.endObject();
}

void writeBlock(JsonWriter& json, const BankResult& block) {
  json.beginObject();
  json.key("offset"), json.number(block.control);
  json.key("table");
  // The table offset is given only if the block had WAV output. The cast to uint32_t comes before
  // number() widens the value to 64 bits, so an offset with its top bit set is printed as a
  // positive number.
  block.wavOutput ? json.number(static_cast<uint32_t>(block.table)) : json.null();
  json.key("style");
  if (const char* style = styleName(block.style))
    json.string(style);
  else
    json.null();
  // A block without a folder of its own is shown as ".", the run's folder.
  json.key("folder"), json.string(block.folder.empty() ? "." : block.folder);
  json.key("outcome"), json.string(block.ok ? "ok" : trimLineEnds(block.outcome));
  json.key("header"), json.stringOrNull(outputPath(block, block.header));
  json.key("soundfont");
  // A SoundFont marked temporary is reported as null even though it was written.
  const bool soundFont = block.soundFontWritten && !block.soundFontTemporary;
  // Named from the run's folder already, as /render opens it.
  json.stringOrNull(soundFont ? block.soundFont : std::string());
  json.key("instrumentFile"), json.stringOrNull(outputPath(block, block.instrumentFile));
  json.key("banks"), json.beginArray();
  // N-style blocks keep the "banks" key with an empty array; their samples are still listed below.
  if (block.style != BankStyle::NStyle)
    for (const BankIndexResult& bank : block.banks) writeBank(json, block, bank);
  json.endArray();
  json.key("samples"), json.beginArray();
  for (const SampleResult& sample : block.samples) writeSample(json, block, sample);
  json.endArray();
  json.endObject();
}

void writeSong(JsonWriter& json, const SongReport& song) {
  json.beginObject();
  json.key("index"), json.number(song.index);
  const bool known = !song.empty;
  // Writes the key and, for an empty entry, its null as well. The result tells the caller whether
  // a value is still owed, so each key gets exactly one value in both cases.
  const auto field = [&](const char* name) {
    json.key(name);
    if (!known) json.null();
    return known;
  };
  if (field("file")) json.string(song.file);
  if (field("kind")) json.string(song.standardMidi ? "midi" : "compressed");
  if (field("bytes")) json.number(song.bytes);
  if (field("damaged")) json.boolean(song.damaged);
  if (field("tracks")) json.number(song.tracks);
  if (field("notes")) json.number(song.notes);
  if (field("ticks")) json.number(song.ticks);
  if (field("seconds")) song.seconds ? json.decimal3(*song.seconds) : json.null();
  if (field("programs")) {
    json.beginArray();
    for (int32_t program : song.programs) json.number(program);
    json.endArray();
  }
  if (field("playsWith")) {
    if (const auto& match = song.playsWith) {
      json.beginObject();
      json.key("offset"), json.number(match->control);
      json.key("bank"), json.number(match->bank);
      // The match's covered count goes out under "notes"; its own notes field is not written.
      json.key("notes"), json.number(match->covered);
      json.endObject();
    } else {
      json.null();
    }
  }
  if (field("render")) json.stringOrNull(song.render);
  json.endObject();
}

}  // namespace

// Builds the whole text in memory and returns it with a final line break. Blocks, sequence banks
// and songs keep the order they have in `run`.
std::string manifestText(const RunDescription& run) {
  JsonWriter json;
  json.beginObject();
  json.key("molv"), json.string(MOLV_VERSION);
  json.key("image"), json.beginObject();
  json.key("file"), json.string(run.image);
  json.key("bytes");
  run.imageRead ? json.number(run.bytes) : json.null();
  json.key("byteSwapped");
  run.imageRead ? json.boolean(run.byteSwapped) : json.null();
  json.endObject();
  json.key("outcome"), json.string(run.outcome == "ok" ? "ok" : trimLineEnds(run.outcome));
  json.key("controlBlocks"), json.beginArray();
  for (const BankResult& block : run.blocks) writeBlock(json, block);
  json.endArray();
  json.key("sequenceBanks");
  // Null means that songs were not asked for, while an empty array means that they were and no
  // sequence bank was reported.
  if (run.midi) {
    json.beginArray();
    for (const SequenceBankReport& bank : run.sequenceBanks) {
      json.beginObject();
      json.key("offset"), json.number(bank.offset);
      json.key("count"), json.number(bank.count);
      json.key("songs"), json.beginArray();
      for (const SongReport& song : bank.songs) writeSong(json, song);
      json.endArray();
      json.endObject();
    }
    json.endArray();
  } else {
    json.null();
  }
  json.endObject();
  return json.text + "\n";
}
