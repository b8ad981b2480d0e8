/*
 * Assembles a bank from the bottom up: waves first, then the sounds that point to them, then
 * instruments, banks and finally the image. Two cursors only move forward, one through the control
 * block and one through the sample table, so no structure overlaps an earlier one. Each step needs
 * the offsets returned by the step before. The finished image is a copy, so a test can take one
 * and go on adding.
 */
#include "testing/bank_image.h"

#include <cmath>
#include <numbers>

// Rounds the size up to 8 so that the next structure stays aligned: take(20) advances the cursor
// by 24. The padding is not written.
uint32_t BankImage::take(uint32_t size) {
  uint32_t at = next_;
  next_ += (size + 7) & ~7u;
  return at;
}

uint32_t BankImage::addRawWave(const std::vector<int16_t>& pcm, std::optional<LoopSpec> loop,
                               std::optional<int32_t> bytes, uint32_t loopPointer) {
  const uint32_t base = nextSample_;
  for (size_t i = 0; i < pcm.size(); ++i)
    rom_.put16(kTbl + base + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(pcm[i]));
  // The next wave starts on a 16-byte boundary: 5 samples take 10 bytes, and the cursor moves 16.
  nextSample_ += (2 * static_cast<uint32_t>(pcm.size()) + 15) & ~15u;
  if (loop) {
    // A given loop replaces the caller's `loopPointer`. It is placed before the wave, which has to
    // store its offset.
    loopPointer = take(12);
    rom_.put32(kCtl + loopPointer, loop->start)
        .put32(kCtl + loopPointer + 4, loop->end)
        .put32(kCtl + loopPointer + 8, loop->count);
  }
  const uint32_t wave = take(20);
  rom_.put32(kCtl + wave, base)
      .put32(kCtl + wave + 4, static_cast<uint32_t>(bytes.value_or(2 * pcm.size())))
      .put8(kCtl + wave + 8, 1)
      .put32(kCtl + wave + 12, loopPointer);
  return wave;
}

uint32_t BankImage::addAdpcmWave(int32_t frames, std::optional<LoopSpec> loop,
                                 uint32_t loopPointer) {
  const uint32_t base = nextSample_;
  // Only space is reserved here, 9 bytes a frame: 3 frames take 27 bytes, rounded up to 32.
  nextSample_ += (9 * static_cast<uint32_t>(frames) + 15) & ~15u;
  rom_.put8(kTbl + nextSample_, 0);  // the image reaches past the frames
  // An 8-byte header, then order 2 × 1 predictor × 8 coefficients of 2 bytes. Only the header is
  // written.
  const uint32_t book = take(8 + 32);
  rom_.put32(kCtl + book, 2).put32(kCtl + book + 4, 1);
  if (loop) {
    // The 12 bytes of a raw loop plus 16 decoder state values of 2 bytes, which stay unwritten.
    loopPointer = take(44);
    rom_.put32(kCtl + loopPointer, loop->start)
        .put32(kCtl + loopPointer + 4, loop->end)
        .put32(kCtl + loopPointer + 8, loop->count);
  }
  const uint32_t wave = take(20);
  rom_.put32(kCtl + wave, base)
      .put32(kCtl + wave + 4, 9 * static_cast<uint32_t>(frames))
      .put8(kCtl + wave + 8, 0)
      .put32(kCtl + wave + 12, loopPointer)
      .put32(kCtl + wave + 16, book);
  return wave;
}

uint32_t BankImage::addSound(uint32_t wave, std::optional<KeyMapSpec> keyMap,
                             std::optional<EnvelopeSpec> envelope, uint8_t pan, uint8_t volume) {
  // A part that is not given keeps pointer 0 in the sound.
  uint32_t envelopePointer = 0, keyMapPointer = 0;
  if (envelope) {
    envelopePointer = take(16);
    rom_.put32(kCtl + envelopePointer, static_cast<uint32_t>(envelope->attackTime))
        .put32(kCtl + envelopePointer + 4, static_cast<uint32_t>(envelope->decayTime))
        .put32(kCtl + envelopePointer + 8, static_cast<uint32_t>(envelope->releaseTime))
        .put8(kCtl + envelopePointer + 12, envelope->attackVolume)
        .put8(kCtl + envelopePointer + 13, envelope->decayVolume);
  }
  if (keyMap) {
    keyMapPointer = take(8);
    rom_.put8(kCtl + keyMapPointer, keyMap->velocityMin)
        .put8(kCtl + keyMapPointer + 1, keyMap->velocityMax)
        .put8(kCtl + keyMapPointer + 2, keyMap->keyMin)
        .put8(kCtl + keyMapPointer + 3, keyMap->keyMax)
        .put8(kCtl + keyMapPointer + 4, keyMap->keyBase)
        .put8(kCtl + keyMapPointer + 5, static_cast<uint8_t>(keyMap->detune));
  }
  const uint32_t sound = take(16);
  rom_.put32(kCtl + sound, envelopePointer)
      .put32(kCtl + sound + 4, keyMapPointer)
      .put32(kCtl + sound + 8, wave)
      .put8(kCtl + sound + 12, pan)
      .put8(kCtl + sound + 13, volume);
  return sound;
}

uint32_t BankImage::addInstrument(const std::vector<uint32_t>& sounds, uint8_t volume,
                                  uint8_t pan) {
  // The sound pointers follow a 16-byte header, so two sounds take 24 bytes.
  const uint32_t inst = take(16 + 4 * static_cast<uint32_t>(sounds.size()));
  rom_.put8(kCtl + inst, volume).put8(kCtl + inst + 1, pan);
  rom_.put16(kCtl + inst + 14, static_cast<uint32_t>(sounds.size()));
  for (size_t i = 0; i < sounds.size(); ++i)
    rom_.put32(kCtl + inst + 16 + 4 * static_cast<uint32_t>(i), sounds[i]);
  return inst;
}

uint32_t BankImage::addBank(const std::vector<uint32_t>& insts, uint32_t percussion, int32_t rate) {
  const uint32_t bank = take(12 + 4 * static_cast<uint32_t>(insts.size()));
  rom_.put16(kCtl + bank, static_cast<uint32_t>(insts.size()))
      .put32(kCtl + bank + 4, static_cast<uint32_t>(rate))
      .put32(kCtl + bank + 8, percussion);
  for (size_t i = 0; i < insts.size(); ++i)
    rom_.put32(kCtl + bank + 12 + 4 * static_cast<uint32_t>(i), insts[i]);
  return bank;
}

RomBuilder BankImage::image(const std::vector<uint32_t>& banks) {
  RomBuilder rom = rom_;
  // This header grows from the start of the control block, and structures begin at 0x400, so at
  // most 255 bank pointers fit before it would overwrite them.
  rom.put16(kCtl, 0x4231).put16(kCtl + 2, static_cast<uint32_t>(banks.size()));
  for (size_t i = 0; i < banks.size(); ++i)
    rom.put32(kCtl + 4 + 4 * static_cast<uint32_t>(i), banks[i]);
  // Only ever grows the image, leaving at least 16 bytes after the last reserved sample.
  if (rom.size() < kTbl + nextSample_ + 16) rom.resize(kTbl + nextSample_ + 16);
  return rom;
}

// These strings repeat kCtl and kTbl and must change with them.
std::vector<std::string> BankImage::args() { return {"/c", "0x1000", "/t", "0x100000"}; }

std::vector<int16_t> sineWave(size_t count, double period, double amplitude) {
  std::vector<int16_t> pcm(count);
  // A period of 4 at amplitude 1000 gives 0, 1000, 0, -1000. The amplitude must not exceed 32767.
  for (size_t i = 0; i < count; ++i)
    pcm[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period)));
  return pcm;
}
