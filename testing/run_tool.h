#pragma once
// Runs the built molv in a fresh temporary directory with no standard input and collects
// what it did: both output streams, the exit status and every file it created.

#include <map>
#include <string>
#include <vector>

#include "testing/rom_builder.h"

struct ToolRun {
  std::string out;                           // standard output
  std::string err;                           // standard error
  int status = -1;                           // exit status (128 + signal when killed)
  std::map<std::string, std::string> files;  // path → contents of each file left behind
                                             // (a folder's path maps to "")
};

/// Runs molv with `args` (after the program name) in a new empty directory, which is
/// removed afterwards.
ToolRun runTool(const std::vector<std::string>& args);
/// Runs molv with `args` in `folder`, which keeps what it held and what the run leaves
/// (run.files lists all of it). With `fileSizeLimit` above 0 no file the run writes can grow
/// past that many bytes (RLIMIT_FSIZE, SIGXFSZ ignored: the write fails).
ToolRun runToolIn(const std::string& folder, const std::vector<std::string>& args,
                  long fileSizeLimit = 0);

/// A directory removed with everything in it when the object ends (in the process that
/// made it: a forked death test's exit leaves it alone).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  int owner_;
};

/// Writes `image` (byte-swapped when asked) into a temporary directory that lives until
/// the process ends; returns its absolute path.
std::string writeTempImage(const RomBuilder& image, bool byteSwapped = false);

/// Reads a whole file; empty when it does not exist.
std::string readWholeFile(const std::string& path);
