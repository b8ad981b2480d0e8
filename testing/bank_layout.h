#pragma once
// Lays out whole banks in an image for tests and benchmarks: a standard bank file with its
// ADPCM sample table, an N-style directory with its table, and a false bank file whose walk
// ends on a bogus pointer. Sample frames are pseudo-random with legal headers.

#include <cstdint>
#include <vector>

#include "testing/rom_builder.h"

struct StandardBankLayout {
  uint32_t control;     // image offset of the ALBankFile
  uint32_t table;       // image offset the sample bases are relative to
  int instruments = 2;  // one sound each; instrument i plays wave i % waves
  int waves = 2;        // distinct ADPCM waves, 2-predictor book
  int frames = 24;      // 9-byte frames of the first wave; each next one has 5 more
  uint32_t seed = 1;
  bool backToBack = false;  // waves directly one after another, not 16-byte aligned
  int64_t loopStart = -1;   // from 0: every wave loops from this sample, its state zero
};

/// Writes the bank file and its samples.
void putStandardBank(RomBuilder& image, const StandardBankLayout& layout);

/// The end of the control block of `layout` (one past its last byte).
uint32_t standardControlEnd(const StandardBankLayout& layout);

/// The bytes the samples of `layout` take at its table.
uint32_t standardTableSize(const StandardBankLayout& layout);
/// Where wave `w` of `layout` starts, relative to the table.
uint32_t waveBase(const StandardBankLayout& layout, int w);
/// The 9-byte frames of wave `w` of `layout`.
int waveFrames(const StandardBankLayout& layout, int w);
/// The image offset of the 16 big-endian state values of wave `w`'s loop (loopStart set).
uint32_t loopStateOffset(const StandardBankLayout& layout, int w);
/// The 32 coefficients of the 2-predictor book every standard bank here uses.
std::vector<int16_t> standardBookPredictors();

/// An N-style directory of one instrument with one 8-frame sound at `directory`, and its
/// sample table at `table`.
void putNStyleBank(RomBuilder& image, uint32_t directory, uint32_t table, uint32_t seed = 7);

/// A bank file the scan takes for one, whose first instrument pointer is bogus (fatal).
void putFalseBankFile(RomBuilder& image, uint32_t control);

/// Bytes that hold neither a legal ADPCM frame header nor a bank, over [begin, end).
void putUnrelatedData(RomBuilder& image, uint32_t begin, uint32_t end, uint32_t seed = 3);
