// The soundfont writer end to end on banks built in code: the file's layout, presets,
// instruments, zones and samples as read back, its messages, and the arithmetic behind
// the generators.

#include "soundfont/soundfont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/bank_image.h"
#include "testing/inspect.h"
#include "testing/run_tool.h"
#include "testing/soundfont_reader.h"

namespace {

// Generator operators, as the standard numbers them.
enum : uint16_t {
  kPan = 17,
  kAttack = 34,
  kDecay = 36,
  kSustain = 37,
  kRelease = 38,
  kInstrument = 41,
  kKeyRange = 43,
  kVelRange = 44,
  kAttenuation = 48,
  kFineTune = 52,
  kSampleId = 53,
  kSampleModes = 54,
  kRootKey = 58,
};

// Packs a range as the file stores it, low bound in the low byte and high bound in the high byte:
// range(20, 70) is 20 + 70 * 256 = 17940.
uint16_t range(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }

// The fixture's own offsets come first, so an offset option repeated in `extra` loses to them;
// tests that set their own offsets must build the list the other way round. The image path goes
// last.
std::vector<std::string> withArgs(std::vector<std::string> extra, const std::string& image) {
  std::vector<std::string> args = BankImage::args();
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(image);
  return args;
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> wavPoints(const std::string& wav) {
  std::vector<int16_t> points;
  // These offsets are fixed, not searched for: the data chunk's size is read at byte 54 and its
  // samples start at 58. A change to the chunks written ahead of the data breaks this helper.
  const uint32_t size = little32(wav, 54);
  // Both bounds test the second byte of a pair, so neither an odd last byte nor a size larger than
  // the file leads to a read past the end. A size of 600 gives 300 points.
  for (size_t at = 58; at + 1 < 58 + size && at + 1 < wav.size(); at += 2)
    points.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[at]) |
                                          static_cast<uint8_t>(wav[at + 1]) << 8));
  return points;
}

// The names of the header file's blocks of `type`, in order.
std::vector<std::string> structNames(const std::string& header, const std::string& type) {
  std::vector<std::string> names;
  // The leading newline limits matches to the start of a line, so a mention of the type inside a
  // line is not taken for a block.
  for (size_t at = header.find("\n" + type + " "); at != std::string::npos;
       at = header.find("\n" + type + " ", at + 1)) {
    // Skips the newline, the type and the space after it; the name runs up to the next space.
    const size_t from = at + type.size() + 2;
    names.push_back(header.substr(from, header.find(' ', from) - from));
  }
  return names;
}

// Two banks over three samples: loops usable and not, a reversed key range, a shared
// wavetable, a wavetable reaching a sample written before, an instrument shared by banks,
// an empty slot, a percussion instrument and an instrument with no sample.
struct Fixture {
  // Path of the written image file, not its bytes.
  std::string image;
  uint32_t sharedBase = 2000;  // table offset of the 300-point sample
};

// Builds the image and writes it to a temporary file. The order of the add calls fixes the
// offsets, and the slot order within the banks fixes the sample and instrument numbers the tests
// expect, so adding anything here means recomputing those tables.
Fixture fixture() {
  BankImage b;
  const uint32_t wave0 = b.addRawWave(sineWave(1000, 50, 8000), LoopSpec{100, 600, 0xFFFFFFFF});
  const uint32_t wave1 = b.addRawWave(sineWave(300, 30, 4000));
  const uint32_t wave2 = b.addAdpcmWave(4, LoopSpec{0, 64, 3});
  // Key bounds 70 and 20 are reversed on purpose and must come out as 20..70; the detune of -120
  // goes beyond the -99 expected in the zone.
  const uint32_t sound0 = b.addSound(wave0, KeyMapSpec{10, 100, 70, 20, 72, -120},
                                     EnvelopeSpec{1000000, 500000, 2000000, 100, 50}, 100, 64);
  const uint32_t sound1 = b.addSound(wave1, std::nullopt, std::nullopt, 0, 127);
  // Shares wave0 with sound0 but has another base key. The sample is stored once and keeps key 72
  // from the sound that wrote it first, so this sound's 40 has to come from its zone's root key.
  const uint32_t sound2 = b.addSound(wave0, KeyMapSpec{0, 127, 0, 127, 40, 5});
  const uint32_t sound3 = b.addSound(wave2, KeyMapSpec{0, 127, 0, 127, 200, 0});
  // A second wavetable at the 300-point sample's offset.
  const uint32_t wave3 = b.addRawWave({}, std::nullopt, 600);
  const uint32_t sound4 = b.addSound(wave3, std::nullopt);
  // A sound without a wavetable; the instrument holding it ends up with no zones.
  const uint32_t silent = b.addSound(0);
  // sound0 stands here twice and must give two equal zones over one sample.
  const uint32_t instA = b.addInstrument({sound0, sound1, sound0});
  const uint32_t instB = b.addInstrument({sound2, sound3}, 100, 30);
  const uint32_t instC = b.addInstrument({sound4});
  const uint32_t instD = b.addInstrument({silent});
  const uint32_t perc = b.addInstrument({sound1});
  // The empty middle slot must not shift what follows: instB stays program 2.
  const uint32_t bank0 = b.addBank({instA, 0, instB}, perc);
  // This bank adds no sample of its own: instA's are already written by bank 0 and instC reaches
  // one of them. Its 16000 therefore appears nowhere, and all three samples are expected at 22050.
  const uint32_t bank1 = b.addBank({instA, instC, instD}, 0, 16000);
  RomBuilder rom = b.image({bank0, 0, bank1});
  // Patched after the image is built, as the wavetable's place in the ROM exists only then. The
  // 1000 points of wave0 take 2000 bytes, so wave1's sample starts at 2000.
  rom.put32(BankImage::kCtl + wave3, 2000);  // the base of wave1's sample
  return {writeTempImage(rom)};
}

TEST(SoundFont, LayoutPresetsInstrumentsAndSamples) {
  const Fixture f = fixture();
  ToolRun run = runTool(withArgs({"/sf2", "bank.sf2"}, f.image));
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.files.count("bank.sf2"));
  SoundFontFile sf = readSoundFont(run.files["bank.sf2"]);
  ASSERT_EQ(sf.error, "");

  EXPECT_EQ(sf.listOrder, (std::vector<std::string>{"INFO", "sdta", "pdta"}));
  EXPECT_EQ(sf.infoIds, (std::vector<std::string>{"ifil", "isng", "INAM", "ISFT"}));
  // The length is passed because the literal holds zero bytes, at the first of which a plain
  // conversion would stop. The bytes are two little-endian words, 2 and 1, for version 2.1.
  EXPECT_EQ(sf.info["ifil"], std::string("\2\0\1\0", 4));
  EXPECT_EQ(sf.info["isng"], std::string("EMU8000\0", 8));
  const std::string image = f.image.substr(f.image.rfind('/') + 1);
  // The entry holds the file name without its folder, ends in a zero and is padded to an even
  // size: a 9-character name takes 10 bytes, a 10-character name 12.
  std::string inam = image + '\0';
  if (inam.size() % 2) inam += '\0';
  EXPECT_EQ(sf.info["INAM"], inam);
  EXPECT_EQ(sf.info["ISFT"], std::string("MOLV 1.0\0\0", 10));
  EXPECT_EQ(sf.pdtaIds, (std::vector<std::string>{"phdr", "pbag", "pmod", "pgen", "inst", "ibag",
                                                  "imod", "igen", "shdr"}));
  // The one record in each modulator list is the terminator the format demands; the writer adds no
  // modulators.
  EXPECT_EQ(sf.presetModulators, 1u);
  EXPECT_EQ(sf.instrumentModulators, 1u);

  // Samples in the order written, each followed by 46 zero points.
  struct SampleRow {
    const char* name;
    uint32_t start, end, loopStart, loopEnd;
    uint8_t key;
  };
  // Each start is the previous end plus 46: 300 + 46 = 346 and 1346 + 46 = 1392. Loop points count
  // from the start of the whole pool, so 100..600 becomes 446..946. A sample without a loop gets
  // its full extent as loop points.
  const SampleRow samples[] = {
      {"@000300", 0, 300, 0, 300, 60},           // written by the percussion's sound: no key map
      {"@000000", 346, 1346, 446, 946, 72},      // loop 100..600
      {"A000201", 1392, 1456, 1392, 1456, 127},  // loop 0..64, key base 200 clamped
  };
  ASSERT_EQ(sf.samples.size(), 3u);
  EXPECT_EQ(sf.points.size(), 1456u + 46);
  for (size_t i = 0; i < 3; ++i) {
    const SampleRow& want = samples[i];
    const SoundFontSample& got = sf.samples[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.loopStart, want.loopStart);
    EXPECT_EQ(got.loopEnd, want.loopEnd);
    EXPECT_EQ(got.rate, 22050u);
    EXPECT_EQ(got.originalKey, want.key);
    EXPECT_EQ(got.correction, 0);
    EXPECT_EQ(got.link, 0);
    EXPECT_EQ(got.type, 1);  // mono
    const std::vector<int16_t> wav = wavPoints(run.files[std::string(want.name) + ".WAV"]);
    // The soundfont must hold the same points as the WAV file of the same name, which also covers
    // the decoded ADPCM sample.
    EXPECT_EQ(std::vector<int16_t>(sf.points.begin() + got.start, sf.points.begin() + got.end),
              wav);
    for (uint32_t p = got.end; p < got.end + 46; ++p) ASSERT_EQ(sf.points[p], 0) << p;
  }

  // Instruments in registry order (the walk reads a bank's percussion first).
  ASSERT_EQ(sf.instruments.size(), 5u);
  std::vector<std::string> names;
  for (const auto& inst : sf.instruments) names.push_back(inst.name);
  // The soundfont must use the names the header file gives the instruments, in the same order.
  EXPECT_EQ(names, structNames(run.files["CONTROL.H"], "ALInstrument"));
  const auto& perc = sf.instruments[0];
  const auto& instA = sf.instruments[1];
  const auto& instB = sf.instruments[2];
  const auto& instC = sf.instruments[3];
  const auto& instD = sf.instruments[4];

  using Gens = std::vector<std::pair<uint16_t, int32_t>>;
  // Flattens a zone to operator and amount pairs so that order is compared too. Ranges are two
  // packed bytes and are taken raw; other amounts are read as signed numbers.
  auto gens = [](const SoundFontZone& zone) {
    Gens out;
    for (const auto& g : zone.generators)
      out.push_back({g.op, g.op == kKeyRange || g.op == kVelRange ? g.amount : g.value()});
    return out;
  };
  // The gain is 64/127 for the volume times 100/127 for the attack volume, about 0.397, or 80
  // centibels. Pan 100 is 36 * 500 / 64 = 281.25, so 281. Times of 1 s, 0.5 s and 2 s are 0, -1200
  // and 1200 timecents, and decay volume 50 against 100 is 60 centibels. The format wants the key
  // range first, the velocity range next and the sample last.
  const Gens sound0 = {{kKeyRange, range(20, 70)},
                       {kVelRange, range(10, 100)},
                       {kAttenuation, 80},
                       {kPan, 281},
                       {kAttack, 0},
                       {kDecay, -1200},
                       {kSustain, 60},
                       {kRelease, 1200},
                       {kRootKey, 72},
                       {kFineTune, -99},
                       {kSampleModes, 1},
                       {kSampleId, 1}};
  // Without a key map or an envelope their generators are left out, not written with default
  // values.
  const Gens sound1 = {{kAttenuation, 0}, {kPan, -500}, {kSampleModes, 0}, {kSampleId, 0}};
  ASSERT_EQ(instA.zones.size(), 3u);
  EXPECT_EQ(gens(instA.zones[0]), sound0);
  EXPECT_EQ(gens(instA.zones[1]), sound1);
  EXPECT_EQ(gens(instA.zones[2]), sound0);
  ASSERT_EQ(instB.zones.size(), 2u);
  // Here the instrument's settings show: volume 100 of 127 is 20.8 centibels, so 21, and pan 30 is
  // -34 * 500 / 64 = -265.6, so -266.
  EXPECT_EQ(gens(instB.zones[0]), (Gens{{kKeyRange, range(0, 127)},
                                        {kVelRange, range(0, 127)},
                                        {kAttenuation, 21},
                                        {kPan, -266},
                                        {kRootKey, 40},
                                        {kFineTune, 5},
                                        {kSampleModes, 1},
                                        {kSampleId, 1}}));
  EXPECT_EQ(instB.zones[1].get(kRootKey), 127);
  // A loop played 3 times gets the same mode as an endless one; the play count does not reach the
  // zone.
  EXPECT_EQ(instB.zones[1].get(kSampleModes), 1);
  EXPECT_EQ(instB.zones[1].get(kSampleId), 2);
  ASSERT_EQ(instC.zones.size(), 1u);  // the second wavetable reaches sample 0
  EXPECT_EQ(instC.zones[0].get(kSampleId), 0);
  // The instrument is kept though it has no zones, so that the preset pointing at it and the order
  // of names still hold.
  EXPECT_EQ(instD.zones.size(), 0u);
  ASSERT_EQ(perc.zones.size(), 1u);
  EXPECT_EQ(perc.zones[0].get(kSampleId), 0);

  // Presets: per bank index, percussion first (bank 128), then the filled slots.
  struct PresetRow {
    uint16_t bank, program;
    int instrument;
  };
  // The third column indexes the instruments above. The missing bank 1 leaves a gap, so the last
  // bank keeps number 2, and instA serves two presets as one instrument.
  const PresetRow presets[] = {{128, 0, 0}, {0, 0, 1}, {0, 2, 2}, {2, 0, 1}, {2, 1, 3}, {2, 2, 4}};
  ASSERT_EQ(sf.presets.size(), std::size(presets));
  for (size_t i = 0; i < std::size(presets); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sf.presets[i].bank, presets[i].bank);
    EXPECT_EQ(sf.presets[i].program, presets[i].program);
    EXPECT_EQ(sf.presets[i].name, names[presets[i].instrument]);
    ASSERT_EQ(sf.presets[i].zones.size(), 1u);
    EXPECT_EQ(gens(sf.presets[i].zones[0]), (Gens{{kInstrument, presets[i].instrument}}));
  }

  // The soundfont's line must stand between the header file's line and the WAV count.
  EXPECT_NE(run.out.find(" to CONTROL.H\r\n"
                         "Writing soundfont bank.sf2 (6 presets, 5 instruments, 3 samples)\n"
                         "3 .wav files extracted\n"),
            std::string::npos)
      << run.out;
}

TEST(SoundFont, GeneratorArithmetic) {
  struct Case {
    const char* what;
    int got, want;
  };
  // Attenuation is -200 * log10(gain): 0.5 gives 60.2, and 1e-12 gives 2400, held to 1440. Pan 127
  // is 63 * 500 / 64 = 492.2, so full right never reaches 500. Timecents are 1200 * log2(seconds):
  // INT32_MAX microseconds, about 2147 s, would give some 13280 and is held to 8000. Two silent
  // volumes count as equal levels, so sustain is 0 there, not 1440.
  const Case cases[] = {
      {"full gain", soundfont::attenuation(1), 0},
      {"half gain", soundfont::attenuation(0.5), 60},
      {"gain above 1", soundfont::attenuation(4), 0},
      {"zero gain", soundfont::attenuation(0), 1440},
      {"tiny gain", soundfont::attenuation(1e-12), 1440},
      {"pan centre", soundfont::pan(64), 0},
      {"pan left", soundfont::pan(0), -500},
      {"pan right", soundfont::pan(127), 492},
      {"pan half up", soundfont::pan(72), 63},     // 62.5 rounds away from zero
      {"pan half down", soundfont::pan(56), -63},  // -62.5 likewise
      {"pan below", soundfont::pan(-100), -500},
      {"pan above", soundfont::pan(300), 492},
      {"one second", soundfont::timecents(1000000), 0},
      {"two seconds", soundfont::timecents(2000000), 1200},
      {"quarter second", soundfont::timecents(250000), -2400},
      {"one microsecond", soundfont::timecents(1), -12000},
      {"zero time", soundfont::timecents(0), -12000},
      {"negative time", soundfont::timecents(-5), -12000},
      {"longest time", soundfont::timecents(INT32_MAX), 8000},
      {"sustain level", soundfont::sustain(127, 127), 0},
      {"sustain above attack", soundfont::sustain(127, 20), 0},
      {"sustain half", soundfont::sustain(50, 100), 60},
      {"sustain silent", soundfont::sustain(0, 100), 1440},
      {"both silent", soundfont::sustain(0, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(SoundFont, MessagesAndWhenNoFileIsWritten) {
  const std::string image = fixture().image;
  const std::string longName = std::string(124, 's') + ".sf2";  // 128 characters
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* file;     // the soundfont expected, or nullptr
    std::string errTail;  // the end of standard error
    const char* outPart;  // within standard output, or nullptr
  };
  // The "offset 0x100000" tail is what a run without soundfont complaints ends with, so those
  // cases prove silence. In the first case "/q" begins with a slash and is not taken as the file
  // name. The last case pins the order of the two refusals.
  const Case cases[] = {
      {"value missing", {"/sf2", "/q"}, nullptr, "offset 0x100000\n", nullptr},
      {"name too long",
       {"/sf2", longName},
       nullptr,
       "Soundfont filename too long (max 127 characters)\n",
       nullptr},
      {"longest name", {"/q", "/sf2", longName.substr(1)}, "s", "offset 0x100000\n", nullptr},
      {"no WAV output",
       {"/t", "0", "/c", "0x1000", "/sf2", "x.sf2"},
       nullptr,
       "No samples: soundfont x.sf2 not written\n",
       nullptr},
      {"folder missing",
       {"/sf2", "gone/x.sf2"},
       nullptr,
       "Unable to write to soundfont gone/x.sf2\n",
       "Writing soundfont gone/x.sf2 (6 presets, 5 instruments, 3 samples)\n3 .wav"},
      {"header first",
       {"/o", longName, "/sf2", longName},
       nullptr,
       "Header filename too long (max 127 characters)\n"
       "Soundfont filename too long (max 127 characters)\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Options given first win, so a case may set its own offsets.
    std::vector<std::string> args = c.args;
    const std::vector<std::string> offsets = BankImage::args();
    args.insert(args.end(), offsets.begin(), offsets.end());
    args.push_back(image);
    ToolRun run = runTool(args);
    // A soundfont that could not be written makes the run end with 3; a refused one not.
    EXPECT_EQ(run.status, c.errTail.starts_with("Unable to") ? 3 : 0);
    // Whatever is neither the header file nor a WAV file counts as a soundfont, so a spool left
    // behind under another name also fails the case.
    size_t soundfonts = 0;
    for (const auto& [name, contents] : run.files)
      if (name != "CONTROL.H" && name.find(".WAV") == std::string::npos) {
        ++soundfonts;
        if (c.file) {
          EXPECT_EQ(name.substr(0, 1), c.file);
        }
        EXPECT_EQ(readSoundFont(contents).error, "");
      }
    EXPECT_EQ(soundfonts, c.file ? 1u : 0u);
    // Must stop the test here: with a shorter error text the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(run.err.size(), c.errTail.size());
    EXPECT_EQ(run.err.substr(run.err.size() - c.errTail.size()), c.errTail) << run.err;
    // A case without expected text asserts that the "Writing soundfont" line is absent, because of
    // /q or because no file is attempted.
    if (c.outPart) {
      EXPECT_NE(run.out.find(c.outPart), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out.find("Writing soundfont"), std::string::npos);
    }
  }
}

TEST(SoundFont, ReplacesAFileOfItsNameAndWritesIntoOtherFolders) {
  const std::string image = fixture().image;
  // A folder beside the run's own (a value beginning with "/" would not count), where an
  // existing file of its name is replaced.
  TempDir folder;
  // The existing file is 100 bytes that are no soundfont, so reading the result without error
  // shows that it was replaced.
  ASSERT_TRUE(RomBuilder().resize(100).write(folder.file("x.sf2")));
  // Relies on the run's working folder and this one having the same parent.
  const std::string beside = "../" + folder.path().substr(folder.path().rfind('/') + 1);
  ToolRun other = runTool(withArgs({"/q", "/sf2", beside + "/x.sf2"}, image));
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(readSoundFont(readWholeFile(folder.file("x.sf2"))).error, "");
  // A fifth file would mean that the soundfont or its spool was left in the run's own folder.
  EXPECT_EQ(other.files.size(), 4u);  // three WAV files and the header file
}

TEST(SoundFont, NoBankOrFatalErrorLeavesNoSoundFont) {
  RomBuilder rom = BankImage().image({});
  rom.put16(BankImage::kCtl, 0x1234);  // no bank magic
  ToolRun none = runTool(withArgs({"/sf2", "x.sf2"}, writeTempImage(rom)));
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.files.empty());
  // With no bank read there is not even a "No samples" message.
  EXPECT_EQ(none.err.find("soundfont"), std::string::npos) << none.err;

  BankImage b;
  // The good sound comes first, so a sample has already been written when the second one stops the
  // run.
  const uint32_t good = b.addSound(b.addRawWave(sineWave(100, 10, 100)));
  const uint32_t bad = b.addSound(b.addRawWave(sineWave(100, 10, 100)));
  rom = b.image({b.addBank({b.addInstrument({good, bad})})});
  // The offset depends on the order of the add calls above; anything added before the second
  // wavetable moves it. The 8 steps over the wavetable's base and length, four bytes each.
  rom.put8(BankImage::kCtl + 0x400 + 0x30 + 8, 7);  // the second wavetable's type
  ToolRun fatal = runTool(withArgs({"/sf2", "x.sf2", "/loops"}, writeTempImage(rom)));
  EXPECT_EQ(fatal.status, 1);
  EXPECT_NE(fatal.err.find("Unknown wavetable type"), std::string::npos) << fatal.err;
  EXPECT_EQ(fatal.files.count("x.sf2"), 0u);
  EXPECT_EQ(fatal.files.count("CONTROL.H"), 0u);
}

TEST(SoundFont, WithoutTheOptionsEveryOutputIsUnchanged) {
  const std::string image = fixture().image;
  ToolRun plain = runTool(withArgs({}, image));
  ToolRun sf2 = runTool(withArgs({"/sf2", "x.sf2"}, image));
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(sf2.status, 0);
  // Apart from the one line on standard output and the extra file, /sf2 must change nothing, error
  // text included.
  EXPECT_EQ(sf2.err, plain.err);
  const std::string line = "Writing soundfont x.sf2 (6 presets, 5 instruments, 3 samples)\n";
  std::string out = sf2.out;
  ASSERT_NE(out.find(line), std::string::npos);
  EXPECT_EQ(out.erase(out.find(line), line.size()), plain.out);
  sf2.files.erase("x.sf2");
  EXPECT_TRUE(sf2.files == plain.files);
}

// Checks the limits of the format's name field and of MIDI numbering, with one instrument used by
// 132 slots.
TEST(SoundFont, NamesAreCutAndMidiReachesOnly128BanksAndPrograms) {
  BankImage b;
  const uint32_t inst = b.addInstrument({b.addSound(b.addRawWave(sineWave(64, 16, 1000)))});
  // Two slots more than there are programs: 128 and 129 must give no preset.
  const uint32_t wide = b.addBank(std::vector<uint32_t>(130, inst), inst);
  std::vector<uint32_t> banks(130, 0);
  banks[0] = wide;
  // Bank 129 holds a real instrument but lies beyond bank 127, so it must give no preset either.
  banks[129] = b.addBank({inst});
  const std::string tmpl = "%tABCDEFGHIJKLMNOPQRSTUVWXY%c";
  ToolRun run = runTool(withArgs({"/sf2", "x.sf2", "/n", tmpl}, writeTempImage(b.image(banks))));
  ASSERT_EQ(run.status, 0) << run.err;
  SoundFontFile sf = readSoundFont(run.files["x.sf2"]);
  ASSERT_EQ(sf.error, "");
  ASSERT_EQ(sf.instruments.size(), 1u);
  // A name field has 20 bytes, one of them for the closing zero. "Inst" and the 15 letters A to O
  // fill the other 19, and the rest of the template is cut.
  EXPECT_EQ(sf.instruments[0].name, "InstABCDEFGHIJKLMNO");
  ASSERT_EQ(sf.presets.size(), 129u);  // percussion, then programs 0..127 of bank 0
  EXPECT_EQ(sf.presets[0].bank, 128);
  for (uint16_t i = 0; i < 128; ++i) {
    EXPECT_EQ(sf.presets[i + 1].bank, 0);
    EXPECT_EQ(sf.presets[i + 1].program, i);
    EXPECT_EQ(sf.presets[i + 1].name, "InstABCDEFGHIJKLMNO");
  }
}

}  // namespace
