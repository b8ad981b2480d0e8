#pragma once
// The SoundFont 2 writer (/sf2): the banks the walk recorded as presets and instruments over
// the samples the sample writer spooled. Sits above bank/, header/ and scan/ level, below driver/.

#include <cstdint>
#include <string>

#include "base/state.h"  // RunOptions

/// With /sf2 (runOptions.soundFont) and a usable name, opens the file the sample writer spools its
/// samples into (unnamed until the end) and turns the spool on. `imagePath` gives the soundfont's
/// name entry. Called before the walk.
void prepareSoundFont(const char* imagePath);

/// Completes the soundfont named by /sf2 (when given) from the registry and the spool and
/// gives it its name; reports a bad name, no samples or a failed write. Call after the
/// header file, only when a bank was read. Returns whether the file was written whole.
bool writeSoundFontFile();

/// The walk's options with /render's own soundfont where /sf2 is not given: built as /sf2
/// would build it, under a hidden name in the bank's folder that the run removes once it
/// has rendered, and said nothing of (no "Writing soundfont" or "No samples" line).
RunOptions withRenderSoundFont(const RunOptions& options);

/// Parts of the arithmetic, exposed for tests. Each rounds half away from zero.
namespace soundfont {
/// Attenuation in centibels for a linear gain, 0..1440 (1440 for a gain of 0).
int16_t attenuation(double gain);
/// Pan generator value for pan positions 0..127 (64 centre), -500..500.
int16_t pan(int32_t position);
/// Envelope time in timecents for `microseconds`, -12000..8000 (-12000 for 0 or less).
int16_t timecents(int32_t microseconds);
/// Sustain attenuation for decay and attack volumes, 0..1440.
int16_t sustain(uint8_t decayVolume, uint8_t attackVolume);
}  // namespace soundfont
