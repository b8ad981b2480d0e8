// The song side of /put: the tolerant MIDI file reader, the channel tracks, the compressor
// (read back by the converter /midi uses, and walked byte by byte for the loop distances
// and status bytes the console's player needs) and the bank's new layout.

#include "sequence/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rom/rom.h"  // bigEndian32
#include "sequence/midi_file.h"
#include "sequence/sequence.h"
#include "sequence/song_bank.h"
#include "testing/midi_builder.h"

namespace {

// The channel events of each track and each track's end.
struct TrackSummary {
  size_t channelEvents;
  // The track's length in ticks. Comparing it catches a delta time that was added although its
  // event was rejected.
  uint32_t end;
  bool operator==(const TrackSummary&) const = default;
};

std::vector<TrackSummary> summary(const MidiFile& file) {
  std::vector<TrackSummary> out;
  for (const MidiTrack& t : file.tracks) {
    size_t n = 0;
    for (const MidiEvent& e : t.events) n += e.kind == MidiEvent::Kind::Channel;
    out.push_back({n, t.end});
  }
  return out;
}

// Each note is two channel events and moves the track on by its 96 ticks, so this gives 4 events
// and a time of 192. The damaged cases below build on those numbers.
MidiTrackBuilder twoNotes() {
  return MidiTrackBuilder().note(0, 0, 60, 100, 96).note(0, 0, 62, 90, 96);
}

TEST(MidiFileReader, ReadsFilesThatAreALittleOff) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<TrackSummary> expected;
  };
  // The four events fall at ticks 0, 10, 20 and 30, and the end of track 5 later, hence the
  // expected {4, 35}.
  MidiTrackBuilder running;  // running status, note offs as velocity 0 and as 0x8n
  running.event(0, {0x90, 60, 100})
      .event(10, {62, 100})
      .event(10, {60, 0})
      .event(10, {0x80, 62, 64})
      .end(5);
  MidiTrackBuilder cut = twoNotes();
  cut.event(7, {0x90, 64});  // the file ends inside a note on
  // The first byte after the delta time is a data byte with no earlier status to reuse, so nothing
  // of the track is kept.
  MidiTrackBuilder noStatus;
  noStatus.event(0, {60, 100}).end();
  MidiTrackBuilder longNumber = twoNotes();
  // A variable-length number has at most 4 bytes; here the fourth byte still has its top bit set,
  // so the number itself is the damage.
  longNumber.raw({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 1, 1}).end();
  MidiTrackBuilder system = twoNotes();
  system.event(3, {0xF4}).end();
  MidiTrackBuilder badData = twoNotes();
  badData.event(3, {0x90, 0x90, 1}).end();
  MidiTrackBuilder withEnd = twoNotes();
  withEnd.end(8);
  // Damage ends a track at its last whole event: the delta times of 7 and 3 before the bad events
  // are not counted, so the end stays at 192. Wrong chunk lengths cost nothing: both tracks still
  // end at 192 + 8 = 200.
  const std::vector<Case> cases = {
      {"running status", midiFile(0, 96, {running}), {{4, 35}}},
      {"length too long", midiFile(1, 96, {withEnd, withEnd}, {500}), {{4, 200}, {4, 200}}},
      {"length too short", midiFile(1, 96, {withEnd, withEnd}, {3, 0}), {{4, 200}, {4, 200}}},
      {"cut inside an event", midiFile(0, 96, {cut}), {{4, 192}}},
      {"no status to run on", midiFile(0, 96, {noStatus}), {{0, 0}}},
      {"a number of five bytes", midiFile(0, 96, {longNumber}), {{4, 192}}},
      {"a system message", midiFile(0, 96, {system}), {{4, 192}}},
      {"a status as data", midiFile(0, 96, {badData}), {{4, 192}}},
  };
  for (const Case& c : cases) {
    MidiFile file;
    std::string problem;
    // Damage inside a track is still a successful read; only the contents of the track show it.
    ASSERT_EQ(readMidiFile(c.file, file, problem), MidiRead::Read) << c.name;
    EXPECT_EQ(summary(file), c.expected) << c.name;
  }
}

TEST(MidiFileReader, RefusesWhatIsNoMidiFile) {
  std::vector<uint8_t> good = midiFile(0, 96, {twoNotes()});
  // Patches one byte of a copy, so each case differs from a good file in one place. In the header,
  // byte 9 is the low byte of the format, bytes 12 and 13 are the division, and byte 14 begins the
  // first MTrk. With 96 ticks the high byte of the division is already 0, so clearing byte 13
  // makes it 0; 0xE7 in byte 12 sets the top bit, which marks SMPTE time.
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    std::vector<uint8_t> file;
    MidiRead result;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0}, MidiRead::NotMidi, "it does not begin with MThd"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 12), MidiRead::NotMidi,
       "its header is cut short"},
      {changed(9, 2), MidiRead::NotMidi, "it is of format 2, not 0 or 1"},
      {changed(12, 0xE7), MidiRead::Smpte, ""},
      {changed(13, 0), MidiRead::NotMidi, "it counts 0 ticks per quarter note"},
      {changed(14, 'X'), MidiRead::NotMidi, "it holds no track"},
  };
  for (const Case& c : cases) {
    MidiFile file;
    std::string problem;
    EXPECT_EQ(readMidiFile(c.file, file, problem), c.result) << c.problem;
    EXPECT_EQ(problem, c.problem);
  }
}

// The events of a channel track as (kind, tick, first data byte, duration or count).
std::vector<std::vector<uint32_t>> events(const SongTrack& track) {
  std::vector<std::vector<uint32_t>> out;
  for (const SongEvent& e : track.events) {
    const auto kind = static_cast<uint32_t>(e.kind);
    switch (e.kind) {
      // Velocity is left out of the row, so these comparisons do not check it.
      case SongEvent::Kind::Note:
        out.push_back({kind, e.tick, e.bytes[1], e.duration});
        break;
      case SongEvent::Kind::Tempo:
        out.push_back({kind, e.tick, e.tempo});
        break;
      case SongEvent::Kind::LoopStart:
        out.push_back({kind, e.tick, e.loop});
        break;
      case SongEvent::Kind::LoopEnd:
        // A loop end that closes no start has a target of -1, which the cast turns into
        // 0xFFFFFFFF.
        out.push_back({kind, e.tick, e.count, static_cast<uint32_t>(e.target)});
        break;
      default:
        out.push_back({kind, e.tick, e.bytes[0], e.bytes[1]});
    }
  }
  return out;
}

ChannelSong songOf(const std::vector<uint8_t>& bytes) {
  MidiFile file;
  std::string problem;
  // This has to be an EXPECT: the ASSERT macros return without a value, which a function returning
  // a song cannot do.
  EXPECT_EQ(readMidiFile(bytes, file, problem), MidiRead::Read);
  return channelSong(file);
}

// These must equal the numeric values of SongEvent::Kind, because events() writes the kind as a
// plain number.
constexpr uint32_t kNote = 1, kTempo = 2, kStart = 3, kEnd = 4, kMessage = 0;

TEST(ChannelSong, NotesByChannelWithDurationsTemposInTheFirstTrack) {
  // This track has no channel events, so it gives no track of its own: its tempo moves to the
  // first channel track and its text is counted as dropped.
  MidiTrackBuilder conductor;
  conductor.tempo(0, 500000).raw({0x00, 0xFF, 0x01, 0x02, 'h', 'i'}).end(0);
  MidiTrackBuilder high, low;
  // Two notes of one key overlapping: the oldest ends first. The last one is left sounding.
  high.event(0, {0x92, 60, 100})
      .event(10, {0x92, 60, 90})
      .event(10, {0x82, 60, 0})
      .event(10, {0x92, 60, 0})
      .event(0, {0xC2, 5})
      .event(0, {0xF0, 0x01, 0xF7})
      .event(10, {0x92, 64, 80})
      .end(40);
  // The note runs from tick 5 to 30, giving a duration of 25. The tempo at tick 10 leaves this
  // track for the first one, where it follows the note already at tick 10.
  low.event(5, {0x93, 40, 70})
      .tempo(5, 400000)
      .event(20, {0x83, 40, 0})
      .event(0, {0xE3, 0, 64})
      .end();
  const ChannelSong song = songOf(midiFile(1, 120, {conductor, high, low}));
  ASSERT_EQ(song.tracks.size(), 2u);
  EXPECT_EQ(song.tracks[0].channel, 2);
  EXPECT_EQ(events(song.tracks[0]), (std::vector<std::vector<uint32_t>>{{kTempo, 0, 500000},
                                                                        {kNote, 0, 60, 20},
                                                                        {kNote, 10, 60, 20},
                                                                        {kTempo, 10, 400000},
                                                                        {kMessage, 30, 0xC2, 5},
                                                                        {kNote, 40, 64, 40}}));
  // The end is the tick of the last event, not of the last sound: the note left sounding at 40
  // lasts until the MIDI track ends at 80, which only its duration of 40 records.
  EXPECT_EQ(song.tracks[0].end, 40u);
  EXPECT_EQ(events(song.tracks[1]),
            (std::vector<std::vector<uint32_t>>{{kNote, 5, 40, 25}, {kMessage, 30, 0xE3, 0}}));
  EXPECT_EQ(song.dropped, 2);  // the text and the system exclusive message
}

// A count controller belongs to the innermost open start, and an end closes the latest open one.
// The last number of each kEnd row is the index of the start in the event list: the end of loop 3
// points at 6, since six events come before that start.
TEST(ChannelSong, LoopControllersBecomeLoopsWithTheirCounts) {
  MidiTrackBuilder t;
  auto cc = [&](uint32_t delta, uint8_t controller, uint8_t value) {
    t.event(delta, {0xB0, controller, value});
  };
  cc(0, 102, 0);  // forever: a count of 0 after the start
  cc(0, 104, 0);
  cc(0, 102, 1);
  cc(0, 104, 3);
  cc(0, 102, 2);
  t.note(0, 0, 60, 100, 10);
  cc(0, 104, 1);
  cc(0, 103, 2);  // count 1
  cc(0, 103, 1);  // count 3: the inner end took only its own count
  cc(0, 102, 3);
  cc(0, 105, 2);
  cc(0, 103, 3);  // 130
  cc(0, 102, 4);
  cc(0, 105, 126);
  cc(0, 103, 4);  // 254 is stored as 253
  cc(0, 103, 0);  // forever, closing the first
  cc(0, 103, 0);  // no open start
  t.end();
  const ChannelSong song = songOf(midiFile(0, 96, {t}));
  ASSERT_EQ(song.tracks.size(), 1u);
  EXPECT_EQ(events(song.tracks[0]),
            (std::vector<std::vector<uint32_t>>{{kStart, 0, 0},
                                                {kStart, 0, 1},
                                                {kStart, 0, 2},
                                                {kNote, 0, 60, 10},
                                                {kEnd, 10, 1, 2},
                                                {kEnd, 10, 3, 1},
                                                {kStart, 10, 3},
                                                {kEnd, 10, 130, 6},
                                                {kStart, 10, 4},
                                                {kEnd, 10, 253, 8},
                                                {kEnd, 10, 255, 0},
                                                {kEnd, 10, 255, 0xFFFFFFFFu}}));
  // A count of 254 is 0xFE, the escape byte, which a loop end may not hold. The 130, sent as 128 +
  // 2 through controller 105, passes unchanged.
  EXPECT_EQ(song.countsLowered, 1);
}

// Walks a compressed track as the console's player does, on the stored bytes: checks that
// no loop event lies inside a pattern, that each loop end's distance is the stored bytes
// back to the end of the loop start it closes, that no loop end holds 0xFE and that the
// first channel event after each meta event has its status byte.
class StoredWalk {
 public:
  // Keeps a reference to the bytes, so they must outlive the walk. The position is where the track
  // begins, as given by the header.
  StoredWalk(const std::vector<uint8_t>& s, size_t at) : s_(s), at_(at) {}

  void walk() {
    // Stored positions just after each open loop start, the innermost last. They count bytes as
    // stored, not as expanded, because the loop distances do too.
    std::vector<size_t> starts;
    bool afterMeta = false;
    for (int events = 0; events < 1000000; ++events) {
      number();
      // Taken after the delta time, so a pattern may still supply that number. A pattern that
      // begins at the status byte and runs on past the type is caught by the second half of the
      // assertion below.
      const bool outside = left_ == 0;
      const uint8_t status = next();
      if (status == 0xFF) {
        const uint8_t type = next();
        if (type == 0x2F) return;
        afterMeta = true;
        // Tempo has three bytes and no length. They are read through next(), as a tempo may lie in
        // a pattern.
        if (type == 0x51) {
          next(), next(), next();
          continue;
        }
        ASSERT_TRUE(outside && left_ == 0) << "a loop event inside a pattern";
        if (type == 0x2E) {
          // The loop's number and one more byte. The position after them is the one the closing
          // loop end must reach back to.
          raw(), raw();
          starts.push_back(at_);
          ++loops;
          continue;
        }
        ASSERT_EQ(type, 0x2D);
        // The count, the count again, then a 32-bit big-endian distance. raw() reads them without
        // interpreting the escape, so a stored 0xFE is seen as such instead of being expanded.
        uint8_t b[6];
        for (uint8_t& x : b) x = raw();
        for (uint8_t x : b) ASSERT_NE(x, 0xFE) << "a loop end holding 0xFE";
        EXPECT_EQ(b[0], b[1]);
        const uint32_t distance = uint32_t{b[2]} << 24 | b[3] << 16 | b[4] << 8 | b[5];
        if (starts.empty()) {
          EXPECT_EQ(distance, 0x00FFFFFFu);
        } else {
          // By now the position is past the six bytes, so the distance includes the loop end
          // itself. An empty loop with a one-byte delta time gives 1 + 2 + 6 = 9.
          EXPECT_EQ(distance, at_ - starts.back());
          starts.pop_back();
        }
        continue;
      }
      if (afterMeta) {
        EXPECT_GE(status, 0x80) << "no status byte after a meta event";
      }
      afterMeta = false;
      // Only the message type is kept, as it alone decides how many bytes follow. Without a status
      // byte, the byte just read was already the first data byte; with one, that data byte is
      // still to be read.
      uint8_t kind = status >= 0x80 ? status & 0xF0 : running_;
      if (status >= 0x80) running_ = kind, next();
      if (kind != 0xC0 && kind != 0xD0) next();
      // A note on carries its duration after the velocity, in place of a later note off.
      if (kind == 0x90) number();
    }
  }
  int loops = 0;

 private:
  // The checked access throws past the end, so a walk that loses its place fails instead of
  // reading other memory.
  uint8_t raw() { return s_.at(at_++); }
  // Expands patterns one level deep: bytes copied from a pattern are returned as they are, so an
  // 0xFE among them is plain data and starts no further marker.
  uint8_t next() {
    if (left_ > 0) return --left_, s_.at(from_++);
    uint8_t b = raw();
    if (b != 0xFE) return b;
    // A doubled 0xFE stands for one 0xFE of data.
    if (s_.at(at_) == 0xFE) return ++at_, b;
    // Read in a statement of its own, because the order of two raw() calls within one expression
    // is not fixed.
    const size_t high = raw();
    const size_t distance = high << 8 | raw();
    left_ = raw();
    // The distance counts back from the marker's first byte, and the position is now past its four
    // bytes. A marker at 100 with distance 10 leaves the position at 104 and starts copying at 104
    // - 4 - 10 = 90.
    from_ = at_ - 4 - distance;
    return next();
  }
  void number() {
    while (next() & 0x80) {
    }
  }
  const std::vector<uint8_t>& s_;
  size_t at_, from_ = 0, left_ = 0;
  uint8_t running_ = 0;
};

// Songs made in code for the compressor.
std::vector<uint8_t> loopedSong(int bars, bool fe) {
  // With `fe` the escape byte turns up as ordinary data: in the middle of the tempo 0x07FE20, and
  // in delta times and durations, since 0x3F00 as a variable-length number is 0xFE 0x00.
  MidiTrackBuilder melody, bass;
  melody.tempo(0, fe ? 0x07FE20 : 500000).event(0, {0xB0, 102, 0}).event(0, {0xB0, 104, 3});
  for (int bar = 0; bar < bars; ++bar) {
    // Every four bars form an inner loop inside the outer one. `bars` must be a multiple of 4, or
    // the last controller 103 would close an inner loop still open and leave the outer one without
    // its end.
    if (bar % 4 == 0) melody.event(0, {0xB0, 102, 1});
    for (int i = 0; i < 8; ++i)
      melody.note(fe && i == 3 ? 0x3F00 : 0, 0, static_cast<uint8_t>(60 + (i * 5 + bar) % 12), 100,
                  fe ? 0x3F00 + 48 : 48);
    melody.event(0, {0xC0, static_cast<uint8_t>(bar % 3)});
    if (bar % 4 == 3) melody.event(0, {0xB0, 104, 1}).event(0, {0xB0, 103, 1});
  }
  melody.event(0, {0xB0, 103, 0}).end();
  // The same bar of two alternating keys, 36 and 43, repeated throughout, which leaves long runs
  // for the patterns.
  for (int bar = 0; bar < bars; ++bar)
    for (int i = 0; i < 4; ++i) bass.note(0, 1, static_cast<uint8_t>(36 + i % 2 * 7), 90, 96);
  bass.end();
  return midiFile(1, 96, {melody, bass});
}

TEST(CompressSong, ReadsBackAsTheTracksAndKeepsWhatThePlayerNeeds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const std::vector<Case> cases = {
      {"short", loopedSong(4, false)},
      {"0xFE as data", loopedSong(8, true)},
      {"long", loopedSong(64, false)},
      {"longer than 65535 stored bytes", loopedSong(1400, true)},
  };
  for (const Case& c : cases) {
    const ChannelSong song = songOf(c.file);
    const std::vector<uint8_t> plain = compressSong(song, Packing::Plain);
    const std::vector<uint8_t> packed = compressSong(song);
    // Both packings must read back as the same tracks: plain storage tests the layout alone, the
    // packed one the patterns as well.
    for (const std::vector<uint8_t>* stored : {&plain, &packed}) {
      std::vector<SongTrack> tracks;
      uint16_t division = 0;
      ASSERT_TRUE(readCompressedSong(*stored, tracks, division)) << c.name;
      EXPECT_EQ(division, 96);
      ASSERT_EQ(tracks.size(), song.tracks.size());
      for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].channel, song.tracks[i].channel);
        EXPECT_TRUE(sameTrack(tracks[i], song.tracks[i])) << c.name << " track " << i;
        // The header holds one 4-byte offset per channel, so channel 1's is at byte 4.
        const size_t at = bigEndian32(stored->data() + 4 * static_cast<size_t>(tracks[i].channel));
        StoredWalk walk(*stored, at);
        walk.walk();
      }
    }
    EXPECT_LT(packed.size(), plain.size()) << c.name;
    if (std::string(c.name).starts_with("longer")) {
      // Makes sure the case really outgrows the 16-bit distance of a pattern marker.
      EXPECT_GT(plain.size(), 65535u);
    }
  }
}

// Loops whose stored length passes every value near 0xFE and 0x1FE, with and without
// repeated runs inside: no loop end holds 0xFE, whatever the patterns make of the body.
TEST(CompressSong, NoLoopEndHoldsTheEscapeByte) {
  int grown = 0;
  for (int notes = 50; notes < 70; ++notes)
    for (int longer = 0; longer < 4; ++longer)
      for (bool repeated : {false, true}) {
        MidiTrackBuilder t;
        t.event(0, {0xB0, 102, 0});
        // The unrepeated keys step through 61 different values before coming round, and the
        // velocities stay within 1 to 126, as velocity 0 would be a note off. A duration of 200
        // takes two bytes where 5 takes one, so `longer` shifts the body's length in small steps
        // between note counts.
        for (int i = 0; i < notes; ++i)
          t.note(1, 0, static_cast<uint8_t>(repeated ? 40 + i % 6 : 30 + (i * 37) % 61),
                 static_cast<uint8_t>(repeated ? 100 : 1 + (i * 53) % 126), i < longer ? 200 : 5);
        t.event(0, {0xB0, 103, 0}).end();
        const ChannelSong song = songOf(midiFile(0, 96, {t}));
        for (Packing packing : {Packing::Plain, Packing::Smallest}) {
          const std::vector<uint8_t> stored = compressSong(song, packing);
          ASSERT_FALSE(stored.empty());
          std::vector<SongTrack> tracks;
          uint16_t division = 0;
          ASSERT_TRUE(readCompressedSong(stored, tracks, division));
          ASSERT_EQ(tracks.size(), 1u);
          EXPECT_TRUE(sameTrack(tracks[0], song.tracks[0])) << notes << " " << longer;
          // 0x44 is the header's size, 16 offsets and the division at 4 bytes each, so the only
          // track starts there.
          StoredWalk(stored, 0x44).walk();
          // With no pattern to choose otherwise, the loop end's delta time (5) grows a byte.
          const uint8_t loopEnd[] = {0xFF, 0x2D};
          const auto at = std::find_end(stored.begin(), stored.end(), loopEnd, loopEnd + 2);
          // The delta time 5 may also be written 0x80 0x05, the same value in one byte more. That
          // lengthens the loop by one, turning a distance of 0xFE into 0xFF.
          if (packing == Packing::Plain && at[-1] == 5 && at[-2] == 0x80) ++grown;
        }
      }
  // Guards the test itself: if the stored lengths changed so that no loop came near 0xFE, the
  // checks above would pass without testing anything.
  EXPECT_GT(grown, 0) << "no loop end met 0xFE";
  // Bodies whose patterns first give their loop end a distance holding 0xFE.
  for (int notes : {111, 235, 249, 254}) {
    MidiTrackBuilder t;
    t.event(0, {0xB0, 102, 0});
    for (int i = 0; i < notes; ++i)
      t.note(1, 0, static_cast<uint8_t>(40 + i % 6 + (i / 24) % 5), 100, i % 7 == 0 ? 200 : 5);
    t.event(0, {0xB0, 103, 0}).end();
    const ChannelSong song = songOf(midiFile(0, 96, {t}));
    const std::vector<uint8_t> stored = compressSong(song);
    std::vector<SongTrack> tracks;
    uint16_t division = 0;
    ASSERT_TRUE(readCompressedSong(stored, tracks, division));
    EXPECT_TRUE(sameTrack(tracks[0], song.tracks[0])) << notes;
    StoredWalk(stored, 0x44).walk();
  }
}

TEST(SequenceBankLayout, KeepsTheLayoutAndMovesWhatFollows) {
  // Entries are offset and length. The furthest ends at 0x60 + 0x18 = 0x78, the old span; entry 3
  // is empty, and entries 1 and 4 share the same bytes.
  const std::vector<BankEntry> bank = {
      {0x20, 0x30}, {0x50, 0x10}, {0x60, 0x18}, {0, 0}, {0x50, 0x10}};
  struct Case {
    const char* name;
    int index;
    uint32_t length;
    std::vector<uint32_t> offsets;
    uint32_t span;
  };
  // An entry that grows to 0x31 would end at 0x51, so its followers move by 8, to 0x58 and 0x68,
  // and the shared pair moves together. A shorter entry moves nothing. Replacing entry 1 puts it
  // at 0x78, because entry 4 still needs the old bytes at 0x50.
  const std::vector<Case> cases = {
      {"fits in its place", 0, 0x30, {0x20, 0x50, 0x60, 0, 0x50}, 0x78},
      {"shrinks in its place", 0, 0x10, {0x20, 0x50, 0x60, 0, 0x50}, 0x78},
      {"moves what follows by the alignment", 0, 0x31, {0x20, 0x58, 0x68, 0, 0x58}, 0x80},
      {"last grows the span", 2, 0x40, {0x20, 0x50, 0x60, 0, 0x50}, 0xA0},
      {"an empty entry goes after the furthest", 3, 5, {0x20, 0x50, 0x60, 0x78, 0x50}, 0x7D},
      {"a shared entry goes after the furthest", 1, 8, {0x20, 0x78, 0x60, 0, 0x50}, 0x80},
  };
  for (const Case& c : cases) {
    const BankLayout layout = placeEntry(bank, c.index, c.length);
    std::vector<uint32_t> offsets;
    for (const BankEntry& e : layout.entries) offsets.push_back(e.offset);
    EXPECT_EQ(offsets, c.offsets) << c.name;
    EXPECT_EQ(layout.oldSpan, 0x78u);
    EXPECT_EQ(layout.newSpan, c.span) << c.name;
  }
  // 0x24 and 0x2C are both multiples of 4 but not of 8. The entry at 0x31 has length 0 and does
  // not count; otherwise its odd offset would bring the alignment down to 1.
  EXPECT_EQ(bankAlignment({{0x24, 1}, {0x2C, 1}, {0x31, 0}}), 4u);
}

}  // namespace
