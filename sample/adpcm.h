#pragma once
// The 4-bit ADPCM decoder: 9-byte frames of 16 samples, order-2 prediction with 11-bit
// fixed-point coefficients, history carried from group to group through a whole wave.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "records/records.h"

/// The output of the group decoded last; entries 6 and 7 feed the next prediction.
struct AdpcmState {
  int16_t history[8];
};
extern AdpcmState adpcmState;

/// Zeroes the history (once before the first frame of every wave).
void resetAdpcmState();

/// Decodes 8 samples from 4 code bytes with one predictor's 16 coefficients (row A then
/// row B) at `scale` (0..12) into `out`, and makes them the new history.
void decodeAdpcmGroup(const uint8_t codes[4], const int16_t coefficients[16], int scale,
                      int16_t out[8]);

/// Decodes the whole 9-byte frames of `data` (`len` bytes) with `book` (nullptr: no
/// predictors) into `out`, 16 samples per frame, carrying on from the current history.
/// Stops before the first frame whose predictor index is not below npredictors; returns
/// the number of frames decoded. `out` has room for 16 × floor(len / 9) samples.
int32_t decodeAdpcmFrames(const uint8_t* data, int32_t len, const ALADPCMBook* book, int16_t* out);

/// The samples of one wave as its WAV file's data chunk holds them.
struct DecodedWave {
  std::unique_ptr<int16_t[]> samples;  // little-endian 16-bit values, decodedFrames × 16
  int32_t frames = 0;                  // whole 9-byte frames in the wave
  int32_t decodedFrames = 0;           // frames before the first illegal predictor index
};

/// Decodes every whole frame of `data` (`len` bytes) with `book` from a fresh history, up
/// to the first frame whose predictor index is not below npredictors.
DecodedWave decodeAdpcmWave(const uint8_t* data, int32_t len, const ALADPCMBook* book);

/// Decodes every whole 9-byte frame of `data` (`len` bytes) with `book` (nullptr: no
/// predictors) and appends the samples little-endian to `out`. A predictor index not below
/// npredictors is fatal; the samples decoded before it are written first. `base` is the
/// wave's base, for the message. `copy`, when given, gets the same samples.
void decodeAdpcmData(const uint8_t* data, int32_t len, const ALADPCMBook* book, int32_t base,
                     FILE* out, FILE* copy = nullptr);

/// The fatal error for the frame after the `decodedFrames` frames of `data` that decoded:
/// its predictor index is not below the book's count. `base` is the wave's base.
[[noreturn]] void failIllegalPredictor(const uint8_t* data, int32_t decodedFrames, int32_t base);
