/*
 * Runs the program as a child process and gathers its results through the file system. The child's
 * output streams go to files in a separate temporary directory, so they never mix with the files
 * listed from the working folder. The parent waits for the child to end before it reads either
 * place, so it sees finished output.
 */
#include "testing/run_tool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "molv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace

TempDir::TempDir() : path_(makeTempDir()), owner_(getpid()) {}

TempDir::~TempDir() {
  if (getpid() != owner_) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string writeTempImage(const RomBuilder& image, bool byteSwapped) {
  static TempDir images;
  static int serial = 0;
  std::string path = images.file("image" + std::to_string(serial++) + ".rom");
  if (!image.write(path, byteSwapped)) std::abort();
  return path;
}

ToolRun runTool(const std::vector<std::string>& args) {
  TempDir work;
  return runToolIn(work.path(), args);
}

ToolRun runToolIn(const std::string& folder, const std::vector<std::string>& args,
                  long fileSizeLimit) {
  TempDir streams;
  std::string outPath = streams.file("stdout");
  std::string errPath = streams.file("stderr");

  std::vector<char*> argv;
  std::string program = MOLV_BINARY;
  argv.push_back(program.data());
  // argv points into these copies, so they must stay alive and unresized until execv.
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    // Setup failures in the child exit with 126 and a failed execv with 127. _exit skips the
    // destructors and stdio flushing that belong to the parent.
    if (chdir(folder.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (fileSizeLimit > 0) {
      // A write past the limit fails (EFBIG) instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      // Both the limit and the ignored signal survive execv; the limit also covers the redirected
      // output streams.
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by SIGSEGV (11) gives 139.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readWholeFile(outPath);
  run.err = readWholeFile(errPath);
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    run.files[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? readWholeFile(entry.path().string()) : std::string();
  return run;
}
