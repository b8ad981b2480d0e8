// The compressed form's stored bytes. Each track's events are written out plainly (running
// status wherever the status repeats, except right after a meta event, whose player forgets
// it), then stored left to right: a run of bytes that repeats an earlier literal run of any
// track becomes a pattern marker (0xFE, a 16-bit distance back, a length), the longest such
// run first; 0xFE as data is stored 0xFE 0xFE. Loop events are never inside a pattern, so a
// loop end's distance counts stored bytes; a distance that would hold 0xFE is avoided by
// choosing the patterns inside the loop otherwise or, with none to change, by a longer delta
// time. Several ways of choosing are tried and the smallest result kept.

#include "sequence/compress.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

constexpr size_t kHeaderSize = 4 * 16 + 4;  // 16 track offsets, the division
constexpr uint8_t kEscape = 0xFE;
constexpr size_t kMaxPattern = 255;
constexpr size_t kMaxDistance = 0xFFFF;
// A marker takes 4 bytes: a run must be longer to be worth one.
constexpr size_t kShortestRun = 5;
// The distance of a loop end that closes no loop start.
constexpr uint32_t kNoLoopStart = 0x00FFFFFF;
// Earlier runs looked at for each position, newest first: this many, or fewer in a song of
// more than kFullChainBytes, so that the time stays in proportion to the song.
constexpr int kChainLimit = 128;
constexpr int kShortChainLimit = 8;
constexpr size_t kFullChainBytes = 160 * 1024;
// Runs stepped over while choosing the longest first, covered ones included.
constexpr int kChainSteps = 1024;
constexpr int kMaxDeltaBytes = 4;
// Re-encodings of one way of choosing for loop ends that would hold 0xFE: first with the
// patterns inside the loop chosen otherwise, after this many with longer delta times first.
constexpr int kMaxAttempts = 1024;
constexpr int kRechosenFirst = 32;

using EventId = std::pair<size_t, size_t>;  // track, event

// One way of choosing patterns.
struct Variant {
  bool patterns = true;
  size_t minimum = kShortestRun;  // shortest run replaced
  bool lazy = false;              // a run is put off by one byte when the next one is longer
  bool largestFirst = false;      // tracks stored largest first, else by channel
  bool longestFirst = false;  // the longest repeated runs anywhere chosen first, else left to right
};

// What makes one attempt differ from the plain choice: positions where no marker may start
// and delta times written longer.
struct Constraints {
  std::set<size_t> noMarker;
  std::map<EventId, int> pad;
};

// A loop event in the decoded bytes.
struct LoopEvent {
  size_t at = 0, length = 0;
  size_t event = 0;
  bool end = false;
  uint8_t count = 0;
  int32_t target = -1;
};

// Every track's events written out, one after another.
struct Decoded {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> patternable;  // 1 where a pattern may cover the byte
  std::vector<size_t> trackStart;    // trackStart[i]..trackStart[i + 1]: track i
  std::vector<std::vector<LoopEvent>> loops;
};

void putNumber(std::vector<uint8_t>& out, uint32_t value, int pad = 0) {
  uint8_t groups[kMaxDeltaBytes];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0 && count < kMaxDeltaBytes);
  for (int i = std::min(pad, kMaxDeltaBytes - count); i > 0; --i) out.push_back(0x80);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

int numberLength(uint32_t value) {
  std::vector<uint8_t> out;
  putNumber(out, value);
  return static_cast<int>(out.size());
}

// Appends the events of `track` (the `index`th stored) to `d`.
void decodeTrack(const SongTrack& track, size_t index, const Constraints& c, Decoded& d) {
  std::vector<LoopEvent> loops;
  uint8_t running = 0;
  uint32_t now = 0;
  for (size_t i = 0; i < track.events.size(); ++i) {
    const SongEvent& e = track.events[i];
    const size_t at = d.bytes.size();
    const auto pad = c.pad.find({index, i});
    putNumber(d.bytes, e.tick - now, pad == c.pad.end() ? 0 : pad->second);
    now = e.tick;
    switch (e.kind) {
      case SongEvent::Kind::Message:
      case SongEvent::Kind::Note:
        if (e.bytes[0] != running) d.bytes.push_back(e.bytes[0]);
        running = e.bytes[0];
        d.bytes.insert(d.bytes.end(), e.bytes + 1, e.bytes + e.length);
        if (e.kind == SongEvent::Kind::Note) putNumber(d.bytes, e.duration);
        continue;
      case SongEvent::Kind::Tempo:
        d.bytes.insert(d.bytes.end(),
                       {0xFF, 0x51, static_cast<uint8_t>(e.tempo >> 16),
                        static_cast<uint8_t>(e.tempo >> 8), static_cast<uint8_t>(e.tempo)});
        break;
      case SongEvent::Kind::LoopStart:
        d.bytes.insert(d.bytes.end(), {0xFF, 0x2E, e.loop, 0xFF});
        loops.push_back({at, d.bytes.size() - at, i, false, 0, -1});
        break;
      case SongEvent::Kind::LoopEnd:
        d.bytes.insert(d.bytes.end(), {0xFF, 0x2D, e.count, e.count, 0, 0, 0, 0});
        loops.push_back({at, d.bytes.size() - at, i, true, e.count, e.target});
        break;
    }
    running = 0;  // the player forgets the running status at every meta event
  }
  putNumber(d.bytes, track.end - now);
  d.bytes.insert(d.bytes.end(), {0xFF, 0x2F});
  d.patternable.resize(d.bytes.size(), 1);
  for (const LoopEvent& l : loops)
    std::fill_n(d.patternable.begin() + static_cast<std::ptrdiff_t>(l.at), l.length, 0);
  d.loops.push_back(std::move(loops));
}

// The tracks in the order they are stored.
std::vector<size_t> storedOrder(const ChannelSong& song, bool largestFirst) {
  std::vector<size_t> order(song.tracks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (largestFirst)
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return song.tracks[a].events.size() > song.tracks[b].events.size();
    });
  return order;
}

// A loop end whose distance would hold 0xFE, and what could change it.
struct BadLoop {
  size_t track = 0;  // stored index
  LoopEvent loop;
  bool markerInside = false;
  size_t lastMarker = 0;  // decoded position of the last marker inside the loop
};

// The stored bytes of one attempt; false with `bad` when a loop end's distance holds 0xFE.
class Encoder {
 public:
  Encoder(const Decoded& d, const Variant& v, const Constraints& c)
      : d_(d),
        v_(v),
        c_(c),
        stored_(d.bytes.size(), kNone),
        run_(d.bytes.size() + 1, 0),
        chainLimit_(
            d.bytes.size() <= kFullChainBytes
                ? kChainLimit
                : std::max(kShortChainLimit,
                           static_cast<int>(kChainLimit * kFullChainBytes / d.bytes.size()))) {
    for (size_t t = 0; t + 1 < d.trackStart.size(); ++t)
      for (size_t p = d.trackStart[t + 1]; p-- > d.trackStart[t];)
        run_[p] = d.patternable[p] && d.bytes[p] != kEscape ? run_[p + 1] + 1 : 0;
    // Each track's runs are counted before the next track's, so none reaches across.
    head_.assign(size_t{1} << 16, kNone);
    previous_.assign(d.bytes.size(), kNone);
    if (v_.patterns && v_.longestFirst) planLongestFirst();
  }

  bool encode(std::vector<uint8_t>& out, std::vector<uint32_t>& offsets, BadLoop& bad) {
    out.assign(kHeaderSize, 0);
    offsets.clear();
    for (size_t t = 0; t + 1 < d_.trackStart.size(); ++t) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      if (!encodeTrack(t, out, bad)) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  size_t hashAt(size_t p) const {
    uint64_t h = 0;
    for (size_t i = 0; i < v_.minimum; ++i) h = h * 0x100000001B3ull + d_.bytes[p + i];
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> 48);
  }

  // The longest earlier literal run equal to the bytes at `p`, were a marker put at stored
  // offset `at`: its length (0 for none) and its distance.
  size_t bestMatch(size_t p, size_t at, size_t& distance) const {
    if (!v_.patterns || run_[p] < v_.minimum || c_.noMarker.count(p)) return 0;
    // After the longest runs were chosen, what is left between them.
    const size_t limit =
        std::min({kMaxPattern, run_[p], planFree_.empty() ? run_[p] : planFree_[p]});
    if (limit < v_.minimum) return 0;
    size_t best = 0;
    int looked = 0;
    for (size_t q = head_[hashAt(p)]; q != kNone && looked < chainLimit_;
         q = previous_[q], ++looked) {
      const size_t back = at - stored_[q];
      if (back > kMaxDistance) break;
      if (back >> 8 == kEscape) continue;  // 0xFE 0xFE would read as an escaped byte
      // A run that cannot be longer than the best so far is not looked at further.
      if (best > 0 && (q + best >= p || d_.bytes[q + best] != d_.bytes[p + best])) continue;
      size_t length = 0;
      while (length < limit && q + length < p && stored_[q + length] == stored_[q] + length &&
             d_.bytes[q + length] == d_.bytes[p + length])
        ++length;
      if (length > best) {
        best = length;
        distance = back;
        if (best == limit) break;
      }
    }
    return best >= v_.minimum ? best : 0;
  }

  void literal(size_t p, std::vector<uint8_t>& out) {
    const uint8_t byte = d_.bytes[p];
    out.push_back(byte);
    if (byte == kEscape) {
      out.push_back(kEscape);
      return;
    }
    if (run_[p] == 0) return;
    stored_[p] = out.size() - 1;
    if (run_[p] >= v_.minimum) {
      const size_t h = hashAt(p);
      previous_[p] = head_[h];
      head_[h] = p;
    }
  }

  // A loop start not yet closed: the stored offset past it, the markers written before it.
  struct OpenLoop {
    size_t end;
    size_t markers;
  };

  bool encodeTrack(size_t t, std::vector<uint8_t>& out, BadLoop& bad);
  // Writes a loop event; a loop end gets its distance, false when that would hold 0xFE.
  bool writeLoopEvent(size_t t, const LoopEvent& l, std::vector<uint8_t>& out,
                      std::vector<OpenLoop>& open, BadLoop& bad);
  // What choosing the longest runs first knows of each position.
  enum : uint8_t { kFree, kKept, kCovered };  // a byte no chosen run touches, copied, replaced
  struct LongestFirst {
    std::vector<size_t> plain;     // stored offset with no marker before it: distances at most
    std::vector<size_t> previous;  // the earlier position of the same hash
    std::vector<size_t> longest;   // the longest earlier run equal to the bytes here
    std::vector<uint8_t> state;
    std::vector<size_t> free;  // free bytes from each position
  };
  // The equal bytes at `q` and `p` (q before p), at most `limit`.
  size_t commonRun(size_t q, size_t p, size_t limit) const;
  void indexRuns(LongestFirst& plan) const;
  // The longest earlier run still usable at `p`, at most `limit`, and where it starts.
  size_t usableRun(const LongestFirst& plan, size_t p, size_t limit, size_t& source) const;
  // Chooses every run of at least `shortest` bytes, left to right.
  void choosePass(LongestFirst& plan, size_t shortest);
  void planLongestFirst();
  // The run planned at `p` when a marker put at stored offset `at` can name it, else 0.
  size_t plannedMatch(size_t p, size_t at, size_t& distance) const {
    if (planLength_.empty() || planLength_[p] == 0 || c_.noMarker.count(p)) return 0;
    const size_t source = stored_[planSource_[p]], length = planLength_[p];
    if (source == kNone || stored_[planSource_[p] + length - 1] != source + length - 1) return 0;
    distance = at - source;
    return distance > kMaxDistance || distance >> 8 == kEscape ? 0 : length;
  }

  const Decoded& d_;
  const Variant& v_;
  const Constraints& c_;
  std::vector<size_t> stored_;  // stored offset of each literal byte a pattern may copy
  std::vector<size_t> run_;     // bytes a pattern may cover from each position
  std::vector<size_t> head_, previous_;
  std::vector<size_t> planLength_, planSource_;  // the runs chosen longest first, by position
  std::vector<size_t> planFree_;  // bytes from each position that no chosen run needs
  int chainLimit_;
  size_t markers_ = 0;
  size_t lastMarker_ = 0;
};

bool holdsEscape(uint32_t value) {
  for (int i = 0; i < 4; ++i)
    if ((value >> (8 * i) & 0xFF) == kEscape) return true;
  return false;
}

bool Encoder::writeLoopEvent(size_t t, const LoopEvent& l, std::vector<uint8_t>& out,
                             std::vector<OpenLoop>& open, BadLoop& bad) {
  for (size_t i = 0; i < l.length; ++i) {
    const uint8_t byte = d_.bytes[l.at + i];
    if (byte == kEscape) out.push_back(kEscape);  // only a delta time holds one
    out.push_back(byte);
  }
  if (!l.end) {
    open.push_back({out.size(), markers_});
    return true;
  }
  uint32_t distance = kNoLoopStart;
  bool markerInside = false;
  if (l.target >= 0 && !open.empty()) {
    distance = static_cast<uint32_t>(out.size() - open.back().end);
    markerInside = markers_ > open.back().markers;
    open.pop_back();
  }
  for (int i = 0; i < 4; ++i)
    out[out.size() - 4 + i] = static_cast<uint8_t>(distance >> (24 - 8 * i));
  if (!holdsEscape(distance) && std::count(out.end() - 8, out.end(), kEscape) == 0) return true;
  bad = {t, l, markerInside, lastMarker_};
  return false;
}

bool Encoder::encodeTrack(size_t t, std::vector<uint8_t>& out, BadLoop& bad) {
  const std::vector<LoopEvent>& loops = d_.loops[t];
  std::vector<OpenLoop> open;
  size_t next = 0;
  for (size_t p = d_.trackStart[t]; p < d_.trackStart[t + 1];) {
    if (next < loops.size() && loops[next].at == p) {
      const LoopEvent& l = loops[next++];
      if (!writeLoopEvent(t, l, out, open, bad)) return false;
      p += l.length;
      continue;
    }
    size_t distance = 0;
    size_t length = v_.longestFirst ? plannedMatch(p, out.size(), distance) : 0;
    if (length == 0) length = bestMatch(p, out.size(), distance);
    if (length > 0 && v_.lazy && !v_.longestFirst) {
      size_t later = 0;
      if (bestMatch(p + 1, out.size() + 1, later) > length + 1) length = 0;
    }
    if (length == 0) {
      literal(p++, out);
      continue;
    }
    out.insert(out.end(), {kEscape, static_cast<uint8_t>(distance >> 8),
                           static_cast<uint8_t>(distance), static_cast<uint8_t>(length)});
    ++markers_;
    lastMarker_ = p;
    p += length;
  }
  return true;
}

// Chooses the runs to replace, the longest first: in passes over shorter and shorter runs,
// every run whose bytes are all still free and that repeats an earlier run no marker covers
// (at most 65535 bytes back, counted as if nothing were replaced). The earlier run is kept
// literal from then on, so that the marker can copy it.
size_t Encoder::commonRun(size_t q, size_t p, size_t limit) const {
  const uint8_t* bytes = d_.bytes.data();
  const size_t most = std::min({limit, p - q, run_[q]});
  return static_cast<size_t>(std::mismatch(bytes + q, bytes + q + most, bytes + p).first -
                             (bytes + q));
}

void Encoder::indexRuns(LongestFirst& plan) const {
  const size_t n = d_.bytes.size();
  plan.plain.assign(n + 1, 0);
  for (size_t p = 0; p < n; ++p)
    plan.plain[p + 1] = plan.plain[p] + (d_.bytes[p] == kEscape ? 2 : 1);
  std::vector<size_t> head(size_t{1} << 16, kNone);
  plan.previous.assign(n, kNone);
  plan.longest.assign(n, 0);
  for (size_t p = 0; p < n; ++p) {
    if (run_[p] < v_.minimum) continue;
    const size_t h = hashAt(p);
    int looked = 0;
    for (size_t q = head[h]; q != kNone && looked < chainLimit_; q = plan.previous[q], ++looked) {
      if (plan.plain[p] - plan.plain[q] > kMaxDistance) break;
      const size_t limit = std::min(kMaxPattern, run_[p]), best = plan.longest[p];
      if (best > 0 && (q + best >= p || d_.bytes[q + best] != d_.bytes[p + best])) continue;
      plan.longest[p] = std::max(best, commonRun(q, p, limit));
      if (plan.longest[p] == limit) break;
    }
    plan.previous[p] = head[h];
    head[h] = p;
  }
}

size_t Encoder::usableRun(const LongestFirst& plan, size_t p, size_t limit, size_t& source) const {
  size_t usable = 0;
  int looked = 0, stepped = 0;
  for (size_t q = plan.previous[p]; q != kNone && looked < chainLimit_ && stepped < kChainSteps;
       q = plan.previous[q], ++stepped) {
    if (plan.plain[p] - plan.plain[q] > kMaxDistance) break;
    if (plan.state[q] == kCovered) continue;  // no run of it can be copied
    ++looked;
    const auto from = plan.state.begin() + static_cast<std::ptrdiff_t>(q);
    const size_t same = commonRun(q, p, limit);
    const auto valid = static_cast<size_t>(
        std::find(from, from + static_cast<std::ptrdiff_t>(same), kCovered) - from);
    if (valid > usable) usable = valid, source = q;
    if (usable == limit) break;
  }
  return usable;
}

void Encoder::choosePass(LongestFirst& plan, size_t shortest) {
  const size_t n = d_.bytes.size();
  // What a pass's choices change lies before the position being looked at, so the free
  // runs counted here hold for the whole pass.
  for (size_t p = n; p-- > 0;) plan.free[p] = plan.state[p] == kFree ? plan.free[p + 1] + 1 : 0;
  for (size_t p = 0; p < n; ++p) {
    if (plan.longest[p] < shortest || plan.free[p] < shortest) continue;
    // The longest earlier run still usable; no choice makes one longer later.
    size_t source = 0;
    const size_t usable = usableRun(plan, p, std::min(plan.longest[p], plan.free[p]), source);
    plan.longest[p] = usable;
    if (usable < shortest) continue;
    planLength_[p] = usable;
    planSource_[p] = source;
    std::fill_n(plan.state.begin() + static_cast<std::ptrdiff_t>(p), usable, kCovered);
    std::fill_n(plan.state.begin() + static_cast<std::ptrdiff_t>(source), usable, kKept);
    p += usable - 1;
  }
}

void Encoder::planLongestFirst() {
  const size_t n = d_.bytes.size();
  LongestFirst plan;
  indexRuns(plan);
  plan.state.assign(n, kFree);
  plan.free.assign(n + 1, 0);
  planLength_.assign(n, 0);
  planSource_.assign(n, 0);
  // Passes over the runs of at least each of these lengths, the longest run first in each.
  for (size_t shortest :
       {255, 200, 160, 128, 100, 80, 64, 50, 40, 32, 25, 20, 16, 13, 10, 8, 7, 6, 5}) {
    if (shortest < v_.minimum) break;
    choosePass(plan, shortest);
  }
  planFree_.assign(n + 1, 0);
  for (size_t p = n; p-- > 0;) planFree_[p] = plan.state[p] == kFree ? planFree_[p + 1] + 1 : 0;
}

// The loop end's delta or one inside its loop that can still grow, else none.
bool growDelta(const ChannelSong& song, const std::vector<size_t>& order, const BadLoop& bad,
               Constraints& c) {
  const SongTrack& track = song.tracks[order[bad.track]];
  const size_t first =
      bad.loop.target < 0 ? bad.loop.event : static_cast<size_t>(bad.loop.target) + 1;
  for (size_t i = bad.loop.event + 1; i-- > first;) {
    const uint32_t before = i == 0 ? 0 : track.events[i - 1].tick;
    int& pad = c.pad[{bad.track, i}];
    if (numberLength(track.events[i].tick - before) + pad < kMaxDeltaBytes) {
      ++pad;
      return true;
    }
  }
  return false;
}

// The smallest stored form one variant gives, empty when none keeps the loop ends clean.
std::vector<uint8_t> encodeVariant(const ChannelSong& song, const Variant& v) {
  const std::vector<size_t> order = storedOrder(song, v.largestFirst);
  Constraints c;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Decoded d;
    for (size_t i = 0; i < order.size(); ++i) {
      d.trackStart.push_back(d.bytes.size());
      decodeTrack(song.tracks[order[i]], i, c, d);
    }
    d.trackStart.push_back(d.bytes.size());
    std::vector<uint8_t> out;
    std::vector<uint32_t> offsets;
    BadLoop bad;
    if (Encoder(d, v, c).encode(out, offsets, bad)) {
      for (size_t i = 0; i < order.size(); ++i) {
        const size_t at = 4 * static_cast<size_t>(song.tracks[order[i]].channel);
        for (int b = 0; b < 4; ++b) out[at + b] = static_cast<uint8_t>(offsets[i] >> (24 - 8 * b));
      }
      for (int b = 0; b < 4; ++b)
        out[64 + b] = static_cast<uint8_t>(uint32_t{song.division} >> (24 - 8 * b));
      return out;
    }
    if (bad.markerInside && attempt < kRechosenFirst) {
      c.noMarker.insert(bad.lastMarker);
    } else if (growDelta(song, order, bad, c)) {
      continue;
    } else if (bad.markerInside) {
      c.noMarker.insert(bad.lastMarker);
    } else {
      return {};
    }
  }
  return {};
}

}  // namespace

std::vector<uint8_t> compressSong(const ChannelSong& song, Packing packing) {
  std::vector<Variant> variants;
  if (packing != Packing::Smallest) {
    variants.push_back(Variant{packing == Packing::Greedy, kShortestRun, false, false, false});
  } else {
    for (bool largest : {false, true}) {
      // A longer shortest run leaves more long runs literal for later ones to copy, and looks
      // runs up among fewer, likelier ones.
      for (size_t minimum : {kShortestRun, kShortestRun + 1, kShortestRun + 3, kShortestRun + 7})
        for (bool lazy : {false, true})
          variants.push_back(Variant{true, minimum, lazy, largest, false});
      for (size_t minimum : {kShortestRun, kShortestRun + 1})
        variants.push_back(Variant{true, minimum, false, largest, true});
    }
  }
  std::vector<uint8_t> best;
  for (const Variant& v : variants) {
    std::vector<uint8_t> out = encodeVariant(song, v);
    if (!out.empty() && (best.empty() || out.size() < best.size())) best = std::move(out);
  }
  // The plain form as the last way out when patterns cannot keep the loop ends clean.
  if (best.empty() && packing != Packing::Plain)
    best = encodeVariant(song, Variant{false, kShortestRun, false, false, false});
  return best;
}
