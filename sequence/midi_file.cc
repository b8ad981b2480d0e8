#include "sequence/midi_file.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "rom/rom.h"  // bigEndian32
#include "sequence/variable_number.h"

namespace {

constexpr size_t kChunkHead = 8;  // four letters and a 32-bit length
constexpr size_t kHeaderFields = 6;
// No tick may exceed what a stored delta time can reach.
constexpr uint64_t kMaxTick = 0x0FFFFFFF;
constexpr uint8_t kTrackName[4] = {'M', 'T', 'r', 'k'};

bool isTrackAt(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes.size() - at >= 4 && std::memcmp(bytes.data() + at, kTrackName, 4) == 0;
}

// The first "MTrk" at or after `from`, else the file's end.
size_t nextTrack(const std::vector<uint8_t>& bytes, size_t from) {
  for (size_t at = from; at + 4 <= bytes.size(); ++at)
    if (isTrackAt(bytes, at)) return at;
  return bytes.size();
}

// Reads the events of bytes [at, end) until the end of track or the first byte that makes
// no whole event.
class TrackReader {
 public:
  TrackReader(const std::vector<uint8_t>& bytes, size_t at, size_t end)
      : bytes_(bytes), at_(at), end_(end) {}

  void read(MidiTrack& track) {
    while (readEvent(track)) {
    }
  }

  bool next(uint8_t& byte) {
    if (at_ >= end_) return false;
    byte = bytes_[at_++];
    return true;
  }

 private:
  // One event into `track`; false at its end of track or where no whole event follows.
  bool readEvent(MidiTrack& track) {
    uint32_t delta;
    uint8_t byte;
    if (!readVariableNumber(*this, delta)) return false;
    const uint64_t tick = uint64_t{track.end} + delta;
    if (tick > kMaxTick || !next(byte)) return false;
    MidiEvent e;
    e.tick = static_cast<uint32_t>(tick);
    const size_t start = at_ - 1;
    if (byte == 0xFF) {
      uint8_t type;
      uint32_t length = 0;
      if (!next(type) || !skipLength(length)) return false;
      if (type == 0x2F) {
        track.end = e.tick;
        return false;
      }
      e.kind = MidiEvent::Kind::Other;
      if (type == 0x51 && length == 3) {
        e.kind = MidiEvent::Kind::Tempo;
        e.tempo =
            uint32_t{bytes_[at_ - 3]} << 16 | uint32_t{bytes_[at_ - 2]} << 8 | bytes_[at_ - 1];
      }
    } else if (byte == 0xF0 || byte == 0xF7) {
      uint32_t length = 0;
      if (!skipLength(length)) return false;
      e.kind = MidiEvent::Kind::Other;
    } else if (!readChannel(byte)) {
      return false;
    }
    if (e.kind == MidiEvent::Kind::Channel) {
      e.bytes.assign(message_, message_ + messageLength_);
    } else {
      e.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
    }
    track.events.push_back(std::move(e));
    track.end = static_cast<uint32_t>(tick);
    return true;
  }

  // A length and the bytes it counts.
  bool skipLength(uint32_t& length) {
    if (!readVariableNumber(*this, length) || end_ - at_ < length) return false;
    at_ += length;
    return true;
  }

  // A channel message from its first byte: a status, or a data byte running on the last.
  bool readChannel(uint8_t byte) {
    if (byte > 0xF0) return false;  // no system message belongs in a track
    int data = 0;
    if (byte < 0x80) {
      if (running_ == 0) return false;
      message_[1] = byte;
      data = 1;
    } else {
      running_ = byte;
    }
    message_[0] = running_;
    const uint8_t kind = running_ & 0xF0;
    messageLength_ = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    for (int i = 1 + data; i < messageLength_; ++i)
      if (!next(message_[i]) || message_[i] >= 0x80) return false;
    return true;
  }

  const std::vector<uint8_t>& bytes_;
  size_t at_, end_;
  uint8_t running_ = 0;
  uint8_t message_[3] = {};
  int messageLength_ = 0;
};

uint16_t bigEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The header's fields; false with `problem` when it does not parse.
bool readHeader(const std::vector<uint8_t>& bytes, MidiFile& file, int& tracks,
                std::string& problem) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
    problem = "it does not begin with MThd";
    return false;
  }
  if (bytes.size() < kChunkHead + kHeaderFields || bigEndian32(bytes.data() + 4) < kHeaderFields) {
    problem = "its header is cut short";
    return false;
  }
  file.format = bigEndian16(bytes.data() + 8);
  tracks = bigEndian16(bytes.data() + 10);
  file.division = bigEndian16(bytes.data() + 12);
  if (file.format > 1) {
    problem = "it is of format " + std::to_string(file.format) + ", not 0 or 1";
    return false;
  }
  return true;
}

}  // namespace

MidiRead readMidiFile(const std::vector<uint8_t>& bytes, MidiFile& file, std::string& problem) {
  file = MidiFile{};
  int count = 0;
  if (!readHeader(bytes, file, count, problem)) return MidiRead::NotMidi;
  if (file.division & 0x8000) return MidiRead::Smpte;
  if (file.division == 0) {
    problem = "it counts 0 ticks per quarter note";
    return MidiRead::NotMidi;
  }
  const uint64_t headEnd = kChunkHead + uint64_t{bigEndian32(bytes.data() + 4)};
  size_t at =
      nextTrack(bytes, headEnd < bytes.size() ? static_cast<size_t>(headEnd) : bytes.size());
  while (static_cast<int>(file.tracks.size()) < count && at + kChunkHead <= bytes.size()) {
    const size_t start = at + kChunkHead;
    const uint64_t stated = uint64_t{start} + bigEndian32(bytes.data() + at + 4);
    // A length that lands on the next track or the file's end is taken; any other is not,
    // and the track reaches up to the next "MTrk" instead.
    const bool agrees =
        stated == bytes.size() || (stated < bytes.size() && isTrackAt(bytes, stated));
    const size_t end = agrees ? static_cast<size_t>(stated) : nextTrack(bytes, start);
    file.tracks.emplace_back();
    TrackReader(bytes, start, end).read(file.tracks.back());
    at = nextTrack(bytes, end);
  }
  if (file.tracks.empty()) {
    problem = "it holds no track";
    return MidiRead::NotMidi;
  }
  return MidiRead::Read;
}

std::vector<MidiEvent> mergedEvents(const MidiFile& file, std::vector<int>* trackOf) {
  std::vector<std::tuple<uint32_t, int, size_t>> order;
  for (size_t t = 0; t < file.tracks.size(); ++t)
    for (size_t i = 0; i < file.tracks[t].events.size(); ++i)
      order.emplace_back(file.tracks[t].events[i].tick, static_cast<int>(t), i);
  std::sort(order.begin(), order.end());
  std::vector<MidiEvent> merged;
  merged.reserve(order.size());
  if (trackOf) trackOf->clear();
  for (const auto& [tick, track, index] : order) {
    merged.push_back(file.tracks[static_cast<size_t>(track)].events[index]);
    if (trackOf) trackOf->push_back(track);
  }
  return merged;
}

std::vector<uint8_t> formatZeroFile(const MidiFile& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  out.push_back(static_cast<uint8_t>(file.division >> 8));
  out.push_back(static_cast<uint8_t>(file.division));
  out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
  const size_t start = out.size();
  uint32_t now = 0, end = 0;
  for (const MidiTrack& track : file.tracks) end = std::max(end, track.end);
  for (const MidiEvent& e : mergedEvents(file)) {
    putVariableNumber(out, e.tick - now);
    now = e.tick;
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  putVariableNumber(out, std::max(end, now) - now);
  out.insert(out.end(), {0xFF, 0x2F, 0x00});
  const auto length = static_cast<uint32_t>(out.size() - start);
  for (int i = 0; i < 4; ++i) out[start - 4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return out;
}
