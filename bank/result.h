#pragma once
// What one bank's extraction produced, as data: the structures its walk met (per bank
// index, its instruments and their sounds with key maps and envelopes), the samples written
// in order, the files it wrote and how it ended. A single run has one; /all gathers one per
// folder from its workers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sample/samples.h"  // SampleResult

/// One sound of an instrument, with what the header file names it.
struct SoundResult {
  std::string name;    // the header file's struct name
  int32_t offset = 0;  // absolute image offset of the ALSound
  struct KeyMap {
    uint8_t keyMin = 0, keyMax = 0, velocityMin = 0, velocityMax = 0, keyBase = 0;
    int8_t detune = 0;
  };
  std::optional<KeyMap> keyMap;  // none without a key map
  struct Envelope {
    int32_t attackTime = 0;
    uint8_t attackVolume = 0;
    int32_t decayTime = 0;
    uint8_t decayVolume = 0;
    int32_t releaseTime = 0;
  };
  std::optional<Envelope> envelope;  // none without an envelope
  uint8_t volume = 0;                // the sound's sample volume
  uint8_t pan = 0;                   // the sound's sample pan
  std::string sample;                // the WAV file holding its wave; empty when none was written
};

/// One instrument of a bank index; NULL slots are not listed.
struct InstrumentResult {
  int32_t slot = -1;  // its slot in the bank (the program it answers); -1 for percussion
  bool percussion = false;
  std::string name;  // the header file's struct name
  int32_t offset = 0;
  uint8_t volume = 0;
  uint8_t pan = 0;
  std::vector<SoundResult> sounds;
};

/// One bank index (ALBank) of a standard bank file.
struct BankIndexResult {
  int32_t index = 0;
  int32_t offset = 0;                         // absolute image offset of the ALBank
  int32_t sampleRate = 0;                     // as stored
  std::vector<InstrumentResult> instruments;  // slots in order, the percussion last
};

enum class BankStyle : uint8_t { Unknown, Standard, NStyle };

/// One control block's extraction.
struct BankResult {
  uint32_t control = 0;    // the control block's image offset
  int32_t table = 0;       // the table used; 0 without WAV output
  bool wavOutput = false;  // WAV files were to be written (a table, not "/t 0")
  BankStyle style = BankStyle::Unknown;
  std::string folder = ".";  // "." for a single run, else "ctl_XXXXXX"
  // "ok", or the message that ended or stopped it without the line ends around it.
  std::string outcome = "ok";
  bool ok = true;         // outcome is "ok"
  std::string header;     // the header file written; empty when none
  std::string soundFont;  // the soundfont's path from the run's folder (/sf2, or /render's own)
  bool soundFontWritten = false;
  bool soundFontTemporary = false;  // made for /render only: the run removes it
  std::string instrumentFile;       // the .inst file written; empty when none
  int32_t instruments = 0, sounds = 0, wavs = 0, aifcs = 0, aiffs = 0;
  int32_t unwritten = 0;               // distinct files its run could not write
  std::vector<BankIndexResult> banks;  // the bank indices its walk completed
  std::vector<SampleResult> samples;
};
