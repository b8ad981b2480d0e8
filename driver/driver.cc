#include "driver/driver.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "bank/nstyle.h"
#include "bank/registry.h"
#include "bank/standard.h"
#include "driver/state.h"
#include "header/header.h"
#include "rom/rom.h"
#include "scan/scan.h"

namespace {

// Longest naming template a name can be generated from.
constexpr size_t kMaxTemplateLength = 31;

[[noreturn]] void endRun(int status) {
#ifdef MOLV_FATAL_THROWS
  throw RunEnded{status};
#else
  std::exit(status);
#endif
}

}  // namespace

void fatalError(const char* format, ...) {
  std::fflush(stdout);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  endRun(1);
}

void printError(const char* format, ...) {
  std::fflush(stdout);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void printOutput(const char* format, ...) {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  // A progress line ends in "\r"; on a terminal it must show before the next overwrites it.
  if (terminal) {
    size_t length = std::char_traits<char>::length(format);
    if (length > 0 && format[length - 1] == '\r') std::fflush(stdout);
  }
}

void printUsage() {
  printError(
      "MOLV sound bank extractor\n"
      "usage:\n"
      "  MOLV [/c offset] [/t offset] [/q] [/f width] [/o header]\n"
      "       [/n template] [/a ratio] filename\n"
      "  /c offset   Offset of Sound Bank Control Block (.ctl)\n"
      "  /t offset   Offset of Sound Bank Table Block   (.tbl) Default = 0\n"
      "  /q          Quiet operation\n"
      "  /o header   Header filename. Default = CONTROL.H\n"
      "  /f width    Width of generated fields in header file. Default = 10\n"
      "  /n template Struct naming template. Default = %%t%%2i%%2s\n"
      "              %%t Struct Name      %%b Bank\n"
      "              %%i Instrument       %%s Sound\n"
      "              %%c Struct Id\n"
      "  /s srate    Force sample rate to given value\n"
      "  /a ratio    Sampling rate adjustment. Default = 1.0 (none)\n"
      "  filename    ROM Filename. Any format (byte swapped or not)\n"
      "\n");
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
  if (count < 2) printUsage();

  int32_t tableOffset = 0;
  if (intOption("t", tableOffset) != 0) runOptions.writeWavs = tableOffset != 0;
  tblBase = tableOffset;
  runOptions.verbose = findOption("q") == 0;
  stringOption("n", runOptions.namingTemplate);
  if (runOptions.namingTemplate.size() > kMaxTemplateLength)
    fatalError("Naming template too long (max 31 characters)\n");
  intOption("f", runOptions.fieldWidth);
  floatOption("a", runOptions.rateRatio);

  const char* name = vector[count - 1];
  if (!romOpen(name)) fatalError("Unable to open file %s", name);
  // Byte-order probe: the first four bytes as stored.
  uint8_t first[4] = {};
  romRead(first, 1, 4);
  romSetByteSwapped(first[0] == 0x37 && first[1] == 0x80 && first[2] == 0x40 && first[3] == 0x12);
  romSeek(0);

  if (findOption("debug") != 0) hexDump();
  runOptions.sampleRateForced = intOption("s", outputSampleRate) != 0;
  if (intOption("c", ctlBase) == 0) scanOffsets();

  if (!runOptions.writeWavs)
    printError("\nA .tbl file offset of zero has been specified. .wav files won't be created.\n");
  printError("\nRipping from .ctl offset 0x%06X", static_cast<uint32_t>(ctlBase));
  if (runOptions.writeWavs) printError(", .tbl offset 0x%06X", static_cast<uint32_t>(tblBase));
  printError("\n");

  addNullEntry();
  romSeek(ctlBase);
  if (readBank()) writeHeaderFile();
  if (runCounters.wavs != 0 && runOptions.verbose)
    printOutput("%d .wav files extracted\n", runCounters.wavs);
  return romClose() == 0 ? 0 : 255;
}
