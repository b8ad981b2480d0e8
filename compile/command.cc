/*
 * Turns a command line holding /build into a control file and a table file. buildRequested decides
 * whether the command applies, and runBuild then checks the options, derives both output names,
 * compiles the source in memory and writes the two blocks. Nothing is opened for output until the
 * compile has succeeded, so a source with errors leaves earlier outputs alone.
 */
#include "compile/command.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/messages.h"
#include "base/state.h"  // kStatusNotWritten
#include "base/whole_file.h"
#include "compile/compile.h"

namespace {

/// The source's base name with its extension replaced by `extension` (".ctl", ".tbl").
std::string outputName(const std::string& source, const char* extension) {
  // Dropping the directory puts the outputs in the current directory: "songs/bank.inst" gives
  // "bank.ctl".
  const std::filesystem::path name = std::filesystem::path(source).filename();
  const std::string stem = name.stem().string();
  return (stem.empty() ? name.string() : stem) + extension;
}

/// Writes both blocks whole; on any failure neither file is left.
bool writeBlocks(const BuiltBank& built, const std::string& control, const std::string& table) {
  WholeFile controlFile, tableFile;
  const auto put = [](WholeFile& file, const std::vector<uint8_t>& bytes) {
    // An empty block counts as written, since its data pointer may be null.
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.file()) == bytes.size();
  };
  if (!controlFile.open(control)) return false;
  if (!tableFile.open(table)) return false;
  const bool written = put(controlFile, built.control) && put(tableFile, built.table);
  if (!controlFile.commit(written)) return false;
  if (tableFile.commit(written)) return true;
  // The control file is already committed by now, so it has to be removed by name.
  std::remove(control.c_str());
  return false;
}

/// Whether `output` names the very file `source` is (a build must not write over it).
bool overwritesSource(const std::string& source, const std::string& output) {
  std::error_code code;
  // Compares file identity, not spelling, so links are caught too; an output that does not exist
  // yet sets `code` and yields false instead of throwing.
  return std::filesystem::equivalent(source, output, code);
}

}  // namespace

bool buildRequested(int count, char** vector) {
  // The last argument is the source path, so it is never read as an option.
  for (int i = 1; i + 1 < count; ++i)
    if (std::string_view(vector[i]) == "/build") return true;
  return false;
}

int runBuild(int count, char** vector) {
  bool quiet = false;
  for (int i = 1; i + 1 < count; ++i) {
    const std::string_view argument = vector[i];
    if (argument == "/q") quiet = true;
    if (argument == "/q" || argument == "/build") continue;
    printError("/build takes no option but /q\n");
    return 1;
  }
  // Needs at least one argument, which a true buildRequested guarantees.
  const std::string source = vector[count - 1];
  const std::string control = outputName(source, ".ctl"), table = outputName(source, ".tbl");
  for (const std::string& output : {control, table}) {
    if (!overwritesSource(source, output)) continue;
    printError("%s:0: building it would write %s over it\n", source.c_str(), output.c_str());
    return 1;
  }
  BuiltBank built;
  std::string error;
  if (!buildBankFile(source, source, built, error)) {
    printError("%s", error.c_str());
    return 1;
  }
  if (!quiet)
    printOutput(
        "Building %s and %s from %s: %d banks, %d instruments, %d sounds, %d samples (%d "
        "encoded)\n",
        control.c_str(), table.c_str(), source.c_str(), built.banks, built.instruments,
        built.sounds, built.samples, built.encoded);
  if (!writeBlocks(built, control, table)) {
    printError("Unable to write to %s and %s\n", control.c_str(), table.c_str());
    // Usage and compile errors return 1; a failed write has its own status.
    return kStatusNotWritten;
  }
  if (!quiet)
    printOutput("%s: %d bytes, %s: %d bytes\n", control.c_str(), int(built.control.size()),
                table.c_str(), int(built.table.size()));
  return 0;
}
