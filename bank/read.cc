/*
 * Picks the reader for a control block from its first 16 bits, and afterwards turns the registry's
 * records into plain result data. readBank leaves the structures in the shared registry;
 * describeWalk starts from the bank file there and goes down through bank indices, instruments and
 * sounds, following registry indices. A link of 0 stands for NULL and is skipped or left unset on
 * the way. Samples and counts are taken from the shared state of the run.
 */
#include "bank/read.h"

#include "bank/nstyle.h"
#include "bank/standard.h"
#include "base/messages.h"
#include "base/state.h"
#include "records/registry.h"
#include "rom/rom.h"
#include "sample/samples.h"

namespace {

constexpr uint16_t kNStyleMagic = 0x0001;
constexpr uint16_t kStandardMagic = 0x4231;

// `index` must name an ALSound, as the record is used unchecked; describeInstrument tests that
// before calling. Key map and envelope stay unset when their links are NULL.
SoundResult describeSound(int32_t index) {
  const ALSound& sound = *recordAt<ALSound>(index);
  SoundResult result;
  result.name = structRegistry[static_cast<size_t>(index)].name;
  result.offset = structRegistry[static_cast<size_t>(index)].romOffset;
  if (const auto* keyMap = recordAt<ALKeyMap>(sound.keyMap))
    result.keyMap = SoundResult::KeyMap{keyMap->keyMin,      keyMap->keyMax,  keyMap->velocityMin,
                                        keyMap->velocityMax, keyMap->keyBase, keyMap->detune};
  if (const auto* envelope = recordAt<ALEnvelope>(sound.envelope))
    result.envelope =
        SoundResult::Envelope{envelope->attackTime, envelope->attackVolume, envelope->middleTime,
                              envelope->decayVolume, envelope->releaseTime};
  result.volume = sound.sampleVolume;
  result.pan = sound.samplePan;
  if (const SampleResult* sample = writtenSampleOfWave(sound.wavetable))
    result.sample = sample->file;
  return result;
}

// The instrument at registry `index` in `slot`; false for a NULL slot.
bool describeInstrument(int32_t index, int32_t slot, InstrumentResult& result) {
  const ALInstrument* instrument = recordAt<ALInstrument>(index);
  if (!instrument) return false;
  result.slot = slot;
  // Real slots count from 0, so the -1 passed for the percussion is enough to tell it apart.
  result.percussion = slot < 0;
  result.name = structRegistry[static_cast<size_t>(index)].name;
  result.offset = structRegistry[static_cast<size_t>(index)].romOffset;
  result.volume = instrument->volume;
  result.pan = instrument->pan;
  for (int32_t sound : instrument->sounds)
    if (recordAt<ALSound>(sound)) result.sounds.push_back(describeSound(sound));
  return true;
}

// `index` must name an ALBank, which describeWalk checks first.
BankIndexResult describeBankIndex(int32_t bankIndex, int32_t index) {
  const ALBank& bank = *recordAt<ALBank>(index);
  BankIndexResult result;
  result.index = bankIndex;
  result.offset = structRegistry[static_cast<size_t>(index)].romOffset;
  result.sampleRate = bank.sampleRate;
  InstrumentResult instrument;
  for (size_t slot = 0; slot < bank.insts.size(); ++slot) {
    // The previous round may have moved from this object or filled part of it, so each slot starts
    // with a fresh one.
    instrument = InstrumentResult{};
    if (describeInstrument(bank.insts[slot], static_cast<int32_t>(slot), instrument))
      result.instruments.push_back(std::move(instrument));
  }
  instrument = InstrumentResult{};
  if (describeInstrument(bank.percussion, -1, instrument))
    result.instruments.push_back(std::move(instrument));
  return result;
}

}  // namespace

// ctlBase must be set and the NULL entry registered before the call.
bool readBank(BankStyle* style) {
  auto magic = romReadField<uint16_t>();
  auto count = romReadField<int16_t>();
  // Back to the bank's first byte, even when the image ended within the four bytes read.
  romSeek(ctlBase);
  int32_t top;
  if (magic == kNStyleMagic) {
    if (style) *style = BankStyle::NStyle;
    // The count goes along because the reader needs it to register the directory, before it reads
    // the same field into the record.
    top = readNDirectory(count);
  } else if (magic == kStandardMagic) {
    if (style) *style = BankStyle::Standard;
    top = readALBankFile(count);
  } else {
    if (style) *style = BankStyle::Unknown;
    printOutput("Unrecognized bank magic number 0x%04X.", magic);
    return false;
  }
  // Index 0 is the NULL entry, so a nonzero index means that a structure was registered.
  return top != 0;
}

// Replaces the lists and counts instead of adding to them, so a later call does not repeat banks
// already described.
void describeWalk(BankResult& result) {
  result.banks.clear();
  // The bank file is the walk's first entry; a bank index is complete once its link is set.
  if (const auto* file = structRegistry.size() > 1 ? recordAt<ALBankFile>(1) : nullptr)
    for (size_t i = 0; i < file->banks.size(); ++i)
      if (recordAt<ALBank>(file->banks[i]))
        result.banks.push_back(describeBankIndex(static_cast<int32_t>(i), file->banks[i]));
  result.samples = sampleList.written;
  result.instruments = runCounters.instruments;
  result.sounds = runCounters.sounds;
  result.wavs = runCounters.wavs;
  result.aifcs = runCounters.aifcs;
  result.aiffs = runCounters.aiffs;
}
