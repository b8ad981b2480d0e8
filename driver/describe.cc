#include "driver/describe.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "report/report.h"
#include "scan/scan.h"

namespace {

// The run's folder as a link from the folder of the page `pageName`: "" when they are the
// same, a relative path up and down where one is found, else the folder's absolute path.
std::string linkBaseFor(const std::string& pageName) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(pageName).parent_path();
  if (folder.empty()) return "";
  std::error_code error;
  const fs::path run = fs::weakly_canonical(fs::current_path(error), error);
  if (error) return "";
  const fs::path page = fs::weakly_canonical(fs::absolute(folder, error), error);
  const fs::path relative = error ? fs::path() : run.lexically_relative(page);
  if (relative.empty()) return run.generic_string() + "/";
  if (relative == ".") return "";
  return relative.generic_string() + "/";
}

}  // namespace

RunDescription describeRun(const RunContext& run) {
  RunDescription description;
  description.image = run.options.imageName;
  description.imageRead = run.imageRead;
  description.bytes = run.imageBytes;
  description.byteSwapped = run.byteSwapped;
  description.outcome = run.outcome;
  if (run.options.page) description.linkBase = linkBaseFor(run.options.pageName);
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
