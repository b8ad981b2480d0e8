#pragma once
// A bank's sample from the file a source names: AIFC and AIFF files as stored
// (aifc_read.h), any other sound file read, resampled to the bank's rate and encoded to
// ADPCM (sound_file.h, encode.h).

#include <cstdint>
#include <string>

#include "sample/aifc_read.h"

/// Reads the sample file `path` for a bank of `bankRate` Hz; false with `error` naming the
/// file and the fault.
bool loadSampleFile(const std::string& path, int32_t bankRate, StoredSample& sample,
                    std::string& error);

/// Reads the regular file `path` whole; false with `error` ("cannot read NAME: why").
bool readRegularFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
