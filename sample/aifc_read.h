#pragma once
// Reading sample files back into what a bank's wave holds: an AIFC file of the VADPCM
// compression (frames, codebook, loop with its state, as stored) or an AIFF (or AIFC "NONE")
// file of 16-bit samples (big-endian as stored, loop from the sustain loop's markers).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// A sample as a wave and its table bytes hold it.
struct StoredSample {
  uint8_t type = 0;                   // kTypeAdpcm or kTypeRaw
  std::vector<uint8_t> bytes;         // the table bytes: 9-byte frames, or big-endian 16-bit values
  int32_t order = 0, predictors = 0;  // ADPCM: the codebook
  std::vector<int16_t> coefficients;  // predictors * order * 8, as stored
  struct Loop {
    uint32_t start = 0, end = 0, count = 0;
    std::array<int16_t, 16> state{};  // ADPCM: the decoder state at the loop start
  };
  std::optional<Loop> loop;
  uint32_t rate = 0;     // as the file gives it
  bool encoded = false;  // made from another sound file by the encoder
};

enum class AiffRead { Read, Failed, Other };

/// Reads `file` (the bytes of the file `name`) as an AIFC VADPCM, AIFC "NONE" or 16-bit
/// AIFF file. Other: it is none of these (another sound file); Failed: `error` names the
/// fault. Chunks are read up to the end of the bytes, whatever the FORM size says.
AiffRead readAiffSample(const std::vector<uint8_t>& file, const std::string& name,
                        StoredSample& sample, std::string& error);

/// The 80-bit IEEE extended value at `in` (big-endian) as a whole number, 0 when negative or
/// beyond 32 bits.
uint32_t readExtended(const uint8_t in[10]);
