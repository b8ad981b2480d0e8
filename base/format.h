#pragma once
// Format constants the bank readers, the sample writers, the scan and the table search
// share: the ADPCM frame, where an ADPCM loop keeps its decoder state, and the longest
// output file name an option may give.

#include <cstddef>
#include <cstdint>

/// An ADPCM frame: a header byte (scale and predictor index), then 8 bytes of 4-bit codes
/// for 16 samples.
constexpr int32_t kAdpcmFrameBytes = 9;
constexpr int32_t kAdpcmFrameSamples = 16;

/// An ADPCM loop stores the decoder's 16 state values (32 bytes) after its start, end and
/// count.
constexpr int32_t kLoopStateOffset = 12;
constexpr int32_t kLoopStateValues = 16;

/// Longest header, soundfont or instrument file name /o, /sf2 and /inst accept.
constexpr size_t kMaxOutputName = 127;
