#pragma once
// The run's description for the manifest and the page, gathered from its context (the
// image, the scan's findings, every control block's result), and the two written from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "report/description.h"
#include "sequence/song.h"
#include "soundtrack/match.h"

/// The description of `run` as it stands; its blocks are left to the caller.
RunDescription describeRun(const RunContext& run);

/// One song as the manifest and the page give it: the entry with the facts kept of its
/// notes, `match` as matchSong gives it, and its FLAC file ("" when none was written); no
/// piano roll (the page takes it with songRoll). An empty entry, or one whose .mid file was
/// not written, has its index only.
SongReport describeSong(const SongEntry& song, const std::optional<SongMatch>& match,
                        const std::string& render);
/// The piano roll of `song` (none: no notes): its first notes, at most what the page draws.
std::vector<SongNote> songRoll(const Song* song);

/// Writes the manifest (/json) and then the page (/html) of `run`, once per run, at its end
/// or on its fatal path; nothing without the two options.
void writeRunReports(RunContext& run);
