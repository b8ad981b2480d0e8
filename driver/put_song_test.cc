// /put seq_SSSSSS_NNN.mid /into new.z64, run as a user runs it: MIDI files made in code put
// into images made in code, the new image taken apart again by /midi and its song read by
// midicsv; the bank's layout, the fit, the refusals and the proof.

#include "driver/put_song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "rom/put.h"
#include "testing/fixture.h"
#include "testing/midi_builder.h"
#include "testing/run_tool.h"
#include "testing/sequence_layout.h"

namespace {

// Past the part of the image the header checksum covers, so no checksum notice comes.
constexpr uint32_t kBank = 0x110000;
// Nothing lies after the bank in the images made here unless a test puts it there, so the room a
// run reports is kImageSize - kBank, up to the end of the image.
constexpr uint32_t kImageSize = 0x200000;

// Six hexadecimal and three decimal digits are the fewest parseSongName takes: index 1 gives
// seq_110000_001.mid. The same name serves for the file given to /put and to look up what /midi
// wrote.
std::string bankName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "seq_%06X_%03d.mid", kBank, index);
  return name;
}

// Files given to a run, in a folder beside the one runTool runs in, named relatively.
class Inputs {
 public:
  // The path returned depends only on the folder and `name`, so adding the same name again
  // replaces the file and gives the same path. The refusal cases rely on this when they call it
  // once for the argument and once for the expected message.
  std::string add(const std::string& name, const std::vector<uint8_t>& bytes) {
    RomBuilder file;
    file.putBytes(0, bytes);
    if (bytes.empty()) file.resize(0);
    EXPECT_TRUE(file.write(dir_.file(name)));
    return "../" + std::filesystem::path(dir_.path()).filename().string() + "/" + name;
  }
  std::string path(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

// An image with a sequence bank at kBank holding `songs`; `fill` after the bank's end.
RomBuilder songImage(const std::vector<std::vector<uint8_t>>& songs, uint32_t* end = nullptr) {
  RomBuilder image = cartridgeImage(kImageSize);
  // The end returned is the first address past the bank; the fit test takes `end` - kBank as the
  // room the bank has when other data begins there.
  const uint32_t last = putSequenceBank(image, kBank, songs);
  if (end) *end = last;
  return image;
}

// Goes by the string's length, so zero bytes inside an image or a song are kept.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A program change and two notes in a row on one channel. It is of format 0, so a bank of Standard
// MIDI Files must store it byte for byte.
std::vector<uint8_t> plainSong() {
  MidiTrackBuilder t;
  t.event(0, {0xC0, 3}).note(0, 0, 60, 100, 48).note(0, 0, 64, 100, 48).end();
  return midiFile(0, 96, {t});
}

// The song of entry `index` of the bank at kBank in `image`, as /midi writes it.
std::vector<uint8_t> songOut(const std::string& image, int index) {
  RomBuilder file;
  file.putBytes(0, bytesOf(image));
  // The new image goes through a second, separate /midi run, so the song is judged by what a user
  // would extract and not by the put's own proof.
  const ToolRun run = runTool({"/q", "/midi", writeTempImage(file)});
  const auto found = run.files.find(bankName(index));
  EXPECT_NE(found, run.files.end());
  // A missing song gives an empty vector instead of ending the test here; callers then fail on
  // their comparison or on their size check.
  return found == run.files.end() ? std::vector<uint8_t>{} : bytesOf(found->second);
}

#ifdef MOLV_MIDICSV
// midicsv's reading of a MIDI file, its events as a sorted list: each note (channel, key,
// velocity, on and off tick, its note off the oldest of its key, a note left sounding ending
// with its track), each other channel message and each tempo, at its tick, in any track.
std::vector<std::string> heard(const std::vector<uint8_t>& midi) {
  TempDir dir;
  RomBuilder file;
  file.putBytes(0, midi);
  EXPECT_TRUE(file.write(dir.file("song.mid")));
  const std::string command =
      "'" MOLV_MIDICSV "' '" + dir.file("song.mid") + "' '" + dir.file("song.csv") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  struct Line {
    int track;
    long tick;
    std::string type;
    std::vector<long> values;
  };
  std::vector<Line> lines;
  std::istringstream csv(readWholeFile(dir.file("song.csv")));
  for (std::string text; std::getline(csv, text);) {
    std::istringstream fields(text);
    Line line;
    char comma;
    fields >> line.track >> comma >> line.tick >> comma >> line.type;
    // Reading a word stops at white space, so the type still carries the comma of its column
    // ("Note_on_c,") and would match none of the names below.
    if (!line.type.empty() && line.type.back() == ',') line.type.pop_back();
    // The comma is read between two values; the loop ends at the first field that is not a number,
    // so a text event just has no values.
    for (long v; fields >> v; fields >> comma) line.values.push_back(v);
    lines.push_back(line);
  }
  // midicsv lists one track after the other, while notes are paired across tracks in time order.
  // The sort must be stable: events of one tick keep their file order, so a note off written
  // before a new note on of the same key still closes the older note.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.tick < b.tick; });
  std::vector<std::string> out;
  std::map<std::pair<long, long>, std::vector<std::pair<long, long>>>
      sounding;  // on tick, velocity
  // Runs parallel to `sounding`: the same key and position give the track in which that note
  // began. Both lists must grow and shrink together, or a note left sounding would end with the
  // wrong track.
  std::map<std::pair<long, long>, std::vector<int>> soundingTrack;
  std::map<int, long> trackEnd;
  auto note = [&](long channel, long key, long velocity, long on, long off) {
    std::ostringstream text;
    text << "note " << channel << ' ' << key << ' ' << velocity << ' ' << on << '-' << off;
    out.push_back(text.str());
  };
  for (const Line& l : lines) {
    // A note on with velocity 0 is a note off, so files that use either way of ending a note
    // compare equal.
    const bool on = l.type == "Note_on_c" && l.values[2] > 0;
    if (on) {
      sounding[{l.values[0], l.values[1]}].push_back({l.tick, l.values[2]});
      soundingTrack[{l.values[0], l.values[1]}].push_back(l.track);
    } else if (l.type == "Note_on_c" || l.type == "Note_off_c") {
      auto& open = sounding[{l.values[0], l.values[1]}];
      if (open.empty()) continue;
      // The oldest open note is closed first. With key 60 on at 0 (velocity 100) and at 10
      // (velocity 80), and off at 20 and 50, this gives 0-20 for the first and 10-50 for the
      // second.
      note(l.values[0], l.values[1], open.front().second, open.front().first, l.tick);
      open.erase(open.begin());
      soundingTrack[{l.values[0], l.values[1]}].erase(
          soundingTrack[{l.values[0], l.values[1]}].begin());
    } else if (l.type == "End_track") {
      trackEnd[l.track] = l.tick;
    } else if (l.type.size() > 2 && l.type.substr(l.type.size() - 2) == "_c") {
      // Note events were handled by the branches above, so what comes here are the other channel
      // messages, such as program, controller and pitch bend.
      std::ostringstream text;
      text << l.type << ' ' << l.tick;
      for (long v : l.values) text << ' ' << v;
      out.push_back(text.str());
    } else if (l.type == "Tempo") {
      std::ostringstream text;
      text << "tempo " << l.tick << ' ' << l.values[0];
      out.push_back(text.str());
    }
  }
  // Has to wait until all lines are read, since only then is the end of each track known.
  for (const auto& [key, open] : sounding)
    for (size_t i = 0; i < open.size(); ++i)
      note(key.first, key.second, open[i].second, open[i].first, trackEnd[soundingTrack[key][i]]);
  // Sorting the text takes away the order in which tracks were laid out and notes ended, so a file
  // of format 1 can be compared with the same song split by channel or merged into one track.
  std::sort(out.begin(), out.end());
  return out;
}
#endif

// MIDI files a composer's editor might give, each with what the put prints.
struct SongCase {
  const char* name;
  std::vector<uint8_t> file;
  // The counts the "Read back" line prints for the compressed form: one track per channel used,
  // not per track of the file, and notes as stored, with loops not played out.
  int tracks, notes;
  std::string err;
};

std::vector<SongCase> songCases() {
  std::vector<SongCase> cases;
  {
    MidiTrackBuilder t;  // running status, both kinds of note off, two channels
    // The second and third events have no status byte and reuse 0x90. Key 60 ends by velocity 0
    // and key 62 by a real note off, both at tick 48.
    t.event(0, {0x90, 60, 100})
        .event(24, {62, 90})
        .event(24, {60, 0})
        .event(0, {0x80, 62, 64})
        .event(0, {0xC1, 4})
        .event(0, {0x91, 36, 80})
        .event(0, {0xB1, 7, 100})
        .event(96, {0x81, 36, 0})
        .event(0, {0xE1, 0, 70})
        .event(0, {0xD1, 20})
        .event(0, {0xA1, 36, 5})
        .end(10);
    cases.push_back({"format 0, running status", midiFile(0, 96, {t}), 2, 3, ""});
  }
  {
    MidiTrackBuilder conductor, a, b;  // one channel from two tracks, a tempo in the last
    // This track holds no channel event and the other two share channel 0, so three tracks in the
    // file become one stored track.
    conductor.tempo(0, 600000).end();
    a.note(0, 0, 60, 100, 96).note(0, 0, 62, 100, 96).end();
    b.note(48, 0, 67, 90, 96).tempo(0, 450000).note(0, 0, 69, 90, 96).end();
    cases.push_back(
        {"format 1, one channel in two tracks", midiFile(1, 120, {conductor, a, b}), 1, 4, ""});
  }
  {
    MidiTrackBuilder t;  // two notes of one key overlapping, one left sounding
    t.event(0, {0x90, 60, 100})
        .event(10, {0x90, 60, 80})
        .event(10, {0x80, 60, 0})
        .event(30, {0x80, 60, 0})
        .event(0, {0x92, 50, 70})
        .end(200);
    cases.push_back({"overlapping notes, one left sounding", midiFile(0, 96, {t}), 2, 3, ""});
  }
  {
    MidiTrackBuilder t;  // nested loops with counts 1, 3, 130 and forever
    auto cc = [&](uint32_t delta, uint8_t controller, uint8_t value) {
      t.event(delta, {0xB0, controller, value});
    };
    // Controller 102 opens and 103 closes the loop whose number is the value. Loop 0 encloses loop
    // 1 and then loop 2, which itself encloses loop 3.
    cc(0, 102, 0);
    cc(0, 102, 1);
    t.note(0, 0, 60, 100, 24);
    cc(0, 104, 1);
    cc(0, 103, 1);
    cc(0, 102, 2);
    cc(0, 102, 3);
    t.note(0, 0, 62, 100, 24);
    // Controller 104 gives the count of the loop closed next, and 105 does so for counts from 128
    // up: value 2 here means 128 + 2 = 130.
    cc(0, 105, 2);
    cc(0, 103, 3);
    t.note(0, 0, 64, 100, 24);
    cc(0, 104, 3);
    cc(0, 103, 2);
    // No count comes before this close, which makes loop 0 the one that runs forever.
    cc(0, 103, 0);
    t.end();
    cases.push_back({"nested loops", midiFile(0, 96, {t}), 1, 3, ""});
  }
  {
    MidiTrackBuilder t;  // 0xFE in a tempo, a delta time and a duration
    // As variable-length numbers 0x3F00 is stored as 0xFE 0x00 and 0x3F05 as 0xFE 0x05, and the
    // tempo has 0xFE as its middle byte. The 0x7E values of the second note differ from it only in
    // the top bit and must pass unchanged.
    t.tempo(0, 0x07FE20).note(0x3F00, 0, 60, 100, 0x3F05).note(0, 0, 0x7E, 0x7E, 0x7E).end();
    cases.push_back({"0xFE as data", midiFile(0, 96, {t}), 1, 2, ""});
  }
  {
    MidiTrackBuilder t;  // a text, a time signature and a system exclusive message
    t.event(0, {0xFF, 0x01, 0x03, 'a', 'b', 'c'})
        .event(0, {0xFF, 0x58, 0x04, 4, 2, 24, 8})
        .note(0, 0, 60, 100, 10)
        .event(0, {0xF0, 0x02, 0x7D, 0xF7})
        .end();
    // Leaving events out is a notice and not a refusal: the run still succeeds. The end of track
    // is not counted among the three.
    cases.push_back({"text and sysex left out", midiFile(0, 96, {t}), 1, 1,
                     "3 events the compressed form cannot carry were left out\n"});
  }
  {
    MidiTrackBuilder t;  // longer than 65535 stored bytes: patterns at their limits
    // 2000 bars of 8 notes make the 16000 notes, and i % 3 spreads them over three channels. Key,
    // velocity and length repeat with periods of 50, 40 and 3 bars, so the whole pattern recurs
    // after 600 bars. The 0x3F00 before each bar also brings 0xFE bytes into the data.
    for (int bar = 0; bar < 2000; ++bar)
      for (int i = 0; i < 8; ++i)
        t.note(i == 0 ? 0x3F00 : 0, static_cast<uint8_t>(i % 3),
               static_cast<uint8_t>(40 + (bar * 7 + i * 5) % 50),
               static_cast<uint8_t>(60 + bar % 40), 48 + bar % 3);
    t.end();
    cases.push_back({"a long song", midiFile(0, 96, {t}), 3, 16000, ""});
  }
  return cases;
}

TEST(PutSong, ReadsBackNoteForNoteThroughMidiAndMidicsv) {
  Inputs inputs;
  // Entry 0 is compressed, which makes each put song take the compressed form; entry 1 is there to
  // show that a neighbour survives the rebuild.
  const RomBuilder image =
      songImage({compressedSequence({{0, {0x00, 0x90, 0x3C, 0x64, 0x30, 0x00, 0xFF, 0x2F}}}),
                 standardMidiFile(60)});
  const std::string imagePath = writeTempImage(image);
  const std::regex putting(
      "Putting (.*) into new\\.z64: sequence bank 0x110000, entry 0, ([0-9]+) bytes "
      "\\(compressed\\); the "
      "bank ([0-9]+) of ([0-9]+) bytes\n");
  for (const SongCase& c : songCases()) {
    // The upper-case letters check that the name is taken in any case.
    const std::string given = inputs.add("Seq_110000_000.MID", c.file);
    const ToolRun put = runTool({"/put", given, "/into", "new.z64", imagePath});
    ASSERT_EQ(put.status, 0) << c.name << ": " << put.err;
    EXPECT_EQ(put.err, c.err) << c.name;
    std::smatch m;
    const std::string read = "Read back: " + std::to_string(c.tracks) + " tracks, " +
                             std::to_string(c.notes) + " notes, as given\n";
    // Needed before the subtraction below, which would wrap around if the output were shorter than
    // the expected last line.
    ASSERT_TRUE(put.out.size() > read.size()) << c.name;
    const std::string first = put.out.substr(0, put.out.size() - read.size());
    ASSERT_TRUE(std::regex_match(first, m, putting)) << c.name << ": " << put.out;
    EXPECT_EQ(m[1].str(), given);
    EXPECT_EQ(put.out.substr(first.size()), read) << c.name;
    // The new image must be the only file the run leaves behind.
    ASSERT_EQ(put.files.size(), 1u) << c.name;
    const std::string& made = put.files.at("new.z64");
    EXPECT_EQ(made.size(), kImageSize);
    EXPECT_EQ(songOut(made, 1), standardMidiFile(60)) << c.name;  // the other entry as it was
#ifdef MOLV_MIDICSV
    // Compares what is heard, not the bytes: the stored song is split by channel and may lack text
    // and system exclusive events, which heard() passes over anyway.
    EXPECT_EQ(heard(songOut(made, 0)), heard(c.file)) << c.name;
#endif
  }
}

TEST(PutSong, RefusesBeforeWritingAnything) {
  Inputs inputs;
  const std::string image =
      writeTempImage(songImage({compressedSequence({{0, {0x00, 0xFF, 0x2F}}})}));
  const std::string song = inputs.add(bankName(0), plainSong());
  MidiTrackBuilder tempoOnly;
  tempoOnly.tempo(0, 500000).end();
  std::vector<uint8_t> smpte = plainSong();
  // Byte 12 is the high byte of the division, after MThd (4), the length (4), the format (2) and
  // the track count (2). Its top bit marks SMPTE time, and 0xE7 is -25, for 25 frames a second.
  smpte[12] = 0xE7;
  const std::string longName(128, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string named = "does not name a song: call it seq_SSSSSS_NNN.mid, as /midi does\n";
  // The bank has one entry, yet the files named for entries 2, 3 and 4 are refused for their
  // content: runPutSong reads the song before it looks for the bank. Swapping those steps would
  // change these messages.
  const std::vector<Case> cases = {
      {{"/put", song, image}, "/put and /into go together\n"},
      {{"/into", "new.z64", image}, "/put and /into go together\n"},
      {{"/c", "0x10", "/put", song, "/into", "new.z64", image},
       "/put takes no option but /into and /q beside a song\n"},
      {{"/put", song, "/into", "new.z64", "/all", image},
       "/put takes no option but /into and /q beside a song\n"},
      {{"/put", song, "/sf2", "x.sf2", "/into", "new.z64", image},
       "/put takes no option but /into and /q beside a song\n"},
      {{"/put", song, "/into", longName, image}, "Image filename too long (max 127 characters)\n"},
      {{"/put", inputs.add("song.mid", plainSong()), "/into", "new.z64", image},
       inputs.add("song.mid", plainSong()) + " " + named},
      {{"/put", inputs.add("seq_11000_000.mid", plainSong()), "/into", "n.z64", image},
       inputs.add("seq_11000_000.mid", plainSong()) + " " + named},
      {{"/put", inputs.add("seq_110000_00.mid", plainSong()), "/into", "n.z64", image},
       inputs.add("seq_110000_00.mid", plainSong()) + " " + named},
      {{"/put", inputs.add("seq_110010_000.mid", plainSong()), "/into", "n.z64", image},
       "No sequence bank at 0x110010 with an entry 0\n"},
      {{"/put", inputs.add("seq_110000_001.mid", plainSong()), "/into", "n.z64", image},
       "No sequence bank at 0x110000 with an entry 1\n"},
      {{"/put", inputs.add("seq_110000_002.mid", smpte), "/into", "n.z64", image},
       inputs.add("seq_110000_002.mid", smpte) +
           " counts SMPTE time: give ticks per quarter note\n"},
      {{"/put", inputs.add("seq_110000_003.mid", bytesOf("RIFF")), "/into", "n.z64", image},
       inputs.add("seq_110000_003.mid", bytesOf("RIFF")) +
           " is not a readable MIDI file: it does not begin with MThd\n"},
      {{"/put", inputs.add("seq_110000_004.mid", midiFile(0, 96, {tempoOnly})), "/into", "n.z64",
        image},
       inputs.add("seq_110000_004.mid", midiFile(0, 96, {tempoOnly})) +
           " holds no channel event: nothing to put\n"},
      {{"/put", "seq_110000_009.mid", "/into", "n.z64", image},
       "Unable to read seq_110000_009.mid\n"},
      {{"/put", song, "/into", song, image},
       "Not writing " + song + ": it is the file being put\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    // Without /q too: the "Putting" line comes only once the new bank is known to fit, so a
    // refused run has printed nothing.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty()) << c.err;
  }
}

// A format 0 file of exactly `size` bytes (a text event pads it).
std::vector<uint8_t> standardOfSize(size_t size) {
  // The size with an empty text event; `size` must not be smaller, or the subtraction below wraps
  // around.
  const size_t base =
      midiFile(0, 96,
               {MidiTrackBuilder().note(0, 0, 60, 100, 10).event(0, {0xFF, 0x01, 0x00}).end()})
          .size();
  std::vector<uint8_t> text(size - base);
  MidiTrackBuilder t;
  // The length is written as one byte, which holds at most 127 in a variable-length number, so the
  // padding has to stay below 128 bytes. The text itself is not written yet.
  t.note(0, 0, 60, 100, 10).event(0, {0xFF, 0x01, static_cast<uint8_t>(text.size())});
  std::vector<uint8_t> file = midiFile(0, 96, {t.end()});
  file.insert(file.end() - 4, text.begin(), text.end());  // before the end of track
  // The builder counted the track without the text, so its length is set anew. The 14 bytes of the
  // file header and 8 of the track header do not count: a file of 60 bytes has a track of 38. The
  // field lies at bytes 18 to 21, high byte first.
  const auto length = static_cast<uint32_t>(file.size() - 22);
  for (int i = 0; i < 4; ++i) file[18 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return file;
}

TEST(PutSong, FitsTheBankIntoItsSpanAndTheFreeRoomAfterIt) {
  Inputs inputs;
  uint32_t end = 0;
  RomBuilder image = songImage({standardOfSize(40), standardOfSize(50)}, &end);
  image.put8(end, 0x77);  // other data right after the bank's rounded end: no room but to it
  const std::string path = writeTempImage(image);
  // The count and two table records take 4 + 2 * 8 = 20 bytes, rounded up to 0x20; the first
  // entry's 40 bytes are rounded up to 48.
  const uint32_t last = 0x20 + 48;  // where the second entry lies
  for (int extra : {0, 1}) {
    // With `extra` 0 the second entry ends exactly at `end`; with 1 it needs a single byte more
    // than there is, so both sides of the limit are tried.
    const size_t size = end - kBank - last + static_cast<size_t>(extra);
    const std::string given = inputs.add(bankName(1), standardOfSize(size));
    const ToolRun run = runTool({"/q", "/put", given, "/into", "new.z64", path});
    if (extra == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(songOut(run.files.at("new.z64"), 1), standardOfSize(size));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Sequence bank does not fit: it needs " + std::to_string(end - kBank + 1) +
                             " bytes and has " + std::to_string(end - kBank) + " at 0x110000\n");
      EXPECT_TRUE(run.files.empty());
    }
  }
}

TEST(PutSong, KeepsTheLayoutMovesWhatFollowsAndZeroesWhatIsLeft) {
  Inputs inputs;
  RomBuilder image = songImage({standardOfSize(40), standardOfSize(50)});
  // A third entry shares the second's bytes; a byte no entry covers stays as it is.
  image.put16(kBank + 2, 3).put32(kBank + 4 + 8 * 2, 0x20 + 48).put32(kBank + 8 + 8 * 2, 50);
  // The table of three entries ends at 4 + 3 * 8 = 28 and the first entry begins at 32, so this
  // byte lies in the gap between them.
  image.put8(kBank + 30, 0x55);
  const std::string path = writeTempImage(image);
  const std::vector<uint8_t> bigger = standardOfSize(60);
  const ToolRun run = runTool({"/put", inputs.add(bankName(0), bigger), "/into", "new.z64", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // The bank is 146 bytes: entry 0 runs from 32 to 92, the next begins at 96 and its 50 bytes end
  // at 146. The third entry adds nothing, as it shares those bytes.
  EXPECT_EQ(run.out, "Putting " + inputs.add(bankName(0), bigger) +
                         " into new.z64: sequence bank 0x110000, entry 0, 60 "
                         "bytes (Standard MIDI File); the bank 146 of " +
                         std::to_string(kImageSize - kBank) +
                         " bytes\n"
                         "Read back: 1 tracks, 1 notes, as given\n");
  const std::string& made = run.files.at("new.z64");
  const std::vector<uint8_t> old = image.bytes();
  auto at32 = [&](uint32_t offset) {
    // The casts to uint8_t come first because char may be signed, and a byte of 0x80 or more would
    // otherwise spread its sign over the higher bits.
    return uint32_t(uint8_t(made[offset])) << 24 | uint32_t(uint8_t(made[offset + 1])) << 16 |
           uint32_t(uint8_t(made[offset + 2])) << 8 | uint8_t(made[offset + 3]);
  };
  // Entry 0 grew by 12 bytes past its place of 48: the rest moved up by 16 (their alignment).
  EXPECT_EQ(at32(kBank + 4), 0x20u);
  EXPECT_EQ(at32(kBank + 8), 60u);
  EXPECT_EQ(at32(kBank + 12), 0x20u + 48 + 16);
  // The third entry still names the same place as the second: shared bytes are moved once and not
  // stored twice.
  EXPECT_EQ(at32(kBank + 20), 0x20u + 48 + 16);
  EXPECT_EQ(songOut(made, 1), standardOfSize(50));
  EXPECT_EQ(songOut(made, 2), standardOfSize(50));
  for (uint32_t p = 0; p < kImageSize; ++p) {
    if (p >= kBank && p < kBank + 146) continue;  // the bank's new span
    ASSERT_EQ(uint8_t(made[p]), old[p]) << p;
  }
  EXPECT_EQ(uint8_t(made[kBank + 30]), 0x55);
  // These four bytes belonged to the second entry, which began at 80. Now they are padding between
  // the end of entry 0 at 92 and the next at 96, and must not keep old song data.
  for (uint32_t p = 92; p < 96; ++p)
    EXPECT_EQ(uint8_t(made[kBank + p]), 0) << "covered before, by no entry now";
}

TEST(PutSong, EmptyEntriesAndStandardFilesTakeTheirForm) {
  Inputs inputs;
  MidiTrackBuilder a, b;
  a.tempo(0, 500000).note(0, 0, 60, 100, 96).end();
  b.event(0, {0xFF, 0x03, 0x01, 'b'}).note(48, 1, 64, 90, 96).end(4);
  const std::vector<uint8_t> format1 = midiFile(1, 96, {a, b});
  // Entry 1 is empty and so has no form of its own; it takes that of the first entry that is not
  // empty, here a Standard MIDI File.
  const std::string image = writeTempImage(songImage({standardMidiFile(60), {}}));
  for (int index : {0, 1}) {
    const ToolRun run =
        runTool({"/q", "/put", inputs.add(bankName(index), format1), "/into", "new.z64", image});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> song = songOut(run.files.at("new.z64"), index);
    // Stops the test before song[9] is read, as songOut gives an empty vector when the song is
    // missing.
    ASSERT_GT(song.size(), 14u);
    // Byte 9 is the low byte of the format number, which follows MThd and the 4-byte length; the
    // file given has 1 there.
    EXPECT_EQ(song[9], 0) << "merged into one track of format 0";
#ifdef MOLV_MIDICSV
    EXPECT_EQ(heard(song), heard(format1));
#endif
  }
  const std::vector<uint8_t> format0 = plainSong();
  const ToolRun run =
      runTool({"/q", "/put", inputs.add(bankName(0), format0), "/into", "new.z64", image});
  EXPECT_EQ(songOut(run.files.at("new.z64"), 0), format0) << "a file of format 0 as given";
}

class PutSongProof : public MolvDirTest {};

TEST_F(PutSongProof, ASpoiledCopyIsNotWritten) {
  const std::string image =
      writeTempImage(songImage({compressedSequence({{0, {0x00, 0xFF, 0x2F}}})}));
  RomBuilder song;
  song.putBytes(0, plainSong());
  // Written into the run's own folder under a plain name, so it counts as the one file expected to
  // be left at the end.
  ASSERT_TRUE(song.write(bankName(0)));
  // Flips one bit as the copy is written. `offset` is where the piece begins in the image, so `at`
  // is the target's place within it: the target is 0x110056, which a piece beginning at 0x110000
  // holds at 86. Pieces that do not hold it pass unchanged. The new entry starts at 0x10 because
  // the count and one record, 12 bytes, are rounded up to 16.
  putWriteTestHook = [](int64_t offset, uint8_t* bytes, size_t count) {
    const int64_t at = kBank + 0x10 + 70 - offset;  // inside the new entry's track
    if (at >= 0 && at < static_cast<int64_t>(count)) bytes[at] ^= 0x01;
  };
  RunContext run;
  const int status = runCaptured(run, {"/put", bankName(0), "/into", "new.z64", image});
  // Cleared before the checks, since the hook is global and would spoil the images later tests
  // write.
  putWriteTestHook = nullptr;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(scratchFiles().size(), 1u) << "only the song given";
}

TEST(PutSong, ABytesSwappedImageStaysSo) {
  Inputs inputs;
  const RomBuilder image = songImage({compressedSequence({{0, {0x00, 0xFF, 0x2F}}})});
  const ToolRun run = runTool({"/q", "/put", inputs.add(bankName(0), plainSong()), "/into",
                               "new.v64", writeTempImage(image, true)});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& made = run.files.at("new.v64");
  // An image in its usual order begins with 0x80 0x37; with the bytes of each pair swapped, 0x37
  // comes first.
  EXPECT_EQ(uint8_t(made[0]), 0x37);
  std::string swapped = made;
  // Put back into the usual order, because songOut builds its image from the bytes just as they
  // are.
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  // More than the 14 bytes of a MIDI file header, so a track was found in the swapped image.
  EXPECT_GT(songOut(swapped, 0).size(), 14u);
}

TEST(ParseSongName, TakesTheNamesMidiWrites) {
  struct Case {
    const char* path;
    bool ok;
    uint32_t bank;
    int index;
  };
  // The digit counts are minimums and the limits are on the value: nine digits pass when leading
  // zeros keep the number small, while 1FFFFFFFF exceeds 32 bits and 99999999999 exceeds
  // 0x7FFFFFFF. ".midi" fails because a letter is left over after ".mid".
  const std::vector<Case> cases = {
      {"seq_2066D0_003.mid", true, 0x2066D0, 3},
      {"songs/SEQ_2066d0_1234.Mid", true, 0x2066D0, 1234},
      {"seq_0002066D0_003.mid", true, 0x2066D0, 3},
      {"seq_2066D0_003.midi", false, 0, 0},
      {"seq_2066D_003.mid", false, 0, 0},
      {"seq_2066D0_03.mid", false, 0, 0},
      {"seq_1FFFFFFFF_003.mid", false, 0, 0},
      {"seq_2066D0_99999999999.mid", false, 0, 0},
      {"seq_2066D0-003.mid", false, 0, 0},
      {"xseq_2066D0_003.mid", false, 0, 0},
  };
  for (const Case& c : cases) {
    SongName name;
    EXPECT_EQ(parseSongName(c.path, name), c.ok) << c.path;
    // A refused name leaves `name` untouched, so there is nothing more to compare.
    if (!c.ok) continue;
    EXPECT_EQ(name.bank, c.bank);
    EXPECT_EQ(name.index, c.index);
  }
}

}  // namespace
