#pragma once
// Process-wide state of one bank's walk: its options, image offsets, walk indices and
// counters. The walk's readers and writers read and write these directly; resetRunState()
// (driver) restores the start-up values.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

/// Settings taken from the command line, parsed once (parseRunOptions); a bank's walk
/// works from a copy its extraction sets up.
struct RunOptions {
  std::string imageName;                     // the last argument
  bool controlGiven = false;                 // /c gave the control block's offset
  int32_t control = 0;                       // its value
  bool tableGiven = false;                   // /t gave the sample table's offset
  int32_t table = 0;                         // its value
  bool debug = false;                        // /debug: the dump from the table offset
  bool allBanks = false;                     // /all
  bool verbose = true;                       // progress lines on standard output; off with /q
  bool writeWavs = true;                     // WAV output; off with "/t 0" or a bad N-style table
  int32_t sampleRate = 0;                    // the rate /s gives, when sampleRateForced
  std::string headerFileName = "CONTROL.H";  // the header file's name (/o)
  std::string namingTemplate = "%t%2i%2s";   // struct naming template (/n), at most 31 chars
  int32_t fieldWidth = 10;                   // width of generated header fields (/f)
  double rateRatio = 1.0;                    // factor applied to each bank's rate (/a)
  bool sampleRateForced = false;             // /s gave a rate that every WAV file gets
  bool writeLoops = false;                   // /loops: a smpl chunk in every WAV file
  bool soundFont = false;                    // /sf2 was given
  std::string soundFontName;                 // its file name (/sf2)
  bool writeAifc = false;                    // /aifc: an AIFC or AIFF file beside every WAV file
  bool instrumentFile = false;               // /inst was given
  std::string instrumentFileName;            // its file name (/inst)
  bool writeMidi = false;                    // /midi: every sequence bank's songs as .mid files
  bool render = false;                       // /render: every matched song as a FLAC file
  bool soundFontTemporary = false;           // the soundfont is /render's own, not /sf2's
  bool wantPeaks = false;                    // each written sample's peaks go into the result
  bool manifest = false;                     // /json was given
  std::string manifestName;                  // its file name (/json)
  bool page = false;                         // /html was given
  std::string pageName;                      // its file name (/html)
  bool tableFileGiven = false;               // /tbl was given
  std::string tableFileName;                 // the sample table's own file (/tbl)
  bool put = false;                          // /put was given
  std::string putFileName;                   // what goes into the image (/put)
  bool into = false;                         // /into was given
  std::string intoName;                      // the new image's name (/into)
};

/// The current bank, instrument and sound index of the walk; each keeps its last value.
struct WalkIndices {
  int16_t bank = 0;
  int16_t instrument = 0;
  int16_t sound = 0;
};

/// Counts that only grow during the run.
struct RunCounters {
  int32_t banks = 0;        // new ALBank entries
  int32_t instruments = 0;  // new ALInstrument and NInstrument entries
  int32_t sounds = 0;       // new ALSound and NSound entries
  int32_t reused = 0;       // lookups that found an existing entry
  int32_t wavs = 0;         // WAV files written (a file whose writing failed is taken off)
  int32_t aifcs = 0;        // AIFC files written whole (/aifc)
  int32_t aiffs = 0;        // AIFF files written whole (/aifc)
};

extern int argumentCount;      // argc as stored by storeArguments
extern char** argumentVector;  // argv as stored by storeArguments
extern RunOptions runOptions;
extern int32_t ctlBase;           // image offset every bank pointer is relative to
extern int32_t tblBase;           // image offset every sample base is relative to
extern int32_t outputSampleRate;  // rate written into each new WAV header
extern WalkIndices walkIndices;
extern RunCounters runCounters;

/// The exit status of a run that could not write every output (unless a fatal error gives 1).
constexpr int kStatusNotWritten = 3;
/// The outputs the run could not write, each named once (as its "Unable to ..." report names
/// it): any of them makes the run end with kStatusNotWritten.
extern std::set<std::string> unwrittenFiles;
/// Notes an output that could not be written.
inline void noteUnwritten(const std::string& name) { unwrittenFiles.insert(name); }
