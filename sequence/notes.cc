#include "sequence/notes.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <queue>

namespace {

// Calls visit(event, track) for every event of `song` in the .mid file's order: by tick,
// then track, then position. Each track is in tick order already: its events are merged.
template <class Visit>
void inFileOrder(const Song& song, Visit&& visit) {
  // Each track's next event as its tick above its track index, the least on top.
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> heads;
  std::vector<uint32_t> next(song.tracks.size(), 0);
  for (uint32_t t = 0; t < song.tracks.size(); ++t)
    if (!song.tracks[t].events.empty())
      heads.push(uint64_t{song.tracks[t].events[0].tick} << 32 | t);
  while (!heads.empty()) {
    const auto t = static_cast<uint32_t>(heads.top());
    heads.pop();
    const std::vector<SongEvent>& events = song.tracks[t].events;
    // The track goes on while its next event is still the earliest.
    for (uint32_t i = next[t];;) {
      visit(events[i], t);
      if (++i == events.size()) break;
      const uint64_t head = uint64_t{events[i].tick} << 32 | t;
      if (!heads.empty() && heads.top() < head) {
        next[t] = i;
        heads.push(head);
        break;
      }
    }
  }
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
  inFileOrder(song, [&](const SongEvent& e, uint32_t track) {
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
        note.endTick = std::max(e.tick, song.tracks[track].end);  // unless a note off comes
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
  });
  return notes;
}

std::vector<NoteKind> noteKinds(const std::vector<SongNote>& notes) {
  // Each note's program, key and velocity as one 24-bit key, sorted a byte at a time.
  std::vector<uint32_t> keys, sorted(notes.size());
  keys.reserve(notes.size());
  for (const SongNote& note : notes)
    keys.push_back(uint32_t{note.program} << 16 | uint32_t{note.key} << 8 | note.velocity);
  for (int shift = 0; shift < 24; shift += 8) {
    size_t starts[257] = {};
    for (uint32_t key : keys) ++starts[(key >> shift & 0xFF) + 1];
    for (int i = 0; i < 256; ++i) starts[i + 1] += starts[i];
    for (uint32_t key : keys) sorted[starts[key >> shift & 0xFF]++] = key;
    keys.swap(sorted);
  }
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
  // The tempo changes up to the end in the file's order: by tick, then track.
  std::vector<std::pair<uint64_t, uint32_t>> tempos;
  for (uint32_t t = 0; t < song.tracks.size(); ++t)
    for (const SongEvent& e : song.tracks[t].events)
      if (e.kind == SongEvent::Kind::Tempo && e.tick <= end)
        tempos.push_back({uint64_t{e.tick} << 32 | t, e.tempo});
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  double seconds = 0;
  uint32_t tick = 0, tempo = 500000;
  for (const auto& [at, value] : tempos) {
    const auto atTick = static_cast<uint32_t>(at >> 32);
    seconds += (atTick - tick) * (tempo / 1e6) / division;
    tick = atTick;
    tempo = value;
  }
  return seconds + (end - tick) * (tempo / 1e6) / division;
}

std::vector<int32_t> songPrograms(const std::vector<SongNote>& notes) {
  bool used[256] = {};
  for (const SongNote& note : notes) used[note.program] = true;
  std::vector<int32_t> programs;
  for (int32_t program = 0; program < 256; ++program)
    if (used[program]) programs.push_back(program);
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
