// The offset scan of a whole 64 MiB image against reading the same file with cat, in the
// same run: the built molv without /c (standard output to /dev/null) and `cat FILE`
// (standard output to /dev/null), both as whole processes on the cached file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/rom_builder.h"

extern char** environ;

namespace {

constexpr uint32_t kImageSize = 64 << 20;  // the largest common cartridge

// Pseudo-random bytes, with the first byte of every 16-byte window moved off the only two
// values that can start a hit (0 for N-style, 0x42 for a bank file): the scan finds nothing
// and covers the whole image.
RomBuilder imageWithoutHits() {
  std::vector<uint8_t> bytes(kImageSize);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (uint32_t i = 0; i < kImageSize; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(state >> (8 * k));
  }
  for (uint32_t i = 0; i < kImageSize; i += 16)
    if (bytes[i] == 0 || bytes[i] == 0x42) bytes[i] = 0x55;
  RomBuilder image;
  image.putBytes(0, bytes);
  return image;
}

// The image file, written once, removed when the benchmark ends.
struct ImageFile {
  std::filesystem::path dir;
  std::string path;
  ImageFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "molv-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    path = (dir / "nohits.z64").string();
    if (!imageWithoutHits().write(path)) std::abort();
  }
  ~ImageFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const std::string& imagePath() {
  static ImageFile file;
  return file.path;
}

// Runs `argv` with standard input and output on /dev/null, standard error to `errPath`
// (or /dev/null); returns the exit status and the wall time in seconds.
std::pair<int, double> runProcess(const std::vector<std::string>& argv,
                                  const char* errPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t child;
  int status = -1;
  if (posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ) == 0)
    waitpid(child, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds};
}

// The scan must cover the whole image and find nothing: only the opening lines, the blank
// and the "Couldn't find" end on standard error, status 1.
bool scanFindsNothing() {
  std::string errPath = (std::filesystem::path(imagePath()).parent_path() / "err").string();
  int status = runProcess({MOLV_BINARY, imagePath()}, errPath.c_str()).first;
  FILE* f = std::fopen(errPath.c_str(), "rb");
  std::string err;
  for (int c; f && (c = std::fgetc(f)) != EOF;) err += static_cast<char>(c);
  if (f) std::fclose(f);
  return status == 1 && err.find("Found") == std::string::npos &&
         err.find("Couldn't find .ctl file") != std::string::npos;
}

// Each iteration runs cat, then the scan; the reported time is the scan's.
void BM_ScanVersusCat(benchmark::State& state) {
  if (!scanFindsNothing()) {
    state.SkipWithError("the generated image has a hit, or the tool did not run");
    return;
  }
  double catTotal = 0, scanTotal = 0;
  for (auto _ : state) {
    auto [catStatus, catSeconds] = runProcess({"cat", imagePath()});
    auto [scanStatus, scanSeconds] = runProcess({MOLV_BINARY, imagePath()});
    if (catStatus != 0 || scanStatus != 1) {
      state.SkipWithError("cat or molv failed");
      return;
    }
    catTotal += catSeconds;
    scanTotal += scanSeconds;
    state.SetIterationTime(scanSeconds);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["cat_ms"] = 1000 * catTotal / n;
  state.counters["scan_ms"] = 1000 * scanTotal / n;
  state.counters["scan/cat"] = scanTotal / catTotal;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}
BENCHMARK(BM_ScanVersusCat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
