#pragma once
// A control block's walk by its magic, and what the walk met as a bank's result: the bank
// indices it completed with their instruments and sounds, and the samples written whole.

#include "bank/result.h"

/// Bank dispatch at ctlBase by its 16-bit magic; true when a bank was read. Sets `style`
/// to what the magic names (Unknown for an unrecognized one, after its message).
bool readBank(BankStyle* style = nullptr);

/// Fills `result` with what the walk has met so far: per standard bank index whose walk
/// completed, its instruments (NULL slots left out, the percussion last) and their sounds;
/// the samples written whole, in order; the counts. Callable at any point of the walk, so
/// that a walk that ended early still reports what it completed.
void describeWalk(BankResult& result);
