/*
 * Lets a control file and a separate sample table stand in for a single image. looseTableFile
 * settles which table goes with the image, searching the folder if need be, and an empty result
 * means there is no pair. openLoosePair takes that table name, opens both files and rewrites the
 * options as if both offsets had been given.
 */
#include "driver/loose.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/messages.h"
#include "rom/loose.h"
#include "rom/rom.h"

namespace {

bool endsInControl(const std::string& name) {
  // Keeps the subtraction below from wrapping; sibling relies on this check for its own.
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".ctl";
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

/// The .tbl file beside the control file `name`: ".tbl" in the case of its ".ctl" letter for
/// letter, else any file of the folder with the same name but for the case of ".tbl".
std::string sibling(const std::string& name) {
  std::string mirrored = name.substr(0, name.size() - 4) + ".";
  const char* letters = "tbl";
  for (size_t i = 0; i < 3; ++i) {
    // "bank.Ctl" gives "bank.Tbl": each letter takes the case of the one it replaces.
    const bool upper = std::isupper(static_cast<unsigned char>(name[name.size() - 3 + i])) != 0;
    mirrored += upper ? static_cast<char>(std::toupper(letters[i])) : letters[i];
  }
  std::error_code code;
  if (std::filesystem::exists(mirrored, code)) return mirrored;
  const std::filesystem::path wanted(mirrored);
  std::filesystem::path folder = wanted.parent_path();
  // A bare file name has no parent, and an empty path cannot be listed.
  if (folder.empty()) folder = ".";
  const std::string stem = wanted.filename().string();
  std::string found;  // the first in byte order, whatever order the folder lists them in
  // A listing error ends the loop instead of throwing, keeping any match found so far.
  for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    const std::string file = it->path().filename().string();
    // The part before the extension must match exactly; only ".tbl" may differ in case.
    if (file.compare(0, stem.size() - 4, stem, 0, stem.size() - 4) == 0 &&
        sameIgnoringCase(file, stem) && (found.empty() || file < found))
      found = file;
  }
  // Joined to the original parent, not to ".", so a bare name stays bare.
  return found.empty() ? found : (wanted.parent_path() / found).string();
}

}  // namespace

std::string looseTableFile(const RunOptions& options) {
  if (options.tableFileGiven) return options.tableFileName;
  if (options.controlGiven || options.tableGiven || !endsInControl(options.imageName)) return "";
  return sibling(options.imageName);
}

int64_t openLoosePair(RunOptions& options, const std::string& table) {
  const std::string& control = options.imageName;
  int64_t controlBytes = 0;
  switch (romOpenLoose(control, table, controlBytes)) {
    case LooseOpen::Opened:
      break;
    case LooseOpen::ControlFailed:
      fatalError("Unable to open file %s", control.c_str());
    case LooseOpen::TableFailed:
      fatalError("Unable to open sample table %s\n", table.c_str());
    case LooseOpen::TooLarge:
      fatalError("%s and %s are too large to read together\n", control.c_str(), table.c_str());
  }
  printError("Reading %s with its sample table %s\n", control.c_str(), table.c_str());
  // Read before tableGiven is set below.
  const int32_t withinTable = options.tableGiven ? options.table : 0;
  // Added unsigned, so an overflow wraps instead of being undefined. An origin of 0x1000 with /t
  // 16 gives 0x1010.
  options.table = static_cast<int32_t>(static_cast<uint32_t>(romImage.tableOrigin) +
                                       static_cast<uint32_t>(withinTable));
  if (!options.controlGiven) options.control = 0;
  options.controlGiven = true;
  options.tableGiven = true;
  options.writeWavs = true;
  return controlBytes;
}
