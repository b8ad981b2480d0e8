#pragma once
// /render: each song that plays with a bank, played through the synthesizer with that
// bank's soundfont as the console's sequence player loops it (two passes of a forever loop,
// then a 10-second fade), scaled to -1 dBFS and written as seq_XXXXXX_NNN.flac; songs render
// in parallel, one process each, as many at once as cores.

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/song.h"
#include "soundtrack/match.h"
#include "soundtrack/player.h"

/// Bounds of every render; the fuzz target and tests lower them.
struct RenderLimits {
  uint64_t maxFrames = uint64_t{1800} * kRenderRate;  // 30 minutes
  uint64_t maxEvents = uint64_t{1} << 22;             // events played in one render
  bool parallel = true;                               // one process per song
};
extern RenderLimits renderLimits;

/// The course of one render, as the player gives it.
struct RenderPlan {
  uint64_t frames = 0;     // its length
  bool fades = false;      // a forever loop: fades from fadeStart to the end
  uint64_t fadeStart = 0;  // the loop point
  bool capped = false;     // stopped at maxFrames
  bool cut = false;        // stopped at maxEvents
};

/// What a render is played into: frames rendered, messages between them.
class RenderSink {
 public:
  virtual ~RenderSink() = default;
  /// Frames [first, first + count); `plan` tells the fade once the loop point is known.
  virtual void frames(uint64_t first, uint64_t count, const RenderPlan& plan) = 0;
  virtual void message(const uint8_t* bytes, uint8_t length) = 0;
};

/// Plays `song` into `sink` (none: only its course); returns its course.
RenderPlan playSong(const Song& song, RenderSink* sink);

/// The FLAC file name of a song: seq_XXXXXX_NNN.flac.
std::string renderName(const SongEntry& song);

/// The level gain of a frame under `plan`: 1 before the fade, then linearly down to 0 at
/// the end.
double fadeGain(const RenderPlan& plan, uint64_t frame);

/// Renders every song of `plays` that plays with a bank whose soundfont holds samples, in
/// the current directory, and prints the render lines (unless `quiet`): per file
/// "Rendered ...", then the count. Returns the count of files written.
/// Each play's `render` names the file written. Each song is read again from the image
/// just before its process starts and let go in this one.
int renderSongs(std::vector<SongPlay>& plays, bool quiet);

/// After the banks are read and their lines printed: the matching lines for every song of
/// the run against `blocks`, then with `render` the renders; removes the soundfonts made for
/// /render only. Returns every song with its match.
std::vector<SongPlay> playSoundtrack(const std::vector<SequenceBank>& songs,
                                     const std::vector<BankResult>& blocks, bool render,
                                     bool quiet);
/// Removes the soundfonts made for /render only (a file already gone is no fault).
void removeRenderSoundFonts(const std::vector<BankResult>& blocks);
/// Whether /render can run; otherwise prints why it is ignored (a build without the
/// synthesizer, or its libraries missing at run time).
bool renderAvailable();
