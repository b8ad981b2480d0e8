#include "driver/extract.h"

#include <cstdio>
#include <cstring>

#include "bank/read.h"
#include "base/messages.h"
#include "header/header.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/adpcm.h"
#include "sample/samples.h"
#include "sample/spool.h"
#include "soundfont/soundfont.h"

namespace {

// The extraction under way: what it has settled so far, the walk's part filled at the end
// (or on the fatal path) by describeWalk.
struct Extraction {
  bool active = false;
  BankResult result;
};
Extraction extraction;

// Fresh walk state for `job`: the options, offsets, registry, samples and counters.
void startWalk(const BankJob& job, const RunOptions& options) {
  resetWalkState();
  runOptions = options;
  ctlBase = static_cast<int32_t>(job.control);
  tblBase = job.table;
  outputSampleRate = options.sampleRate;
}

// A name given relative to the bank's folder, relative to the run's folder.
std::string inRunFolder(const std::string& folder, const std::string& name) {
  if (folder == "." || name.empty() || name[0] == '/') return name;
  return folder + "/" + name;
}

std::string unrecognizedMagic() {
  uint8_t magic[2] = {};
  romReadBytes(ctlBase, magic, sizeof magic);
  char text[64];
  std::snprintf(text, sizeof text, "Unrecognized bank magic number 0x%04X.",
                static_cast<unsigned>(magic[0] << 8 | magic[1]));
  return text;
}

void printRipping() {
  if (!runOptions.writeWavs)
    printError("\nA .tbl file offset of zero has been specified. .wav files won't be created.\n");
  printError("\nRipping from .ctl offset 0x%06X", static_cast<uint32_t>(ctlBase));
  // A loose table's offset is within its own file.
  if (runOptions.writeWavs)
    printError(", .tbl offset 0x%06X",
               static_cast<uint32_t>(tblBase) - static_cast<uint32_t>(romImage.tableOrigin));
  printError("\n");
}

void printCounts() {
  if (runCounters.wavs == 0 || !runOptions.verbose) return;
  printOutput("%d .wav files extracted\n", runCounters.wavs);
  if (runOptions.writeAifc)
    printOutput("%d .aifc and %d .aiff files extracted\n", runCounters.aifcs, runCounters.aiffs);
}

// The walk's part of the result, from the state as it is now.
void completeResult(BankResult& result) {
  describeWalk(result);
  // An N-style walk moves tblBase per instrument; the result names the job's table.
  result.wavOutput = runOptions.writeWavs;
  if (!runOptions.writeWavs) result.table = 0;
}

}  // namespace

void resetWalkState() {
  walkIndices = WalkIndices{};
  runCounters = RunCounters{};
  resetRegistry();
  resetSampleSpool();
  resetSampleList();
  resetAdpcmState();
}

BankResult extractBank(const BankJob& job, const RunOptions& given) {
  const RunOptions options = withRenderSoundFont(given);
  startWalk(job, options);
  // Under way until it returns, or a fatal error unwinds it (the fuzz build).
  struct Active {
    Active() { extraction.active = true; }
    ~Active() { extraction.active = false; }
  } active;
  BankResult& result = extraction.result;
  result = BankResult{};
  result.control = job.control;
  result.table = static_cast<int32_t>(static_cast<uint32_t>(job.table) -
                                      static_cast<uint32_t>(romImage.tableOrigin));
  result.folder = job.folder;
  if (options.soundFont) result.soundFont = inRunFolder(job.folder, options.soundFontName);
  result.soundFontTemporary = options.soundFontTemporary;

  printRipping();
  prepareSoundFont(runOptions.imageName.c_str());
  addNullEntry();
  romSeek(ctlBase);
  if (readBank(&result.style)) {
    if (writeHeaderFile()) result.header = runOptions.headerFileName;
    if (writeInstrumentFile()) result.instrumentFile = runOptions.instrumentFileName;
    result.soundFontWritten = writeSoundFontFile();
  } else if (result.style == BankStyle::Unknown) {
    result.outcome = unrecognizedMagic();
    result.ok = false;
  }
  printCounts();
  completeResult(result);
  // The result holds the samples' peaks now; the list keeps no second copy of them.
  for (SampleResult& sample : sampleList.written) std::vector<int16_t>().swap(sample.peaks);
  return std::move(result);
}

bool bankInProgress() { return extraction.active; }

BankResult bankResultSoFar(const std::string& outcome) {
  BankResult result = extraction.result;
  completeResult(result);
  result.outcome = outcome;
  result.ok = false;
  return result;
}

std::string fatalOutcome(const char* message) {
  const char* line = message;
  while (*line == '\n' || *line == '\r') ++line;
  return std::string(line, std::strcspn(line, "\r\n"));
}
