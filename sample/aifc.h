#pragma once
// The sample source files (/aifc): beside each WAV file, the same sample as the console
// toolchain's source, an AIFC file (VADPCM, data copied as stored, with codebook and loop) or
// an AIFF file (raw 16-bit). Also remembers each wavetable's source file name for /inst.

#include <cstdint>
#include <string>

#include "records/records.h"

/// Writes the source file of `wave` named after the WAV file `wavName` (".AIFC" for ADPCM,
/// ".AIFF" for raw in place of ".WAV"), from `data`, the `len` sample bytes as the table
/// stores them. Counts the file when it is written whole and returns its name; reports a
/// refused or failed one and returns "".
std::string writeSampleSourceFile(const ALWaveTable& wave, const char* wavName, const uint8_t* data,
                                  int32_t len);

/// Records the name the source file of the wavetable entry `wavetable` has or would have:
/// that of the first wavetable with the same sample offset, else one from the walk indices.
void noteSourceFile(const ALWaveTable& wave, int32_t wavetable);
/// The name recorded for the wavetable entry `wavetable`, or nullptr.
const char* sourceFileOf(int32_t wavetable);
/// Forgets every recorded name.
void resetSourceFiles();

/// The 80-bit IEEE extended form of `value`, big-endian, as AIFF stores its sample rate.
void putExtended(uint8_t out[10], uint32_t value);
