#pragma once
// The manifest (/json) and the page (/html), both written from the run's description.

#include <cstdio>
#include <string>

#include "report/description.h"

/// The manifest as JSON text.
std::string manifestText(const RunDescription& run);
/// The page as HTML text.
std::string pageText(const RunDescription& run);
/// The same text written to `file` a piece at a time; false when a write failed.
bool writePageText(const RunDescription& run, FILE* file);

/// Writes the manifest to `name` with its checks and messages ("Writing manifest %s\n"
/// unless quiet, a name too long, the image itself, a failed write); nothing half-written
/// is left under the name. Never changes the run's exit status.
void writeManifest(const RunDescription& run, const std::string& name, bool verbose);
/// The same for the page ("Writing page %s\n").
void writePage(const RunDescription& run, const std::string& name, bool verbose);
