#include "base/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/messages.h"

namespace {

// Every file open under its hidden name, and the one of them a fatal error gives its name
// as it stands, if any.
std::vector<WholeFile*> openFiles;
WholeFile* keptOnFatal = nullptr;

// What a name stands for when it is written: itself, or the file a symbolic link names; a
// device, pipe or folder is written (or refused) as named, in place. `mode` gets the
// permissions the file takes: those of the file it replaces, else those a new file gets.
enum class Target { Hidden, InPlace, Refused };

Target targetOf(const std::string& name, std::string& target, mode_t& mode) {
  target = name;
  const mode_t mask = umask(0);
  umask(mask);
  mode = 0666 & ~mask;
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return Target::Hidden;
  if (!S_ISREG(info.st_mode)) return Target::InPlace;
  mode = info.st_mode & 07777;
  // A file the run may not write stays as it is, as an open for writing would leave it.
  if (access(name.c_str(), W_OK) != 0) return Target::Refused;
  if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = realpath(name.c_str(), nullptr);
    if (resolved == nullptr) return Target::Refused;
    target = resolved;
    std::free(resolved);
  }
  return Target::Hidden;
}

}  // namespace

WholeFile::~WholeFile() { discard(); }

void WholeFile::settleOnFatalError() {
  while (!openFiles.empty()) {
    WholeFile* file = openFiles.back();
    if (file == keptOnFatal)
      file->close(true);
    else
      file->discard();
  }
  keptOnFatal = nullptr;
}

bool WholeFile::openInPlace(const std::string& name) {
  file_ = std::fopen(name.c_str(), "wb");
  if (file_ == nullptr) return false;
  inPlace_ = true;
  name_ = name;
  openFiles.push_back(this);
  fatalCleanupHook = settleOnFatalError;
  return true;
}

bool WholeFile::open(const std::string& given) {
  discard();
  std::string name;
  mode_t mode = 0;
  const Target target = targetOf(given, name, mode);
  if (target == Target::Refused) return false;
  if (target == Target::InPlace) return openInPlace(given);
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string hidden = folder + ".molv-XXXXXX";
  const int descriptor = mkstemp(hidden.data());
  if (descriptor < 0) return false;
  fchmod(descriptor, mode);  // mkstemp makes it private
  file_ = fdopen(descriptor, "wb");
  if (file_ == nullptr) {
    ::close(descriptor);
    unlink(hidden.c_str());
    return false;
  }
  name_ = name;
  hidden_ = std::move(hidden);
  openFiles.push_back(this);
  fatalCleanupHook = settleOnFatalError;
  return true;
}

bool WholeFile::close(bool written) {
  if (keptOnFatal == this) keptOnFatal = nullptr;
  if (file_ == nullptr) return false;
  openFiles.erase(std::remove(openFiles.begin(), openFiles.end(), this), openFiles.end());
  written = std::ferror(file_) == 0 && written;
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  if (inPlace_) {
    inPlace_ = false;
    return written;
  }
  written = written && std::rename(hidden_.c_str(), name_.c_str()) == 0;
  if (!written) unlink(hidden_.c_str());
  hidden_.clear();
  return written;
}

bool WholeFile::commit(bool written) { return close(written); }

void WholeFile::discard() { close(false); }

void WholeFile::keepOnFatalError() { keptOnFatal = this; }

bool writeWholeFile(const std::string& name, const std::function<bool(std::FILE*)>& write) {
  WholeFile output;
  if (!output.open(name)) return false;
  return output.commit(write(output.file()));
}
