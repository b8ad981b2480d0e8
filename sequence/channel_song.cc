// The channel messages of a MIDI file gathered into one track per channel as the compressed
// form carries them: each note on with its duration up to the note off that ends it, the
// loop controllers as loop markers, the tempo changes in the lowest track with events.

#include <array>
#include <deque>

#include "sequence/compress.h"

namespace {

constexpr int kChannels = 16;
// Controllers standing for the loop markers, as /midi writes them.
constexpr uint8_t kLoopStart = 102;
constexpr uint8_t kLoopEnd = 103;
constexpr uint8_t kLoopCount = 104;      // the count
constexpr uint8_t kLoopCountHigh = 105;  // the count less 128
constexpr uint8_t kForever = 255;
// A count of 254 cannot be stored: a loop end's bytes never hold the escape byte.
constexpr uint8_t kEscape = 0xFE;

// An open loop start and the count set for it since (none: forever).
struct LoopFrame {
  int32_t start = -1;  // index of its loop start event, -1 for the frame outside any loop
  int count = -1;
};

// The gathering of one channel.
struct Channel {
  SongTrack track;
  std::array<std::deque<size_t>, 128> sounding;  // notes still sounding per key, oldest first
  std::vector<uint32_t> noteEnds;                // per event: its file track's end (notes)
  std::vector<LoopFrame> loops{LoopFrame{}};
};

// A loop controller on its channel; false for any other controller.
bool loopController(Channel& c, const SongEvent& e, ChannelSong& song) {
  const uint8_t controller = e.bytes[1], value = e.bytes[2];
  if (controller == kLoopStart) {
    SongEvent start = e;
    start.kind = SongEvent::Kind::LoopStart;
    start.length = 0;
    start.loop = value;
    c.loops.push_back({static_cast<int32_t>(c.track.events.size()), -1});
    c.track.events.push_back(start);
  } else if (controller == kLoopCount || controller == kLoopCountHigh) {
    c.loops.back().count = controller == kLoopCountHigh ? value + 128
                           : value == 0                 ? kForever
                                                        : value;
  } else if (controller == kLoopEnd) {
    const LoopFrame frame = c.loops.back();
    if (c.loops.size() > 1) {
      c.loops.pop_back();
    } else {
      c.loops.back().count = -1;  // a count outside any loop is taken by this end
    }
    SongEvent end = e;
    end.kind = SongEvent::Kind::LoopEnd;
    end.length = 0;
    end.count = static_cast<uint8_t>(frame.count < 0 ? kForever : frame.count);
    if (end.count == kEscape) {
      end.count = kEscape - 1;
      ++song.countsLowered;
    }
    end.target = frame.start;
    c.track.events.push_back(end);
  } else {
    return false;
  }
  return true;
}

// One channel message of the file on its channel.
void addMessage(Channel& c, const MidiEvent& m, uint32_t trackEnd, ChannelSong& song) {
  SongEvent e;
  e.tick = m.tick;
  e.length = static_cast<uint8_t>(m.bytes.size());
  for (size_t i = 0; i < m.bytes.size(); ++i) e.bytes[i] = m.bytes[i];
  const uint8_t kind = e.bytes[0] & 0xF0;
  const bool noteOn = kind == 0x90 && e.bytes[2] > 0;
  if (noteOn) {
    e.kind = SongEvent::Kind::Note;
    c.sounding[e.bytes[1]].push_back(c.track.events.size());
    c.noteEnds.resize(c.track.events.size() + 1, 0);
    c.noteEnds.back() = trackEnd;
  } else if (kind == 0x80 || kind == 0x90) {
    std::deque<size_t>& keys = c.sounding[e.bytes[1]];
    if (!keys.empty()) {  // a note off that ends no note means nothing
      SongEvent& note = c.track.events[keys.front()];
      note.duration = e.tick - note.tick;
      keys.pop_front();
    }
    return;
  } else if (kind == 0xB0 && loopController(c, e, song)) {
    return;
  }
  c.track.events.push_back(e);
}

// The notes left sounding last to the end of the file track they came from.
void endNotes(Channel& c) {
  for (std::deque<size_t>& keys : c.sounding)
    for (size_t index : keys) {
      SongEvent& note = c.track.events[index];
      note.duration = c.noteEnds[index] - note.tick;
    }
}

// The channels of `file`; tempo changes go to channel `tempoChannel` (none when -1).
std::vector<Channel> gather(const MidiFile& file, int tempoChannel, ChannelSong& song) {
  std::vector<Channel> channels(kChannels);
  for (int i = 0; i < kChannels; ++i) channels[i].track.channel = i;
  std::vector<int> trackOf;
  const std::vector<MidiEvent> events = mergedEvents(file, &trackOf);
  song.dropped = 0;
  song.countsLowered = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const MidiEvent& m = events[i];
    if (m.kind == MidiEvent::Kind::Channel) {
      const uint32_t end = file.tracks[static_cast<size_t>(trackOf[i])].end;
      addMessage(channels[m.bytes[0] & 0x0F], m, end, song);
    } else if (m.kind == MidiEvent::Kind::Other) {
      ++song.dropped;
    } else if (tempoChannel >= 0) {
      SongEvent tempo;
      tempo.kind = SongEvent::Kind::Tempo;
      tempo.tick = m.tick;
      tempo.tempo = m.tempo;
      channels[static_cast<size_t>(tempoChannel)].track.events.push_back(tempo);
    }
  }
  return channels;
}

}  // namespace

ChannelSong channelSong(const MidiFile& file) {
  ChannelSong song;
  song.division = file.division;
  int tempoChannel = -1;
  for (const Channel& c : gather(file, -1, song))
    if (!c.track.events.empty()) {
      tempoChannel = c.track.channel;
      break;
    }
  std::vector<Channel> channels = gather(file, tempoChannel, song);
  for (Channel& c : channels) {
    if (c.track.events.empty()) continue;
    endNotes(c);
    c.track.end = c.track.events.back().tick;
    song.tracks.push_back(std::move(c.track));
  }
  return song;
}

bool sameTrack(const SongTrack& a, const SongTrack& b) {
  if (a.end != b.end || a.events.size() != b.events.size()) return false;
  for (size_t i = 0; i < a.events.size(); ++i) {
    const SongEvent &x = a.events[i], &y = b.events[i];
    if (x.kind != y.kind || x.tick != y.tick || x.length != y.length) return false;
    for (int j = 0; j < x.length; ++j)
      if (x.bytes[j] != y.bytes[j]) return false;
    if (x.duration != y.duration || x.tempo != y.tempo || x.loop != y.loop || x.count != y.count ||
        x.target != y.target)
      return false;
  }
  return true;
}
