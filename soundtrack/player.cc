/*
 * Merges a song's tracks into one stream of events in time order, one per call of `next`. Each
 * call takes the earliest pending note off or track event; starting a note queues its note off,
 * and a loop end may send its track back. Ticks here count time played, so they keep growing
 * across jumps. The tracks share one tempo clock, which can only convert ticks from the last tempo
 * change on, so events must be taken in order. The player points into the Song, which must outlive
 * it.
 */
#include "soundtrack/player.h"

#include <algorithm>

namespace {

constexpr uint8_t kLoopForever = 255;
constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note
constexpr uint8_t kNoteOffVelocity = 0x40;

// Bank selects (controllers 0 and 32): the matched bank stays.
bool selectsBank(const SongEvent& e) {
  return e.length == 3 && (e.bytes[0] & 0xF0) == 0xB0 && (e.bytes[1] == 0 || e.bytes[1] == 32);
}

// The standard heap functions keep the greatest element in front; ordering by "later" therefore
// puts the earliest note off there. Push and pop must use the same order.
bool laterOff(uint64_t tickA, uint64_t orderA, uint64_t tickB, uint64_t orderB) {
  return tickA != tickB ? tickA > tickB : orderA > orderB;
}

// Whether the loop end at `index` jumps at all: it closes a start and its body takes time.
bool jumps(const std::vector<SongEvent>& events, size_t index) {
  // Jumping over a body of no length would repeat forever at the same tick, and the other tracks
  // could be held up for good.
  const SongEvent& e = events[index];
  return e.target >= 0 && events[e.target].tick < e.tick;
}

}  // namespace

SongPlayer::SongPlayer(const Song& song) {
  if (song.division & 0x8000) {  // SMPTE: frames per second and ticks per frame
    usesTempo_ = false;
    const int fps = -static_cast<int8_t>(song.division >> 8);
    // Rates are kept in hundredths because 29 means 29.97. With 25 frames of 40 ticks, a second
    // has 2500 * 40 = 100,000 units and a tick 100, so 1000 ticks make a second.
    const uint64_t fps100 = fps == 29 ? 2997 : fps > 0 ? uint64_t(fps) * 100 : 0;
    unitsPerTick_ = 100;
    unitsPerSecond_ = std::max<uint64_t>(1, fps100 * (song.division & 0xFF));
  } else {
    unitsPerTick_ = kDefaultTempo;
    // With this unit a tempo is simply the units per tick. At 96 ticks per quarter, 96 ticks *
    // 500,000 is 48,000,000 of 96,000,000 units, half a second. A division of 0 counts as 1 to
    // keep the divisor above zero.
    unitsPerSecond_ = uint64_t{std::max<uint16_t>(song.division, 1)} * 1000000;
  }
  tracks_.resize(song.tracks.size());
  for (size_t t = 0; t < song.tracks.size(); ++t) {
    Track& track = tracks_[t];
    track.song = &song.tracks[t];
    const std::vector<SongEvent>& events = track.song->events;
    track.due = events.empty() ? track.song->end : events[0].tick;
    track.remaining.assign(events.size(), 0);
    track.reaches.assign(events.size(), 0);
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].kind != SongEvent::Kind::LoopEnd) continue;
      track.remaining[i] = events[i].count;
      // A forever loop that cannot jump is left out, or loopPointKnown would wait for a second
      // pass that never comes.
      if (events[i].count == kLoopForever && jumps(events, i)) track.forever = true;
    }
    if (track.forever) ++foreverTracks_;
  }
}

uint64_t SongPlayer::frameAt(uint64_t tick) const {
  const unsigned __int128 units =
      unitsAtTempo_ + (unsigned __int128)(tick - tempoTick_) * unitsPerTick_;
  const unsigned __int128 per = unitsPerSecond_;
  // Adding half the divisor rounds to the nearest frame: 96 ticks at 97 per quarter give 21822.68,
  // so 21823.
  return static_cast<uint64_t>((units * (2 * kRenderRate) + per) / (2 * per));
}

void SongPlayer::setTempo(uint64_t tick, uint32_t tempo) {
  // The time so far is added at the old tempo, so this must come before the two fields below
  // change.
  unitsAtTempo_ += (unsigned __int128)(tick - tempoTick_) * unitsPerTick_;
  tempoTick_ = tick;
  unitsPerTick_ = tempo;
}

void SongPlayer::advance(Track& track, size_t from, uint64_t at) {
  const std::vector<SongEvent>& events = track.song->events;
  track.next = from + 1;
  const uint32_t nextTick = track.next < events.size() ? events[track.next].tick : track.song->end;
  const uint32_t fromTick = events[from].tick;
  // Only the distance between the two events is taken from the file. After a jump at tick 96 to a
  // start at 0 whose next event is at 48, that event is due at 96 + 48 = 144.
  track.due = at + (nextTick > fromTick ? nextTick - fromTick : 0);
}

void SongPlayer::startNote(Track& track, const SongEvent& e, uint64_t at, PlayedEvent& event) {
  event.length = 3;
  std::copy(e.bytes, e.bytes + 3, event.bytes);
  // The note off keeps the channel (0x91 gives 0x81) and waits outside the event list, so a jump
  // neither cancels nor moves it. The rising order number makes offs of the same tick go in the
  // order their notes began.
  PendingOff off{at + e.duration,
                 offOrder_++,
                 {static_cast<uint8_t>(0x80 | (e.bytes[0] & 0x0F)), e.bytes[1], kNoteOffVelocity}};
  track.offs.push_back(off);
  std::push_heap(track.offs.begin(), track.offs.end(),
                 [](const PendingOff& a, const PendingOff& b) {
                   return laterOff(a.tick, a.order, b.tick, b.order);
                 });
}

bool SongPlayer::jumpBack(Track& track, size_t index, uint64_t at, uint64_t frame) {
  const std::vector<SongEvent>& events = track.song->events;
  const SongEvent& e = events[index];
  if (!jumps(events, index)) return false;
  if (e.count == kLoopForever) {
    // The second arrival means the body has played twice. `reached` lets a track count once, and
    // the latest frame among the tracks is kept.
    if (!track.reached && ++track.reaches[index] == 2) {
      track.reached = true;
      ++reachedTracks_;
      loopFrame_ = std::max(loopFrame_, frame);
    }
  } else if (track.remaining[index] > 0) {
    // A count of 1 jumps on the first arrival and falls through on the second, so the body plays
    // twice.
    --track.remaining[index];
  } else {
    return false;
  }
  // Back to just after the start; the loops inside start their counts afresh.
  for (auto k = static_cast<size_t>(e.target) + 1; k < index; ++k)
    if (events[k].kind == SongEvent::Kind::LoopEnd) track.remaining[k] = events[k].count;
  advance(track, static_cast<size_t>(e.target), at);
  return true;
}

bool SongPlayer::play(Track& track, PlayedEvent& event) {
  const std::vector<SongEvent>& events = track.song->events;
  const uint64_t at = track.due;
  event.frame = frameAt(at);
  event.length = 0;
  // The track ends here, but its pending note offs stay queued and `next` still gives them.
  if (track.next >= events.size()) {
    track.ended = true;
    return false;
  }
  const size_t index = track.next;
  const SongEvent& e = events[index];
  switch (e.kind) {
    case SongEvent::Kind::Message:
      if (!selectsBank(e)) {
        event.length = e.length;
        std::copy(e.bytes, e.bytes + 3, event.bytes);
      }
      break;
    case SongEvent::Kind::Note:
      startNote(track, e, at, event);
      break;
    case SongEvent::Kind::Tempo:
      if (usesTempo_) setTempo(at, e.tempo);
      break;
    case SongEvent::Kind::LoopStart:
      break;
    case SongEvent::Kind::LoopEnd:
      // jumpBack has already set the next event and its due tick; the `advance` below would undo
      // the jump.
      if (jumpBack(track, index, at, event.frame)) return false;
      break;
  }
  advance(track, index, at);
  return event.length != 0;
}

bool SongPlayer::next(PlayedEvent& event) {
  Track* best = nullptr;
  bool bestIsOff = false;
  uint64_t bestTick = 0;
  // Comparisons are strict, so on equal ticks the earlier track wins, even with an event against a
  // later track's note off.
  for (Track& track : tracks_) {
    // A track's note offs go before its events of the same tick.
    if (!track.offs.empty() && (!best || track.offs.front().tick < bestTick)) {
      best = &track;
      bestIsOff = true;
      bestTick = track.offs.front().tick;
    }
    if (!track.ended && (!best || track.due < bestTick)) {
      best = &track;
      bestIsOff = false;
      bestTick = track.due;
    }
  }
  if (!best) return false;
  if (bestIsOff) {
    std::pop_heap(best->offs.begin(), best->offs.end(),
                  [](const PendingOff& a, const PendingOff& b) {
                    return laterOff(a.tick, a.order, b.tick, b.order);
                  });
    const PendingOff off = best->offs.back();
    best->offs.pop_back();
    event.frame = frameAt(off.tick);
    event.length = 3;
    std::copy(off.bytes, off.bytes + 3, event.bytes);
  } else {
    // The result is ignored: an event without a message is still handed out with length 0, so
    // callers must check the length.
    play(*best, event);
  }
  lastFrame_ = event.frame;
  return true;
}
