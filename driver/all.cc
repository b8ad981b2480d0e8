#include "driver/all.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/result_codec.h"
#include "base/messages.h"
#include "base/options.h"
#include "base/state.h"
#include "driver/extract.h"
#include "driver/names.h"
#include "driver/tables.h"
#include "rom/rom.h"
#include "scan/scan.h"
#include "sequence/sequence.h"

WorkerLimits workerLimits;
void (*workerTestHook)(uint32_t control) = nullptr;

namespace {

// What a worker tells the parent, in memory shared with it.
struct WorkerReport {
  int32_t table;  // the table the run uses, once settled; -1 before
  int32_t instruments;
  int32_t sounds;
  int32_t wavs;
  int32_t unwritten;  // distinct files it could not write
  bool finished;      // the run returned or ended on a fatal error
  bool fatal;         // it ended on a fatal error
  char message[256];  // the first non-empty line of the fatal message
};

// One bank to extract.
struct Candidate {
  uint32_t control;
  bool nStyle;
  bool searchTable;  // a standard bank without /t: its worker finds the table
  int32_t table;     // otherwise the table it runs with (0: none)
  std::string folder;
  bool createdFolder = false;
  pid_t pid = -1;
  std::chrono::steady_clock::time_point deadline;
  bool timedOut = false;
  FILE* out = nullptr;  // the worker's standard output and error, captured
  FILE* err = nullptr;
  FILE* result = nullptr;  // the worker's encoded result, once it has one
  bool done = false;
  int waitStatus = 0;
};

WorkerReport* currentReport = nullptr;
FILE* currentResult = nullptr;

// Writes the worker's result for the parent to read once it has reaped the worker.
void handBack(const BankResult& result) {
  if (!currentResult) return;
  const std::string bytes = encodeBankResult(result);
  std::fwrite(bytes.data(), 1, bytes.size(), currentResult);
  std::fflush(currentResult);
}

void recordCounts(WorkerReport& report) {
  report.instruments = runCounters.instruments;
  report.sounds = runCounters.sounds;
  report.wavs = runCounters.wavs;
  report.unwritten = static_cast<int32_t>(unwrittenFiles.size());
}

// A worker's fatal error, already written: counted, reported, and the worker ends with
// status 1 after flushing every stream, as exit() would.
void reportFatal(const char* message) {
  WorkerReport& report = *currentReport;
  recordCounts(report);
  const char* line = message;
  while (*line == '\n' || *line == '\r') ++line;
  size_t length = std::strcspn(line, "\r\n");
  length = std::min(length, sizeof report.message - 1);
  std::memcpy(report.message, line, length);
  report.message[length] = '\0';
  report.fatal = true;
  report.finished = true;
  if (bankInProgress()) handBack(bankResultSoFar(fatalOutcome(message)));
  std::fflush(nullptr);
  _exit(1);
}

// The exit status of a probe that found the image file cut shorter.
constexpr int kProbeImageChanged = 2;

// The table of a standard bank, found by a walk in a child of its own that prints nothing,
// since the walk may end fatally; 0 when it does. A probe that found the image file cut
// shorter sets `cutShorter`: then no table is known.
int32_t probeTable(uint32_t control, bool& cutShorter) {
  cutShorter = false;
  std::fflush(nullptr);
  int channel[2];
  if (pipe(channel) != 0) return 0;
  const pid_t worker = getpid();
  pid_t probe = fork();
  if (probe == 0) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a worker killed at its time limit takes it along
#endif
    if (getppid() != worker) _exit(1);
    close(channel[0]);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    fatalErrorHook = [](const char*) { _exit(romImage.changed ? kProbeImageChanged : 1); };
    int32_t table = findStandardTable(static_cast<int32_t>(control));
    ssize_t written = write(channel[1], &table, sizeof table);
    _exit(written == sizeof table ? 0 : 1);
  }
  close(channel[1]);
  int32_t table = 0;
  bool got = probe > 0 && read(channel[0], &table, sizeof table) == sizeof table;
  close(channel[0]);
  int status = 0;
  if (probe > 0) waitpid(probe, &status, 0);
  cutShorter = WIFEXITED(status) && WEXITSTATUS(status) == kProbeImageChanged;
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? table : 0;
}

// The options of a worker's extraction: those of the run with the image named by its
// absolute path, and its own control block and table; the songs are left to the run.
RunOptions workerOptions(const RunOptions& base, const Candidate& candidate, int32_t table) {
  RunOptions options = base;
  options.controlGiven = true;
  options.control = static_cast<int32_t>(candidate.control);
  options.tableGiven = true;
  options.table = table;
  options.writeWavs = table != 0;
  options.writeMidi = false;
  return options;
}

// The worker: settles its table, then extracts its bank in its folder, as a run with its /c
// and /t and the run's other options would, and hands its result back.
[[noreturn]] void runWorker(Candidate& candidate, WorkerReport& report, const RunOptions& base) {
  currentReport = &report;
  currentResult = candidate.result;
  unwrittenFiles.clear();  // the run's own (its songs) are the run's to count
  if (chdir(candidate.folder.c_str()) != 0) {
    std::fprintf(stderr, "Unable to use folder %s\n", candidate.folder.c_str());
    std::snprintf(report.message, sizeof report.message, "unable to use folder %s",
                  candidate.folder.c_str());
    report.fatal = true;
    report.finished = true;
    std::fflush(nullptr);
    _exit(1);
  }
  bool cutShorter = false;
  int32_t table =
      candidate.searchTable ? probeTable(candidate.control, cutShorter) : candidate.table;
  if (cutShorter) {
    // The probe's fault is the worker's outcome; nothing is extracted.
    fatalErrorHook = reportFatal;
    imageChanged();
  }
  report.table = table;
  if (workerTestHook) workerTestHook(candidate.control);

  fatalErrorHook = reportFatal;
  BankJob job;
  job.control = candidate.control;
  job.table = table;
  job.folder = candidate.folder;
  BankResult result = extractBank(job, workerOptions(base, candidate, table));
  result.unwritten = static_cast<int32_t>(unwrittenFiles.size());
  recordCounts(report);
  report.finished = true;
  const int status = romClose() == 0 ? 0 : 255;
  handBack(result);
  std::fflush(nullptr);
  _exit(status);
}

// A worker past its CPU time gets SIGXCPU (SIGKILL a second later); a crash leaves no core
// file in the bank's folder.
void limitWorker(int cpuSeconds) {
  struct rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(cpuSeconds);
  limit.rlim_max = static_cast<rlim_t>(cpuSeconds) + 1;
  setrlimit(RLIMIT_CPU, &limit);
  limit.rlim_cur = limit.rlim_max = 0;
  setrlimit(RLIMIT_CORE, &limit);
}

void launchWorker(Candidate& candidate, WorkerReport& report, const RunOptions& options) {
  candidate.createdFolder = mkdir(candidate.folder.c_str(), 0777) == 0;
  candidate.out = std::tmpfile();
  candidate.err = std::tmpfile();
  candidate.result = std::tmpfile();
  if (!candidate.out || !candidate.err || !candidate.result)
    fatalError("Unable to create a temporary file\n");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    limitWorker(workerLimits.cpuSeconds);
    dup2(fileno(candidate.out), STDOUT_FILENO);
    dup2(fileno(candidate.err), STDERR_FILENO);
    runWorker(candidate, report, options);
  }
  if (pid < 0) fatalError("Unable to start a worker process\n");
  candidate.pid = pid;
  candidate.deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(workerLimits.wallSeconds);
}

// Reaps the worker when it has ended; kills it past its wall-clock limit. Workers stay in
// the run's process group, so that an interrupt from the terminal ends them too.
bool workerEnded(Candidate& candidate) {
  int status = 0;
  pid_t got = waitpid(candidate.pid, &status, WNOHANG);
  if (got == 0) {
    if (!candidate.timedOut && std::chrono::steady_clock::now() >= candidate.deadline) {
      candidate.timedOut = true;
      kill(candidate.pid, SIGKILL);
    }
    return false;
  }
  candidate.waitStatus = got == candidate.pid ? status : 0;
  candidate.done = true;
  return true;
}

void copyStream(FILE* from, FILE* to) {
  std::rewind(from);
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, from)) > 0) std::fwrite(chunk, 1, got, to);
  std::fclose(from);
}

std::string tableText(int32_t table) {
  if (table <= 0) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<uint32_t>(table));
  return text;
}

// The worker's table as it ran: settled by the worker, or given before it started.
int32_t tableOf(const Candidate& candidate, const WorkerReport& report) {
  if (!candidate.searchTable) return candidate.table;
  return report.table;
}

void printCandidate(size_t index, size_t total, Candidate& candidate, const WorkerReport& report) {
  printOutput("Bank %zu of %zu: .ctl offset 0x%06X, .tbl offset %s, folder %s\n", index + 1, total,
              candidate.control, tableText(tableOf(candidate, report)).c_str(),
              candidate.folder.c_str());
  copyStream(candidate.out, stdout);
  std::fflush(stdout);
  copyStream(candidate.err, stderr);
  std::fflush(stderr);
  if (candidate.createdFolder) rmdir(candidate.folder.c_str());  // only when left empty
}

bool extractedWithoutFatal(const Candidate& candidate, const WorkerReport& report) {
  return !candidate.timedOut && WIFEXITED(candidate.waitStatus) &&
         WEXITSTATUS(candidate.waitStatus) == 0 && report.finished && !report.fatal;
}

// How the worker ended, for the summary.
std::string outcome(const Candidate& candidate, const WorkerReport& report) {
  int status = candidate.waitStatus;
  if (candidate.timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
    return "hung (stopped at its time limit)";
  if (WIFSIGNALED(status)) return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  if (report.fatal) return report.message;
  if (!report.finished || WEXITSTATUS(status) != 0)
    return "ended with status " + std::to_string(WEXITSTATUS(status));
  if (report.unwritten > 0)
    return "ok, but " + std::to_string(report.unwritten) + " files could not be written";
  return "ok";
}

// The result the worker handed back, or one made from what the parent knows of it when it
// left none (it died); how it ended is the summary's.
BankResult resultOf(Candidate& candidate, const WorkerReport& report) {
  std::string bytes;
  std::rewind(candidate.result);
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, candidate.result)) > 0) bytes.append(chunk, got);
  std::fclose(candidate.result);
  candidate.result = nullptr;
  std::optional<BankResult> handed = decodeBankResult(bytes);
  const bool whole = extractedWithoutFatal(candidate, report);
  if (handed && (whole || report.fatal)) return *handed;
  BankResult result;
  result.control = candidate.control;
  const int32_t table = tableOf(candidate, report);
  result.table = table > 0 ? table : 0;
  result.wavOutput = table > 0;
  result.style = candidate.nStyle ? BankStyle::NStyle : BankStyle::Standard;
  result.folder = candidate.folder;
  if (report.finished) {
    result.instruments = report.instruments;
    result.sounds = report.sounds;
    result.wavs = report.wavs;
  }
  result.outcome = outcome(candidate, report);
  result.ok = whole;
  return result;
}

void printSummary(const std::vector<Candidate>& candidates, const WorkerReport* reports) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    const WorkerReport& report = reports[i];
    bool counted = report.finished;
    auto count = [counted](int32_t value) {
      return counted ? std::to_string(value) : std::string("?");
    };
    int32_t table = tableOf(candidate, report);
    printOutput("%s: %s, .tbl %s, %s instruments, %s sounds, %s .wav files, %s\n",
                candidate.folder.c_str(), candidate.nStyle ? "N-style" : "standard",
                table < 0 ? "?" : tableText(table).c_str(), count(report.instruments).c_str(),
                count(report.sounds).c_str(), count(report.wavs).c_str(),
                outcome(candidate, report).c_str());
  }
}

std::vector<Candidate> candidatesOf(const std::vector<ScanHit>& hits, const RunOptions& options) {
  const bool tableGiven = options.tableGiven;
  const int32_t givenTable = options.table;
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < hits.size(); ++i) {
    const ScanHit& hit = hits[i];
    if (hit.table) continue;
    Candidate candidate;
    candidate.control = hit.offset;
    candidate.nStyle = hit.nStyle;
    candidate.searchTable = !tableGiven && !hit.nStyle;
    candidate.table = tableGiven ? givenTable : hit.nStyle ? pairNStyleTable(hits, i) : 0;
    char folder[32];
    std::snprintf(folder, sizeof folder, "ctl_%06X", hit.offset);
    candidate.folder = folder;
    candidates.push_back(candidate);
  }
  return candidates;
}

std::string absolutePath(const char* name) {
  char* resolved = realpath(name, nullptr);
  if (!resolved) return name;
  std::string path = resolved;
  std::free(resolved);
  return path;
}

// Whether `name`, taken relative to a folder, names a file inside it: with its "." and ".."
// parts resolved lexically, it never climbs out and is not the folder itself. An absolute
// name is outside.
bool staysInsideFolder(const std::string& name) {
  if (!name.empty() && name[0] == '/') return false;
  int depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view part(name.data() + start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return depth > 0;
}

size_t workerSlots() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<size_t>(cores) : 1;
}

// Runs a worker per candidate, as many at once as there are cores, and prints each one's
// output in image order as soon as it and those before it have ended; their results go into
// `run.blocks` in the same order.
void runWorkers(std::vector<Candidate>& candidates, WorkerReport* reports,
                const RunOptions& options, RunContext& run) {
  const size_t total = candidates.size(), slots = workerSlots();
  size_t launched = 0, printed = 0, running = 0;
  while (printed < total) {
    while (running < slots && launched < total) {
      launchWorker(candidates[launched], reports[launched], options);
      ++launched;
      ++running;
    }
    bool progress = false;
    for (size_t i = printed; i < launched; ++i)
      if (!candidates[i].done && workerEnded(candidates[i])) {
        --running;
        progress = true;
      }
    for (; printed < launched && candidates[printed].done; ++printed) {
      printCandidate(printed, total, candidates[printed], reports[printed]);
      run.blocks.push_back(resultOf(candidates[printed], reports[printed]));
    }
    if (!progress) usleep(500);
  }
}

}  // namespace

void noticeAllIgnored(const RunOptions& options) {
  if (options.allBanks && !options.debug && options.controlGiven)
    printError("/all ignored: /c names the bank\n");
}

void checkAllOutputNames(RunContext& run) {
  int first = 0;
  std::string refused;
  for (const char* option : {"o", "sf2", "inst"}) {
    std::string name;
    const int position = stringOption(option, name);
    if (position != 0 && (first == 0 || position < first) && !staysInsideFolder(name)) {
      first = position;
      refused = name;
    }
  }
  if (first == 0) return;
  run.reported = true;  // nothing is written: no manifest or page either
  fatalError("/all writes one %s per bank: give a name inside the bank's folder\n",
             refused.c_str());
}

int extractAllBanks(RunContext& run) {
  checkAllOutputNames(run);
  refuseOutputNameClash(run, true);
  std::vector<ScanHit> hits;
  // What every table search needs of the image is built once, here, the index of its
  // non-zero bytes on the scan's way through it: the workers' forks share it.
  std::vector<uint64_t> nonZeroBlocks;
  scanImage(&hits, !run.options.tableGiven ? &nonZeroBlocks : nullptr);
  if (runOptions.writeMidi) writeSequenceFiles();  // before anything can end the run
  requireControlFound();
  afterSongs(run);
  std::vector<Candidate> candidates = candidatesOf(hits, run.options);
  const std::string image = absolutePath(run.options.imageName.c_str());
  if (std::any_of(candidates.begin(), candidates.end(),
                  [](const Candidate& candidate) { return candidate.searchTable; }))
    prepareImageView(std::move(nonZeroBlocks));
  // Every worker's options: the command line's, read with the image at its absolute path.
  RunOptions options = parseRunOptions(argumentCount, argumentVector, image.c_str());
  // As the run settled it: the workers build its soundfont, where there is a song to play.
  options.render = run.options.render && !sequenceBanks().empty();

  const size_t total = candidates.size();
  size_t bytes = sizeof(WorkerReport) * (total > 0 ? total : 1);
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) fatalError("Out of memory\n");
  auto* reports = static_cast<WorkerReport*>(shared);
  for (size_t i = 0; i < total; ++i) reports[i] = WorkerReport{-1, 0, 0, 0, 0, false, false, {}};
  runWorkers(candidates, reports, options, run);

  bool anyExtracted = false, anyUnwritten = false;
  for (size_t i = 0; i < total; ++i) {
    const bool extracted = extractedWithoutFatal(candidates[i], reports[i]);
    anyExtracted = anyExtracted || extracted;
    anyUnwritten = anyUnwritten || (extracted && reports[i].unwritten > 0);
  }
  if (runOptions.verbose) printSummary(candidates, reports);
  munmap(shared, bytes);
  romClose();
  afterBanksRead(run);
  if (!anyExtracted) return 1;
  return anyUnwritten ? kStatusNotWritten : 0;
}
