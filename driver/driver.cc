#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bank/nstyle.h"
#include "bank/standard.h"
#include "base/state.h"
#include "driver/all.h"
#include "driver/tables.h"
#include "header/header.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/adpcm.h"
#include "sample/aifc.h"
#include "sample/spool.h"
#include "sample/wav.h"
#include "scan/scan.h"
#include "sequence/sequence.h"
#include "soundfont/soundfont.h"
#include "soundtrack/render.h"

void resetRunState() {
  argumentCount = 0;
  argumentVector = nullptr;
  runOptions = RunOptions{};
  ctlBase = 0;
  tblBase = 0;
  outputSampleRate = 0;
  walkIndices = WalkIndices{};
  runCounters = RunCounters{};
  romClose();
  resetRegistry();
  resetSampleTable();
  resetSampleSpool();
  resetSourceFiles();
  resetAdpcmState();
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
    "  --help      Show this text and exit (also -h)\n"
    "  --version   Show the version and exit\n";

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

// The bank this run read, as the matching and the renders need it.
BankResult runBankResult() {
  BankResult result;
  result.control = static_cast<uint32_t>(ctlBase);
  result.table = runOptions.writeWavs ? tblBase : 0;
  result.wavOutput = runOptions.writeWavs;
  result.wavs = runCounters.wavs;
  if (runOptions.soundFont && soundFontFileWritten()) {
    char* resolved = realpath(runOptions.soundFontName.c_str(), nullptr);
    result.soundFont = resolved ? resolved : runOptions.soundFontName;
    std::free(resolved);
    result.soundFontWritten = true;
  }
  result.soundFontTemporary = runOptions.soundFontTemporary;
  if (runOptions.soundFontTemporary && !result.soundFontWritten) result.soundFont.clear();
  const ALBankFile* file = structRegistry.size() > 1 ? recordAt<ALBankFile>(1) : nullptr;
  result.style = file ? BankStyle::Standard : BankStyle::NStyle;
  if (!file) return result;
  for (size_t b = 0; b < file->banks.size(); ++b) {
    const ALBank* bank = recordAt<ALBank>(file->banks[b]);
    if (!bank) continue;
    BankIndexResult index;
    index.index = static_cast<int32_t>(b);
    for (size_t i = 0; i < bank->insts.size(); ++i) {
      const ALInstrument* instrument = recordAt<ALInstrument>(bank->insts[i]);
      if (!instrument) continue;
      InstrumentResult slot;
      slot.slot = static_cast<int32_t>(i);
      for (int32_t s : instrument->sounds) {
        const ALSound* sound = recordAt<ALSound>(s);
        if (!sound) continue;
        SoundResult one;
        if (const ALKeyMap* map = recordAt<ALKeyMap>(sound->keyMap))
          one.keyMap = SoundResult::KeyMap{map->keyMin,      map->keyMax,  map->velocityMin,
                                           map->velocityMax, map->keyBase, map->detune};
        slot.sounds.push_back(one);
      }
      index.instruments.push_back(std::move(slot));
    }
    result.banks.push_back(std::move(index));
  }
  return result;
}

}  // namespace

void printUsage() {
  printError("%s", kUsageText);
  endRun(1);
}

void hexDump() {
  romSeek(tblBase);
  for (; tblBase < romImage.size; ++tblBase) {
    if (tblBase % 18 == 0 && runOptions.verbose)
      printOutput("\n:%06X ", static_cast<uint32_t>(tblBase));
    uint8_t byte = 0;
    romRead(&byte, 1, 1);
    if (runOptions.verbose) printOutput("%02X ", byte);
  }
  endRun(1);
}

bool readBank() {
  auto magic = romReadField<uint16_t>();
  auto count = romReadField<int16_t>();
  // Back to the bank's first byte, even when the image ended within the four bytes read.
  romSeek(ctlBase);
  int32_t top;
  if (magic == 0x0001) {
    top = readNDirectory(count);
  } else if (magic == 0x4231) {
    top = readALBankFile(count);
  } else {
    printOutput("Unrecognized bank magic number 0x%04X.", magic);
    return false;
  }
  return top != 0;
}

int runMolv(int count, char** vector) {
  resetRunState();
  storeArguments(count, vector);
  answerInfoRequest(count, vector);
  if (count < 2) printUsage();
  noticeAllIgnored();

  int32_t tableOffset = 0;
  if (intOption("t", tableOffset) != 0) runOptions.writeWavs = tableOffset != 0;
  tblBase = tableOffset;
  runOptions.verbose = findOption("q") == 0;
  stringOption("n", runOptions.namingTemplate);
  if (runOptions.namingTemplate.size() > kMaxTemplateLength)
    fatalError("Naming template too long (max 31 characters)\n");
  intOption("f", runOptions.fieldWidth);
  floatOption("a", runOptions.rateRatio);
  runOptions.writeLoops = findOption("loops") != 0;
  runOptions.writeAifc = switchOption("aifc");
  runOptions.instrumentFile = stringOption("inst", runOptions.instrumentFileName) != 0;
  // /render implies /midi; a worker of /all leaves the songs and their renders to the run.
  runOptions.render = switchOption("render") && (inAllWorker() || renderAvailable());
  runOptions.writeMidi = (switchOption("midi") || runOptions.render) && !inAllWorker();

  const char* name = vector[count - 1];
  if (!romOpen(name)) fatalError("Unable to open file %s", name);
  // Byte-order probe: the first four bytes as stored.
  uint8_t first[4] = {};
  romRead(first, 1, 4);
  romSetByteSwapped(first[0] == 0x37 && first[1] == 0x80 && first[2] == 0x40 && first[3] == 0x12);
  romSeek(0);

  if (findOption("debug") != 0) hexDump();
  runOptions.sampleRateForced = intOption("s", outputSampleRate) != 0;
  if (intOption("c", ctlBase) == 0) {
    if (allBanksRequested()) return extractAllBanks(count, vector);
    scanImage();
    if (runOptions.writeMidi) writeSequenceFiles();
    requireControlFound();
  } else if (runOptions.writeMidi) {
    searchSequenceBanks();
    writeSequenceFiles();
  }

  if (!runOptions.writeWavs)
    printError("\nA .tbl file offset of zero has been specified. .wav files won't be created.\n");
  printError("\nRipping from .ctl offset 0x%06X", static_cast<uint32_t>(ctlBase));
  if (runOptions.writeWavs) printError(", .tbl offset 0x%06X", static_cast<uint32_t>(tblBase));
  printError("\n");

  prepareSoundFont(name);
  addNullEntry();
  romSeek(ctlBase);
  const bool bankRead = readBank();
  if (bankRead) {
    writeHeaderFile();
    writeInstrumentFile();
    writeSoundFontFile();
  }
  if (runCounters.wavs != 0 && runOptions.verbose) {
    printOutput("%d .wav files extracted\n", runCounters.wavs);
    if (runOptions.writeAifc)
      printOutput("%d .aifc and %d .aiff files extracted\n", runCounters.aifcs, runCounters.aiffs);
  }
  if (bankRead && runOptions.writeMidi)
    playSoundtrack(sequenceBanks(), {runBankResult()}, runOptions.render, !runOptions.verbose);
  return romClose() == 0 ? 0 : 255;
}
