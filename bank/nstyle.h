#pragma once
// The N-style bank reader (magic 0x0001): NDirectory → NInstrument → NSound → NUnk and
// NWaveTable → NLoop and ALADPCMBook. Each instrument has its own sample base (from the
// sample table header) and its own pointer base (the offset of its dwBase field).

#include <cstdint>

/// Walks the directory at the current position (ctlBase); returns its registry index.
int32_t readNDirectory(int16_t instrumentCount);

int32_t readNInstrument();
int32_t readNSound();
int32_t readNUnk();
/// `sound`: the registry index of the NSound whose wavetable this is, for the sample writer.
int32_t readNWaveTable(int32_t sound = 0);
int32_t readNLoop();
