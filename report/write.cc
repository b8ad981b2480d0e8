// Writes the manifest and the page under their names: the name's checks, the progress
// line, then the text into an unnamed file beside the target that takes the name only once
// it is whole.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/format.h"
#include "base/messages.h"
#include "base/state.h"
#include "base/whole_file.h"
#include "report/report.h"
#include "rom/rom.h"

namespace {

// Whether `name` is the image `image` (checked by device and inode), with the message;
// the open image is checked first, the image's name where the run has closed it.
bool isTheImage(const std::string& name, const std::string& image) {
  if (outputIsImage(name.c_str())) return true;
  if (romImage.file >= 0 || image.empty()) return false;
  struct stat target, source;
  if (stat(name.c_str(), &target) != 0 || stat(image.c_str(), &source) != 0) return false;
  if (target.st_dev != source.st_dev || target.st_ino != source.st_ino) return false;
  printError("Not writing %s: it is the image being read\n", name.c_str());
  return true;
}

// The text is made only once the name has passed its checks.
template <class Write>
void writeReport(const Write& write, const std::string& name, const std::string& image,
                 bool verbose, const char* tooLong, const char* progress) {
  if (name.size() > kMaxOutputName) {
    printError("%s", tooLong);
    return;
  }
  if (isTheImage(name, image)) return;
  if (verbose) printOutput(progress, name.c_str());
  if (writeWholeFile(name, write)) return;
  printError("Unable to write %s\n", name.c_str());
  noteUnwritten(name);
}

}  // namespace

void writeManifest(const RunDescription& run, const std::string& name, bool verbose) {
  const auto write = [&](FILE* file) {
    const std::string text = manifestText(run);
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
  };
  writeReport(write, name, run.image, verbose, "Manifest filename too long (max 127 characters)\n",
              "Writing manifest %s\n");
}

void writePage(const RunDescription& run, const std::string& name, bool verbose) {
  writeReport([&](FILE* file) { return writePageText(run, file); }, name, run.image, verbose,
              "Page filename too long (max 127 characters)\n", "Writing page %s\n");
}
