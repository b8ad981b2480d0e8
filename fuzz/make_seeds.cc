// Writes the fuzzer's seed images into a directory: small standard and N-style banks with
// their samples, in both byte orders, laid out as the fuzz entry point expects (control
// block at 0x40; sample bases absolute, or the N-style sample table at offset 0), and the
// standard bank followed by a sequence bank for /midi; and a bank source for /build.

#include <cstdio>
#include <fstream>
#include <string>

#include "testing/midi_builder.h"
#include "testing/rom_builder.h"
#include "testing/sequence_layout.h"

namespace {

constexpr uint32_t kCtl = 0x40;

// One ADPCM frame per call: header byte, then 8 code bytes.
void putFrames(RomBuilder& image, uint32_t at, int frames, uint8_t header) {
  for (int f = 0; f < frames; ++f) {
    image.put8(at + 9 * f, header);
    for (int k = 1; k < 9; ++k) image.put8(at + 9 * f + k, (f * 37 + k * 11) & 0xFF);
  }
}

void putBook(RomBuilder& image, uint32_t at, int predictors) {
  image.put32(at, 2).put32(at + 4, predictors);
  for (int i = 0; i < 16 * predictors; ++i) image.put16(at + 8 + 2 * i, (i * 301) & 0xFFFF);
}

// A bank file with one bank: two instruments sharing an envelope, a percussion instrument,
// an ADPCM and a raw wavetable.
RomBuilder standardBank() {
  RomBuilder image;
  const uint32_t bank = 0x10, inst0 = 0x30, inst1 = 0x50, perc = 0x70;
  const uint32_t sound0 = 0x90, sound1 = 0xB0, env = 0xD0, keymap = 0xE0;
  const uint32_t wave0 = 0x100, wave1 = 0x120, loop = 0x140, book = 0x160;
  image.put16(kCtl, 0x4231).put16(kCtl + 2, 1).put32(kCtl + 4, bank);
  image.put16(kCtl + bank, 2).put32(kCtl + bank + 4, 22050).put32(kCtl + bank + 8, perc);
  image.put32(kCtl + bank + 12, inst0).put32(kCtl + bank + 16, inst1);
  for (uint32_t inst : {inst0, inst1, perc}) {
    image.put8(kCtl + inst, 127).put8(kCtl + inst + 1, 64).put16(kCtl + inst + 12, 200);
    image.put16(kCtl + inst + 14, 1).put32(kCtl + inst + 16, inst == inst1 ? sound1 : sound0);
  }
  for (uint32_t sound : {sound0, sound1}) {
    image.put32(kCtl + sound, env).put32(kCtl + sound + 4, keymap);
    image.put32(kCtl + sound + 8, sound == sound0 ? wave0 : wave1);
    image.put8(kCtl + sound + 12, 64).put8(kCtl + sound + 13, 127);
  }
  image.put32(kCtl + env + 8, 200000).put8(kCtl + env + 12, 127);
  image.put8(kCtl + keymap + 1, 127).put8(kCtl + keymap + 3, 127).put8(kCtl + keymap + 4, 60);
  // Sample data at absolute offsets 0x400 (ADPCM, 4 frames) and 0x500 (raw, 64 bytes).
  image.put32(kCtl + wave0, 0x400).put32(kCtl + wave0 + 4, 36).put8(kCtl + wave0 + 8, 0);
  image.put32(kCtl + wave0 + 12, loop).put32(kCtl + wave0 + 16, book);
  image.put32(kCtl + wave1, 0x500).put32(kCtl + wave1 + 4, 64).put8(kCtl + wave1 + 8, 1);
  image.put32(kCtl + wave1 + 12, loop + 0x10);
  image.put32(kCtl + loop, 0).put32(kCtl + loop + 4, 32).put32(kCtl + loop + 8, 0xFFFFFFFF);
  putBook(image, kCtl + book, 2);
  putFrames(image, 0x400, 4, 0x21);
  for (uint32_t i = 0; i < 64; ++i) image.put8(0x500 + i, i * 5);
  return image;
}

// An N-style directory of one instrument with one sound; the sample table sits at 0.
RomBuilder nStyleBank() {
  RomBuilder image;
  image.put16(0, 2).put16(2, 1).put32(4, 0x300);  // table: one instrument based at 0x300
  const uint32_t inst = 0x10;
  image.put16(kCtl, 1).put16(kCtl + 2, 1).put32(kCtl + 4, inst).put32(kCtl + 8, 0x1234);
  const uint32_t base = kCtl + inst + 16;  // pointers below the instrument start here
  image.put16(kCtl + inst + 2, 1).put32(kCtl + inst + 20, 0x10);
  const uint32_t sound = base + 0x10, unk = base + 0x30, wave = base + 0x40;
  image.put32(sound + 4, unk - base).put32(sound + 16, wave - base);
  image.put32(unk, 1).put32(unk + 12, 4);
  image.put32(wave + 4, 0x20).put32(wave + 8, 0x60).put32(wave + 12, 0x70);
  image.put32(wave + 16, 27);
  putBook(image, base + 0x70, 1);
  putFrames(image, 0x320, 3, 0x30);
  return image;
}

// The standard bank, then a sequence bank: a compressed song with tempo, running status,
// a pattern and a loop in two tracks, an empty entry and a Standard MIDI File.
RomBuilder songsBank() {
  RomBuilder image = standardBank();
  const std::vector<uint8_t> lead = {0x00, 0xFF, 0x51, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2E, 0x00,
                                     0xFF, 0x00, 0x90, 0x3C, 0x64, 0x30, 0x30, 0x3E, 0x64, 0x30,
                                     0x00, 0xFE, 0x00, 0x08, 0x03, 0x30, 0xFF, 0x2D, 0x01, 0x00,
                                     0x00, 0x00, 0x00, 0x16, 0x00, 0xFF, 0x2F};
  const std::vector<uint8_t> bass = {0x00, 0xC1, 0x01, 0x00, 0x91, 0x30, 0x50, 0x60,
                                     0x60, 0xB1, 0x07, 0x40, 0x00, 0xFF, 0x2F};
  putSequenceBank(image, (image.size() + 15) & ~15u,
                  {compressedSequence({{0, lead}, {1, bass}}), {}, standardMidiFile(60)});
  return image;
}

// A bank source in every form the parser takes: comments, hexadecimal and signed numbers,
// slots, forward references, a meta property and a sample file the fuzz run's first run
// may have written.
constexpr const char* kSource = R"(// a source
bank Bank { sampleRate = 0x5622; percussionDefault = Inst01; instrument [0] = Inst00; }
instrument Inst00 { volume = 100; pan = 64; bendRange = -200; sound = Sound0000;
  sound [2] = Sound0001; metaName = "x"; }
instrument Inst01 { sound = Sound0001; }
/* two sounds */
sound Sound0000 { use ("A000000.AIFC"); envelope = Envp0000; keymap = Keym0000; }
sound Sound0001 { pan = 10; volume = 127; keymap = Keym0000; }
envelope Envp0000 { attackTime = 10; attackVolume = 127; decayTime = -1; decayVolume = 90;
  releaseTime = 300; }
keymap Keym0000 { velocityMin = 0; velocityMax = 127; keyMin = 10; keyMax = 80; keyBase = 60;
  detune = -5; }
)";

// A MIDI file of format 1 for /put: tempo, running status, a note left sounding, loops
// with their count controllers, text and a system exclusive message. As an image it also
// holds a sequence bank at 0x100 with two songs, where the fuzzer's other /put puts one.
RomBuilder songFile() {
  MidiTrackBuilder conductor, lead;
  conductor.tempo(0, 500000).event(0, {0xFF, 0x01, 0x02, 'h', 'i'}).end();
  lead.event(0, {0xB0, 102, 1})
      .event(0, {0x90, 60, 100})
      .event(48, {62, 90})
      .event(48, {60, 0})
      .event(0, {0xB0, 104, 3})
      .event(0, {0xB0, 103, 1})
      .event(0, {0xF0, 0x01, 0xF7})
      .event(0, {0xC0, 5})
      .end(96);
  RomBuilder file;
  file.putBytes(0, midiFile(1, 96, {conductor, lead}));
  putSequenceBank(file, 0x100,
                  {compressedSequence({{0, {0x00, 0x90, 0x3C, 0x64, 0x30, 0x00, 0xFF, 0x2F}}}),
                   standardMidiFile(62)});
  return file.resize(0x400);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: molv_make_seeds DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (bool swapped : {false, true}) {
    const std::string suffix = swapped ? ".v64" : ".z64";
    RomBuilder standard = standardBank();
    RomBuilder nstyle = nStyleBank();
    if (swapped) {  // the byte-order mark, where the seeds leave room for it
      standard.put32(0, 0x80371240);
    }
    ok = standard.write(dir + "/standard" + suffix, swapped) && ok;
    ok = nstyle.write(dir + "/nstyle" + suffix, swapped) && ok;
    RomBuilder songs = songsBank();
    if (swapped) songs.put32(0, 0x80371240);
    ok = songs.write(dir + "/songs" + suffix, swapped) && ok;
  }
  std::ofstream source(dir + "/source.inst", std::ios::binary);
  source << kSource;
  ok = static_cast<bool>(source) && ok;
  ok = songFile().write(dir + "/song.mid") && ok;
  return ok ? 0 : 1;
}
