/*
 * Supplies a hand-made run description and the external checks for what is written from it.
 * describedRun() assembles its blocks, samples and songs from small local makers. The check
 * functions build a shell command from quoted arguments and pass it to a Python script, and an
 * empty string from them means success. runJq() differs: it returns what jq printed.
 */
#include "testing/report_run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sample/wav.h"

namespace {

SoundResult sound(const std::string& name, int32_t offset, const std::string& sample) {
  SoundResult s;
  s.name = name, s.offset = offset, s.sample = sample, s.volume = 100, s.pan = 64;
  return s;
}

// A negative slot marks the percussion instrument, as describedRun() uses for its drums.
InstrumentResult instrument(int32_t slot, const std::string& name, int32_t offset) {
  InstrumentResult inst;
  inst.slot = slot, inst.percussion = slot < 0, inst.name = name, inst.offset = offset;
  inst.volume = 127, inst.pan = 64;
  return inst;
}

SampleResult sample(const std::string& file, int32_t offset, uint8_t type, uint32_t frames) {
  SampleResult s;
  s.file = file, s.offset = offset, s.type = type, s.rate = 22050, s.frames = frames;
  // A rising and falling swing over 64 columns.
  for (int c = 0; c < 64; ++c) {
    // Climbs from 0 to 31000 at column 31, holds it at column 32 and falls back to 0 at column 63,
    // so both signs fit 16 bits. Each column adds its low value, then its high one: 128 entries in
    // all.
    const int swing = (c < 32 ? c : 63 - c) * 1000;
    s.peaks.push_back(static_cast<int16_t>(-swing));
    s.peaks.push_back(static_cast<int16_t>(swing));
  }
  return s;
}

SongReport song(int32_t index, const std::string& file, int notes, uint32_t ticks) {
  SongReport s;
  s.index = index, s.file = file, s.bytes = 500, s.tracks = 3, s.notes = notes, s.ticks = ticks;
  // Notes lie end to end: 4 notes in 960 ticks run 0 to 240, 240 to 480 and so on. Multiplying
  // before dividing keeps the last end exactly at `ticks`, but the product must fit 32 unsigned
  // bits; 5000 notes in 500000 ticks reach 2,500,000,000, which does. With no notes the loop never
  // divides.
  for (int n = 0; n < notes; ++n)
    s.roll.push_back(SongNote{
        static_cast<uint32_t>(n) * ticks / notes, static_cast<uint32_t>(n + 1) * ticks / notes,
        static_cast<uint8_t>(n % 3), static_cast<uint8_t>(40 + n % 40), 100, 0});
  return s;
}

// Output of a command that succeeds is dropped, since callers read an empty result as a pass. One
// that fails without printing anything gets a message of its own, so it can't be mistaken for
// success.
std::string runCapturing(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // The pipe is read to its end first; closing it waits for the command and yields its status.
  const int status = pclose(pipe);
  return status == 0 ? std::string() : output.empty() ? "failed: " + command : output;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

#ifdef MOLV_PYTHON3
// `arguments` goes into the command as it is, so callers quote each path themselves.
std::string reportCheck(const std::string& arguments) {
  return runCapturing(quoted(MOLV_PYTHON3) + " " +
                      quoted(std::string(MOLV_SOURCE_DIR) + "/testing/report_check.py") + " " +
                      arguments);
}
#endif

}  // namespace

RunDescription describedRun() {
  RunDescription run;
  // Quotes and a space in the name make writers of the description escape it.
  run.image = "game \"1\".z64";
  run.bytes = 4194304;
  run.byteSwapped = true;
  run.scanFindings = {"Found possible .ctl offset: 0x001000",
                      "Found possible .tbl offset: 0x100000"};

  // Two bank indices sharing a sound's wave; slot 1 NULL; a percussion instrument.
  BankResult first;
  first.control = 0x1000, first.table = 0x100000, first.wavOutput = true;
  first.style = BankStyle::Standard, first.folder = "ctl_001000", first.header = "CONTROL.H";
  // The soundfont is named from the run's folder, as the extraction names it.
  first.soundFont = "ctl_001000/game.sf2", first.soundFontWritten = true;
  // Set by hand, so they must follow the contents below: four instruments and four sounds over
  // both bank indices, but two waves, because two sounds share one and another has none.
  first.instruments = 4, first.sounds = 4, first.wavs = 2;
  BankIndexResult bank0;
  bank0.index = 0, bank0.offset = 0x1010, bank0.sampleRate = 22050;
  InstrumentResult inst0 = instrument(0, "Inst00", 0x1040);
  SoundResult tone = sound("Sound0000", 0x1080, "A000000.WAV");
  tone.keyMap = SoundResult::KeyMap{0, 63, 0, 127, 69, -3};
  tone.envelope = SoundResult::Envelope{10000, 127, 500000, 80, 200000};
  inst0.sounds.push_back(tone);
  InstrumentResult inst2 = instrument(2, "Inst02", 0x1060);
  inst2.sounds.push_back(sound("Sound0200", 0x10A0, "@000200.WAV"));
  InstrumentResult drums = instrument(-1, "Inst03", 0x10C0);
  // A sound with no sample file, so no entry in the block's samples matches it.
  SoundResult lost = sound("Sound0300", 0x10E0, "");
  lost.keyMap = SoundResult::KeyMap{36, 36, 1, 127, 36, 0};
  drums.sounds.push_back(lost);
  bank0.instruments = {inst0, inst2, drums};
  BankIndexResult bank1;
  bank1.index = 1, bank1.offset = 0x1100, bank1.sampleRate = 16000;
  InstrumentResult shared = instrument(0, "Inst10", 0x1140);
  SoundResult again = sound("Sound1000", 0x1180, "A000000.WAV");
  again.keyMap = SoundResult::KeyMap{64, 127, 64, 127, 72, 0};
  shared.sounds.push_back(again);
  bank1.instruments = {shared};
  first.banks = {bank0, bank1};
  SampleResult looped = sample("A000000.WAV", 0x100000, kTypeAdpcm, 128);
  looped.loop = SampleResult::Loop{16, 64, 0xFFFFFFFF};
  looped.source = "A000000.AIFC";
  first.samples = {looped, sample("@000200.WAV", 0x100400, kTypeRaw, 300)};

  BankResult nstyle;
  nstyle.control = 0x21C400, nstyle.table = 0x2A0800, nstyle.wavOutput = true;
  nstyle.style = BankStyle::NStyle, nstyle.folder = "ctl_21C400";
  nstyle.header = "CONTROL.H", nstyle.instruments = 1, nstyle.sounds = 1, nstyle.wavs = 1;
  nstyle.banks = {bank1};  // not listed: an N-style block has no banks
  nstyle.samples = {sample("A000000.WAV", 0x2A0900, kTypeAdpcm, 64)};

  BankResult unknown;
  unknown.control = 0x300000, unknown.folder = "ctl_300000";
  unknown.outcome = "Unrecognized bank magic number 0x1234.", unknown.ok = false;

  BankResult fatal;
  fatal.control = 0x400000, fatal.table = 0x410000, fatal.wavOutput = true;
  fatal.style = BankStyle::Standard, fatal.folder = "ctl_400000";
  // The message keeps its line breaks at both ends, so readers of the outcome meet text that isn't
  // a single line.
  fatal.outcome = "\nBogus pointer 0x7FFF0000 in ALInstrument\n", fatal.ok = false;
  fatal.soundFont = "ctl_400000/render.sf2", fatal.soundFontWritten = true,
  fatal.soundFontTemporary = true;
  run.blocks = {first, nstyle, unknown, fatal};

  run.midi = true;
  SequenceBankReport songs;
  songs.offset = 0x180000, songs.count = 4;
  SongReport rendered = song(0, "seq_180000_000.mid", 4, 960);
  rendered.seconds = 12.3456, rendered.programs = {0, 2}, rendered.render = "seq.flac";
  // 0x1000 is the control offset of the first block above, which ties the song to a bank the
  // description holds.
  rendered.playsWith = SongReport::Match{0x1000, 1, 3, 4};
  // Only the index and the flag are set; the file name, counts and roll keep their defaults.
  SongReport empty;
  empty.index = 1, empty.empty = true;
  SongReport damaged = song(2, "seq_180000_002.mid", 2, 960);
  damaged.standardMidi = true, damaged.damaged = true, damaged.programs = {5};
  SongReport longSong = song(3, "seq_180000_003.mid", 5000, 500000);
  longSong.seconds = 100.0, longSong.programs = {0};
  songs.songs = {rendered, empty, damaged, longSong};
  run.sequenceBanks = {songs};
  return run;
}

void writeText(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // caller opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Without Python the result is a message, not an empty string, so the check can't pass
// unperformed.
std::string checkManifest(const std::string& path) {
#ifdef MOLV_PYTHON3
  return reportCheck("manifest " + quoted(std::string(MOLV_SOURCE_DIR) + "/docs/molv.schema.json") +
                     " " + quoted(path));
#else
  return "python3 with jsonschema not found: " + path;
#endif
}

std::string checkManifests(const std::string& folder) {
#ifdef MOLV_PYTHON3
  std::string paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".json") paths += " " + quoted(entry.path().string());
  // Finding no manifest counts as a failure; otherwise a run that wrote none would look valid.
  if (paths.empty()) return "no manifest under " + folder;
  return reportCheck("manifest " + quoted(std::string(MOLV_SOURCE_DIR) + "/docs/molv.schema.json") +
                     paths);
#else
  return "python3 with jsonschema not found: " + folder;
#endif
}

std::string checkPage(const std::string& path) {
#ifdef MOLV_PYTHON3
  return reportCheck("page " + quoted(path));
#else
  return "python3 not found: " + path;
#endif
}

std::string browsePage(const std::string& path, const std::string& screenshot,
                       const std::string& top) {
#ifdef MOLV_PYTHON3
  // An empty `top` is left out altogether, as quoting it would still pass an empty argument.
  return reportCheck("browse " + quoted(path) + " " + quoted(screenshot) +
                     (top.empty() ? "" : " " + quoted(top)));
#else
  return "python3 not found: " + path + " " + screenshot + top;
#endif
}

// Returns jq's output with its final line break, so an empty result isn't a success mark here.
// `raw` prints strings without their JSON quotes; otherwise each result is compact JSON on one
// line. Error text isn't captured, and a failure is told by the "jq failed: " prefix.
std::string runJq(const std::string& filter, const std::string& path, bool raw) {
#ifdef MOLV_JQ
  std::string output;
  FILE* pipe = popen(
      (quoted(MOLV_JQ) + (raw ? " -r " : " -c ") + quoted(filter) + " " + quoted(path)).c_str(),
      "r");
  if (pipe == nullptr) return "cannot run jq";
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return pclose(pipe) == 0 ? output : "jq failed: " + output;
#else
  return "jq not found: " + filter + " " + path + (raw ? " (raw)" : "");
#endif
}
