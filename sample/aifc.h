#pragma once
// The sample source files (/aifc): beside each WAV file, the same sample as the console
// toolchain's source, an AIFC file (VADPCM, data copied as stored, with codebook and loop) or
// an AIFF file (raw 16-bit). The sample writer names them and hands them their bytes.

#include <cstdint>
#include <string>

#include "records/records.h"

/// Writes the source file `name` of `wave` from `data`, the `len` sample bytes as the table
/// stores them. Counts the file when it is written whole and returns true; reports a
/// refused or failed one and returns false.
bool writeSampleSourceFile(const ALWaveTable& wave, const std::string& name, const uint8_t* data,
                           int32_t len);

/// The 80-bit IEEE extended form of `value`, big-endian, as AIFF stores its sample rate.
void putExtended(uint8_t out[10], uint32_t value);
