#pragma once
// The standard bank reader (magic 0x4231): ALBankFile → ALBank → ALInstrument → ALSound
// → envelope, key map and wavetable → loop and book. Each reader starts at the 4-byte
// pointer to its structure, returns its registry index, and leaves the image just past
// the pointer with ctlBase as it was.

#include <cstdint>

/// Walks the bank file at the current position (ctlBase); returns its registry index.
int32_t readALBankFile(int16_t bankCount);

int32_t readALBank();
int32_t readALInstrument();
int32_t readALSound();
int32_t readALEnvelope();
int32_t readALKeyMap();
/// `sound`: the registry index of the sound whose wavetable this is, for the sample writer.
int32_t readALWaveTable(int32_t sound = 0);
int32_t readALADPCMloop();
int32_t readALRawLoop();
int32_t readALADPCMBook();

/// A bank's rate times the ratio, truncated toward zero; 0x80000000 when out of range.
int32_t scaledSampleRate(int32_t sampleRate, double ratio);
