#pragma once
// Files that appear under their names only when whole: written under a hidden name in the
// same folder and renamed at the end; a write that fails removes the hidden file, so the
// file the name held before (an earlier run's) is left as it was.

#include <cstdio>
#include <functional>
#include <string>

/// One file being written whole. open() creates the hidden file beside `name`; commit()
/// closes it and gives it the name; a file neither committed nor open is nothing on disk.
/// A name that is a symbolic link replaces the file it names; one that is a device or a
/// pipe (/dev/stdout) is written in place, as it stands.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  /// Creates the hidden file in the folder of `name`, with the permissions a new file
  /// gets; false when it cannot be created, or `name` is a file the run may not write.
  bool open(const std::string& name);
  /// The open hidden file, or nullptr.
  std::FILE* file() const { return file_; }
  /// The hidden file's path while it is open (for a check of what was written).
  const std::string& hiddenName() const { return hidden_; }
  /// Closes the hidden file and renames it to the name; false, the hidden file removed,
  /// when a write, the close or the rename failed (or `written` is false).
  bool commit(bool written = true);
  /// Closes and removes the hidden file.
  void discard();
  /// A fatal error that ends the run while this file is open gives it its name with what it
  /// holds so far (a sample cut by an illegal frame keeps the frames before it); cleared by
  /// commit() and discard().
  void keepOnFatalError();

 private:
  // Closes the hidden file, then renames it when `written`, else removes it.
  bool close(bool written);
  // Opens a name that is no regular file (a device, a pipe) for writing as it stands.
  bool openInPlace(const std::string& name);
  // On a fatal error: the file kept on it takes its name as it stands, every other open
  // one is removed, so that no hidden file is left behind.
  static void settleOnFatalError();

  std::FILE* file_ = nullptr;
  std::string name_;
  std::string hidden_;
  bool inPlace_ = false;
};

/// Writes `name` whole with `write` (true when all of it was written); false when
/// anything failed, and then nothing is left under either name.
bool writeWholeFile(const std::string& name, const std::function<bool(std::FILE*)>& write);
