#include "sequence/notes.h"

#include <algorithm>
#include <deque>
#include <map>
#include <tuple>

namespace {

// One event of a song in the .mid file's order: by tick, then track, then position.
struct Placed {
  uint32_t tick;
  uint32_t track;
  uint32_t position;
};

std::vector<Placed> songOrder(const Song& song) {
  std::vector<Placed> order;
  for (uint32_t t = 0; t < song.tracks.size(); ++t) {
    const std::vector<SongEvent>& events = song.tracks[t].events;
    for (uint32_t i = 0; i < events.size(); ++i) order.push_back({events[i].tick, t, i});
  }
  std::stable_sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) {
    return std::tie(a.tick, a.track) < std::tie(b.tick, b.track);
  });
  return order;
}

bool isNoteOn(const SongEvent& e) {
  return e.kind == SongEvent::Kind::Note || (e.kind == SongEvent::Kind::Message && e.length == 3 &&
                                             (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0);
}

bool isNoteOff(const SongEvent& e) {
  return e.kind == SongEvent::Kind::Message && e.length == 3 &&
         ((e.bytes[0] & 0xF0) == 0x80 || ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] == 0));
}

}  // namespace

std::vector<SongNote> songNotes(const Song& song) {
  std::vector<SongNote> notes;
  uint8_t programs[16] = {};
  // The notes of a stored file still sounding, per channel and key, oldest first.
  std::map<int, std::deque<size_t>> sounding;
  for (const Placed& p : songOrder(song)) {
    const SongEvent& e = song.tracks[p.track].events[p.position];
    const int channel = e.bytes[0] & 0x0F;
    if (isNoteOn(e)) {
      SongNote note;
      note.tick = e.tick;
      note.channel = static_cast<uint8_t>(channel);
      note.key = e.bytes[1];
      note.velocity = e.bytes[2];
      note.program = programs[channel];
      if (e.kind == SongEvent::Kind::Note) {
        note.endTick = e.tick + e.duration;
      } else {
        note.endTick = std::max(e.tick, song.tracks[p.track].end);  // unless a note off comes
        sounding[channel << 7 | note.key].push_back(notes.size());
      }
      notes.push_back(note);
    } else if (isNoteOff(e)) {
      auto open = sounding.find(channel << 7 | e.bytes[1]);
      if (open != sounding.end() && !open->second.empty()) {
        notes[open->second.front()].endTick = e.tick;
        open->second.pop_front();
      }
    } else if (e.kind == SongEvent::Kind::Message && (e.bytes[0] & 0xF0) == 0xC0) {
      programs[channel] = e.bytes[1];
    }
  }
  return notes;
}

std::vector<NoteKind> noteKinds(const std::vector<SongNote>& notes) {
  std::vector<uint32_t> keys;
  keys.reserve(notes.size());
  for (const SongNote& note : notes)
    keys.push_back(uint32_t{note.program} << 16 | uint32_t{note.key} << 8 | note.velocity);
  std::sort(keys.begin(), keys.end());
  std::vector<NoteKind> kinds;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0 && keys[i] == keys[i - 1]) {
      ++kinds.back().count;
      continue;
    }
    kinds.push_back({static_cast<uint8_t>(keys[i] >> 16), static_cast<uint8_t>(keys[i] >> 8),
                     static_cast<uint8_t>(keys[i]), 1});
  }
  return kinds;
}

uint32_t songEndTick(const Song& song) {
  uint32_t end = 0;
  for (const SongTrack& track : song.tracks) {
    end = std::max(end, track.end);
    if (song.standardMidi) continue;
    for (const SongEvent& e : track.events)  // a compressed song's note offs
      if (e.kind == SongEvent::Kind::Note) end = std::max(end, e.tick + e.duration);
  }
  return end;
}

std::optional<double> songSeconds(const Song& song) {
  if (song.division & 0x8000) return std::nullopt;
  const double division = song.division == 0 ? 1 : song.division;
  const uint32_t end = songEndTick(song);
  double seconds = 0;
  uint32_t tick = 0, tempo = 500000;
  for (const Placed& p : songOrder(song)) {
    const SongEvent& e = song.tracks[p.track].events[p.position];
    if (e.kind != SongEvent::Kind::Tempo || e.tick > end) continue;
    seconds += (e.tick - tick) * (tempo / 1e6) / division;
    tick = e.tick;
    tempo = e.tempo;
  }
  return seconds + (end - tick) * (tempo / 1e6) / division;
}

std::vector<int32_t> songPrograms(const std::vector<SongNote>& notes) {
  std::vector<int32_t> programs;
  for (const SongNote& note : notes) programs.push_back(note.program);
  std::sort(programs.begin(), programs.end());
  programs.erase(std::unique(programs.begin(), programs.end()), programs.end());
  return programs;
}

SongFacts songFacts(const Song& song) {
  const std::vector<SongNote> notes = songNotes(song);
  SongFacts facts;
  facts.kinds = noteKinds(notes);
  facts.notes = static_cast<int32_t>(notes.size());
  facts.programs = songPrograms(notes);
  facts.endTick = songEndTick(song);
  facts.seconds = songSeconds(song);
  return facts;
}
