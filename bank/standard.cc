/*
 * Walks a bank depth-first through its pointers and files its structures in the registry, with
 * links stored as registry indices. A reader below the file level follows its pointer, returns 0
 * for null, and returns the existing index at once when the structure is already registered;
 * otherwise it reads fields in ROM order, so the order of the statements is the layout. The walk
 * indices must be set before a child is read, since names come from them. References to records
 * are held while children register, so registry entries must stay put as the registry grows.
 */
#include "bank/standard.h"

#include "bank/fields.h"
#include "base/messages.h"
#include "base/state.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/samples.h"

namespace {

// Field offsets of the array counts peeked before a structure is registered.
constexpr int32_t kInstrumentSoundCount = 14;
// A book's count follows its 4-byte order; an instrument's follows twelve single bytes and a
// 2-byte bend range, hence 12 + 2 = 14 above.
constexpr int32_t kBookPredictorCount = 4;

template <class Loop>
int32_t readLoop(StructKind kind) {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<Loop>(kind, "Loop");
  if (!found.isNew) return found.index;
  Loop& loop = *found.record;
  readInto(loop.start);
  readInto(loop.end);
  readInto(loop.count);
  return found.index;
}

}  // namespace

// The range test is negated so that a NaN, which fails both comparisons, takes the out-of-range
// branch too. The lower bound is one below INT32_MIN because truncation brings -2147483648.5 back
// into range.
int32_t scaledSampleRate(int32_t sampleRate, double ratio) {
  double rate = sampleRate * ratio;
  // What a truncating conversion gives on x86 for a value it cannot represent.
  if (!(rate > -2147483649.0 && rate < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(rate);
}

// Has no pointer to follow: the file starts at the current position. The caller's count sizes the
// array and bounds the loop, while the stored count is read again into the record.
int32_t readALBankFile(int16_t bankCount) {
  if (runOptions.verbose) printOutput("Ripping Bank File\n");
  auto found = registerStruct<ALBankFile>(KindBankFile, "File", bankCount);
  if (!found.isNew) return found.index;
  ALBankFile& file = *found.record;
  readInto(file.revision);
  readInto(file.bankCount);
  walkIndices.bank = 0;
  for (int16_t i = 0; i < bankCount; ++i) {
    walkIndices.bank = i;
    file.banks[i] = readALBank();
  }
  walkIndices.bank = indexAfterLoop(bankCount);
  return found.index;
}

int32_t readALBank() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  // The count is peeked because the record's array is sized at registration; the position stays
  // put, so the field is read again below.
  auto instCount = peekField<int16_t>(0);
  auto found = registerStruct<ALBank>(KindBank, "Bank", instCount);
  if (!found.isNew) return found.index;
  ALBank& bank = *found.record;
  readInto(bank.instCount);
  readInto(bank.flags);
  readInto(bank.pad);
  readInto(bank.sampleRate);
  // Set before the instruments are walked, as samples written beneath them use it. With ratio 0.5,
  // a 22050 Hz bank gives 11025.
  if (!runOptions.sampleRateForced)
    outputSampleRate = scaledSampleRate(bank.sampleRate, runOptions.rateRatio);

  // The percussion instrument takes the index after the last ordinary one, so that its
  // names and WAV files never collide with theirs.
  walkIndices.instrument = indexAfterLoop(instCount);
  bank.percussion = readALInstrument();

  walkIndices.instrument = 0;
  for (int16_t i = 0; i < instCount; ++i) {
    walkIndices.instrument = i;
    if (runOptions.verbose)
      printOutput("Ripping %d/%d instruments (SR: %d, Original: %d)\r", i + 1, instCount,
                  outputSampleRate, bank.sampleRate);
    bank.insts[i] = readALInstrument();
  }
  walkIndices.instrument = indexAfterLoop(instCount);
  if (runOptions.verbose) printOutput("\n");
  return found.index;
}

int32_t readALInstrument() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto soundCount = peekField<int16_t>(kInstrumentSoundCount);
  auto found = registerStruct<ALInstrument>(KindInstrument, "Inst", soundCount);
  if (!found.isNew) return found.index;
  ALInstrument& inst = *found.record;
  for (uint8_t* field : {&inst.volume, &inst.pan, &inst.priority, &inst.flags, &inst.tremType,
                         &inst.tremRate, &inst.tremDepth, &inst.tremDelay, &inst.vibType,
                         &inst.vibRate, &inst.vibDepth, &inst.vibDelay})
    readInto(*field);
  readInto(inst.bendRange);
  readInto(inst.soundCount);
  walkIndices.sound = 0;
  for (int16_t i = 0; i < soundCount; ++i) {
    walkIndices.sound = i;
    inst.sounds[i] = readALSound();
  }
  walkIndices.sound = indexAfterLoop(soundCount);
  return found.index;
}

int32_t readALSound() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<ALSound>(KindSound, "Sound");
  if (!found.isNew) return found.index;
  ALSound& sound = *found.record;
  sound.envelope = readALEnvelope();
  sound.keyMap = readALKeyMap();
  sound.wavetable = readALWaveTable(found.index);
  readInto(sound.samplePan);
  readInto(sound.sampleVolume);
  readInto(sound.flags);
  return found.index;
}

int32_t readALEnvelope() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<ALEnvelope>(KindEnvelope, "Envp");
  if (!found.isNew) return found.index;
  ALEnvelope& envelope = *found.record;
  readInto(envelope.attackTime);
  readInto(envelope.middleTime);
  readInto(envelope.releaseTime);
  readInto(envelope.attackVolume);
  readInto(envelope.decayVolume);
  return found.index;
}

int32_t readALKeyMap() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<ALKeyMap>(KindKeyMap, "Keym");
  if (!found.isNew) return found.index;
  ALKeyMap& keyMap = *found.record;
  readInto(keyMap.velocityMin);
  readInto(keyMap.velocityMax);
  readInto(keyMap.keyMin);
  readInto(keyMap.keyMax);
  readInto(keyMap.keyBase);
  readInto(keyMap.detune);
  return found.index;
}

int32_t readALWaveTable(int32_t sound) {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<ALWaveTable>(KindWaveTable, "Wave");
  if (!found.isNew) return found.index;
  ALWaveTable& wave = *found.record;
  readInto(wave.base);
  readInto(wave.len);
  readInto(wave.type);
  readInto(wave.flags);
  // Moves from offset 10 to 12, where the loop pointer lies; without this read the pointer would
  // be taken from the wrong bytes.
  romReadField<uint16_t>();  // two unused bytes
  if (wave.type == 0) {
    wave.waveInfo.adpcmWave.loop = readALADPCMloop();
    wave.waveInfo.adpcmWave.book = readALADPCMBook();
  } else {
    // The raw loop's index goes in the same member as an ADPCM loop's. The word after it is not
    // read, so no book is linked.
    wave.waveInfo.adpcmWave.loop = readALRawLoop();
  }
  // Runs after the links are filled in and on the first visit alone, so a shared wavetable is
  // handed over once.
  waveHandler(wave, sound, found.index);
  return found.index;
}

int32_t readALADPCMloop() { return readLoop<ALADPCMloop>(KindAdpcmLoop); }

int32_t readALRawLoop() { return readLoop<ALRawLoop>(KindRawLoop); }

int32_t readALADPCMBook() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto npredictors = peekField<int32_t>(kBookPredictorCount);
  auto found = registerStruct<ALADPCMBook>(KindAdpcmBook, "Book", npredictors);
  if (!found.isNew) return found.index;
  ALADPCMBook& book = *found.record;
  readInto(book.order);
  readInto(book.npredictors);
  // Value by value: a single large read at an odd offset would be refused.
  for (int16_t& value : book.predictors) readInto(value);
  return found.index;
}
