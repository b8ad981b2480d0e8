#include "driver/put_song.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "base/format.h"  // kMaxOutputName
#include "base/messages.h"
#include "base/options.h"
#include "driver/put_bank.h"
#include "rom/put.h"
#include "rom/rom.h"
#include "sequence/compress.h"
#include "sequence/midi_file.h"
#include "sequence/sequence.h"

namespace {

constexpr const char* kProofFailure = "Read back differs from what was put: not written\n";
constexpr size_t kMinBankDigits = 6;
constexpr size_t kMinIndexDigits = 3;

// The refusals that need only the options: /put without /into or the other way round, any
// other option, an /into name too long.
void refuseSongOptions(const RunOptions& options) {
  if (options.put != options.into) fatalError("/put and /into go together\n");
  for (int i = 1; i + 1 < argumentCount; ++i) {
    const char* argument = argumentVector[i];
    if (argument[0] == '/' && std::strcmp(argument, "/q") != 0 &&
        std::strcmp(argument, "/put") != 0 && std::strcmp(argument, "/into") != 0)
      fatalError("/put takes no option but /into and /q beside a song\n");
  }
  if (options.intoName.size() > kMaxOutputName)
    fatalError("Image filename too long (max 127 characters)\n");
}

// `text` from `at` as `minimum` or more digits of `base`, at most `limit` in value.
bool readDigits(const std::string& text, size_t& at, size_t minimum, int base, uint64_t limit,
                uint64_t& value) {
  const size_t start = at;
  value = 0;
  for (; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    const int digit = std::isdigit(c)                  ? c - '0'
                      : base == 16 && std::isxdigit(c) ? std::tolower(c) - 'a' + 10
                                                       : -1;
    if (digit < 0) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > limit) return false;
  }
  return at - start >= minimum;
}

// Whether `text` from `at` begins with `word`, in any case.
bool skipWord(const std::string& text, size_t& at, const char* word) {
  const size_t length = std::strlen(word);
  if (text.size() - at < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  at += length;
  return true;
}

// The whole file at `path`, or the end of the run.
std::vector<uint8_t> readInput(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes)) fatalError("Unable to read %s\n", path.c_str());
  return bytes;
}

// The MIDI file of /put (its bytes in `bytes`), or the end of the run with what is wrong.
MidiFile readSongFile(const std::string& name, std::vector<uint8_t>& bytes) {
  MidiFile file;
  std::string problem;
  bytes = readInput(name);
  switch (readMidiFile(bytes, file, problem)) {
    case MidiRead::NotMidi:
      fatalError("%s is not a readable MIDI file: %s\n", name.c_str(), problem.c_str());
    case MidiRead::Smpte:
      fatalError("%s counts SMPTE time: give ticks per quarter note\n", name.c_str());
    case MidiRead::Read:
      break;
  }
  for (const MidiTrack& track : file.tracks)
    for (const MidiEvent& e : track.events)
      if (e.kind == MidiEvent::Kind::Channel) return file;
  fatalError("%s holds no channel event: nothing to put\n", name.c_str());
}

// What the new entry is and what reading it back must give.
struct NewEntry {
  std::vector<uint8_t> bytes;
  bool standardMidi = false;
  bool asGiven = false;             // a file of format 0, stored as it came
  std::vector<SongTrack> expected;  // the tracks its reading gives (unless asGiven)
  uint16_t division = 0;
  int tracks = 0, notes = 0;
};

// The song in the compressed form, with the notices of what it could not carry.
NewEntry compressedEntry(const MidiFile& file, const std::string& name) {
  const ChannelSong song = channelSong(file);
  if (song.tracks.empty()) fatalError("%s holds no channel event: nothing to put\n", name.c_str());
  for (int i = 0; i < song.countsLowered; ++i)
    printError("%s: a loop count of 254 became 253\n", name.c_str());
  if (song.dropped > 0)
    printError("%d events the compressed form cannot carry were left out\n", song.dropped);
  NewEntry entry;
  entry.bytes = compressSong(song);
  if (entry.bytes.empty()) fatalError("%s", kProofFailure);
  entry.expected = song.tracks;
  entry.division = song.division;
  entry.tracks = static_cast<int>(song.tracks.size());
  for (const SongTrack& track : song.tracks)
    entry.notes += static_cast<int>(
        std::count_if(track.events.begin(), track.events.end(),
                      [](const SongEvent& e) { return e.kind == SongEvent::Kind::Note; }));
  return entry;
}

// The song as a Standard MIDI File: as given (format 0) or merged into one track.
NewEntry standardEntry(const MidiFile& file, const std::vector<uint8_t>& given) {
  NewEntry entry;
  entry.standardMidi = true;
  entry.division = file.division;
  entry.asGiven = file.format == 0;
  entry.bytes = entry.asGiven ? given : formatZeroFile(file);
  entry.tracks = entry.asGiven ? static_cast<int>(file.tracks.size()) : 1;
  SongTrack track;
  for (const MidiEvent& m : mergedEvents(file)) {
    if (m.kind == MidiEvent::Kind::Other) continue;
    SongEvent e;
    e.tick = m.tick;
    if (m.kind == MidiEvent::Kind::Tempo) {
      e.kind = SongEvent::Kind::Tempo;
      e.tempo = m.tempo;
    } else {
      e.length = static_cast<uint8_t>(m.bytes.size());
      std::copy(m.bytes.begin(), m.bytes.end(), e.bytes);
      if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0) ++entry.notes;
    }
    track.events.push_back(e);
  }
  for (const MidiTrack& t : file.tracks) track.end = std::max(track.end, t.end);
  entry.expected.push_back(std::move(track));
  return entry;
}

// What the proof keeps of an entry's song: its form and a digest of its conversion (the
// .mid bytes and every event), so that a bank of many songs is held one song at a time.
struct EntryReading {
  bool empty = true;
  bool standardMidi = false;
  uint64_t digest = 0;
  bool operator==(const EntryReading&) const = default;
};

uint64_t digestOf(const Song& song) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](uint64_t value) {
    for (int i = 0; i < 8; ++i) h = (h ^ (value >> (8 * i) & 0xFF)) * 0x100000001B3ull;
  };
  mix(song.standardMidi);
  mix(song.damaged);
  mix(song.division);
  mix(song.midi.size());
  for (uint8_t b : song.midi) h = (h ^ b) * 0x100000001B3ull;
  for (const SongTrack& track : song.tracks) {
    mix(static_cast<uint32_t>(track.channel));
    mix(track.end);
    mix(track.events.size());
    for (const SongEvent& e : track.events) {
      mix(static_cast<uint64_t>(e.kind) | uint64_t{e.length} << 8 | uint64_t{e.bytes[0]} << 16 |
          uint64_t{e.bytes[1]} << 24 | uint64_t{e.bytes[2]} << 32 | uint64_t{e.loop} << 40 |
          uint64_t{e.count} << 48);
      mix(uint64_t{e.tick} | uint64_t{e.duration} << 32);
      mix(uint64_t{e.tempo} | uint64_t{static_cast<uint32_t>(e.target)} << 32);
    }
  }
  return h;
}

// Whether the reading of the new entry gives what was put.
bool readsAsPut(const Song& song, const NewEntry& entry) {
  if (song.damaged || song.standardMidi != entry.standardMidi) return false;
  if (entry.standardMidi) {
    if (song.midi != entry.bytes) return false;
    if (entry.asGiven) return true;
  } else if (song.division != entry.division) {
    return false;
  }
  if (song.tracks.size() != entry.expected.size()) return false;
  for (size_t i = 0; i < song.tracks.size(); ++i)
    if ((!entry.standardMidi && song.tracks[i].channel != entry.expected[i].channel) ||
        !sameTrack(song.tracks[i], entry.expected[i]))
      return false;
  return true;
}

// Every entry of the bank at `bank` of the open image as /midi reads it, but `skip` (-1:
// none), each song read once however many entries name its bytes.
std::vector<EntryReading> readBank(uint32_t bank, const std::vector<BankEntry>& entries, int skip) {
  std::vector<EntryReading> readings(entries.size());
  std::map<std::pair<uint32_t, int32_t>, EntryReading> read;
  for (size_t i = 0; i < entries.size(); ++i) {
    const BankEntry& e = entries[i];
    if (e.length <= 0 || static_cast<int>(i) == skip) continue;
    auto found = read.find({e.offset, e.length});
    if (found == read.end()) {
      const Song song =
          readSong(bank, static_cast<int>(i), bank + e.offset, static_cast<uint32_t>(e.length));
      found = read.emplace(std::make_pair(e.offset, e.length),
                           EntryReading{false, song.standardMidi, digestOf(song)})
                  .first;
    }
    readings[i] = found->second;
  }
  return readings;
}

// In the copy at `path`: the bank found at `bank` as /midi finds it, every entry reading as
// before but entry `index`, which reads as put. Checked in a child process, which opens the
// copy as its image.
bool readsBackAsPut(const std::string& path, uint32_t bank, int index,
                    const std::vector<EntryReading>& before, const NewEntry& entry) {
  auto check = [&] {
    if (!romOpenProbed(path.c_str())) return false;
    std::vector<BankEntry> entries;
    if (!findSequenceBank(bank, entries) || entries.size() != before.size()) return false;
    std::vector<EntryReading> after = readBank(bank, entries, index);
    after[static_cast<size_t>(index)] = before[static_cast<size_t>(index)];
    const BankEntry& put = entries[static_cast<size_t>(index)];
    if (after != before || put.length <= 0) return false;
    const Song song = readSong(bank, index, bank + put.offset, static_cast<uint32_t>(put.length));
    return readsAsPut(song, entry);
  };
  return checkInChild(check).value_or(false);
}

// Whether the new entry is a Standard MIDI File: as the old entry is, or an empty one as the
// bank's first non-empty entry is.
bool takesStandardForm(const std::vector<EntryReading>& readings, int index) {
  if (!readings[static_cast<size_t>(index)].empty)
    return readings[static_cast<size_t>(index)].standardMidi;
  for (const EntryReading& reading : readings)
    if (!reading.empty) return reading.standardMidi;
  return false;
}

// The bank at `name.bank` rebuilt with `entry` as entry `name.index`, once it fits in its old
// span and the free room after it, with the line that says so.
ImageEdit songEdit(const SongName& name, const std::vector<BankEntry>& entries,
                   const NewEntry& entry, const RunOptions& options) {
  const BankLayout layout =
      placeEntry(entries, name.index, static_cast<uint32_t>(entry.bytes.size()));
  const int64_t spanEnd = int64_t{name.bank} + layout.oldSpan;
  const int64_t room = freeRoomEnd(spanEnd, romImage.size, readOpenImage) - name.bank;
  if (layout.newSpan > room)
    fatalError("Sequence bank does not fit: it needs %d bytes and has %d at 0x%06X\n",
               static_cast<int>(layout.newSpan), static_cast<int>(room), name.bank);
  std::vector<uint8_t> old(std::max(layout.oldSpan, layout.newSpan));
  romReadBytes(name.bank, old.data(), old.size());
  ImageEdit edit;
  edit.placed.push_back({name.bank, rebuildBank(old, entries, layout, name.index, entry.bytes)});
  if (options.verbose)
    printOutput(
        "Putting %s into %s: sequence bank 0x%06X, entry %d, %d bytes (%s); the bank %d of %d "
        "bytes\n",
        options.putFileName.c_str(), options.intoName.c_str(), name.bank, name.index,
        static_cast<int>(entry.bytes.size()),
        entry.standardMidi ? "Standard MIDI File" : "compressed", static_cast<int>(layout.newSpan),
        static_cast<int>(room));
  return edit;
}

}  // namespace

bool parseSongName(const std::string& path, SongName& name) {
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t at = 0;
  uint64_t bank = 0, index = 0;
  if (!skipWord(file, at, "seq_") || !readDigits(file, at, kMinBankDigits, 16, 0xFFFFFFFFu, bank) ||
      !skipWord(file, at, "_") || !readDigits(file, at, kMinIndexDigits, 10, 0x7FFFFFFF, index) ||
      !skipWord(file, at, ".mid") || at != file.size())
    return false;
  name.bank = static_cast<uint32_t>(bank);
  name.index = static_cast<int32_t>(index);
  return true;
}

int runPutSong(RunContext& run) {
  const RunOptions& options = run.options;
  const std::string& given = options.putFileName;
  refuseSongOptions(options);
  SongName name;
  if (!parseSongName(given, name))
    fatalError("%s does not name a song: call it seq_SSSSSS_NNN.mid, as /midi does\n",
               given.c_str());
  openPutImage(run, {options.putFileName});
  std::vector<uint8_t> bytes;
  const MidiFile file = readSongFile(given, bytes);

  std::vector<BankEntry> entries;
  if (!findSequenceBank(name.bank, entries) || static_cast<size_t>(name.index) >= entries.size())
    fatalError("No sequence bank at 0x%06X with an entry %d\n", name.bank, name.index);
  const std::vector<EntryReading> before = readBank(name.bank, entries, -1);
  const bool standard = takesStandardForm(before, name.index);
  const NewEntry entry = standard ? standardEntry(file, bytes) : compressedEntry(file, given);
  const ImageEdit edit = songEdit(name, entries, entry, options);

  auto proof = [&](const std::string& path) {
    return readsBackAsPut(path, name.bank, name.index, before, entry);
  };
  int status = writePutImage(options.intoName, edit, proof, kProofFailure);
  if (status == 0 && options.verbose)
    printOutput("Read back: %d tracks, %d notes, as given\n", entry.tracks, entry.notes);
  if (romClose() != 0 && status == 0) status = 255;
  return status;
}
