/*
 * Builds a SoundFont 2.01 file around samples that are spooled straight into it. prepareSoundFont
 * opens an unnamed file, leaves blank room for the head and hands it to sampleSpool, so it has to
 * run before the first sample is spooled. writeSoundFontFile later turns the registry's
 * instruments and banks into the pdta lists, fills in the head, appends the lists and gives the
 * file its name by a link or, failing that, a copy. `pending` carries the INFO list and the head's
 * size from the first call to the second, and both must agree on them to the byte.
 */
#include "soundfont/soundfont.h"

#include <fcntl.h>   // open, O_TMPFILE
#include <unistd.h>  // linkat, close, getpid

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/format.h"
#include "base/messages.h"  // printError, printOutput
#include "base/state.h"     // runOptions, noteUnwritten
#include "base/whole_file.h"
#include "records/registry.h"  // structRegistry, recordAt
#include "rom/rom.h"           // outputIsImage
#include "sample/samples.h"    // spooledSampleOfWave
#include "sample/spool.h"      // sampleSpool, the samples and their records
#include "sample/wav.h"        // keyMapOfSound

namespace {

// Generator operators of the SoundFont 2.01 standard.
enum Generator : uint16_t {
  GenPan = 17,
  GenAttackVolEnv = 34,
  GenDecayVolEnv = 36,
  GenSustainVolEnv = 37,
  GenReleaseVolEnv = 38,
  GenInstrument = 41,
  GenKeyRange = 43,
  GenVelRange = 44,
  GenInitialAttenuation = 48,
  GenFineTune = 52,
  GenSampleId = 53,
  GenSampleModes = 54,
  GenOverridingRootKey = 58,
};

// Record sizes of the pdta chunks written whole (terminals, modulators).
constexpr size_t kModulatorSize = 10;
// A 16-bit operator and a 16-bit amount.
constexpr size_t kGeneratorSize = 4;
// The name's 20 bytes, five 32-bit numbers, two single bytes and two 16-bit fields: 20 + 20 + 2 +
// 4 = 46.
constexpr size_t kSampleHeaderSize = 46;
// Names hold 19 characters and a terminator.
constexpr size_t kNameSize = 20;
constexpr size_t kMaxInfoName = 255;  // the standard's 256 bytes, terminator included
// MIDI reaches banks and programs 0..127; percussion goes to bank 128.
constexpr int32_t kMidiLimit = 128;
constexpr uint16_t kPercussionBank = 128;
constexpr uint16_t kMonoSample = 1;
constexpr uint8_t kNoKeyMapRootKey = 60;
constexpr uint32_t kCopyBlock = 1 << 16;

constexpr ByteOrder kOrder = ByteOrder::Little;

/// A name field of `size` bytes: cut, zero-padded.
void putName(Bytes& out, std::string_view name, size_t size = kNameSize) {
  // One byte is held back, so at least one zero follows the text: 25 characters in a field of 20
  // keep 19.
  const size_t used = std::min(name.size(), size - 1);
  out.insert(out.end(), name.begin(), name.begin() + static_cast<ptrdiff_t>(used));
  out.insert(out.end(), size - used, 0);
}

/// A chunk of a zero-terminated string, padded to an even size as the standard asks.
void putStringChunk(Bytes& out, const char* id, std::string_view text) {
  Bytes data;
  // The size comes out even and above the text's length: 7 characters take 8 bytes with one zero,
  // 8 take 10 with two.
  putName(data, text, (text.size() + 2) & ~size_t{1});
  appendChunk(out, id, data, kOrder);
}

uint8_t clampKey(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 127)); }

/// The pdta lists under construction.
struct PresetData {
  // Records in these lists point at each other by index, not by byte, so each count below has to
  // grow with its list.
  Bytes phdr, pbag, pgen, inst, ibag, igen, shdr;
  int32_t presets = 0, instruments = 0;
  size_t presetGens = 0, presetBags = 0, instrumentGens = 0, instrumentBags = 0;
  std::vector<int32_t> instrumentOf;  // registry index → instrument number (-1: none)

  void gen(Bytes& list, size_t& count, uint16_t op, uint16_t amount) {
    append16(list, op, kOrder);
    append16(list, amount, kOrder);
    ++count;
  }
  void instrumentGen(uint16_t op, int32_t amount) {
    // A negative amount keeps its two's complement bits, which readers take as signed again:
    // -12000 is stored as 53536.
    gen(igen, instrumentGens, op, static_cast<uint16_t>(amount));
  }
  // The low bound goes in the low byte, so keys 36 to 72 become 0x4824. Bounds given the wrong way
  // round are swapped rather than written as an empty range.
  void rangeGen(uint16_t op, uint8_t low, uint8_t high) {
    if (low > high) std::swap(low, high);
    gen(igen, instrumentGens, op, static_cast<uint16_t>(low | high << 8));
  }
  // A zone's record holds only the index of its first generator, and the zone runs to where the
  // next one begins. This must therefore be called before the zone's generators are added. The
  // second field is the modulator index, 0 because no zone has modulators.
  void beginZone() {
    append16(ibag, static_cast<uint32_t>(instrumentGens), kOrder);
    append16(ibag, 0, kOrder);
    ++instrumentBags;
  }
  // Stores the index of the instrument's first zone, so it comes before the zones are added. The
  // number noted in instrumentOf is what addPreset later refers to, and the vector must already
  // span the registry.
  void beginInstrument(int32_t entry) {
    putName(inst, structRegistry[entry].name);
    append16(inst, static_cast<uint32_t>(instrumentBags), kOrder);
    instrumentOf[entry] = instruments++;
  }
  // A preset is one zone with the single generator that names its instrument. The entry must have
  // been through beginInstrument, or instrumentOf has no number for it. Several presets may name
  // the same instrument.
  void addPreset(int32_t entry, uint16_t bank, uint16_t program) {
    putName(phdr, structRegistry[entry].name);
    append16(phdr, program, kOrder);
    append16(phdr, bank, kOrder);
    append16(phdr, static_cast<uint32_t>(presetBags), kOrder);
    append32(phdr, 0, kOrder);  // library
    append32(phdr, 0, kOrder);  // genre
    append32(phdr, 0, kOrder);  // morphology
    append16(pbag, static_cast<uint32_t>(presetGens), kOrder);
    append16(pbag, 0, kOrder);
    ++presetBags;
    gen(pgen, presetGens, GenInstrument, static_cast<uint16_t>(instrumentOf[entry]));
    ++presets;
  }
};

/// One zone of a standard instrument for `soundEntry`, if its wave's sample was written.
void addSoundZone(PresetData& data, const ALInstrument& inst, int32_t soundEntry) {
  const ALSound* sound = recordAt<ALSound>(soundEntry);
  if (sound == nullptr || recordAt<ALWaveTable>(sound->wavetable) == nullptr) return;
  const int32_t sample = spooledSampleOfWave(sound->wavetable);
  if (sample < 0) return;
  const ALKeyMap* keyMap = recordAt<ALKeyMap>(sound->keyMap);
  const ALEnvelope* envelope = recordAt<ALEnvelope>(sound->envelope);
  // The checks above come first so that a sound without a sample leaves no zone behind. From here
  // the order of calls matters: the standard wants the key range first, the velocity range next
  // and the sample id last in a zone.
  data.beginZone();
  if (keyMap) {
    data.rangeGen(GenKeyRange, clampKey(keyMap->keyMin), clampKey(keyMap->keyMax));
    data.rangeGen(GenVelRange, clampKey(keyMap->velocityMin), clampKey(keyMap->velocityMax));
  }
  // Without an envelope the attack volume counts as full, a factor of 1.
  const double attackVolume = envelope ? envelope->attackVolume : 127;
  // The three volumes multiply as fractions of 127: 127, 64 and 127 give a gain of 0.504, which
  // becomes 60 centibels.
  data.instrumentGen(GenInitialAttenuation,
                     soundfont::attenuation(sound->sampleVolume / 127.0 * inst.volume / 127.0 *
                                            attackVolume / 127.0));
  // Both positions have their centre at 64, so one 64 is taken off the sum: 96 with a centred
  // instrument stays 96 and becomes 250.
  data.instrumentGen(GenPan, soundfont::pan(sound->samplePan + inst.pan - 64));
  if (envelope) {
    data.instrumentGen(GenAttackVolEnv, soundfont::timecents(envelope->attackTime));
    data.instrumentGen(GenDecayVolEnv, soundfont::timecents(envelope->middleTime));
    // The sustain level is taken relative to the attack volume, as the attack volume itself is
    // already part of the zone's attenuation.
    data.instrumentGen(GenSustainVolEnv,
                       soundfont::sustain(envelope->decayVolume, envelope->attackVolume));
    data.instrumentGen(GenReleaseVolEnv, soundfont::timecents(envelope->releaseTime));
  }
  if (keyMap) {
    data.instrumentGen(GenOverridingRootKey, clampKey(keyMap->keyBase));
    data.instrumentGen(GenFineTune, std::clamp<int32_t>(keyMap->detune, -99, 99));
  }
  // Mode 1 loops for as long as the note sounds, 0 plays the sample once.
  data.instrumentGen(GenSampleModes, sampleSpool.samples[sample].looped ? 1 : 0);
  data.instrumentGen(GenSampleId, sample);
}

/// One zone of an N-style instrument for `soundEntry`, if its wave's sample was written.
void addNSoundZone(PresetData& data, int32_t soundEntry) {
  const NSound* sound = recordAt<NSound>(soundEntry);
  if (sound == nullptr || recordAt<NWaveTable>(sound->wavetable) == nullptr) return;
  const int32_t sample = spooledSampleOfWave(sound->wavetable);
  if (sample < 0) return;
  data.beginZone();
  // No key map is read for these sounds, so the zone covers every key, with key 60 playing the
  // sample at its own rate.
  data.rangeGen(GenKeyRange, 0, 127);
  data.instrumentGen(GenOverridingRootKey, kNoKeyMapRootKey);
  data.instrumentGen(GenSampleModes, 0);
  data.instrumentGen(GenSampleId, sample);
}

/// Every instrument entry of the registry, in registry order, with its zones.
void addInstruments(PresetData& data) {
  for (int32_t entry = 1; entry < static_cast<int32_t>(structRegistry.size()); ++entry) {
    if (const auto* inst = recordAt<ALInstrument>(entry)) {
      // The instrument is numbered before its sounds are looked at, so one whose samples were not
      // written still exists, without zones, and a preset can name it.
      data.beginInstrument(entry);
      for (int32_t sound : inst->sounds) addSoundZone(data, *inst, sound);
    } else if (const auto* ninst = recordAt<NInstrument>(entry)) {
      data.beginInstrument(entry);
      for (int32_t sound : ninst->sounds) addNSoundZone(data, sound);
    }
  }
}

/// The presets of the run's bank file or N-style directory, in the order MIDI lists them.
void addPresets(PresetData& data) {
  for (int32_t entry = 1; entry < static_cast<int32_t>(structRegistry.size()); ++entry) {
    if (const auto* file = recordAt<ALBankFile>(entry)) {
      const auto banks = std::min<int32_t>(static_cast<int32_t>(file->banks.size()), kMidiLimit);
      for (int32_t b = 0; b < banks; ++b) {
        const ALBank* bank = recordAt<ALBank>(file->banks[b]);
        if (bank == nullptr) continue;
        // Percussion presets use the bank's own number as their program, so the percussion of bank
        // 3 is found at bank 128, program 3.
        if (recordAt<ALInstrument>(bank->percussion))
          data.addPreset(bank->percussion, kPercussionBank, static_cast<uint16_t>(b));
        const auto slots = std::min<int32_t>(static_cast<int32_t>(bank->insts.size()), kMidiLimit);
        for (int32_t i = 0; i < slots; ++i)
          if (recordAt<ALInstrument>(bank->insts[i]))
            data.addPreset(bank->insts[i], static_cast<uint16_t>(b), static_cast<uint16_t>(i));
      }
      // The first bank file or directory in the registry supplies all presets; later ones are not
      // looked at.
      return;
    }
    if (const auto* directory = recordAt<NDirectory>(entry)) {
      const auto items =
          std::min<int32_t>(static_cast<int32_t>(directory->instruments.size()), kMidiLimit);
      for (int32_t i = 0; i < items; ++i)
        if (recordAt<NInstrument>(directory->instruments[i].instrument))
          data.addPreset(directory->instruments[i].instrument, 0, static_cast<uint16_t>(i));
      return;
    }
  }
}

void addSampleHeaders(PresetData& data) {
  // Headers follow the spool's order because a zone's sample id is an index into
  // sampleSpool.samples.
  for (const SpooledSample& sample : sampleSpool.samples) {
    const uint32_t end = sample.start + sample.points;
    putName(data.shdr, sample.name);
    append32(data.shdr, sample.start, kOrder);
    append32(data.shdr, end, kOrder);
    // Positions count sample points from the start of the smpl data, so loop points, kept relative
    // to their sample, are shifted: start 1000 with loopStart 200 gives 1200. An unlooped sample
    // names its whole extent as the loop, which mode 0 leaves unused.
    append32(data.shdr, sample.looped ? sample.start + sample.loopStart : sample.start, kOrder);
    append32(data.shdr, sample.looped ? sample.start + sample.loopEnd : end, kOrder);
    append32(data.shdr, sample.rate, kOrder);
    const ALKeyMap* keyMap = keyMapOfSound(sample.sound);
    data.shdr.push_back(keyMap ? clampKey(keyMap->keyBase) : kNoKeyMapRootKey);
    data.shdr.push_back(0);          // pitch correction
    append16(data.shdr, 0, kOrder);  // link
    append16(data.shdr, kMonoSample, kOrder);
  }
}

/// The terminal records that close each list.
void addTerminals(PresetData& data) {
  putName(data.phdr, "EOP");
  append16(data.phdr, 0, kOrder);
  append16(data.phdr, 0, kOrder);
  // A reader finds where a record's zones end from the next record's index, so the terminal holds
  // the total: after three presets of one zone each it says 3, and the last preset owns zone 2
  // alone. This is why terminals are added after everything else.
  append16(data.phdr, static_cast<uint32_t>(data.presetBags), kOrder);
  // The library, genre and morphology fields, 4 bytes each.
  data.phdr.insert(data.phdr.end(), 12, 0);
  append16(data.pbag, static_cast<uint32_t>(data.presetGens), kOrder);
  append16(data.pbag, 0, kOrder);
  data.pgen.insert(data.pgen.end(), kGeneratorSize, 0);
  putName(data.inst, "EOI");
  append16(data.inst, static_cast<uint32_t>(data.instrumentBags), kOrder);
  append16(data.ibag, static_cast<uint32_t>(data.instrumentGens), kOrder);
  append16(data.ibag, 0, kOrder);
  data.igen.insert(data.igen.end(), kGeneratorSize, 0);
  putName(data.shdr, "EOS");
  data.shdr.insert(data.shdr.end(), kSampleHeaderSize - kNameSize, 0);
}

// Everything here is fixed before the samples arrive, because the INFO list's size decides where
// they begin in the file. The image is named without its folders.
Bytes infoList(const char* imagePath) {
  std::string_view image = imagePath;
  if (auto slash = image.rfind('/'); slash != std::string_view::npos)
    image.remove_prefix(slash + 1);
  Bytes list = {'I', 'N', 'F', 'O'};
  Bytes version;
  // Major version 2, then minor version 1.
  append16(version, 2, kOrder);
  append16(version, 1, kOrder);
  appendChunk(list, "ifil", version, kOrder);
  putStringChunk(list, "isng", "EMU8000");
  putStringChunk(list, "INAM", image.substr(0, kMaxInfoName));
  putStringChunk(list, "ISFT", "MOLV " MOLV_VERSION);
  return list;
}

// The standard fixes the order of these nine chunks. Both modulator lists hold nothing but their
// terminal.
Bytes presetList(PresetData& data) {
  Bytes list = {'p', 'd', 't', 'a'};
  const Bytes modulatorTerminal(kModulatorSize, 0);
  appendChunk(list, "phdr", data.phdr, kOrder);
  appendChunk(list, "pbag", data.pbag, kOrder);
  appendChunk(list, "pmod", modulatorTerminal, kOrder);
  appendChunk(list, "pgen", data.pgen, kOrder);
  appendChunk(list, "inst", data.inst, kOrder);
  appendChunk(list, "ibag", data.ibag, kOrder);
  appendChunk(list, "imod", modulatorTerminal, kOrder);
  appendChunk(list, "igen", data.igen, kOrder);
  appendChunk(list, "shdr", data.shdr, kOrder);
  return list;
}

// The soundfont being built: the spool file holds the head (RIFF, INFO and the smpl
// chunk's header, sizes filled in at the end), then the samples, then the pdta list.
struct Pending {
  bool linkable = false;  // an unnamed file in the soundfont's folder, linked at the end
  Bytes info;             // the INFO list
  size_t headSize = 0;    // bytes before the first sample
};
Pending pending;

// Counts RIFF, its size and sfbk (12), the INFO list with its header, the sdta list's header and
// type (8 + 4) and the smpl header (8). An INFO list of 100 bytes makes 140. completeFile must
// build exactly this many bytes.
size_t headSize(const Bytes& info) { return 12 + 8 + info.size() + 8 + 4 + 8; }

/// The folder part of `name`, "." when it has none.
std::string folderOf(const std::string& name) {
  // "out/a.sf2" gives "out", and "/a.sf2" gives "/" rather than an empty string.
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

/// A file without a name: in `folder` where the system allows it (so that it can be given
/// its name without a copy), else the standard library's temporary file.
FILE* openUnnamedFile(const std::string& folder, bool& linkable) {
  linkable = false;
#ifdef O_TMPFILE
  // The target's own folder is used because a hard link cannot cross file systems. The mode, less
  // the umask, becomes that of the finished file.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (FILE* file = fdopen(fd, "w+b")) {
      linkable = true;
      return file;
    }
    // No stream took the descriptor over, so it is closed here before falling back.
    close(fd);
  }
#else
  (void)folder;
#endif
  return std::tmpfile();
}

/// Fills in the head and appends the pdta list.
bool completeFile(FILE* file, const Bytes& presets) {
  const uint64_t sampleBytes = sampleSpool.points * 2;
  const uint64_t sdtaSize = 4 + 8 + sampleBytes;
  // Each size leaves out its own 8-byte chunk header. With 100 bytes of INFO, 1000 points and 500
  // bytes of lists, sdta is 2012 and RIFF 4 + 8 + 100 + 8 + 2012 + 8 + 500 = 2640, in a file of
  // 2648 bytes.
  const uint64_t riffSize = 4 + 8 + pending.info.size() + 8 + sdtaSize + 8 + presets.size();
  // Size fields have 32 bits. The sums are made in 64 so that this test sees the true total, and
  // once it passes the narrower parts below fit too.
  if (riffSize > UINT32_MAX) return false;
  Bytes head = {'R', 'I', 'F', 'F'};
  append32(head, static_cast<uint32_t>(riffSize), kOrder);
  head.insert(head.end(), {'s', 'f', 'b', 'k', 'L', 'I', 'S', 'T'});
  append32(head, static_cast<uint32_t>(pending.info.size()), kOrder);
  head.insert(head.end(), pending.info.begin(), pending.info.end());
  head.insert(head.end(), {'L', 'I', 'S', 'T'});
  append32(head, static_cast<uint32_t>(sdtaSize), kOrder);
  head.insert(head.end(), {'s', 'd', 't', 'a', 's', 'm', 'p', 'l'});
  append32(head, static_cast<uint32_t>(sampleBytes), kOrder);
  Bytes tail = {'L', 'I', 'S', 'T'};
  append32(tail, static_cast<uint32_t>(presets.size()), kOrder);
  tail.insert(tail.end(), presets.begin(), presets.end());
  // A head of another size would overwrite the first samples or leave a gap, so it is checked
  // before anything is written. The flush puts the last bytes in the file itself before it gets
  // its name.
  return head.size() == pending.headSize && std::fseek(file, 0, SEEK_SET) == 0 &&
         std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
         std::fseek(file, 0, SEEK_END) == 0 &&
         std::fwrite(tail.data(), 1, tail.size(), file) == tail.size() && std::fflush(file) == 0;
}

/// Gives the unnamed file `name` (replacing a file of that name); false when the system
/// cannot, so that the caller copies it instead.
bool linkFile(FILE* file, const std::string& name) {
  // The file has no path of its own, so it is reached through the link that /proc keeps for its
  // open descriptor, which linkat is told to follow.
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(file));
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // linkat never replaces an existing name, so only that failure is worth the detour below; any
  // other is left to the copy.
  if (errno != EEXIST) return false;
  // Linked under a fresh name beside it first, then renamed over the old file.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temporary =
        name + ".molv" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (std::rename(temporary.c_str(), name.c_str()) == 0) return true;
    // The extra name is taken away again, or the failed rename would leave a second file beside
    // the old one.
    std::remove(temporary.c_str());
    return false;
  }
  return false;
}

/// Copies the whole spool file into the file `name`, in blocks, under a hidden name until
/// whole.
bool copyFile(FILE* file, const std::string& name) {
  WholeFile out;
  if (!out.open(name) || std::fseek(file, 0, SEEK_SET) != 0) return false;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kCopyBlock]);
  size_t got;
  while ((got = std::fread(block.get(), 1, kCopyBlock, file)) > 0)
    if (std::fwrite(block.get(), 1, got, out.file()) != got) return false;
  // fread returns 0 at the end of the file and on an error alike, so commit is told which of the
  // two ended the loop.
  return out.commit(std::ferror(file) == 0);
}

}  // namespace

namespace soundfont {

// In centibels: a gain of 0.5 gives 60, and a gain above 1 is held at 0. The negated test sends
// zero, negative and NaN gains to 1440, the silent end of the range, before the logarithm is
// taken.
int16_t attenuation(double gain) {
  if (!(gain > 0)) return 1440;
  return static_cast<int16_t>(std::clamp(std::round(-200 * std::log10(gain)), 0.0, 1440.0));
}

// In tenths of a percent, from -500 at 0 through 0 at 64; position 127 lies one step short of the
// full right and gives 492.
int16_t pan(int32_t position) {
  const int32_t p = std::clamp(position, 0, 127);
  return static_cast<int16_t>(std::clamp(std::round((p - 64) * 500 / 64.0), -500.0, 500.0));
}

// A time in seconds as 1200 times its base-2 logarithm: 1000000 gives 0, 500000 gives -1200. Zero
// and below have no logarithm and take the shortest time, -12000, about a millisecond.
int16_t timecents(int32_t microseconds) {
  if (microseconds <= 0) return -12000;
  const double value = std::round(1200 * std::log2(microseconds / 1e6));
  return static_cast<int16_t>(std::clamp(value, -12000.0, 8000.0));
}

// Returns the drop from the attack level in centibels: 64 after 127 gives 60. The first test also
// catches an attack volume of 0, so the division below never has a zero divisor.
int16_t sustain(uint8_t decayVolume, uint8_t attackVolume) {
  if (decayVolume >= attackVolume) return 0;
  if (decayVolume == 0) return 1440;
  return attenuation(static_cast<double>(decayVolume) / attackVolume);
}

}  // namespace soundfont

void prepareSoundFont(const char* imagePath) {
  // A name that is too long is passed over silently here; writeSoundFontFile reports it.
  if (!runOptions.soundFont || runOptions.soundFontName.size() > kMaxOutputName) return;
  pending = Pending{};
  pending.info = infoList(imagePath);
  pending.headSize = headSize(pending.info);
  FILE* file = openUnnamedFile(folderOf(runOptions.soundFontName), pending.linkable);
  // Room for the head; the samples follow.
  const Bytes room(pending.headSize, 0);
  // Writing the zeros also moves the stream to headSize, where the first sample then begins.
  if (file) std::fwrite(room.data(), 1, room.size(), file);
  sampleSpool.data = file;
  sampleSpool.enabled = true;
}

// Returns true only when the whole soundfont stands under its name. The reasons for a failure go
// unprinted when the file is the run's own temporary one.
bool writeSoundFontFile() {
  if (!runOptions.soundFont) return false;
  const char* name = runOptions.soundFontName.c_str();
  if (runOptions.soundFontName.size() > kMaxOutputName) {
    printError("Soundfont filename too long (max 127 characters)\n");
    return false;
  }
  const bool quiet = runOptions.soundFontTemporary;  // /render's own says nothing of itself
  if (sampleSpool.samples.empty()) {
    if (!quiet) printError("No samples: soundfont %s not written\n", name);
    return false;
  }
  if (outputIsImage(name)) return false;

  PresetData data;
  // The four calls below keep this order: addInstruments fills instrumentOf, addPresets reads it,
  // and addTerminals needs the final counts.
  data.instrumentOf.assign(structRegistry.size(), -1);
  addInstruments(data);
  addPresets(data);
  addSampleHeaders(data);
  addTerminals(data);
  if (runOptions.verbose && !quiet)
    printOutput("Writing soundfont %s (%d presets, %d instruments, %d samples)\n", name,
                data.presets, data.instruments, static_cast<int>(sampleSpool.samples.size()));

  const Bytes presets = presetList(data);
  bool written = spoolIntact() && completeFile(sampleSpool.data, presets);
  FILE* file = sampleSpool.data;
  // The spool lets go of the file before it is closed below, so no later use can reach a closed
  // stream.
  sampleSpool.data = nullptr;
  if (written) {
    const std::string target = runOptions.soundFontName;
    // Linking costs no copy of the samples, so it is tried first. A file from tmpfile, or one the
    // system will not link, is copied.
    if (!(pending.linkable && linkFile(file, target))) written = copyFile(file, target);
  }
  // Closing can still report a failed write, so it may turn success into failure.
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written && !quiet) {
    printError("Unable to write to soundfont %s\n", name);
    noteUnwritten(name);
  }
  return written;
}

// Works on a copy, leaving the caller's options alone. A soundfont that was asked for serves the
// render as well; otherwise one is added under a name holding the process id, such as
// .molv-render-4321.sf2, which keeps runs side by side in one folder apart. The temporary flag is
// cleared first, so it is set only for that added name.
RunOptions withRenderSoundFont(const RunOptions& options) {
  RunOptions walk = options;
  walk.soundFontTemporary = false;
  if (walk.render && !walk.soundFont) {
    walk.soundFont = walk.soundFontTemporary = true;
    walk.soundFontName = ".molv-render-" + std::to_string(getpid()) + ".sf2";
  }
  return walk;
}
