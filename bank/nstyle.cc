#include "bank/nstyle.h"

#include "bank/fields.h"
#include "bank/standard.h"
#include "base/messages.h"
#include "base/state.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/samples.h"

namespace {

// Every N-style sample plays at this rate unless /s forces another.
constexpr int32_t kNStyleSampleRate = 22050;
// The sample table header: the value 2, the instrument count, then 8-byte items whose
// first 4 bytes are an instrument's sample base relative to the table.
constexpr uint16_t kTableMagic = 2;
constexpr int32_t kTableItems = 4;
constexpr int32_t kItemSize = 8;
// Offset of an instrument's sound count, peeked before it is registered.
constexpr int32_t kInstrumentSoundCount = 2;

template <class Quad>
int32_t readQuad(StructKind kind, const char* tag) {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<Quad>(kind, tag);
  if (!found.isNew) return found.index;
  Quad& quad = *found.record;
  readInto(quad.dwUnk1);
  readInto(quad.dwUnk2);
  readInto(quad.dwUnk3);
  readInto(quad.dwUnk4);
  return found.index;
}

// Checks the sample table header at `table` against the directory's instrument count;
// a mismatch switches WAV output off for the rest of the run.
void checkSampleTable(int32_t table, int16_t instrumentCount) {
  PositionScope scope;
  romSeek(table);
  auto magic = romReadField<uint16_t>();
  auto count = romReadField<int16_t>();
  if (magic != kTableMagic || count != instrumentCount) {
    printError("Invalid .tbl offset supplied. .wav files will not be generated.\n");
    runOptions.writeWavs = false;
  }
}

}  // namespace

int32_t readNDirectory(int16_t instrumentCount) {
  if (runOptions.verbose) printOutput("Ripping NBank File\n");
  if (!runOptions.sampleRateForced) outputSampleRate = kNStyleSampleRate;
  const int32_t table = tblBase;
  if (runOptions.writeWavs) checkSampleTable(table, instrumentCount);

  walkIndices.bank = 0;
  auto found = registerStruct<NDirectory>(KindNDirectory, "NFile", instrumentCount);
  if (!found.isNew) return found.index;
  NDirectory& directory = *found.record;
  readInto(directory.wType);
  readInto(directory.itemCount);

  walkIndices.instrument = 0;
  for (int16_t i = 0; i < instrumentCount; ++i) {
    walkIndices.instrument = i;
    if (runOptions.verbose)
      printOutput("Ripping %d/%d instruments (SR: %d)\r", i + 1, instrumentCount, outputSampleRate);
    if (runOptions.writeWavs) {
      PositionScope scope;
      romSeek(static_cast<int32_t>(static_cast<uint32_t>(table) + kTableItems + kItemSize * i));
      auto base = romReadField<uint32_t>();
      tblBase = static_cast<int32_t>(static_cast<uint32_t>(table) + base);
    }
    directory.instruments[i].instrument = readNInstrument();
    readInto(directory.instruments[i].itemValue);
  }
  walkIndices.instrument = indexAfterLoop(instrumentCount);
  if (runOptions.verbose) printOutput("\n");
  return found.index;
}

int32_t readNInstrument() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto soundCount = peekField<int16_t>(kInstrumentSoundCount);
  auto found = registerStruct<NInstrument>(KindNInstrument, "NInst", soundCount);
  if (!found.isNew) return found.index;
  NInstrument& inst = *found.record;
  readInto(inst.wUnk);
  readInto(inst.soundCount);
  readInto(inst.dwUnk1);
  readInto(inst.dwUnk2);
  readInto(inst.dwUnk3);
  // Pointers below this instrument are relative to its dwBase field; the scope restores
  // the directory's base.
  ctlBase = romTell();
  readInto(inst.dwBase);
  walkIndices.sound = 0;
  for (int16_t i = 0; i < soundCount; ++i) {
    walkIndices.sound = i;
    inst.sounds[i] = readNSound();
  }
  walkIndices.sound = indexAfterLoop(soundCount);
  return found.index;
}

int32_t readNSound() {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<NSound>(KindNSound, "Sound");
  if (!found.isNew) return found.index;
  NSound& sound = *found.record;
  readInto(sound.wUnk0);
  readInto(sound.wUnk1);
  readInto(sound.wUnk2);
  sound.unknown = readNUnk();
  readInto(sound.dwUnk3);
  readInto(sound.dwUnk4);
  sound.wavetable = readNWaveTable(found.index);
  readInto(sound.dwUnk5);
  readInto(sound.dwUnk6);
  readInto(sound.dwUnk7);
  return found.index;
}

int32_t readNUnk() { return readQuad<NUnk>(KindNUnk, "Unk"); }

int32_t readNLoop() { return readQuad<NLoop>(KindNLoop, "NLoop"); }

int32_t readNWaveTable(int32_t sound) {
  PointerScope scope;
  if (scope.pointer == 0) return 0;
  auto found = registerStruct<NWaveTable>(KindNWaveTable, "Wave");
  if (!found.isNew) return found.index;
  NWaveTable& wave = *found.record;
  readInto(wave.dwUnk1);
  readInto(wave.dwBase);
  wave.loop = readNLoop();
  wave.book = readALADPCMBook();
  readInto(wave.dwLen);
  readInto(wave.dwUnk2);
  readInto(wave.dwUnk3);
  readInto(wave.dwUnk4);
  // The sample is handed over as an ADPCM wavetable; the loop is not passed on.
  ALWaveTable sample{};
  sample.base = wave.dwBase;
  sample.len = wave.dwLen;
  sample.type = 0;
  sample.waveInfo.adpcmWave.book = wave.book;
  waveHandler(sample, sound, found.index);
  return found.index;
}
