#include "sequence/sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "testing/bank_image.h"
#include "testing/fixture.h"
#include "testing/inspect.h"
#include "testing/sequence_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// The events of a Standard MIDI File of format 1, one line each: "track tick bytes", the
// tick absolute and the bytes in hexadecimal; the header as the first line. A file that
// does not parse gives a line saying where.
Lines eventsOf(const Bytes& midi) {
  Lines lines;
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | midi.at(at + i);
    return v;
  };
  char text[64];
  if (midi.size() < 14 || std::string(midi.begin(), midi.begin() + 4) != "MThd")
    return {"no header"};
  std::snprintf(text, sizeof text, "format %u tracks %u division %u", be(8, 2), be(10, 2),
                be(12, 2));
  lines.push_back(text);
  size_t at = 14;
  for (uint32_t track = 0; track < be(10, 2); ++track) {
    if (at + 8 > midi.size() || std::string(midi.begin() + at, midi.begin() + at + 4) != "MTrk")
      return lines.push_back("bad chunk"), lines;
    const size_t end = at + 8 + be(at + 4, 4);
    at += 8;
    uint32_t tick = 0;
    while (at < end) {
      uint32_t delta = 0;
      uint8_t byte;
      do {
        byte = midi.at(at++);
        delta = delta << 7 | (byte & 0x7F);
      } while (byte & 0x80);
      tick += delta;
      const uint8_t status = midi.at(at);
      size_t length = status == 0xFF ? 3 + midi.at(at + 2) : (status & 0xE0) == 0xC0 ? 2 : 3;
      std::string line = std::to_string(track) + " " + std::to_string(tick);
      for (size_t i = 0; i < length; ++i) {
        std::snprintf(text, sizeof text, " %02X", midi.at(at + i));
        line += text;
      }
      lines.push_back(line);
      at += length;
    }
    if (at != end) return lines.push_back("track overrun"), lines;
  }
  if (at != midi.size()) lines.push_back("trailing bytes");
  return lines;
}

struct ConvertCase {
  const char* name;
  Bytes sequence;
  bool whole;
  Lines events;
};

const Bytes kEnd = {0x00, 0xFF, 0x2F};

// Every event kind, in the converter's order, against the events it must write.
TEST(ConvertSequence, EventsOfEachKind) {
  // A pattern at the largest distance, 0xFFFF back: track 1 repeats track 0's note on.
  Bytes far = compressedSequence({{0, join({{0x00, 0x90, 0x3C, 0x64, 0x10}, kEnd})}});
  far.resize(0x45 + 0xFFFF - 1, 0);  // the pattern "90 3C 64 10" begins at 0x45
  const auto track1 = static_cast<uint32_t>(far.size());
  for (int i = 0; i < 4; ++i) far[4 + i] = static_cast<uint8_t>(track1 >> (24 - 8 * i));
  // Delta 0, then the marker, its first byte 0xFFFF after the pattern's.
  for (uint8_t b : {0x00, 0xFE, 0xFF, 0xFF, 0x04, 0x00, 0xFF, 0x2F}) far.push_back(b);

  const std::vector<ConvertCase> cases = {
      {"notes, running status, note offs before the events of their tick",
       compressedSequence(
           {{0, join({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x60, 0x3E, 0x64, 0x30}, kEnd})}}, 480),
       true,
       {"format 1 tracks 2 division 480", "0 144 FF 2F 00", "1 0 90 3C 64", "1 96 80 3C 40",
        "1 96 90 3E 64", "1 144 80 3E 40", "1 144 FF 2F 00"}},
      {"velocity 0, duration 0, other channel messages as read, channel of the status",
       compressedSequence(
           {{3, join({{0x00, 0x90, 0x3C, 0x00, 0x05, 0x00, 0x91, 0x40, 0x50, 0x00, 0x00, 0xC1,
                       0x05, 0x00, 0x82, 0x30, 0x10, 0x02, 0xE2, 0x00, 0x40, 0x00, 0xD2, 0x11,
                       0x00, 0xA2, 0x30, 0x22, 0x00, 0xB2, 0x07, 0x64, 0x00, 0x35, 0x05},
                      {0x10, 0xFF, 0x2F}})}}),
       true,
       {"format 1 tracks 2 division 96", "0 18 FF 2F 00", "1 0 80 3C 40", "1 0 91 40 50",
        "1 0 81 40 40", "1 0 C1 05", "1 0 82 30 10", "1 2 E2 00 40", "1 2 D2 11", "1 2 A2 30 22",
        "1 2 B2 07 64", "1 2 B2 35 05", "1 18 FF 2F 00"}},
      {"tempo of two tracks in the first track; a pattern holding an escaped FE",
       // track 0: tempo 07 FE 20 at 0 (its FE escaped), then a marker repeating the stored
       // "FF 51 07 FE FE" (7 bytes back, 5 long), read as tempo 07 FE FE at 16;
       // track 1: tempo at 16 and a note.
       compressedSequence(
           {{0,
             {0x00, 0xFF, 0x51, 0x07, 0xFE, 0xFE, 0x20, 0x10, 0xFE, 0x00, 0x07, 0x05, 0x00, 0xFF,
              0x2F}},
            {1, join({{0x10, 0xFF, 0x51, 0x0F, 0x42, 0x40, 0x00, 0x91, 0x30, 0x40, 0x08}, kEnd})}}),
       true,
       {"format 1 tracks 3 division 96", "0 0 FF 51 03 07 FE 20", "0 16 FF 51 03 07 FE FE",
        "0 16 FF 51 03 0F 42 40", "0 24 FF 2F 00", "1 16 FF 2F 00", "2 16 91 30 40",
        "2 24 81 30 40", "2 24 FF 2F 00"}},
      {"nested loops, counts below and above 128, forever, and an end with no open start",
       compressedSequence(
           {{2, join({{0x00, 0xFF, 0x2E, 0x01, 0xFF, 0x00, 0xFF, 0x2E, 0x02, 0xFF, 0x10,
                       0x90, 0x3C, 0x64, 0x08, 0x08, 0xFF, 0x2D, 0x03, 0x00, 0,    0,
                       0,    0x0C, 0x00, 0xFF, 0x2D, 0xFF, 0x00, 0,    0,    0,    0x20,
                       0x00, 0xFF, 0x2D, 0x80, 0x00, 0,    0,    0,    0x00},
                      kEnd})}}),
       true,
       {"format 1 tracks 2 division 96", "0 24 FF 2F 00", "1 0 B2 66 01", "1 0 B2 66 02",
        "1 16 90 3C 64", "1 24 80 3C 40", "1 24 B2 68 03", "1 24 B2 67 02", "1 24 B2 67 01",
        "1 24 B2 69 00", "1 24 B2 67 00", "1 24 FF 2F 00"}},
      {"a pattern 0xFFFF bytes back, into another track",
       far,
       true,
       {"format 1 tracks 3 division 96", "0 16 FF 2F 00", "1 0 90 3C 64", "1 16 80 3C 40",
        "1 16 FF 2F 00", "2 0 90 3C 64", "2 16 80 3C 40", "2 16 FF 2F 00"}},
  };
  for (const ConvertCase& c : cases) {
    Bytes midi;
    EXPECT_EQ(convertSequence(c.sequence, midi), c.whole) << c.name;
    EXPECT_EQ(eventsOf(midi), c.events) << c.name;
  }
}

// Each kind of damage: the events read whole before it are written, and the track ends at
// the tick of the last of them (a note off later than that included).
TEST(ConvertSequence, DamageKeepsWhatWasReadWhole) {
  // A note of duration 0 at 0, a program change at 32: what every damaged track keeps.
  const Bytes before = {0x00, 0x90, 0x3C, 0x64, 0x00, 0x20, 0xC0, 0x05};
  const Lines kept = {"format 1 tracks 2 division 96",
                      "0 32 FF 2F 00",
                      "1 0 90 3C 64",
                      "1 0 80 3C 40",
                      "1 32 C0 05",
                      "1 32 FF 2F 00"};
  const std::vector<std::pair<const char*, Bytes>> damage = {
      {"the sequence ends before the end of track", {0x10, 0x90, 0x3E}},
      {"an unknown meta event", {0x10, 0xFF, 0x01, 0x00}},
      {"a system status byte", {0x10, 0xF0, 0x00}},
      {"an escaped FE as status", {0x10, 0xFE, 0xFE, 0x00}},
      {"a data byte of 0x80 or more", {0x10, 0x90, 0x3C, 0x90, 0x10}},
      {"a loop number above 127", {0x10, 0xFF, 0x2E, 0x80, 0xFF}},
      {"a delta time of five bytes", {0x81, 0x81, 0x81, 0x81, 0x00, 0xC0, 0x01}},
      {"a duration of five bytes", {0x10, 0x90, 0x3C, 0x64, 0x81, 0x81, 0x81, 0x81, 0x00}},
      {"a pattern from before the sequence", {0x10, 0xFE, 0x7F, 0x00, 0x01}},
      {"a pattern reaching the marker", {0x10, 0xFE, 0x00, 0x02, 0x03}},
      {"a pattern marker cut by the end", {0x10, 0xFE, 0x00}},
      {"a tick beyond 0x0FFFFFFF", {0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x01}},
  };
  for (const auto& [name, tail] : damage) {
    Bytes midi;
    EXPECT_FALSE(convertSequence(compressedSequence({{0, join({before, tail})}}), midi)) << name;
    EXPECT_EQ(eventsOf(midi), kept) << name;
  }

  // Running status needs a status first; a note off past the last tick is damage too.
  Bytes midi;
  EXPECT_FALSE(convertSequence(compressedSequence({{0, {0x00, 0x3C, 0x64, 0x10}}}), midi));
  EXPECT_EQ(eventsOf(midi),
            (Lines{"format 1 tracks 2 division 96", "0 0 FF 2F 00", "1 0 FF 2F 00"}));
  EXPECT_FALSE(convertSequence(
      compressedSequence(
          {{0, {0x00, 0x90, 0x3C, 0x64, 0x20, 0xFF, 0xFF, 0xFF, 0x7F, 0x91, 0x3C, 0x64, 0x01}}}),
      midi));
  EXPECT_EQ(eventsOf(midi), (Lines{"format 1 tracks 2 division 96", "0 32 FF 2F 00", "1 0 90 3C 64",
                                   "1 32 80 3C 40", "1 32 FF 2F 00"}));

  // Only the damaged track is cut; the other is whole.
  EXPECT_FALSE(convertSequence(
      compressedSequence({{0, {0x00, 0xF1}}, {1, join({{0x40, 0xC1, 0x02}, kEnd})}}), midi));
  EXPECT_EQ(eventsOf(midi), (Lines{"format 1 tracks 3 division 96", "0 64 FF 2F 00", "1 0 FF 2F 00",
                                   "2 64 C1 02", "2 64 FF 2F 00"}));
}

}  // namespace

namespace {

// A song of two notes, a tempo change and a loop.
Bytes song() {
  return compressedSequence({{0, {0x00, 0xFF, 0x51, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2E, 0x00, 0xFF,
                                  0x00, 0x90, 0x3C, 0x64, 0x60, 0x60, 0x40, 0x64, 0x60, 0x60, 0xFF,
                                  0x2D, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0xFF, 0x2F}}});
}

// A song whose only track ends on a system status byte.
Bytes damagedSong() {
  return compressedSequence({{0, {0x00, 0x90, 0x3C, 0x64, 0x10, 0x00, 0xF2}}});
}

Bytes converted(const Bytes& sequence) {
  Bytes midi;
  convertSequence(sequence, midi);
  return midi;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A standard bank at BankImage::kCtl (0x1000), a sequence bank before it at 0x800 with a
// song, an empty entry and a Standard MIDI File, and one after the table with a damaged song.
constexpr uint32_t kEarlyBank = 0x800;
constexpr uint32_t kLateBank = 0x200000;
RomBuilder songsImage() {
  BankImage bank;
  uint32_t sound = bank.addSound(bank.addRawWave(sineWave(64, 16, 8000)));
  RomBuilder image = bank.image({bank.addBank({bank.addInstrument({sound})})});
  image.put32(0, 0x80371240);  // marks the byte-swapped form as such
  putSequenceBank(image, kEarlyBank, {song(), {}, standardMidiFile(64)});
  putSequenceBank(image, kLateBank, {damagedSong()});
  return image;
}

// Everything of `run` but the lines /midi adds.
std::string without(std::string stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    size_t at = stream.find(line);
    if (at != std::string::npos) stream.erase(at, line.size());
  }
  return stream;
}

const std::vector<std::string> kMidiLines = {
    "Found sequence bank at 0x000800: 3 sequences\n",
    "Found sequence bank at 0x200000: 1 sequences\n",
    "Sequence 0 of the sequence bank at 0x200000 is damaged; written up to the damage\n",
    "Extracting 3 sequences from 0x000800\nExtracting 1 sequences from 0x200000\n3 .mid files "
    "extracted\n",
    "Song seq_000800_000.mid plays with bank 0 of .ctl 0x001000 (2 of 2 notes)\n"
    "Song seq_000800_002.mid plays with bank 0 of .ctl 0x001000 (1 of 1 notes)\n"
    "Song seq_200000_000.mid plays with bank 0 of .ctl 0x001000 (1 of 1 notes)\n"};

// The scan finds both banks among its own findings, in image order; the songs are written
// right after it, before the bank is read, and matched with it after its last line; every
// other output is as without /midi, and a byte-swapped image gives the same.
TEST(SequenceRun, ScanFindsAndWritesEverySong) {
  const RomBuilder image = songsImage();
  const ToolRun plain = runTool({writeTempImage(image)});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (bool swapped : {false, true}) {
    ToolRun run = runTool({"/midi", writeTempImage(image, swapped)});
    EXPECT_EQ(run.status, 0);
    const size_t early = run.err.find(kMidiLines[0]);
    const size_t control = run.err.find("Found possible .ctl offset: 0x001000\n");
    const size_t late = run.err.find(kMidiLines[1]);
    const size_t damaged = run.err.find(kMidiLines[2]);
    const size_t ripping = run.err.find("Ripping from");
    EXPECT_TRUE(early < control && control < late && late < damaged && damaged < ripping)
        << run.err;
    const size_t extracting = run.out.find(kMidiLines[3]);
    EXPECT_TRUE(extracting != std::string::npos && extracting < run.out.find("Ripping Bank File"))
        << run.out;
    EXPECT_TRUE(run.out.ends_with("1 .wav files extracted\n" + kMidiLines[4])) << run.out;

    EXPECT_EQ(without(run.err, kMidiLines), plain.err);
    EXPECT_EQ(without(run.out, kMidiLines), plain.out);
    std::map<std::string, std::string> files = run.files;
    EXPECT_EQ(files["seq_000800_000.mid"], text(converted(song())));
    EXPECT_EQ(files["seq_000800_002.mid"], text(standardMidiFile(64)));
    EXPECT_EQ(files["seq_200000_000.mid"], text(converted(damagedSong())));
    for (const char* name : {"seq_000800_000.mid", "seq_000800_002.mid", "seq_200000_000.mid"})
      files.erase(name);
    EXPECT_EQ(files, plain.files);
  }
}

// With /c the songs come from a pass of their own, before the "Ripping from" line; /q keeps
// standard output free of their lines.
TEST(SequenceRun, GivenControlOffsetTakesAPassOfItsOwn) {
  const std::string image = writeTempImage(songsImage());
  std::vector<std::string> given = BankImage::args();
  given.insert(given.begin(), "/midi");
  given.push_back(image);
  ToolRun run = runTool(given);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.substr(0, run.err.find("\nRipping from")),
            kMidiLines[0] + kMidiLines[1] + kMidiLines[2]);
  EXPECT_EQ(run.out.substr(0, kMidiLines[3].size()), kMidiLines[3]);
  EXPECT_EQ(run.files["seq_000800_000.mid"], text(converted(song())));
  EXPECT_EQ(run.files.count("seq_000800_001.mid"), 0u);

  given.insert(given.begin(), "/q");
  ToolRun quiet = runTool(given);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, run.err);
  EXPECT_EQ(quiet.files, run.files);
}

// No bank in the image: the songs are written all the same, before the run stops, also
// with /all. /midi standing last is the image's name; /debug dumps and does nothing else.
TEST(SequenceRun, SongsSurviveARunWithoutABank) {
  RomBuilder image = cartridgeImage(0x4000);
  putSequenceBank(image, 0x2000, {song()});
  const std::string path = writeTempImage(image);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/midi", path}, {"/all", "/midi", path}}) {
    ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        contains(run.out, "Extracting 1 sequences from 0x002000\n1 .mid files extracted\n"));
    EXPECT_TRUE(contains(run.err, "\nCouldn't find .ctl file... Exiting...\n"));
    EXPECT_EQ(
        run.files,
        (std::map<std::string, std::string>{{"seq_002000_000.mid", text(converted(song()))}}));
  }
  EXPECT_EQ(runTool({"/q", "/midi"}).err, "Unable to open file /midi");
  EXPECT_EQ(runTool({"/c", "0x2000", "/t", "0x3FF0", "/midi", "/debug", path}).out,
            runTool({"/c", "0x2000", "/t", "0x3FF0", "/debug", path}).out);
  ToolRun none = runTool({"/c", "0x10", "/midi", writeTempImage(cartridgeImage(0x100))});
  EXPECT_EQ(none.out, "0 .mid files extracted\nUnrecognized bank magic number 0x0000.");
}

// /all writes the songs once, in the current folder, before its workers start; each
// folder holds what it holds without /midi.
TEST(SequenceRun, AllWritesTheSongsOnceBesideTheFolders) {
  const std::string image = writeTempImage(songsImage());
  ToolRun all = runTool({"/q", "/all", "/midi", image});
  ToolRun plain = runTool({"/q", "/all", image});
  EXPECT_EQ(all.status, 0);
  std::map<std::string, std::string> files = all.files;
  EXPECT_EQ(files["seq_000800_000.mid"], text(converted(song())));
  for (const char* name : {"seq_000800_000.mid", "seq_000800_002.mid", "seq_200000_000.mid"})
    EXPECT_EQ(files.erase(name), 1u) << name;
  EXPECT_EQ(files, plain.files);
  EXPECT_EQ(without(all.err, kMidiLines), plain.err);
  EXPECT_EQ(all.out, plain.out);
}

// Where a sequence bank is found: each case changes one field of a valid bank at 0x100.
TEST(SequenceRun, BankTest) {
  constexpr uint32_t kAt = 0x100;
  struct Case {
    const char* name;
    bool found;
    std::function<void(RomBuilder&)> change;
  };
  const uint32_t entry = kAt + 4;        // the first entry
  const uint32_t sequence = kAt + 0x10;  // the song, 0x44 + its track
  const auto length = static_cast<uint32_t>(song().size());
  const std::vector<Case> cases = {
      {"valid", true, [](RomBuilder&) {}},
      {"count 0", false, [](RomBuilder& r) { r.put16(kAt + 2, 0); }},
      {"count -1", false, [](RomBuilder& r) { r.put16(kAt + 2, 0xFFFF); }},
      {"count 1025", false, [](RomBuilder& r) { r.put16(kAt + 2, 1025); }},
      {"count 1024, entries empty but the first", true,
       [&](RomBuilder& r) {
         r = cartridgeImage(0x4000);
         r.put16(kAt, 0x5331).put16(kAt + 2, 1024).put32(entry, 0x2010).put32(entry + 4, length);
         r.putBytes(kAt + 0x2010, song());
       }},
      {"entry table past the end", false, [](RomBuilder& r) { r.put16(kAt + 2, 0x200); }},
      {"no entry that is not empty", false, [&](RomBuilder& r) { r.put32(entry + 4, 0); }},
      {"negative length", false, [&](RomBuilder& r) { r.put32(entry + 4, 0xFFFFFFFF); }},
      {"offset inside the table", false, [&](RomBuilder& r) { r.put32(entry, 11); }},
      {"offset right after the table", true,
       [&](RomBuilder& r) { r.put32(entry, 12).putBytes(kAt + 12, song()); }},
      {"sequence one byte past the end", false,
       [&](RomBuilder& r) { r.resize(sequence + length - 1); }},
      {"sequence up to the end", true, [&](RomBuilder& r) { r.resize(sequence + length); }},
      {"offset and length wrapping", false,
       [&](RomBuilder& r) { r.put32(entry, 0xFFFFFFF0).put32(entry + 4, 0x100); }},
      {"Standard MIDI File of 4 bytes", true,
       [&](RomBuilder& r) {
         r.putBytes(sequence, {'M', 'T', 'h', 'd'}).put32(entry + 4, 4);
       }},
      {"Standard MIDI File of 3 bytes", false,
       [&](RomBuilder& r) {
         r.putBytes(sequence, {'M', 'T', 'h', 'd'}).put32(entry + 4, 3);
       }},
      {"track offset inside the header", false, [&](RomBuilder& r) { r.put32(sequence, 0x43); }},
      {"track offset at the length", false, [&](RomBuilder& r) { r.put32(sequence, length); }},
      {"last track offset below the length", true,
       [&](RomBuilder& r) { r.put32(sequence + 60, length - 1); }},
      {"no track", false, [&](RomBuilder& r) { r.put32(sequence, 0); }},
      {"division 0", false, [&](RomBuilder& r) { r.put32(sequence + 0x40, 0); }},
      {"division 0x8000", false, [&](RomBuilder& r) { r.put32(sequence + 0x40, 0x8000); }},
      {"division 0x7FFF", true, [&](RomBuilder& r) { r.put32(sequence + 0x40, 0x7FFF); }},
      {"not on a 16-byte boundary", false,
       [&](RomBuilder& r) {
         r.put32(kAt, 0).resize(0x1000);
         putSequenceBank(r, kAt + 8, {song()});
       }},
  };
  for (const Case& c : cases) {
    RomBuilder image = cartridgeImage(0x1000);
    putSequenceBank(image, kAt, {song()});
    c.change(image);
    for (bool swapped : {false, true}) {
      ToolRun run = runTool({"/q", "/c", "0x10", "/midi", writeTempImage(image, swapped)});
      EXPECT_EQ(contains(run.err, "Found sequence bank at 0x000100: "), c.found) << c.name;
      EXPECT_EQ(contains(run.err, "Found sequence bank"), c.found) << c.name;
      EXPECT_EQ(run.status, 0) << c.name;
    }
  }
}

// A song of 512 bytes or more at an odd offset is read whole, in both byte orders.
TEST(SequenceRun, LongSongAtAnOddOffset) {
  Bytes song = standardMidiFile(60);
  song.resize(600, 0x5A);
  RomBuilder image = cartridgeImage(0x1000);
  image.put16(0x100, 0x5331).put16(0x102, 1).put32(0x104, 0x11).put32(0x108, 600);
  image.putBytes(0x111, song);
  for (bool swapped : {false, true}) {
    ToolRun run = runTool({"/c", "0x10", "/midi", writeTempImage(image, swapped)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.files["seq_000100_000.mid"], text(song));
  }
}

class SequenceFiles : public MolvDirTest {};

// A song is never written over the image.
TEST_F(SequenceFiles, ImageIsNotReplaced) {
  RomBuilder image = cartridgeImage(0x1000);
  putSequenceBank(image, 0x100, {song()});
  ASSERT_TRUE(image.write("seq_000100_000.mid"));
  std::vector<std::string> args = {"molv", "/q", "/c", "0x10", "/midi", "seq_000100_000.mid"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  runMolv(static_cast<int>(argv.size()), argv.data());
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(err, "Not writing seq_000100_000.mid: it is the image being read\n")) << err;
  EXPECT_EQ(readWholeFile("seq_000100_000.mid"), text(image.bytes()));
}

// Runs molv in this process with `args` (the program name first), its streams captured.
int runHere(RunContext& run, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = runMolv(run, static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return status;
}

// The run keeps every entry with the facts of its notes, not its events; the song is read
// again whole from the image when needed, after the run closed it too; the run's songs are
// matched with its bank in file-name order.
TEST_F(SequenceFiles, EntriesAreKeptAndTheirSongsReadAgain) {
  ASSERT_TRUE(songsImage().write("songs.z64"));
  RunContext run;
  EXPECT_EQ(runHere(run, {"molv", "/q", "/midi", "songs.z64"}), 0);

  const std::vector<SequenceBank>& banks = sequenceBanks();
  ASSERT_EQ(banks.size(), 2u);
  EXPECT_EQ(banks[0].offset, kEarlyBank);
  ASSERT_EQ(banks[0].songs.size(), 3u);
  const SongEntry& compressed = banks[0].songs[0];
  EXPECT_EQ(compressed.file, "seq_000800_000.mid");
  EXPECT_FALSE(compressed.standardMidi || compressed.damaged || compressed.empty);
  EXPECT_TRUE(compressed.written);
  EXPECT_EQ(compressed.midiTracks, 2);
  ASSERT_TRUE(compressed.facts);
  EXPECT_EQ(compressed.facts->notes, 2);
  EXPECT_TRUE(banks[0].songs[1].empty);
  EXPECT_TRUE(banks[0].songs[2].standardMidi);
  EXPECT_TRUE(banks[1].songs[0].damaged);

  Song song;
  ASSERT_TRUE(rereadSong(compressed, song));
  EXPECT_EQ(compressedSongMidi(song.tracks, song.division), converted(::song()));
  ASSERT_EQ(song.tracks.size(), 1u);
  const std::vector<SongEvent>& events = song.tracks[0].events;
  ASSERT_EQ(events.size(), 5u);  // tempo, loop start, two notes, loop end
  EXPECT_EQ(events[4].kind, SongEvent::Kind::LoopEnd);
  EXPECT_EQ(events[4].target, 1);
  EXPECT_EQ(events[4].count, 255);
  ASSERT_TRUE(rereadSong(banks[1].songs[0], song));
  EXPECT_EQ(readWholeFile("seq_200000_000.mid"),
            text(compressedSongMidi(song.tracks, song.division)));
  EXPECT_FALSE(rereadSong(banks[0].songs[1], song));  // an empty entry

  ASSERT_EQ(run.plays.size(), 3u);  // the empty entry is no song
  EXPECT_EQ(run.plays[0].song, &compressed);
  ASSERT_TRUE(run.plays[0].match);
  EXPECT_EQ(run.plays[0].match->control, 0x1000u);
  EXPECT_EQ(run.plays[0].render, "");
}

// Entries that name the same bytes share one reading: one set of facts, and each its own
// .mid file with the same bytes. A song read again, at an odd offset and ending with the
// image, gives the bytes its first reading gave, in either byte order; once the file no
// longer holds it, it is not read.
TEST_F(SequenceFiles, EntriesNamingTheSameBytesShareOneReading) {
  constexpr uint32_t kShared = 0x300000;
  const Bytes a = song(), b = standardMidiFile(64);
  const auto aSize = static_cast<uint32_t>(a.size()), bSize = static_cast<uint32_t>(b.size());
  RomBuilder image = songsImage();
  putSequenceTable(image, kShared,
                   {{0x41, aSize},
                    {0x101, bSize},
                    {0x41, aSize},
                    {0x41, aSize},
                    {0, 0},
                    {0x101, bSize},
                    {0x41, aSize - 1}});
  image.putBytes(kShared + 0x41, a).putBytes(kShared + 0x101, b);
  image.resize(kShared + 0x101 + bSize);  // odd: the last byte has no partner when swapped
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "as stored");
    ASSERT_TRUE(image.write("shared.z64", swapped));
    RunContext run;
    EXPECT_EQ(runHere(run, {"molv", "/q", "/midi", "/html", "page.html", "shared.z64"}), 0);
    ASSERT_EQ(sequenceBanks().size(), 3u);
    const std::vector<SongEntry>& songs = sequenceBanks()[2].songs;
    ASSERT_EQ(songs.size(), 7u);
    for (int i : {2, 3}) EXPECT_EQ(songs[i].facts, songs[0].facts) << i;
    EXPECT_EQ(songs[5].facts, songs[1].facts);
    EXPECT_NE(songs[6].facts, songs[0].facts);  // other bytes: one shorter
    for (int i : {0, 2, 3}) EXPECT_EQ(readWholeFile(songFileName(kShared, i)), text(converted(a)));
    EXPECT_EQ(readWholeFile(songFileName(kShared, 5)), readWholeFile(songFileName(kShared, 1)));
    for (const SongEntry& entry : songs) {
      Song song;
      if (entry.empty) continue;
      ASSERT_TRUE(rereadSong(entry, song)) << entry.file;
      const Bytes midi =
          entry.standardMidi ? song.midi : compressedSongMidi(song.tracks, song.division);
      EXPECT_EQ(text(midi), readWholeFile(entry.file)) << entry.file;
    }
    // Every song's roll is drawn, each as read again after the image was closed.
    const std::string page = readWholeFile("page.html");
    size_t rolls = 0;
    for (size_t at = 0; (at = page.find("<svg class=\"roll\"", at)) != std::string::npos; ++at)
      ++rolls;
    EXPECT_EQ(rolls, 3u + 6u);
    EXPECT_TRUE(contains(page, "seq_300000_003.mid: 2 notes drawn")) << page;

    ASSERT_EQ(truncate("shared.z64", kShared), 0);
    Song gone;
    EXPECT_FALSE(rereadSong(songs[0], gone));
    EXPECT_TRUE(gone.tracks.empty());
  }
}

}  // namespace
