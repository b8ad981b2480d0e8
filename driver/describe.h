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

/// One song as the manifest and the page give it: `notes` as songNotes gives them, `match`
/// as matchSong does, its .mid file's last end-of-track tick and its length in seconds
/// (none for SMPTE timing), and its FLAC file ("" when none was written). An empty entry,
/// or one whose .mid file was not written, has its index only.
SongReport describeSong(const Song& song, const std::vector<SongNote>& notes,
                        const std::optional<SongMatch>& match, uint32_t endTick,
                        std::optional<double> seconds, const std::string& render);

/// Writes the manifest (/json) and then the page (/html) of `run`, once per run, at its end
/// or on its fatal path; nothing without the two options.
void writeRunReports(RunContext& run);
