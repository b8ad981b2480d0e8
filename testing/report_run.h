#pragma once
// A description of a whole run built in code for the manifest and page tests (two folders
// of /all with shared structures, NULL slots, a percussion instrument, an N-style block, a
// block of unknown magic, a fatal block, songs empty, damaged, rendered and long), and the
// programs that read the two outputs (testing/report_check.py, jq).

#include <string>

#include "report/description.h"

/// The description; its songs play with .ctl 0x001000.
RunDescription describedRun();

/// Writes `text` to `path`, replacing it.
void writeText(const std::string& path, const std::string& text);

/// What testing/report_check.py says of the manifests at `paths` (names separated by
/// spaces, each quoted) against docs/molv.schema.json ("" when it finds nothing wrong).
std::string checkManifest(const std::string& path);
/// The same for every *.json file under `folder`.
std::string checkManifests(const std::string& folder);
/// What it says of the page at `path` parsed as HTML.
std::string checkPage(const std::string& path);
/// What it says of the page at `path` opened in headless Chromium; the screenshot goes to
/// `screenshot` (and its top to `top` when given).
std::string browsePage(const std::string& path, const std::string& screenshot,
                       const std::string& top = "");
/// The compact output of `jq -c filter path` (`jq -r` when `raw`).
std::string runJq(const std::string& filter, const std::string& path, bool raw = false);
