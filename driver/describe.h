#pragma once
// The run's description for the manifest and the page, gathered from its context (the
// image, the scan's findings, every control block's result), and the two written from it.

#include "driver/run.h"
#include "report/description.h"

/// The description of `run` as it stands; its blocks are left to the caller.
RunDescription describeRun(const RunContext& run);

/// Writes the manifest (/json) and then the page (/html) of `run`, once per run, at its end
/// or on its fatal path; nothing without the two options.
void writeRunReports(RunContext& run);
