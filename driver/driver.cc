#include "driver/driver.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/state.h"
#include "compile/command.h"
#include "driver/all.h"
#include "driver/extract.h"
#include "driver/loose.h"
#include "driver/names.h"
#include "driver/put_bank.h"
#include "driver/run.h"
#include "driver/tables.h"
#include "report/text.h"
#include "rom/rom.h"
#include "scan/scan.h"
#include "sequence/sequence.h"
#include "soundtrack/render.h"

void resetRunState() {
  argumentCount = 0;
  argumentVector = nullptr;
  runOptions = RunOptions{};
  ctlBase = 0;
  tblBase = 0;
  outputSampleRate = 0;
  unwrittenFiles.clear();
  resetWalkState();
  romClose();
  releaseImageView();
  resetSequenceState();
}

namespace {

// Longest naming template a name can be generated from.
constexpr size_t kMaxTemplateLength = 31;

// The usage text, as a bare "molv" prints it.
constexpr const char* kUsageText =
    "MOLV sound bank extractor\n"
    "usage:\n"
    "  MOLV [/c offset] [/t offset] [/q] [/f width] [/o header]\n"
    "       [/n template] [/a ratio] filename\n"
    "  /c offset   Offset of Sound Bank Control Block (.ctl)\n"
    "  /t offset   Offset of Sound Bank Table Block   (.tbl) Default = 0\n"
    "  /q          Quiet operation\n"
    "  /o header   Header filename. Default = CONTROL.H\n"
    "  /f width    Width of generated fields in header file. Default = 10\n"
    "  /n template Struct naming template. Default = %t%2i%2s\n"
    "              %t Struct Name      %b Bank\n"
    "              %i Instrument       %s Sound\n"
    "              %c Struct Id\n"
    "  /s srate    Force sample rate to given value\n"
    "  /a ratio    Sampling rate adjustment. Default = 1.0 (none)\n"
    "  filename    ROM Filename. Any format (byte swapped or not)\n"
    "\n";

// Options beyond the usage text, one line each, listed only by --help.
constexpr const char* kMoreOptionsText =
    "  /sf2 file   Also write the banks as a SoundFont 2 file\n"
    "  /loops      Write loop points and tuning (smpl chunk) into the WAV files\n"
    "  /aifc       Also write each sample as the toolchain's AIFC (ADPCM) or AIFF (raw) file\n"
    "  /inst file  Also write the banks as an instrument compiler source (.inst) file\n"
    "  /all        Extract every bank found, each into a folder ctl_XXXXXX of its own\n"
    "  /midi       Also write every song of every sequence bank as seq_XXXXXX_NNN.mid\n"
    "  /render     Also write every song, played with its bank, as seq_XXXXXX_NNN.flac\n"
    "  /json file  Also write what the run wrote, as a JSON manifest, after every other output\n"
    "  /html file  Also write what the run wrote, as a page to browse and listen to\n"
    "  /tbl file   Read the sample table from this file: the image is a loose control block\n"
    "              (an image named *.ctl reads the *.tbl beside it without /c and /t)\n"
    "  /build      molv [/q] /build bank.inst: build bank.ctl and bank.tbl from a source\n"
    "  /put file   Put a bank (.inst/.ins source, or .ctl with its .tbl) back at /c and /t\n"
    "  /into image The new image /put writes: a copy with the bank and a right checksum\n"
    "  /put seq_SSSSSS_NNN.mid /into name\n"
    "              Put a song (from /midi, edited in any MIDI editor) back into its\n"
    "              sequence bank, in a copy of the image named name\n"
    "  --help      Show this text and exit (also -h)\n"
    "  --version   Show the version and exit\n"
    "Exit status: 0 all written, 1 usage or fatal error, 3 an output not written,\n"
    "             255 closing the image failed\n";

// --help, -h and --version as the only argument; other command lines are never these.
void answerInfoRequest(int count, char** vector) {
  if (count != 2) return;
  std::string_view argument = vector[1];
  if (argument == "--help" || argument == "-h") {
    std::fputs(kUsageText, stdout);
    std::fputs(kMoreOptionsText, stdout);
  } else if (argument == "--version") {
    std::fputs("molv " MOLV_VERSION "\n", stdout);
  } else {
    return;
  }
  endRun(std::fflush(stdout) == 0 ? 0 : 1);
}

// The run whose fatal path the hook below takes; set while runMolv runs.
RunContext* activeRun = nullptr;

// A fatal error of the run: the bank under way keeps what it completed, then the run ends.
void runFatal(const char* message) {
  RunContext& run = *activeRun;
  if (bankInProgress()) run.blocks.push_back(bankResultSoFar(fatalOutcome(message)));
  run.outcome = trimLineEnds(message);
  run.status = 1;
  finishRun(run);
}

// Sets the fatal hook for a run and clears it on every way out of runMolv.
struct ActiveRun {
  explicit ActiveRun(RunContext& run) {
    activeRun = &run;
    fatalErrorHook = runFatal;
  }
  ~ActiveRun() {
    activeRun = nullptr;
    if (fatalErrorHook == runFatal) fatalErrorHook = nullptr;
  }
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
};

void openImage(const char* name) {
  if (!romOpen(name)) fatalError("Unable to open file %s", name);
  // Byte-order probe: the first four bytes as stored.
  uint8_t first[4] = {};
  romRead(first, 1, 4);
  romSetByteSwapped(first[0] == 0x37 && first[1] == 0x80 && first[2] == 0x40 && first[3] == 0x12);
  romSeek(0);
}

// One bank: found by the scan (its songs written on the way) or named by /c, then extracted.
int runSingle(RunContext& run) {
  refuseOutputNameClash(run, false);
  if (!run.options.controlGiven) {
    scanImage();
    if (runOptions.writeMidi) writeSequenceFiles();  // before anything can end the run
    requireControlFound();
  } else if (runOptions.writeMidi) {
    searchSequenceBanks();
    writeSequenceFiles();
  }
  afterSongs(run);
  BankJob job;
  job.control = static_cast<uint32_t>(ctlBase);
  job.table = tblBase;
  // /render's own soundfont is built only where there is a song to play with it.
  runOptions.render = run.options.render && !sequenceBanks().empty();
  run.blocks.push_back(extractBank(job, runOptions));
  afterBanksRead(run);
  return romClose() == 0 ? 0 : 255;
}

}  // namespace

void printUsage() {
  printError("%s", kUsageText);
  endRun(1);
}

void hexDump() {
  romSeek(tblBase);
  for (; tblBase < romImage.size; ++tblBase) {
    // A loose table is dumped with offsets within its own file.
    const int64_t at = int64_t{tblBase} - romImage.tableOrigin;
    if (at % 18 == 0 && runOptions.verbose) printOutput("\n:%06X ", static_cast<uint32_t>(at));
    uint8_t byte = 0;
    romRead(&byte, 1, 1);
    if (runOptions.verbose) printOutput("%02X ", byte);
  }
  endRun(1);
}

int runMolv(int count, char** vector) {
  RunContext run;
  return runMolv(run, count, vector);
}

int runMolv(RunContext& run, int count, char** vector) {
  resetRunState();
  ActiveRun active(run);
  storeArguments(count, vector);
  answerInfoRequest(count, vector);
  if (count < 2) printUsage();
  // /build compiles a source into a bank file; it opens no image.
  if (buildRequested(count, vector)) return run.status = runBuild(count, vector);
  run.options = parseRunOptions(count, vector);
  // /put writes a new image and extracts nothing: a run of its own.
  if (run.options.put || run.options.into) {
    run.options.manifest = run.options.page = false;  // nor any report, even when refused
    run.status = runPut(run);
    finishRun(run);
    return run.status;
  }
  noticeAllIgnored(run.options);
  // /render implies /midi; where it cannot run, the rest runs as without it.
  if (run.options.render) run.options.render = renderAvailable();
  run.options.writeMidi = run.options.writeMidi || run.options.render;
  if (run.options.namingTemplate.size() > kMaxTemplateLength)
    fatalError("Naming template too long (max 31 characters)\n");

  // A loose control block is read with its table file as one image.
  const std::string looseTable = looseTableFile(run.options);
  const int64_t looseBytes = looseTable.empty() ? 0 : openLoosePair(run.options, looseTable);
  // The walk's state starts from the options; the scan reads them too.
  runOptions = run.options;
  tblBase = run.options.table;
  ctlBase = run.options.control;
  if (looseTable.empty()) openImage(run.options.imageName.c_str());
  run.imageRead = true;
  run.imageBytes = looseTable.empty() ? romImage.size : looseBytes;
  run.byteSwapped = romImage.byteSwapped;
  if (run.options.debug) hexDump();
  outputSampleRate = run.options.sampleRate;
  if (!run.options.controlGiven && run.options.allBanks)
    run.status = extractAllBanks(run);
  else
    run.status = runSingle(run);
  finishRun(run);
  // An output that could not be written is the run's last word, short of a fatal error.
  if (run.status != 1 && !unwrittenFiles.empty()) run.status = kStatusNotWritten;
  return run.status;
}
