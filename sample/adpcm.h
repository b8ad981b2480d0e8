#pragma once
// The 4-bit ADPCM decoder: 9-byte frames of 16 samples, order-2 prediction with 11-bit
// fixed-point coefficients, history carried from group to group through a whole wave.

#include <cstdint>
#include <cstdio>
#include <vector>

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

/// Decodes every whole 9-byte frame of `data` (`len` bytes) with `book` (nullptr: no
/// predictors) and appends the samples little-endian to `out`. A predictor index not below
/// npredictors is fatal; the samples decoded before it are written first. `base` is the
/// wave's base, for the message. `copy`, when given, gets the same samples, and `decoded`,
/// when given, gets them in host order.
void decodeAdpcmData(const uint8_t* data, int32_t len, const ALADPCMBook* book, int32_t base,
                     FILE* out, FILE* copy = nullptr, std::vector<int16_t>* decoded = nullptr);
