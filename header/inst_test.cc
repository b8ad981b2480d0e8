// /inst end to end: whole runs in a scratch directory, the file read back into the registry's
// structure, its names, and every way the file is not written.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "records/registry.h"
#include "testing/bank_image.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/inspect.h"
#include "testing/inst_reader.h"

namespace fs = std::filesystem;

namespace {

class InstrumentFileTest : public MolvDirTest {
 protected:
  /// Runs the tool in this process on `image` with `args` before it.
  int run(std::vector<std::string> args, const RomBuilder& image) {
    args.insert(args.begin(), "molv");
    args.push_back(writeTempImage(image));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runMolv(static_cast<int>(args.size()), argv.data());
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    return status;
  }

  /// The registry index of the structure at control-relative `offset`.
  static int indexAt(uint32_t offset) {
    for (size_t i = 1; i < structRegistry.size(); ++i)
      if (structRegistry[i].romOffset == static_cast<int32_t>(BankImage::kCtl + offset))
        return static_cast<int>(i);
    return -1;
  }

  /// The instrument file read back; a layout error fails the test.
  std::vector<InstObject> readBack(const std::string& name) {
    std::string error;
    std::vector<InstObject> objects = readInstFile(readWholeFile(name), error);
    EXPECT_EQ(error, "");
    return objects;
  }

  std::string out, err;
};

/// Bank 0: instruments 0 and 2 (slots 1 and 3 empty) and a percussion instrument; bank 1
/// shares instrument 0. Sounds share a wavetable, a sample offset, an envelope and a key map;
/// one sound has no wavetable, one instrument a null entry in its sound list.
struct SharedBank {
  BankImage b;
  uint32_t adpcm = b.addAdpcmWave(4, LoopSpec{0, 64, 0xFFFFFFFF});
  uint32_t raw = b.addRawWave(sineWave(100, 20, 1000), LoopSpec{10, 90, 1});
  uint32_t sameSample = b.addAdpcmWave(2);  // its base is set to the first wave's below
  uint32_t first = b.addSound(adpcm, KeyMapSpec{0, 127, 10, 80, 60, -5},
                              EnvelopeSpec{100, 2000, 300, 120, 90}, 30, 100);
  uint32_t second = b.addSound(raw, KeyMapSpec{}, EnvelopeSpec{}, 70, 110);
  uint32_t noWave = b.addSound(0, std::nullopt);
  uint32_t sharedWave = b.addSound(adpcm, KeyMapSpec{1, 2, 3, 4, 5, 6});
  uint32_t sharedSample = b.addSound(sameSample);
  uint32_t inst0 = b.addInstrument({first, second}, 90, 40);
  uint32_t inst2 = b.addInstrument({sharedWave, 0, noWave, first, sharedSample});
  uint32_t percussion = b.addInstrument({second});
  uint32_t bank0 = b.addBank({inst0, 0, inst2, 0}, percussion, 32000);
  uint32_t bank1 = b.addBank({inst0});
  RomBuilder rom = b.image({bank0, bank1});

  SharedBank() {
    auto pointer = [this](uint32_t at) {
      const std::vector<uint8_t>& bytes = rom.bytes();
      at += BankImage::kCtl;
      return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
             uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    rom.put32(BankImage::kCtl + second, pointer(first));          // shared envelope
    rom.put32(BankImage::kCtl + second + 4, pointer(first + 4));  // shared key map
    rom.put32(BankImage::kCtl + sameSample, pointer(adpcm));      // shared sample offset
  }
};

}  // namespace

// The file describes every envelope, key map, sound, instrument and bank once, with the
// records' values and links; each sound names the sample file of its wave's first writer,
// the same with /aifc, without it and with /t 0.
TEST_F(InstrumentFileTest, ReadsBackAsTheRegistry) {
  SharedBank bank;
  const std::vector<std::vector<std::string>> extras = {{"/aifc"}, {}, {"/t", "0"}};
  for (const auto& extra : extras) {
    SCOPED_TRACE(extra.empty() ? "plain" : extra[0]);
    clearScratchDir();
    std::vector<std::string> args = {"/c", "0x1000", "/t", "0x100000", "/inst", "bank.inst"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(run(args, bank.rom), 0) << err;
    EXPECT_TRUE(contains(out,
                         " to CONTROL.H\r\nWriting instrument file bank.inst (2 banks, "
                         "3 instruments, 5 sounds)\n"))
        << out;
    const std::map<int, std::string> useFiles = {
        {indexAt(bank.first), "A000000.AIFC"},
        {indexAt(bank.second), "@000400.AIFF"},
        {indexAt(bank.sharedWave), "A000000.AIFC"},
        {indexAt(bank.sharedSample), "A000000.AIFC"},
    };
    std::vector<InstObject> objects = readBack("bank.inst");
    expectInstMatchesRegistry(objects, useFiles);
    // Shared structures are written once: 1 envelope, 3 key maps, 5 sounds, 3 + 2.
    EXPECT_EQ(objects.size(), 14u);
    if (!extra.empty() && extra[0] == "/aifc") {
      for (const auto& [sound, file] : useFiles) EXPECT_TRUE(fs::exists(file)) << file;
    }
  }
}

// A small bank, whole: the layout a person checks, LF line ends and the last "}" ending it.
TEST_F(InstrumentFileTest, WholeFileOfASmallBank) {
  BankImage b;
  const uint32_t sound = b.addSound(b.addRawWave({1, 2}), KeyMapSpec{0, 127, 0, 127, 60, -2},
                                    EnvelopeSpec{5, 6, 7, 8, 9}, 64, 127);
  const uint32_t bank = b.addBank({0, b.addInstrument({sound}, 100, 50)});
  ASSERT_EQ(run({"/q", "/c", "0x1000", "/t", "0x100000", "/inst", "s.inst"}, b.image({bank})), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(readWholeFile("s.inst"),
            "envelope Envp0100\n{\n    attackTime = 5;\n    attackVolume = 8;\n"
            "    decayTime = 6;\n    decayVolume = 9;\n    releaseTime = 7;\n}\n\n"
            "keymap Keym0100\n{\n    velocityMin = 0;\n    velocityMax = 127;\n"
            "    keyMin = 0;\n    keyMax = 127;\n    keyBase = 60;\n    detune = -2;\n}\n\n"
            "sound Sound0100\n{\n    use (\"@000100.AIFF\");\n    pan = 64;\n    volume = 127;\n"
            "    envelope = Envp0100;\n    keymap = Keym0100;\n}\n\n"
            "instrument Inst01\n{\n    volume = 100;\n    pan = 50;\n    priority = 0;\n"
            "    tremeloType = 0;\n    tremeloRate = 0;\n    tremeloDepth = 0;\n"
            "    tremeloDelay = 0;\n    vibratoType = 0;\n    vibratoRate = 0;\n"
            "    vibratoDepth = 0;\n    vibratoDelay = 0;\n    bendRange = 0;\n"
            "    sound = Sound0100;\n}\n\n"
            "bank Bank\n{\n    sampleRate = 22050;\n    instrument [1] = Inst01;\n}\n");
}

// Names come from the naming template, made identifiers and unique within the file.
TEST_F(InstrumentFileTest, NamesFromTheTemplate) {
  BankImage b;
  const uint32_t s0 = b.addSound(b.addRawWave({1}), KeyMapSpec{}, EnvelopeSpec{});
  const uint32_t s1 = b.addSound(b.addRawWave({2}), KeyMapSpec{}, EnvelopeSpec{});
  const uint32_t inst = b.addInstrument({s0, s1});
  const RomBuilder rom = b.image({b.addBank({inst}), b.addBank({inst})});
  const struct {
    const char* nameTemplate;
    std::vector<std::string> names;  // in file order
  } cases[] = {
      {"%t%2i%2s",
       {"Envp0000", "Envp0001", "Keym0000", "Keym0001", "Sound0000", "Sound0001", "Inst00", "Bank",
        "Bank_11"}},
      // Empty template: bare tags; each repeat gets its struct id.
      {"", {"Envp", "Envp_8", "Keym", "Keym_9", "Sound", "Sound_7", "Inst", "Bank", "Bank_11"}},
      // A leading digit and bytes outside the identifier set.
      {"%2i-%t.%s",
       {"_00_Envp_0", "_00_Envp_1", "_00_Keym_0", "_00_Keym_1", "_00_Sound_0", "_00_Sound_1",
        "_00_Inst_", "_Bank_", "_Bank__11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nameTemplate);
    ASSERT_EQ(
        run({"/q", "/n", c.nameTemplate, "/c", "0x1000", "/t", "0x100000", "/inst", "n.inst"}, rom),
        0);
    std::vector<std::string> names;
    for (const InstObject& object : readBack("n.inst")) names.push_back(object.name);
    EXPECT_EQ(names, c.names);
  }
}

// Every way the file is not written; the run goes on and the other outputs are there.
TEST_F(InstrumentFileTest, FilesNotWritten) {
  fs::create_directory("sub");
  fs::create_symlink("/dev/full", "full");
  BankImage b;
  const RomBuilder standard =
      b.image({b.addBank({b.addInstrument({b.addSound(b.addRawWave({1, 2}))})})});
  RomBuilder nStyle = cartridgeImage(0x40000);
  putNStyleBank(nStyle, 0x10000, 0x20000);
  const std::string longName(128, 'i');
  const std::vector<std::string> standardOffsets = {"/c", "0x1000", "/t", "0x100000"};
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool nStyle;
    std::string err;
    bool writing;  // the file was opened: the progress line is printed
  } cases[] = {
      {"name too long",
       {"/inst", longName},
       false,
       "Instrument filename too long (max 127 characters)\n",
       false},
      {"a folder", {"/inst", "sub"}, false, "Unable to write to instrument file sub\n", false},
      {"a full disk", {"/inst", "full"}, false, "Unable to write to instrument file full\n", true},
      {"N-style bank",
       {"/inst", "n.inst", "/c", "0x10000", "/t", "0x20000"},
       true,
       "No instrument file for an N-style bank\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("CONTROL.H");
    std::vector<std::string> args = c.args;
    if (!c.nStyle) args.insert(args.end(), standardOffsets.begin(), standardOffsets.end());
    // Refused names end the run with 0; a file that could not be written with 3.
    EXPECT_EQ(run(args, c.nStyle ? nStyle : standard), c.err.starts_with("Unable to") ? 3 : 0);
    EXPECT_TRUE(contains(err, c.err)) << err;
    EXPECT_EQ(contains(out, "Writing instrument file"), c.writing) << out;
    EXPECT_TRUE(contains(out, ".wav files extracted\n")) << out;
    EXPECT_TRUE(fs::exists("CONTROL.H"));
    EXPECT_FALSE(fs::exists(longName) || fs::exists("n.inst"));
    EXPECT_TRUE(fs::is_empty("sub"));
  }
}

// The header file's failure does not stop the instrument file; a run that ends fatally in
// the walk leaves none.
TEST_F(InstrumentFileTest, AfterTheHeaderFileAndOnlyAfterAWalk) {
  fs::create_directory("CONTROL.H");
  BankImage b;
  const RomBuilder image =
      b.image({b.addBank({b.addInstrument({b.addSound(b.addRawWave({1, 2}))})})});
  EXPECT_EQ(run({"/inst", "i.inst", "/c", "0x1000", "/t", "0x100000"}, image), 3);
  EXPECT_TRUE(contains(err, "Unable to write to header file CONTROL.H\n")) << err;
  EXPECT_TRUE(fs::is_regular_file("i.inst"));
  EXPECT_TRUE(contains(out,
                       "\nWriting instrument file i.inst (1 banks, 1 instruments, 1 sounds)"
                       "\n1 .wav files extracted\n"))
      << out;

  RomBuilder bogus = cartridgeImage(0x10000);
  putFalseBankFile(bogus, 0x1000);
  ToolRun fatal = runTool({"/c", "0x1000", "/inst", "i.inst", writeTempImage(bogus)});
  EXPECT_EQ(fatal.status, 1);
  EXPECT_EQ(fatal.files.count("i.inst"), 0u);
}
