// molv_make_demo OUT_BIGENDIAN OUT_BYTESWAPPED
//
// Generates the demo cartridge image: a standard bank file with two banks and an N-style
// bank, with audible samples (ADPCM from a small encoder of our own, and raw 16-bit PCM),
// written once as stored big-endian and once with every 16-bit word byte-swapped. Prints
// nothing on success; a failed self-check or write is reported and gives status 1.
//
// Layout (image offsets, hexadecimal):
//   000000  header 80 37 12 40, fake boot header ("MOLV SOUND DEMO"), then pseudo-random
//           boot code and program filler up to the .ctl
//   0C4E20  .ctl: ALBankFile "B1" with 2 banks: bank 0 at +0x470, bank 1 at +0x450
//   0C4E30  envelopes, key maps, books, loops, wavetables, sounds, instruments
//   0C5270  bank 1: 16000 Hz, a percussion instrument (kick, snare) and 2 instruments
//   0C5290  bank 0: 22050 Hz, 3 instruments, no percussion: the last structure of the .ctl,
//           then 0xFF up to the .tbl so that no earlier sample-table candidate passes
//   0C52C0  .tbl: the ADPCM samples (the 440 Hz tone at base 0), then the two raw ones;
//           every base 16-aligned; ends at 0D9CD0
//   0D9CD0  pseudo-random filler
//   180000  sequence bank "S1" of 2 songs for bank 0 (/midi): a compressed song with a
//           pattern and a loop, and a Standard MIDI File; ends before 180200
//   180200  pseudo-random filler
//   21C400  N-style .ctl: NDirectory with 2 instruments at +0x20 and +0x150, each a
//           self-contained block whose pointers are relative to its dwBase field; ends 21C680
//   21C680  pseudo-random filler
//   2A0800  N-style .tbl: 00 02 00 02, instrument bases 0x20 and 0x30C0, then the samples;
//           ends at 2A5D30
//   2A5D30  0xFF padding to 400000 (4 MiB)
//
// The scanner must find the .ctl at 0C4E20 and the .tbl at 0C52C0 first, and only the N-style
// blocks after them; main() checks this with a copy of the scan rules before writing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testing/rom_builder.h"
#include "testing/sequence_layout.h"

namespace {

constexpr uint32_t kImageSize = 0x400000;  // a small cartridge: 4 MiB
constexpr uint32_t kCtl = 0x0C4E20;        // standard bank file
constexpr uint32_t kBank1 = 0x450;         // .ctl-relative, checked against the build
constexpr uint32_t kBank0 = 0x470;         // .ctl-relative; the last structure of the .ctl
constexpr uint32_t kTbl = 0x0C52C0;        // standard sample table, right after bank 0
constexpr uint32_t kTblEnd = 0x0D9CD0;
constexpr uint32_t kNCtl = 0x21C400;  // N-style directory
constexpr uint32_t kNCtlEnd = 0x21C680;
constexpr uint32_t kNTbl = 0x2A0800;  // N-style sample table
constexpr uint32_t kNTblEnd = 0x2A5D30;
constexpr uint32_t kNInst1Base = 0x30C0;  // N-style instrument 1's samples, .tbl-relative
constexpr uint32_t kSeq = 0x180000;       // sequence bank, in the filler
constexpr uint32_t kSeqEnd = 0x180200;

// Gap after bank 0 filled with 0xFF: at least one 9-byte frame header of every table
// candidate between the bank and the .tbl lands in it and fails (scale 15).
constexpr uint32_t kTblGuard = 9;

constexpr double kPi = 3.14159265358979323846;

uint32_t align16(uint32_t v) { return (v + 15) & ~15u; }

// ---------------------------------------------------------------------------------------
// Deterministic pseudo-random numbers (xorshift32).

struct Random {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  double uniform() { return (next() >> 8) * (2.0 / 16777216.0) - 1.0; }  // -1 .. 1
};

// ---------------------------------------------------------------------------------------
// ADPCM: a two-predictor book and an encoder that runs the decoder's exact arithmetic.

constexpr int kPredictors = 2;

struct Book {
  int16_t coefficients[kPredictors][16];  // per predictor: row A (s2 weights), row B (s1)
};

// Rows A and B of each predictor are the responses of y[n] = c1 y[n-1] + c2 y[n-2] to
// s2 = 1 and to s1 = 1 over 8 samples, with 11 fraction bits.
Book makeBook(const std::pair<double, double> (&filters)[kPredictors]) {
  Book book{};
  for (int p = 0; p < kPredictors; ++p) {
    for (int row = 0; row < 2; ++row) {
      double y2 = row == 0 ? 1 : 0, y1 = row == 0 ? 0 : 1;
      for (int i = 0; i < 8; ++i) {
        double y = filters[p].first * y1 + filters[p].second * y2;
        book.coefficients[p][row * 8 + i] = static_cast<int16_t>(std::lround(y * 2048));
        y2 = y1;
        y1 = y;
      }
    }
  }
  return book;
}

int16_t clamp16(int64_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Output sample i of a group, exactly as the decoder forms it from the history (s2, s1)
// and the residuals r[0..i].
int16_t decodeSample(const int16_t* c, int16_t s2, int16_t s1, const int32_t* r, int i) {
  int64_t acc = int64_t{c[i]} * s2 + int64_t{c[8 + i]} * s1 + int64_t{r[i]} * 2048;
  for (int k = 0; k < i; ++k) acc += int64_t{c[8 + i - 1 - k]} * r[k];
  return clamp16(acc >> 11);
}

int32_t nibbleValue(uint8_t nibble) { return nibble < 8 ? nibble : nibble - 16; }

// Decodes one 9-byte frame into 16 samples, carrying the history in `history`.
void decodeFrame(const uint8_t* frame, const Book& book, int16_t history[8], int16_t* out) {
  int scale = frame[0] >> 4;
  if (scale > 12) scale = 12;
  const int16_t* c = book.coefficients[frame[0] & 15];
  for (int g = 0; g < 2; ++g) {
    int32_t r[8];
    for (int j = 0; j < 4; ++j) {
      uint8_t byte = frame[1 + 4 * g + j];
      r[2 * j] = nibbleValue(byte >> 4) * (1 << scale);
      r[2 * j + 1] = nibbleValue(byte & 15) * (1 << scale);
    }
    int16_t group[8];
    for (int i = 0; i < 8; ++i) group[i] = decodeSample(c, history[6], history[7], r, i);
    for (int i = 0; i < 8; ++i) history[i] = out[8 * g + i] = group[i];
  }
}

struct Encoded {
  std::vector<uint8_t> bytes;  // 9 bytes per frame
  std::vector<int16_t> pcm;    // what the decoder will produce, 16 samples per frame
};

// Encodes one frame with a given predictor and scale, choosing each code against the
// decoder's own prediction; returns the squared error and leaves the decoder's output.
int64_t encodeFrameWith(const int16_t* x, const Book& book, int p, int scale,
                        const int16_t history[8], uint8_t frame[9], int16_t out[16]) {
  const int16_t* c = book.coefficients[p];
  int16_t s2 = history[6], s1 = history[7];
  int64_t error = 0;
  frame[0] = static_cast<uint8_t>(scale << 4 | p);
  for (int g = 0; g < 2; ++g) {
    int32_t r[8] = {};
    for (int i = 0; i < 8; ++i) {
      int16_t target = x[8 * g + i];
      r[i] = 0;
      int64_t partial = int64_t{c[i]} * s2 + int64_t{c[8 + i]} * s1;
      for (int k = 0; k < i; ++k) partial += int64_t{c[8 + i - 1 - k]} * r[k];
      double ideal = (target * 2048.0 - static_cast<double>(partial)) / (2048.0 * (1 << scale));
      int guess = static_cast<int>(std::lround(ideal));
      int best = 0, bestError = -1;
      for (int code = guess - 1; code <= guess + 1; ++code) {
        if (code < -8 || code > 7) continue;
        r[i] = code * (1 << scale);
        int e = std::abs(decodeSample(c, s2, s1, r, i) - target);
        if (bestError < 0 || e < bestError) bestError = e, best = code;
      }
      if (bestError < 0) best = guess < -8 ? -8 : 7;
      r[i] = best * (1 << scale);
      uint8_t& byte = frame[1 + 4 * g + i / 2];
      byte = static_cast<uint8_t>(i % 2 == 0 ? (best & 15) << 4 : byte | (best & 15));
    }
    for (int i = 0; i < 8; ++i) out[8 * g + i] = decodeSample(c, s2, s1, r, i);
    for (int i = 0; i < 8; ++i) {
      int64_t d = out[8 * g + i] - x[8 * g + i];
      error += d * d;
    }
    s2 = out[8 * g + 6];
    s1 = out[8 * g + 7];
  }
  return error;
}

// Encodes a whole wave: per frame, every predictor and every scale 0..12 is tried and the
// one with the least error kept. The history follows the decoder bit for bit.
Encoded encodeAdpcm(const std::vector<int16_t>& samples, const Book& book) {
  std::vector<int16_t> padded = samples;
  padded.resize((samples.size() + 15) / 16 * 16, 0);
  Encoded result;
  int16_t history[8] = {};
  for (size_t f = 0; f < padded.size(); f += 16) {
    uint8_t bestFrame[9] = {}, frame[9];
    int16_t bestOut[16] = {}, out[16];
    int64_t bestError = -1;
    for (int p = 0; p < kPredictors; ++p)
      for (int scale = 0; scale <= 12; ++scale) {
        int64_t e = encodeFrameWith(&padded[f], book, p, scale, history, frame, out);
        if (bestError < 0 || e < bestError) {
          bestError = e;
          std::copy(frame, frame + 9, bestFrame);
          std::copy(out, out + 16, bestOut);
        }
      }
    result.bytes.insert(result.bytes.end(), bestFrame, bestFrame + 9);
    result.pcm.insert(result.pcm.end(), bestOut, bestOut + 16);
    std::copy(bestOut + 8, bestOut + 16, history);
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Sounds.

template <typename F>
std::vector<int16_t> render(double seconds, int rate, F f) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < out.size(); ++i) out[i] = clamp16(std::lround(f(double(i) / rate)));
  return out;
}

double attack(double t, double time) { return t < time ? t / time : 1.0; }

// A steady tone with a short attack.
std::vector<int16_t> tone(double freq, size_t count, int rate, double amp) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    double t = double(i) / rate;
    out[i] = clamp16(std::lround(amp * attack(t, 0.01) * std::sin(2 * kPi * freq * t)));
  }
  return out;
}

// Notes played one after another, each a decaying tone with a few partials.
std::vector<int16_t> melody(const std::vector<double>& notes, double noteLength, int rate,
                            double amp, const std::vector<std::pair<double, double>>& partials,
                            double decay) {
  return render(noteLength * notes.size(), rate, [&](double t) {
    size_t n = static_cast<size_t>(t / noteLength);
    if (n >= notes.size()) n = notes.size() - 1;
    double u = t - n * noteLength;
    double v = 0;
    for (auto [ratio, weight] : partials) v += weight * std::sin(2 * kPi * notes[n] * ratio * u);
    return amp * attack(u, 0.004) * std::exp(-u / decay) * v;
  });
}

// A plucked string (Karplus-Strong) from a burst of pseudo-random noise.
std::vector<int16_t> pluck(double freq, double seconds, int rate, double amp, uint32_t seed) {
  Random random{seed};
  std::vector<double> line(static_cast<size_t>(std::lround(rate / freq)));
  for (double& v : line) v = random.uniform();
  std::vector<int16_t> out(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < out.size(); ++i) {
    size_t at = i % line.size(), after = (i + 1) % line.size();
    out[i] = clamp16(std::lround(amp * line[at]));
    line[at] = 0.996 * 0.5 * (line[at] + line[after]);
  }
  return out;
}

std::vector<int16_t> kick(int rate) {
  double phase = 0;
  return render(0.4, rate, [&](double t) {
    phase += 2 * kPi * (50 + 110 * std::exp(-t / 0.04)) / rate;
    return 22000 * std::exp(-t / 0.12) * std::sin(phase);
  });
}

std::vector<int16_t> snare(int rate, uint32_t seed) {
  Random random{seed};
  return render(0.25, rate, [&](double t) {
    return 9000 * std::exp(-t / 0.06) * random.uniform() +
           7000 * std::exp(-t / 0.03) * std::sin(2 * kPi * 185 * t);
  });
}

std::vector<int16_t> hihat(int rate, uint32_t seed) {
  Random random{seed};
  double last = 0;
  return render(0.15, rate, [&](double t) {
    double n = random.uniform(), high = n - last;  // first difference: a bright hiss
    last = n;
    return 7000 * std::exp(-t / 0.03) * high;
  });
}

std::vector<int16_t> square(double freq, size_t count, int rate, double amp) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    double phase = std::fmod(freq * double(i) / rate, 1.0);
    out[i] = clamp16(std::lround(phase < 0.5 ? amp : -amp));
  }
  return out;
}

std::vector<int16_t> triangle(double freq, size_t count, int rate, double amp) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    double phase = std::fmod(freq * double(i) / rate + 0.25, 1.0);
    out[i] = clamp16(std::lround(amp * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase)));
  }
  return out;
}

std::vector<int16_t> sawtooth(double freq, double seconds, int rate, double amp) {
  return render(seconds, rate, [&](double t) {
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * kPi * freq * h * t) / h;
    return amp * 0.6 * attack(t, 0.01) * std::exp(-t / 0.35) * v;
  });
}

std::vector<uint8_t> bigEndianPcm(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    out.push_back(static_cast<uint8_t>(s));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Writing structures: each area hands out 16-aligned room from its origin.

struct Area {
  RomBuilder& rom;
  uint32_t origin;    // absolute image offset
  uint32_t used = 0;  // relative end of what was handed out
  uint32_t take(uint32_t size) {
    uint32_t at = used;
    used = align16(used + size);
    return at;
  }
  uint32_t at(uint32_t relative) const { return origin + relative; }
};

// A sample placed in a sample table: base relative to the table, and its bytes.
struct Sample {
  uint32_t base;
  std::vector<uint8_t> bytes;
  std::vector<int16_t> pcm;  // decoded (ADPCM) or stored (raw) samples
  const Book* book;          // ADPCM only
};

Sample place(uint32_t& tableUsed, std::vector<uint8_t> bytes, std::vector<int16_t> pcm,
             const Book* book) {
  Sample s{tableUsed, std::move(bytes), std::move(pcm), book};
  tableUsed = align16(tableUsed + static_cast<uint32_t>(s.bytes.size()));
  return s;
}

Sample placeAdpcm(uint32_t& tableUsed, const std::vector<int16_t>& pcm, const Book& book) {
  Encoded e = encodeAdpcm(pcm, book);
  return place(tableUsed, std::move(e.bytes), std::move(e.pcm), &book);
}

uint32_t putEnvelope(Area& a, uint32_t attackTime, uint32_t decayTime, uint32_t releaseTime,
                     uint8_t attackVolume, uint8_t decayVolume) {
  uint32_t r = a.take(16);
  a.rom.put32(a.at(r), attackTime).put32(a.at(r + 4), decayTime).put32(a.at(r + 8), releaseTime);
  a.rom.put8(a.at(r + 12), attackVolume).put8(a.at(r + 13), decayVolume);
  return r;
}

uint32_t putKeyMap(Area& a, uint8_t keyMin, uint8_t keyMax, uint8_t keyBase, int8_t detune) {
  uint32_t r = a.take(8);
  a.rom.put8(a.at(r), 0).put8(a.at(r + 1), 127).put8(a.at(r + 2), keyMin);
  a.rom.put8(a.at(r + 3), keyMax).put8(a.at(r + 4), keyBase);
  a.rom.put8(a.at(r + 5), static_cast<uint8_t>(detune));
  return r;
}

uint32_t putBook(Area& a, const Book& book) {
  uint32_t r = a.take(8 + 2 * 16 * kPredictors);
  a.rom.put32(a.at(r), 2).put32(a.at(r + 4), kPredictors);
  for (int p = 0; p < kPredictors; ++p)
    for (int i = 0; i < 16; ++i)
      a.rom.put16(a.at(r + 8 + 32 * p + 2 * i), static_cast<uint16_t>(book.coefficients[p][i]));
  return r;
}

// An ADPCM loop carries the decoder history at its start (the 16 samples before it).
uint32_t putAdpcmLoop(Area& a, uint32_t start, uint32_t end, uint32_t count,
                      const std::vector<int16_t>& pcm) {
  uint32_t r = a.take(12 + 32);
  a.rom.put32(a.at(r), start).put32(a.at(r + 4), end).put32(a.at(r + 8), count);
  for (uint32_t i = 0; i < 16 && start >= 16; ++i)
    a.rom.put16(a.at(r + 12 + 2 * i), static_cast<uint16_t>(pcm[start - 16 + i]));
  return r;
}

uint32_t putRawLoop(Area& a, uint32_t start, uint32_t end, uint32_t count) {
  uint32_t r = a.take(12);
  a.rom.put32(a.at(r), start).put32(a.at(r + 4), end).put32(a.at(r + 8), count);
  return r;
}

uint32_t putWaveTable(Area& a, const Sample& s, uint32_t loop, uint32_t book) {
  uint32_t r = a.take(20);
  a.rom.put32(a.at(r), s.base).put32(a.at(r + 4), static_cast<uint32_t>(s.bytes.size()));
  a.rom.put8(a.at(r + 8), s.book ? 0 : 1).put8(a.at(r + 9), 0);
  a.rom.put32(a.at(r + 12), loop).put32(a.at(r + 16), s.book ? book : 0);
  return r;
}

uint32_t putSound(Area& a, uint32_t envelope, uint32_t keyMap, uint32_t wave, uint8_t pan) {
  uint32_t r = a.take(16);
  a.rom.put32(a.at(r), envelope).put32(a.at(r + 4), keyMap).put32(a.at(r + 8), wave);
  a.rom.put8(a.at(r + 12), pan).put8(a.at(r + 13), 127).put8(a.at(r + 14), 0);
  return r;
}

struct Vibrato {
  uint8_t type, rate, depth, delay;
};

uint32_t putInstrument(Area& a, uint8_t volume, uint8_t pan, uint8_t priority, Vibrato vib,
                       const std::vector<uint32_t>& sounds) {
  uint32_t r = a.take(16 + 4 * static_cast<uint32_t>(sounds.size()));
  a.rom.put8(a.at(r), volume).put8(a.at(r + 1), pan).put8(a.at(r + 2), priority);
  a.rom.put8(a.at(r + 8), vib.type).put8(a.at(r + 9), vib.rate);
  a.rom.put8(a.at(r + 10), vib.depth).put8(a.at(r + 11), vib.delay);
  a.rom.put16(a.at(r + 12), 200).put16(a.at(r + 14), static_cast<uint32_t>(sounds.size()));
  for (size_t i = 0; i < sounds.size(); ++i) a.rom.put32(a.at(r + 16 + 4 * uint32_t(i)), sounds[i]);
  return r;
}

uint32_t putBank(Area& a, uint32_t sampleRate, uint32_t percussion,
                 const std::vector<uint32_t>& insts) {
  uint32_t r = a.take(12 + 4 * static_cast<uint32_t>(insts.size()));
  a.rom.put16(a.at(r), static_cast<uint32_t>(insts.size())).put8(a.at(r + 2), 0);
  a.rom.put32(a.at(r + 4), sampleRate).put32(a.at(r + 8), percussion);
  for (size_t i = 0; i < insts.size(); ++i) a.rom.put32(a.at(r + 12 + 4 * uint32_t(i)), insts[i]);
  return r;
}

// ---------------------------------------------------------------------------------------
// The image.

void putFiller(RomBuilder& rom, uint32_t from, uint32_t to, uint32_t seed) {
  Random random{seed};
  std::vector<uint8_t> bytes(to - from);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random.next() >> 24);
  rom.putBytes(from, bytes);
}

void putCartridgeHeader(RomBuilder& rom) {
  rom.put32(0x00, 0x80371240);  // PI settings: the usual first word
  rom.put32(0x04, 0x0000000F);  // clock rate
  rom.put32(0x08, 0x80000400);  // entry point
  rom.put32(0x0C, 0x0000144C);  // release
  // Checksums: a plain hash of the first megabyte of program, not the boot chip's.
  uint32_t crc1 = 0x1D0D0E5A, crc2 = 0x8B61C3F7;
  for (uint32_t i = 0x1000; i < 0x101000; ++i) {
    crc1 = (crc1 ^ rom.bytes()[i]) * 16777619u;
    crc2 += crc1 >> 7;
  }
  rom.put32(0x10, crc1).put32(0x14, crc2).put32(0x18, 0).put32(0x1C, 0);
  const std::string name = "MOLV SOUND DEMO     ";  // 20 characters
  for (size_t i = 0; i < name.size(); ++i) rom.put8(0x20 + uint32_t(i), uint8_t(name[i]));
  rom.put32(0x34, 0).put8(0x38, 0).put8(0x39, 0).put8(0x3A, 0);
  rom.put8(0x3B, 'N').put8(0x3C, 'M').put8(0x3D, 'D').put8(0x3E, 'E').put8(0x3F, 0);
}

struct Layout {
  uint32_t bank0 = 0, bank1 = 0, tbl = 0, tblEnd = 0;
  uint32_t nCtlEnd = 0, nTblEnd = 0, nInst1Base = 0;
  std::vector<std::pair<uint32_t, const Sample*>> adpcmChecks;  // absolute offset, sample
  std::vector<Sample> samples;                                  // kept alive for the checks
  Book book0{}, book1{}, nBook{};
};

// The standard bank file and its sample table.
void putStandardBank(RomBuilder& rom, Layout& layout) {
  const int rate0 = 22050, rate1 = 16000;
  layout.book0 = makeBook({{0.8, 0.0}, {1.92, -0.94}});
  layout.book1 = makeBook({{0.5, 0.0}, {1.96, -0.97}});
  const Book& book0 = layout.book0;
  const Book& book1 = layout.book1;

  // Samples, .tbl-relative. The first is ADPCM so that the table search finds it.
  std::vector<Sample>& s = layout.samples;
  uint32_t used = 0;
  // 440 Hz: a 4416-sample lead-in, then four loop lengths of 44 periods (2205 samples).
  const Sample& toneA4 =
      s.emplace_back(placeAdpcm(used, tone(440, 4416 + 4 * 2205, rate0, 12000), book0));
  const Sample& arpeggio = s.emplace_back(placeAdpcm(
      used,
      melody({523.25, 659.26, 783.99, 1046.50}, 0.3, rate0, 11000, {{1, 0.8}, {2, 0.2}}, 0.12),
      book0));
  const Sample& pluckG3 =
      s.emplace_back(placeAdpcm(used, pluck(196, 1.0, rate0, 14000, 0x5EED0001), book0));
  const Sample& kickDrum = s.emplace_back(placeAdpcm(used, kick(rate1), book1));
  const Sample& snareDrum = s.emplace_back(placeAdpcm(used, snare(rate1, 0x5EED0002), book1));
  const Sample& bells = s.emplace_back(placeAdpcm(
      used,
      melody({783.99, 659.26, 523.25, 392.00}, 0.25, rate1, 9000, {{1, 0.7}, {2.76, 0.3}}, 0.2),
      book0));
  // Raw 16-bit: a 220 Hz square (22 periods = 2205 samples) and a 330 Hz triangle at 16000
  // Hz (33 periods = 1600 samples), each several whole loops long.
  const Sample& squareA3 =
      s.emplace_back(place(used, bigEndianPcm(square(220, 5 * 2205, rate0, 6000)),
                           square(220, 5 * 2205, rate0, 6000), nullptr));
  const Sample& triangleE4 =
      s.emplace_back(place(used, bigEndianPcm(triangle(330, 4 * 1600, rate1, 9000)),
                           triangle(330, 4 * 1600, rate1, 9000), nullptr));

  Area ctl{rom, kCtl};
  uint32_t bankFile = ctl.take(12);

  uint32_t envSustain = putEnvelope(ctl, 10000, 1000000, 300000, 127, 100);
  uint32_t envPluck = putEnvelope(ctl, 2000, 1500000, 150000, 127, 0);
  uint32_t envDrum = putEnvelope(ctl, 1, 400000, 60000, 127, 0);

  uint32_t keyLow = putKeyMap(ctl, 0, 63, 69, 0);
  uint32_t keyHigh = putKeyMap(ctl, 64, 127, 72, 0);
  uint32_t keyAll = putKeyMap(ctl, 0, 127, 57, 0);
  uint32_t keyPluck = putKeyMap(ctl, 0, 127, 55, 0);
  uint32_t keyPluckTone = putKeyMap(ctl, 0, 127, 69, 5);
  uint32_t keyKick = putKeyMap(ctl, 36, 36, 36, 0);
  uint32_t keySnare = putKeyMap(ctl, 38, 38, 38, 0);
  uint32_t keyBells = putKeyMap(ctl, 0, 127, 79, 0);
  uint32_t keyTriangle = putKeyMap(ctl, 0, 127, 64, -3);

  uint32_t bookTonal = putBook(ctl, book0);
  uint32_t bookDrums = putBook(ctl, book1);

  uint32_t loopTone = putAdpcmLoop(ctl, 4416, 4416 + 4 * 2205, 0xFFFFFFFF, toneA4.pcm);
  uint32_t loopNone = putAdpcmLoop(ctl, 0, 0, 0, toneA4.pcm);
  uint32_t loopSquare = putRawLoop(ctl, 2205, 5 * 2205, 0xFFFFFFFF);
  uint32_t loopTriangle = putRawLoop(ctl, 1600, 4 * 1600, 0xFFFFFFFF);

  uint32_t waveTone = putWaveTable(ctl, toneA4, loopTone, bookTonal);
  uint32_t waveArpeggio = putWaveTable(ctl, arpeggio, loopNone, bookTonal);
  uint32_t wavePluck = putWaveTable(ctl, pluckG3, loopNone, bookTonal);
  uint32_t waveKick = putWaveTable(ctl, kickDrum, loopNone, bookDrums);
  uint32_t waveSnare = putWaveTable(ctl, snareDrum, loopNone, bookDrums);
  uint32_t waveBells = putWaveTable(ctl, bells, loopNone, bookTonal);
  uint32_t waveSquare = putWaveTable(ctl, squareA3, loopSquare, 0);
  uint32_t waveTriangle = putWaveTable(ctl, triangleE4, loopTriangle, 0);

  // Sounds: envSustain is shared by five, keyAll by two; waveTone and waveSquare are
  // reached from two sounds each, soundArpeggio from two instruments.
  uint32_t soundTone = putSound(ctl, envSustain, keyLow, waveTone, 64);
  uint32_t soundArpeggio = putSound(ctl, envSustain, keyHigh, waveArpeggio, 64);
  uint32_t soundSquare = putSound(ctl, envSustain, keyAll, waveSquare, 48);
  uint32_t soundPluck = putSound(ctl, envPluck, keyPluck, wavePluck, 80);
  uint32_t soundPluckTone = putSound(ctl, envPluck, keyPluckTone, waveTone, 80);
  uint32_t soundKick = putSound(ctl, envDrum, keyKick, waveKick, 64);
  uint32_t soundSnare = putSound(ctl, envDrum, keySnare, waveSnare, 72);
  uint32_t soundBells = putSound(ctl, envSustain, keyBells, waveBells, 64);
  uint32_t soundTriangle = putSound(ctl, envPluck, keyTriangle, waveTriangle, 56);
  uint32_t soundSquareAgain = putSound(ctl, envSustain, keyAll, waveSquare, 72);

  uint32_t instLead = putInstrument(ctl, 127, 64, 5, {1, 40, 8, 20}, {soundTone, soundArpeggio});
  uint32_t instSquare = putInstrument(ctl, 100, 48, 5, {}, {soundSquare});
  uint32_t instPluck =
      putInstrument(ctl, 110, 80, 5, {}, {soundArpeggio, soundPluck, soundPluckTone});
  uint32_t instDrums = putInstrument(ctl, 127, 64, 10, {}, {soundKick, soundSnare});
  uint32_t instBells = putInstrument(ctl, 90, 64, 5, {1, 30, 4, 0}, {soundBells});
  uint32_t instMixed = putInstrument(ctl, 100, 64, 5, {}, {soundTriangle, soundSquareAgain});

  // Bank 1 carries the percussion instrument: the table search starts at the first
  // bank + its percussion pointer, so bank 0 has none. Bank 0 is the last structure, and
  // the search starting just behind it meets the guard bytes and then the .tbl.
  layout.bank1 = putBank(ctl, rate1, instDrums, {instBells, instMixed});
  layout.bank0 = putBank(ctl, rate0, 0, {instLead, instSquare, instPluck});
  rom.put16(ctl.at(bankFile), 0x4231).put16(ctl.at(bankFile + 2), 2);
  rom.put32(ctl.at(bankFile + 4), layout.bank0).put32(ctl.at(bankFile + 8), layout.bank1);

  uint32_t bankEnd = ctl.at(layout.bank0) + 12 + 4 * 3;
  layout.tbl = align16(bankEnd + kTblGuard);
  rom.putBytes(bankEnd, std::vector<uint8_t>(layout.tbl - bankEnd, 0xFF));
  for (const Sample& sample : s) {
    rom.putBytes(layout.tbl + sample.base, sample.bytes);
    if (sample.book) layout.adpcmChecks.push_back({layout.tbl + sample.base, &sample});
  }
  layout.tblEnd = layout.tbl + used;
}

// One N-style instrument: header, then its sounds with their parts and one shared book;
// pointers below it are relative to its dwBase field (first byte + 16).
uint32_t putNInstrument(Area& ctl, const std::vector<const Sample*>& sounds, const Book& book,
                        uint8_t key) {
  const uint32_t count = static_cast<uint32_t>(sounds.size());
  uint32_t inst = ctl.take(20 + 4 * count);
  uint32_t base = inst + 16;
  ctl.rom.put16(ctl.at(inst), 0).put16(ctl.at(inst + 2), count);
  ctl.rom.put32(ctl.at(inst + 4), 0x7F40).put32(ctl.at(inst + 8), 0).put32(ctl.at(inst + 12), 0);
  ctl.rom.put32(ctl.at(base), base);
  uint32_t bookAt = ctl.take(8 + 2 * 16 * kPredictors);
  Area bookArea{ctl.rom, ctl.origin, bookAt};
  putBook(bookArea, book);
  for (uint32_t i = 0; i < count; ++i) {
    const Sample& s = *sounds[i];
    uint32_t sound = ctl.take(32), unk = ctl.take(16), wave = ctl.take(32), loop = ctl.take(16);
    ctl.rom.put32(ctl.at(inst + 20 + 4 * i), sound - base);
    ctl.rom.put16(ctl.at(sound), 0x0100)
        .put8(ctl.at(sound + 2), key + i)
        .put8(ctl.at(sound + 3), 0);
    ctl.rom.put32(ctl.at(sound + 4), unk - base).put32(ctl.at(sound + 16), wave - base);
    ctl.rom.put32(ctl.at(sound + 20), 0x7F).put32(ctl.at(sound + 24), 0x40);
    ctl.rom.put32(ctl.at(unk), 0x3E8).put32(ctl.at(unk + 4), 0x7F).put32(ctl.at(unk + 8), 0x249F0);
    ctl.rom.put32(ctl.at(wave + 4), s.base).put32(ctl.at(wave + 8), loop - base);
    ctl.rom.put32(ctl.at(wave + 12), bookAt - base);
    ctl.rom.put32(ctl.at(wave + 16), static_cast<uint32_t>(s.bytes.size()));
    ctl.rom.put32(ctl.at(loop + 4), static_cast<uint32_t>(s.pcm.size()));
  }
  return inst;
}

// The N-style directory with two instruments, and its sample table with a base for each.
void putNStyleBank(RomBuilder& rom, Layout& layout) {
  const int rate = 22050;
  layout.nBook = makeBook({{0.7, 0.0}, {1.9, -0.93}});
  std::vector<Sample>& s = layout.samples;
  uint32_t used0 = 0;
  const Sample& sine = s.emplace_back(
      placeAdpcm(used0, melody({523.25}, 0.5, rate, 12000, {{1, 1.0}}, 0.3), layout.nBook));
  const Sample& saw =
      s.emplace_back(placeAdpcm(used0, sawtooth(261.63, 0.5, rate, 10000), layout.nBook));
  uint32_t used1 = 0;
  const Sample& pluckG4 =
      s.emplace_back(placeAdpcm(used1, pluck(392, 0.6, rate, 14000, 0x5EED0003), layout.nBook));
  const Sample& hat = s.emplace_back(placeAdpcm(used1, hihat(rate, 0x5EED0004), layout.nBook));

  Area ctl{rom, kNCtl};
  uint32_t dir = ctl.take(4 + 8 * 2);
  uint32_t inst0 = putNInstrument(ctl, {&sine, &saw}, layout.nBook, 60);
  uint32_t inst0End = ctl.used;
  uint32_t inst1 = putNInstrument(ctl, {&pluckG4, &hat}, layout.nBook, 67);
  rom.put16(ctl.at(dir), 1).put16(ctl.at(dir + 2), 2);
  rom.put32(ctl.at(dir + 4), inst0).put32(ctl.at(dir + 8), inst0End - inst0);
  rom.put32(ctl.at(dir + 12), inst1).put32(ctl.at(dir + 16), ctl.used - inst1);
  layout.nCtlEnd = ctl.at(ctl.used);

  const uint32_t base0 = 0x20;
  layout.nInst1Base = align16(base0 + used0);
  rom.put16(kNTbl, 2).put16(kNTbl + 2, 2);
  rom.put32(kNTbl + 4, base0).put32(kNTbl + 8, used0);
  rom.put32(kNTbl + 12, layout.nInst1Base).put32(kNTbl + 16, used1);
  for (const Sample* sample : {&sine, &saw}) {
    rom.putBytes(kNTbl + base0 + sample->base, sample->bytes);
    layout.adpcmChecks.push_back({kNTbl + base0 + sample->base, sample});
  }
  for (const Sample* sample : {&pluckG4, &hat}) {
    rom.putBytes(kNTbl + layout.nInst1Base + sample->base, sample->bytes);
    layout.adpcmChecks.push_back({kNTbl + layout.nInst1Base + sample->base, sample});
  }
  layout.nTblEnd = kNTbl + layout.nInst1Base + used1;
}

// ---------------------------------------------------------------------------------------
// Self-check: the tool's scan rules over the finished image, and a decode of every ADPCM
// sample from the image bytes.

uint32_t be16(const std::vector<uint8_t>& b, uint32_t at) {
  return at + 1 < b.size() ? uint32_t{b[at]} << 8 | b[at + 1] : 0;
}
uint32_t be32(const std::vector<uint8_t>& b, uint32_t at) {
  return be16(b, at) << 16 | be16(b, at + 2);
}

// ---------------------------------------------------------------------------------------
// Songs for bank 0 (programs 0 lead, 1 square, 2 pluck), 96 ticks per quarter note.

// Appends a variable-length number.
void putNumber(std::vector<uint8_t>& out, uint32_t value) {
  std::vector<uint8_t> groups;
  do {
    groups.push_back(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (size_t i = groups.size(); i-- > 1;) out.push_back(groups[i] | 0x80);
  out.push_back(groups[0]);
}

// Appends a note on with its duration (the compressed form: no note offs).
void putNote(std::vector<uint8_t>& out, uint32_t delta, uint8_t status, uint8_t key,
             uint32_t duration) {
  putNumber(out, delta);
  out.insert(out.end(), {status, key, 100});
  putNumber(out, duration);
}

// A lead melody on channel 0 whose phrase plays twice, the second time through a pattern
// marker, inside a loop played twice; a square bass on channel 1.
std::vector<uint8_t> compressedSong() {
  std::vector<uint8_t> lead = {0x00, 0xFF, 0x51, 0x07, 0xA1, 0x20,  // 120 beats a minute
                               0x00, 0xC0, 0x00,                    // program 0: lead
                               0x00, 0xFF, 0x2E, 0x00, 0xFF};       // loop 0 starts
  const size_t loopStart = lead.size();
  lead.push_back(0x00);  // the phrase begins at its first status byte
  const size_t phrase = lead.size();
  lead.insert(lead.end(), {0x90, 60, 100, 48});
  for (uint8_t key : {62, 64, 67}) putNote(lead, 48, 0x90, key, 48);
  const size_t phraseLength = lead.size() - phrase;
  lead.push_back(48);  // then the phrase again: a marker for its stored bytes
  const size_t distance = lead.size() - phrase;
  lead.insert(lead.end(), {0xFE, static_cast<uint8_t>(distance >> 8),
                           static_cast<uint8_t>(distance), static_cast<uint8_t>(phraseLength)});
  const auto back = static_cast<uint32_t>(lead.size() + 1 - loopStart);
  lead.insert(lead.end(), {48, 0xFF, 0x2D, 0x01, 0x00, static_cast<uint8_t>(back >> 24),
                           static_cast<uint8_t>(back >> 16), static_cast<uint8_t>(back >> 8),
                           static_cast<uint8_t>(back)});  // loop 0 ends: once more
  putNote(lead, 0, 0x90, 72, 192);
  lead.insert(lead.end(), {0x81, 0x40, 0xFF, 0x2F});

  std::vector<uint8_t> bass = {0x00, 0xC1, 0x01};  // program 1: square
  putNote(bass, 0, 0x91, 48, 180);
  for (uint8_t key : {43, 48, 43}) putNote(bass, 192, 0x91, key, 180);
  bass.insert(bass.end(), {0x81, 0x40, 0xFF, 0x2F});
  return compressedSequence({{0, lead}, {1, bass}}, 96);
}

// A Standard MIDI File of format 0: four plucked notes, program 2.
std::vector<uint8_t> standardSong() {
  std::vector<uint8_t> events = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x02};
  for (uint8_t key : {55, 59, 62, 67}) {
    events.insert(events.end(), {0x00, 0x90, key, 100, 0x60, 0x80, key, 0x40});
  }
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {
      'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
      1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(events.size())};
  file.insert(file.end(), events.begin(), events.end());
  return file;
}

// Every hit the scanner reports, in order: 'C' standard .ctl, 'T' standard .tbl,
// 'c' N-style .ctl, 't' N-style .tbl.
std::vector<std::pair<char, uint32_t>> scanHits(const std::vector<uint8_t>& img) {
  std::vector<std::pair<char, uint32_t>> hits;
  const uint32_t size = static_cast<uint32_t>(img.size());
  for (uint32_t at = 0; at + 16 <= size; at += 16) {
    const uint8_t* w = &img[at];
    if (w[0] == 0x42 && w[1] == 0x31 && w[2] == 0 && w[3] <= 3 && w[4] == 0 && w[5] == 0) {
      uint32_t p = be32(img, at + 4), bank = at + p;
      if (p % 4 != 0 || bank > size) continue;
      uint32_t instCount = be16(img, bank), rate = be32(img, bank + 4);
      uint32_t percussion = be32(img, bank + 8);
      if ((instCount & 0xFF80) || rate % 2 || (percussion & 0xFFFF0003)) continue;
      hits.push_back({'C', at});
      uint32_t start = (bank + percussion + 4 * instCount + 4) & ~15u;
      for (uint32_t c = start; c < start + 256 && c < size; c += 16) {
        int passed = 0;
        while (passed < 16 && c + 9 * passed < size) {
          uint8_t h = img[c + 9 * passed];
          if ((h & 0x0C) || h >> 4 > 12) break;
          ++passed;
        }
        if (passed == 16) {
          hits.push_back({'T', c});
          break;
        }
      }
      continue;
    }
    if (w[0] == 0 && (w[1] == 1 || w[1] == 2) && w[2] == 0 &&
        be32(img, at + 4) == ((8u * w[3] + 4 + 15) & ~15u))
      hits.push_back({w[1] == 1 ? 'c' : 't', at});
  }
  return hits;
}

bool checkImage(const RomBuilder& rom, const Layout& layout, std::string& why) {
  const std::vector<uint8_t>& img = rom.bytes();
  const std::vector<std::pair<char, uint32_t>> expected = {
      {'C', kCtl}, {'T', kTbl}, {'c', kNCtl}, {'t', kNTbl}};
  if (scanHits(img) != expected) {
    why = "the scan finds other offsets than the layout's";
    for (auto [kind, at] : scanHits(img)) {
      char line[40];
      std::snprintf(line, sizeof line, "\n  %c 0x%06X", kind, at);
      why += line;
    }
    return false;
  }
  if (layout.bank0 != kBank0 || layout.bank1 != kBank1 || layout.tbl != kTbl ||
      layout.tblEnd != kTblEnd || layout.nCtlEnd != kNCtlEnd || layout.nTblEnd != kNTblEnd ||
      layout.nInst1Base != kNInst1Base) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "layout moved: bank0 %X bank1 %X tbl %06X..%06X nctl end %06X ntbl end %06X "
                  "inst1 base %X",
                  layout.bank0, layout.bank1, layout.tbl, layout.tblEnd, layout.nCtlEnd,
                  layout.nTblEnd, layout.nInst1Base);
    why = line;
    return false;
  }
  if (layout.tblEnd > kNCtl || layout.nCtlEnd > kNTbl || layout.nTblEnd > kImageSize) {
    why = "regions overlap";
    return false;
  }
  for (const Sample& s : layout.samples)
    if (s.base % 2) {
      why = "a sample base is odd";
      return false;
    }
  for (auto [at, sample] : layout.adpcmChecks) {
    int16_t history[8] = {}, out[16];
    for (size_t f = 0; f < sample->bytes.size(); f += 9) {
      bool same = (img[at + f] & 15) < kPredictors && img[at + f] >> 4 <= 12;
      if (same) decodeFrame(&img[at + f], *sample->book, history, out);
      for (int i = 0; same && i < 16; ++i) same = out[i] == sample->pcm[f / 9 * 16 + i];
      if (!same) {
        why = "an ADPCM sample does not decode to what the encoder tracked";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: molv_make_demo OUT_BIGENDIAN OUT_BYTESWAPPED\n");
    return 1;
  }
  RomBuilder rom;
  rom.resize(kImageSize);
  putFiller(rom, 0x40, kNTblEnd, 0xC0FFEE01);
  // Bank regions start zeroed, so that padding and unwritten fields read as 0.
  for (auto [from, to] : {std::pair{kCtl, kTblEnd}, {kNCtl, kNCtlEnd}, {kNTbl, kNTblEnd}})
    rom.putBytes(from, std::vector<uint8_t>(to - from, 0));
  Layout layout;
  layout.samples.reserve(16);  // samples are referred to by address while the image is built
  putStandardBank(rom, layout);
  putNStyleBank(rom, layout);
  rom.putBytes(kSeq, std::vector<uint8_t>(kSeqEnd - kSeq, 0));
  if (putSequenceBank(rom, kSeq, {compressedSong(), standardSong()}) > kSeqEnd) {
    std::fprintf(stderr, "molv_make_demo: the songs overrun their region\n");
    return 1;
  }
  rom.putBytes(layout.nTblEnd, std::vector<uint8_t>(kImageSize - layout.nTblEnd, 0xFF));
  putCartridgeHeader(rom);

  std::string why;
  if (!checkImage(rom, layout, why)) {
    std::fprintf(stderr, "molv_make_demo: self-check failed: %s\n", why.c_str());
    return 1;
  }
  for (int i = 1; i <= 2; ++i)
    if (!rom.write(argv[i], i == 2)) {
      std::fprintf(stderr, "molv_make_demo: cannot write %s\n", argv[i]);
      return 1;
    }
  return 0;
}
