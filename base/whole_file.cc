#include "base/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

WholeFile::~WholeFile() { discard(); }

bool WholeFile::open(const std::string& name) {
  discard();
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string hidden = folder + ".molv-XXXXXX";
  const int descriptor = mkstemp(hidden.data());
  if (descriptor < 0) return false;
  // The permissions a newly created file gets (mkstemp makes it private).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  file_ = fdopen(descriptor, "wb");
  if (file_ == nullptr) {
    close(descriptor);
    unlink(hidden.c_str());
    return false;
  }
  name_ = name;
  hidden_ = std::move(hidden);
  return true;
}

bool WholeFile::commit(bool written) {
  if (file_ == nullptr) return false;
  written = std::ferror(file_) == 0 && written;
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  written = written && std::rename(hidden_.c_str(), name_.c_str()) == 0;
  if (!written) unlink(hidden_.c_str());
  hidden_.clear();
  return written;
}

void WholeFile::discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  unlink(hidden_.c_str());
  hidden_.clear();
}

bool writeWholeFile(const std::string& name, const std::function<bool(std::FILE*)>& write) {
  WholeFile output;
  if (!output.open(name)) return false;
  return output.commit(write(output.file()));
}
