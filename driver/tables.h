#pragma once
// The sample table of each bank that /all extracts: for a standard bank, the table its
// ADPCM samples fit, found after a walk that writes nothing; for an N-style bank, the
// N-style table hit whose count matches its directory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/scan.h"

/// Releases the view of the image that findStandardTable maps.
void releaseImageView();
/// Maps the open image and indexes its non-zero bytes once, for every findStandardTable
/// after it, in this process and in the children it forks. `nonZeroBlocks` holds the
/// non-zero 64-byte blocks as the scan recorded them (scanOffsets); the blocks past those
/// are looked at here.
void prepareImageView(std::vector<uint64_t> nonZeroBlocks = {});

/// Walks the standard bank at `control` with every output off (from the state a run has
/// before its walk: image open, registry and counters empty), then returns the table its
/// ADPCM samples fit. A fitting table is confirmed when the bank has looped ADPCM waves and
/// each decodes, from its start up to the frame holding its loop start, to its loop's 16
/// state values there. The choice is the lowest confirmed table at or after the end of the
/// control block, else the highest confirmed below `control`; with none confirmed, the
/// lowest fitting at or after that end, else the highest fitting below `control`; else 0.
/// A walk that ends fatally ends the process: call it in a child.
int32_t findStandardTable(int32_t control);

/// Walks the bank at `control` (from the state a run has before its walk) with its samples
/// going nowhere and without progress lines; returns the last image byte the walk read.
int64_t walkWithoutSamples(int32_t control);

/// The table of the N-style directory `hits[candidate]`: the table hit with the same item
/// count nearest after it, else nearest before it, else 0.
int32_t pairNStyleTable(const std::vector<ScanHit>& hits, size_t candidate);
