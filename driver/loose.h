#pragma once
// A loose control block as the image: `molv bank.ctl` with bank.tbl beside it, or any
// control block file with `/tbl file`. The pair is read as one image (rom/loose.h).

#include <string>

#include "base/state.h"

/// The table file to read with the image of `options`: the /tbl file; else, for an image
/// named *.ctl (any case) given without /c and /t, the file beside it named *.tbl (the same
/// case, else any) when one exists; else empty: the image is read as an image.
std::string looseTableFile(const RunOptions& options);

/// Opens the image with `table` and prints "Reading %s with its sample table %s\n" on
/// standard error; sets `options` to read the control block at /c (default 0) and the table
/// at /t (default 0) within the table file, WAV output on. A file that does not open is
/// fatal. Returns the control file's size, the image's as the run describes it.
int64_t openLoosePair(RunOptions& options, const std::string& table);
