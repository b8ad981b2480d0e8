#pragma once
// The player of /render: a song's events in the order and at the moments the console's
// sequence player gives them, its loops taken (a count of c plays the body c + 1 times, 255
// forever), as synthesizer messages at sample frames. Computes only: the synthesizer is
// left to the renderer.

#include <cstdint>
#include <vector>

#include "sequence/song.h"

/// Frames per second of every render.
constexpr uint32_t kRenderRate = 44100;

/// One synthesizer message at its sample frame.
struct PlayedEvent {
  uint64_t frame = 0;
  uint8_t length = 0;  // 0: no message (a track's end, a tempo change, a loop marker)
  uint8_t bytes[3] = {};
};

class SongPlayer {
 public:
  explicit SongPlayer(const Song& song);

  /// The next event in time order; false when every track has ended and every note has
  /// ended (never while a track loops forever).
  bool next(PlayedEvent& event);

  /// Whether some track loops forever.
  bool loopsForever() const { return foreverTracks_ > 0; }
  /// Whether every track that loops forever has reached a forever loop's end for the second
  /// time; loopFrame() is then the latest such moment.
  bool loopPointKnown() const { return foreverTracks_ > 0 && reachedTracks_ == foreverTracks_; }
  uint64_t loopFrame() const { return loopFrame_; }
  /// The frame of the last event given.
  uint64_t lastFrame() const { return lastFrame_; }

 private:
  struct PendingOff {
    uint64_t tick;
    uint64_t order;
    uint8_t bytes[3];
  };
  struct Track {
    const SongTrack* song = nullptr;
    size_t next = 0;                 // the next event; events.size() stands for the end of track
    uint64_t due = 0;                // the clock tick it is due at
    bool ended = false;              // its end of track was played
    bool forever = false;            // it has a forever loop that jumps
    bool reached = false;            // it reached a forever loop's end for the second time
    std::vector<int32_t> remaining;  // per loop end, the jumps it has left
    std::vector<uint8_t> reaches;    // per loop end, how often a forever one was reached
    std::vector<PendingOff> offs;    // a min-heap by tick, then order
  };

  uint64_t frameAt(uint64_t tick) const;
  void setTempo(uint64_t tick, uint32_t tempo);
  void advance(Track& track, size_t from, uint64_t at);
  // Plays the track's next event at its due tick; true when it gives a message.
  bool play(Track& track, PlayedEvent& event);
  // The note on `e` at tick `at` as `event`, its note off pending.
  void startNote(Track& track, const SongEvent& e, uint64_t at, PlayedEvent& event);
  // At the loop end `index`: jumps back to its start when its count says so; true then.
  bool jumpBack(Track& track, size_t index, uint64_t at, uint64_t frame);

  std::vector<Track> tracks_;
  bool usesTempo_ = true;               // a division in ticks per quarter note (else SMPTE)
  unsigned __int128 unitsAtTempo_ = 0;  // time units up to tempoTick_
  uint64_t tempoTick_ = 0;
  uint64_t unitsPerTick_ = 500000;  // microseconds per quarter note, or per SMPTE tick
  uint64_t unitsPerSecond_ = 1;     // time units per second, times the division
  uint64_t offOrder_ = 0;
  int foreverTracks_ = 0;
  int reachedTracks_ = 0;
  uint64_t loopFrame_ = 0;
  uint64_t lastFrame_ = 0;
};
