#include "driver/describe.h"

#include <string>

#include "report/report.h"
#include "scan/scan.h"

RunDescription describeRun(const RunContext& run) {
  RunDescription description;
  description.image = run.options.imageName;
  description.imageRead = run.imageRead;
  description.bytes = run.imageBytes;
  description.byteSwapped = run.byteSwapped;
  description.outcome = run.outcome;
  description.scanFindings = scanFindings.lines;
  if (scanFindings.more > 0)
    description.scanFindings.push_back("and " + std::to_string(scanFindings.more) +
                                       " more findings");
  // The songs join the description with the soundtrack's matching; until then the manifest
  // says null (not known) for them.
  description.midi = false;
  return description;
}

void writeRunReports(RunContext& run) {
  if (run.reported || !(run.options.manifest || run.options.page)) return;
  run.reported = true;
  RunDescription description = describeRun(run);
  // The results are lent to the description, not copied: their peaks are the bulk of it.
  description.blocks.swap(run.blocks);
  if (run.options.manifest)
    writeManifest(description, run.options.manifestName, run.options.verbose);
  if (run.options.page) writePage(description, run.options.pageName, run.options.verbose);
  description.blocks.swap(run.blocks);
}
