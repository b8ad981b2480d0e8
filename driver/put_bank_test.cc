#include "driver/put_bank.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rom/put.h"
#include "testing/bank_image.h"
#include "testing/bank_layout.h"
#include "testing/fixture.h"
#include "testing/rom_builder.h"
#include "testing/run_tool.h"

namespace {

namespace fs = std::filesystem;

// The bank every test puts back: two instruments over a raw sine and a silent ADPCM wave.
// Its table spans exactly kTableSpan bytes: the raw wave's 800 at 0, the ADPCM wave's 72
// at 800.
constexpr uint32_t kTableSpan = 872;
// The bank's control block is laid out in less than this.
constexpr uint32_t kControlCopy = 0x800;
// Its last structure is the bank, laid out last at 0x4D8: 12 bytes and 2 instrument pointers.
constexpr uint32_t kControlSpan = 0x4D8 + 12 + 4 * 2;

struct BankBytes {
  std::vector<uint8_t> control, table;
};

BankBytes testBank() {
  BankImage b;
  const uint32_t raw = b.addRawWave(sineWave(400, 40, 8000));
  const uint32_t adpcm = b.addAdpcmWave(8);
  const uint32_t low = b.addSound(raw, KeyMapSpec{0, 127, 0, 59, 60, 0}, EnvelopeSpec{});
  const uint32_t high =
      b.addSound(adpcm, KeyMapSpec{0, 127, 60, 127, 72, 0}, EnvelopeSpec{5, 6, 7, 100, 90});
  const uint32_t both = b.addInstrument({low, high});
  const uint32_t upper = b.addInstrument({high}, 100, 30);
  const RomBuilder image = b.image({b.addBank({both, upper}, 0, 22050)});
  const auto& bytes = image.bytes();
  return {{bytes.begin() + BankImage::kCtl, bytes.begin() + BankImage::kCtl + kControlCopy},
          {bytes.begin() + BankImage::kTbl, bytes.begin() + BankImage::kTbl + kTableSpan}};
}

// Where the bank lies and what follows its table's span.
struct Layout {
  uint32_t control, table;
  int padding;              // the byte after the table's span: 0x00, 0xFF, or -1 for none
  uint32_t paddingLength;   // how many of them, up to other data (0: to the image's end)
  uint32_t size = 0x60000;  // the image's size
};

RomBuilder layoutImage(const Layout& layout) {
  RomBuilder rom = cartridgeImage(layout.size);
  putUnrelatedData(rom, 0x1000, layout.size);
  const BankBytes bank = testBank();
  rom.putBytes(layout.control, std::vector<uint8_t>(kControlCopy, 0));
  rom.putBytes(layout.control, bank.control);
  rom.putBytes(layout.table, bank.table);
  const uint32_t spanEnd = layout.table + kTableSpan;
  if (layout.padding >= 0) {
    const uint32_t end = layout.paddingLength ? spanEnd + layout.paddingLength : layout.size;
    rom.putBytes(spanEnd,
                 std::vector<uint8_t>(end - spanEnd, static_cast<uint8_t>(layout.padding)));
  } else {
    rom.put8(spanEnd, 0x5A);
  }
  return rom;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::vector<std::string> offsets(const Layout& layout) {
  return {"/c", hex(layout.control), "/t", hex(layout.table)};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The image stored in the folder, as the cartridge's big-endian bytes.
std::vector<uint8_t> unswapped(const std::string& stored, bool byteSwapped) {
  std::vector<uint8_t> bytes(stored.begin(), stored.end());
  if (byteSwapped)
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

uint32_t bigEndian(const std::vector<uint8_t>& bytes, size_t p) {
  return uint32_t{bytes[p]} << 24 | bytes[p + 1] << 16 | bytes[p + 2] << 8 | bytes[p + 3];
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A folder holding the image and the sources an extraction of its bank writes.
struct Workspace {
  TempDir dir;
  Layout layout;
  bool byteSwapped;
  std::string image;
  ToolRun extraction;

  Workspace(const Layout& l, bool swapped, const std::function<void(RomBuilder&)>& adjust = {})
      : layout(l), byteSwapped(swapped) {
    image = dir.file(swapped ? "game.v64" : "game.z64");
    RomBuilder rom = layoutImage(layout);
    if (adjust) adjust(rom);
    EXPECT_TRUE(rom.write(image, swapped));
    extraction = extract(image);
  }
  // The extraction of `path` in a folder of its own, with sources.
  ToolRun extract(const std::string& path) const {
    return runTool(with({"/q", "/aifc", "/inst", "bank.inst"}, with(offsets(layout), {path})));
  }
  // Writes every file the extraction wrote into the folder (the sources to put back).
  void writeSources() const {
    for (const auto& [name, bytes] : extraction.files) write(name, bytes);
  }
  void write(const std::string& name, const std::string& bytes) const {
    writeFile(dir.file(name), bytes);
  }
  ToolRun put(const std::string& file, std::vector<std::string> more = {}) const {
    return runToolIn(dir.path(), with(with(offsets(layout), {"/put", file, "/into", "new.z64"}),
                                      with(more, {image})));
  }
};

std::string puttingLine(const std::string& file, const Layout& layout, size_t control,
                        size_t controlRoom, size_t table, size_t tableRoom) {
  char line[256];
  std::snprintf(line, sizeof line,
                "Putting %s into new.z64: control block 0x%06X, %zu of %zu bytes; sample table "
                "0x%06X, %zu of %zu bytes\n",
                file.c_str(), layout.control, control, controlRoom, layout.table, table, tableRoom);
  return line;
}

// Neither the new image nor its hidden copy is left in the run's folder.
bool nothingWritten(const ToolRun& run) {
  for (const auto& [name, bytes] : run.files)
    if (name == "new.z64" || name.rfind(".molv-", 0) == 0) return false;
  return true;
}

const char* const kReadBack = "Read back: 1 banks, 2 instruments, 2 sounds, 2 samples, as built\n";
const char* const kNoBootCode =
    "The image's header checksum matched no boot code before the change: left as it was\n";

// Putting the unchanged sources back, in both byte orders, with the bank before and after its
// table and the table followed by each kind of padding: the new image reads back as the old
// one (the same sources and samples), has the old one's byte order and size, and holds the
// old bytes everywhere outside the two spans and their room.
TEST(PutBank, UnchangedSourcesReadBackTheSame) {
  const std::vector<Layout> layouts = {
      {0x1000, 0x3000, 0x00, 0x400},   // zeros up to other data on a multiple of 16
      {0x1000, 0x3000, 0xFF, 0x3F3},   // 0xFF up to other data inside a 16-byte step
      {0x1000, 0x3000, -1, 0},         // other data right after the span
      {0x40000, 0x2000, 0x00, 0x100},  // bank after its table
      {0x40000, 0x2000, 0xFF, 0x10B},  //
      {0x1000, 0x50000, 0x00, 0},      // zeros to the image's end
  };
  for (const Layout& layout : layouts)
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(hex(layout.control) + " " + hex(layout.table) + " " +
                   std::to_string(layout.padding) + (swapped ? " swapped" : ""));
      const Workspace work(layout, swapped);
      ASSERT_EQ(work.extraction.status, 0) << work.extraction.err;
      work.writeSources();
      const ToolRun put = work.put("bank.inst");
      ASSERT_EQ(put.status, 0) << put.err;
      const uint32_t spanEnd = layout.table + kTableSpan;
      const uint32_t roomEnd = layout.padding < 0 ? spanEnd
                               : layout.paddingLength == 0
                                   ? layout.size
                                   : (spanEnd + layout.paddingLength) & ~15u;
      const ToolRun built = runToolIn(work.dir.path(), {"/q", "/build", "bank.inst"});
      ASSERT_EQ(built.status, 0) << built.err;
      EXPECT_EQ(put.out,
                puttingLine("bank.inst", layout, built.files.at("bank.ctl").size(), kControlSpan,
                            built.files.at("bank.tbl").size(), roomEnd - layout.table) +
                    kReadBack);
      EXPECT_EQ(put.err, kNoBootCode);

      const std::string& stored = put.files.at("new.z64");
      const std::vector<uint8_t> before = layoutImage(layout).bytes();
      const std::vector<uint8_t> after = unswapped(stored, swapped);
      EXPECT_EQ(stored.substr(0, 4),
                swapped ? std::string("\x37\x80\x40\x12") : "\x80\x37\x12\x40");
      ASSERT_EQ(after.size(), before.size());
      for (size_t p = 0; p < after.size(); ++p) {
        const bool inControl = p >= layout.control && p < layout.control + kControlSpan;
        const bool inTable = p >= layout.table && p < roomEnd;
        if (!inControl && !inTable) {
          ASSERT_EQ(after[p], before[p]) << "at " << hex(static_cast<uint32_t>(p));
        }
      }

      const std::string path = work.dir.file("new.z64");
      const ToolRun again = work.extract(path);
      ASSERT_EQ(again.status, 0) << again.err;
      for (const auto& [name, bytes] : work.extraction.files)
        if (name != "CONTROL.H") {
          EXPECT_EQ(again.files.at(name), bytes) << name;
        }
      EXPECT_EQ(again.files.size(), work.extraction.files.size());
    }
}

// A folder with the test bank's sources and the pair /build makes of them.
struct BuiltWorkspace : Workspace {
  std::string control, table;
  explicit BuiltWorkspace(const Layout& l) : Workspace(l, false) {
    writeSources();
    const ToolRun built = runToolIn(dir.path(), {"/q", "/build", "bank.inst"});
    EXPECT_EQ(built.status, 0) << built.err;
    control = built.files.at("bank.ctl");
    table = built.files.at("bank.tbl");
  }
};

// The new blocks against the room of the old ones: the control block fits in the old one's
// span, the table in its span and the zeros after it up to the last multiple of 16 before
// other data; a byte more is refused with what each needs and has, and nothing is written.
TEST(PutBank, FitsExactlyIntoItsRoom) {
  const Layout layout{0x1000, 0x3000, 0x00, 0x405};
  const size_t tableRoom = ((0x3000 + kTableSpan + 0x405) & ~15u) - 0x3000;
  const BuiltWorkspace work(layout);
  struct Case {
    size_t control, table;
    std::string err;
  };
  const std::string controlMessage = "Bank does not fit: the control block needs " +
                                     std::to_string(kControlSpan + 1) + " bytes and has " +
                                     std::to_string(kControlSpan) + " at 0x001000\n";
  const std::string tableMessage = "Bank does not fit: the sample table needs " +
                                   std::to_string(tableRoom + 1) + " bytes and has " +
                                   std::to_string(tableRoom) + " at 0x003000\n";
  const std::vector<Case> cases = {
      {kControlSpan, tableRoom, ""},
      {kControlSpan + 1, tableRoom, controlMessage},
      {kControlSpan, tableRoom + 1, tableMessage},
      {kControlSpan + 1, tableRoom + 1, controlMessage + tableMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.control) + " " + std::to_string(c.table));
    std::string control = work.control, table = work.table;
    control.resize(c.control, '\0');
    table.resize(c.table, '\0');
    work.write("bank.ctl", control);
    work.write("bank.tbl", table);
    fs::remove(work.dir.file("new.z64"));
    const ToolRun put = work.put("bank.ctl");
    if (c.err.empty()) {
      EXPECT_EQ(put.status, 0) << put.err;
      EXPECT_EQ(
          put.out,
          puttingLine("bank.ctl", layout, c.control, kControlSpan, c.table, tableRoom) + kReadBack);
      EXPECT_EQ(put.files.count("new.z64"), 1u);
    } else {
      EXPECT_EQ(put.status, 1);
      EXPECT_EQ(put.err, c.err);
      EXPECT_EQ(put.out, "");
      EXPECT_TRUE(nothingWritten(put));
    }
  }
}

// A mono 16-bit WAV file of `pcm` at `rate`.
std::string wavFile(const std::vector<int16_t>& pcm, uint32_t rate) {
  std::string out;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&out](uint32_t v) { out += {static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const auto bytes = static_cast<uint32_t>(2 * pcm.size());
  out += "RIFF";
  u32(36 + bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(2 * rate);
  u16(2);
  u16(16);
  out += "data";
  u32(bytes);
  for (int16_t v : pcm) u16(static_cast<uint16_t>(v));
  return out;
}

// Signal to noise of `got` (a WAV file's data after its 58-byte header) against `want`, dB.
double wavSnr(const std::string& wav, const std::vector<int16_t>& want) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < want.size() && 58 + 2 * i + 1 < wav.size(); ++i) {
    const auto got = static_cast<int16_t>(static_cast<uint8_t>(wav[58 + 2 * i]) |
                                          static_cast<uint8_t>(wav[58 + 2 * i + 1]) << 8);
    const double w = want[i], error = got - w;
    signal += w * w;
    noise += error * error;
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Edited sources go in and come back out of the new image: a key map changed, a sample
// swapped for a WAV file (encoded to ADPCM on the way), an instrument added.
TEST(PutBank, EditedSourcesReadBackEdited) {
  const Layout layout{0x1000, 0x3000, 0x00, 0x400};
  const std::vector<int16_t> tone = sineWave(320, 32, 12000);
  const std::string added = "\ninstrument Added\n{\n    volume = 90;\n    sound = Sound0001;\n}\n";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> edit;
    int instruments;
    std::function<void(const ToolRun& again, const std::string& edited)> check;
  };
  const std::vector<Case> cases = {
      {"key map", [](const std::string& t) { return replaced(t, "keyMax = 59;", "keyMax = 50;"); },
       2,
       [](const ToolRun& again, const std::string& edited) {
         EXPECT_EQ(again.files.at("bank.inst"), edited);
       }},
      {"sample",
       [](const std::string& t) {
         return replaced(t, "use (\"@000000.AIFF\");", "use (\"new.wav\");");
       },
       2,
       [&tone](const ToolRun& again, const std::string&) {
         EXPECT_EQ(again.files.count("@000000.WAV"), 0u);
         const std::string& wav = again.files.at("A000000.WAV");
         EXPECT_EQ(wav.size(), 58 + 2 * tone.size());
         EXPECT_GT(wavSnr(wav, tone), 20.0);
       }},
      {"instrument",
       [&added](const std::string& t) {
         return replaced(t, "    instrument [1] = Inst01;\n",
                         "    instrument [1] = Inst01;\n    instrument [2] = Added;\n") +
                added;
       },
       3,
       [](const ToolRun& again, const std::string&) {
         const std::string& source = again.files.at("bank.inst");
         EXPECT_NE(source.find("    instrument [2] = Inst02;\n"), std::string::npos) << source;
         EXPECT_NE(source.find("    volume = 90;\n"), std::string::npos) << source;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Workspace work(layout, false);
    work.writeSources();
    work.write("new.wav", wavFile(tone, 22050));
    const std::string edited = c.edit(work.extraction.files.at("bank.inst"));
    work.write("bank.inst", edited);
    const ToolRun put = work.put("bank.inst");
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.out.find("Read back: 1 banks, " + std::to_string(c.instruments) +
                           " instruments, 2 sounds, 2 samples, as built\n"),
              std::string::npos)
        << put.out;
    const ToolRun again = work.extract(work.dir.file("new.z64"));
    ASSERT_EQ(again.status, 0) << again.err;
    c.check(again, edited);
  }
}

// The published header checksum of boot code `cic` (6102, 6103, 6105 or 6106) over `rom`.
std::pair<uint32_t, uint32_t> referenceChecksum(const std::vector<uint8_t>& rom, int cic) {
  const std::map<int, uint32_t> seeds = {
      {6102, 0xF8CA4DDC}, {6103, 0xA3886759}, {6105, 0xDF26F436}, {6106, 0x1FEA617A}};
  auto word = [&rom](size_t p) {
    return p + 3 < rom.size()
               ? uint32_t{rom[p]} << 24 | rom[p + 1] << 16 | rom[p + 2] << 8 | rom[p + 3]
               : 0u;
  };
  uint32_t t1, t2, t3, t4, t5, t6;
  t1 = t2 = t3 = t4 = t5 = t6 = seeds.at(cic);
  for (size_t i = 0x1000; i < 0x101000; i += 4) {
    const uint32_t d = word(i);
    if (t6 + d < t6) ++t4;
    t6 += d;
    t3 ^= d;
    const uint32_t r = std::rotl(d, static_cast<int>(d & 0x1F));
    t5 += r;
    t2 ^= t2 > d ? r : t6 ^ d;
    t1 += cic == 6105 ? word(0x750 + (i & 0xFF)) ^ d : t5 ^ d;
  }
  if (cic == 6103) return {(t6 ^ t4) + t3, (t5 ^ t2) + t1};
  if (cic == 6106) return {t6 * t4 + t3, t5 * t2 + t1};
  return {t6 ^ t4 ^ t3, t5 ^ t2 ^ t1};
}

// The header checksum words of each boot code are made right again after a change inside the
// part they cover, and left as they were after a change beyond it or when they matched no
// boot code (with the notice, where there was a change to make them right for).
TEST(PutBank, HeaderChecksumFollowsTheChange) {
  struct Case {
    int cic;  // 0: words that match no boot code
    bool inside;
  };
  const std::vector<Case> cases = {{6102, true},  {6103, true}, {6105, true}, {6106, true},
                                   {6105, false}, {0, true},    {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cic) + (c.inside ? " inside" : " beyond"));
    const Layout layout = c.inside ? Layout{0x1000, 0x3000, 0x00, 0x400, 0x110000}
                                   : Layout{0x102000, 0x104000, 0x00, 0x400, 0x110000};
    uint32_t first = 0x12345678, second = 0x9ABCDEF0;
    const Workspace work(layout, c.cic == 6106, [&](RomBuilder& rom) {
      for (uint32_t p = 0x40; p < 0x1000; p += 4) rom.put32(p, p * 0x9E3779B9u);  // boot code
      if (c.cic != 0) std::tie(first, second) = referenceChecksum(rom.bytes(), c.cic);
      rom.put32(0x10, first).put32(0x14, second);
    });
    work.writeSources();
    work.write("bank.inst",
               replaced(work.extraction.files.at("bank.inst"), "keyMax = 59;", "keyMax = 50;"));
    const ToolRun put = work.put("bank.inst");
    ASSERT_EQ(put.status, 0) << put.err;
    const std::vector<uint8_t> after = unswapped(put.files.at("new.z64"), work.byteSwapped);
    const std::pair<uint32_t, uint32_t> words = {bigEndian(after, 0x10), bigEndian(after, 0x14)};
    if (c.cic != 0 && c.inside) {
      EXPECT_EQ(words, referenceChecksum(after, c.cic));
      EXPECT_NE(words, std::make_pair(first, second));
    } else {
      EXPECT_EQ(words, std::make_pair(first, second));
    }
    EXPECT_EQ(put.err, c.cic == 0 && c.inside ? kNoBootCode : "");
  }
}

// Command lines refused before the image is even opened (it does not exist): one line,
// status 1, nothing written.
TEST(PutBank, RefusedBeforeAnythingIsRead) {
  const std::string together = "/put and /into go together\n";
  const std::string offsets = "/put needs the bank's /c and /t offsets\n";
  const std::string only = "/put takes no option but /c, /t, /into and /q\n";
  const std::string all = "/put replaces one bank: give its /c and /t, not /all\n";
  const std::string kind =
      "Cannot put bank.txt: give an instrument source (.inst, .ins), a control block (.ctl) or a "
      "song (.mid)\n";
  const std::vector<std::string> put = {"/put", "bank.inst", "/into", "new.z64"};
  const std::vector<std::string> at = {"/c", "0x1000", "/t", "0x3000"};
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"/c", "0x1000", "/t", "0x3000", "/put", "bank.inst"}, together},
      {{"/c", "0x1000", "/t", "0x3000", "/into", "new.z64"}, together},
      {{"/put", "bank.inst", "/into", "/abs/new.z64"}, together},  // a value never begins with /
      {put, offsets},
      {with(put, {"/c", "0x1000"}), offsets},
      {with(put, {"/c", "0x1000", "/t", "0"}), offsets},
      {with(put, {"/all"}), all},
      {with(with(put, at), {"/all"}), all},
      {with(with(put, at), {"/o", "x.h"}), only},
      {with(with(put, at), {"/sf2", "x.sf2"}), only},
      {with(with(put, at), {"/midi"}), only},
      {with(with(put, at), {"/json", "x.json"}), only},
      {with(at, {"/put", "bank.inst", "/into", std::string(128, 'n')}),
       "Image filename too long (max 127 characters)\n"},
      {with(at, {"/put", "bank.txt", "/into", "new.z64"}), kind},
      // A MIDI file is a song: beside it no /c or /t.
      {with(at, {"/put", "song.mid", "/into", "new.z64"}),
       "/put takes no option but /into and /q beside a song\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const ToolRun run = runTool(with(args, {"missing.z64"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.files.empty());
  }
}

// Faults met once the image is open: each its one line and status 1, and no new image.
TEST(PutBank, FaultsLeaveNoImage) {
  const Layout layout{0x1000, 0x3000, 0x00, 0x400};
  const Workspace work(layout, false);
  work.writeSources();
  work.write("broken.inst", "bank B {\n  sampleRate = 22050;\n  instrument [0] = Missing;\n}\n");
  work.write("lone.ctl", "B1");
  fs::create_directory(work.dir.file("folder.ctl"));
  RomBuilder bogus = cartridgeImage(0x8000);
  putFalseBankFile(bogus, 0x1000);
  ASSERT_TRUE(bogus.write(work.dir.file("bogus.z64")));
  const std::vector<std::string> at = offsets(layout);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole message, or its start
    long fileSizeLimit = 0;
  };
  const std::vector<Case> cases = {
      {with(at, {"/put", "bank.inst", "/into", "game.z64", "game.z64"}),
       "Not writing game.z64: it is the image being read\n"},
      {with(at, {"/put", "bank.inst", "/into", "bank.inst", "game.z64"}),
       "Not writing bank.inst: it is the file being put\n"},
      {with(at, {"/put", "broken.inst", "/into", "new.z64", "game.z64"}), "broken.inst:3: "},
      {with(at, {"/put", "folder.ctl", "/into", "new.z64", "game.z64"}),
       "Unable to open file folder.ctl"},
      {with(at, {"/put", "lone.ctl", "/into", "new.z64", "game.z64"}),
       "Unable to open sample table lone.tbl\n"},
      {{"/c", "0x2000", "/t", "0x3000", "/put", "bank.inst", "/into", "new.z64", "game.z64"},
       "No standard bank (B1) at 0x002000 of game.z64: nothing to put\n"},
      {with(at, {"/put", "bank.inst", "/into", "new.z64", "bogus.z64"}),
       "\nAbnormal termination. Bogus pointer found"},
      {with(at, {"/put", "bank.inst", "/into", "nowhere/new.z64", "game.z64"}),
       "Unable to write to image nowhere/new.z64\n"},
      {with(at, {"/put", "bank.inst", "/into", "new.z64", "game.z64"}),
       "Unable to write to image new.z64\n", 0x10000},  // a full disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ToolRun run = runToolIn(work.dir.path(), c.args, c.fileSizeLimit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    if (c.err.back() == '\n') {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(nothingWritten(run));
    EXPECT_EQ(run.files.at("bank.inst"), work.extraction.files.at("bank.inst"));
  }
}

// In-process runs of /put, for its test hook: from the sources of `work`'s bank, copied into
// the scratch directory, into new.z64 there.
class PutInProcessTest : public MolvDirTest {
 protected:
  void TearDown() override {
    putWriteTestHook = nullptr;
    MolvDirTest::TearDown();
  }
  void takeSources(const Workspace& work) {
    for (const auto& [name, bytes] : work.extraction.files)
      writeFile(scratchDir().file(name), bytes);
    args_ = with(with({"molv", "/q"}, offsets(work.layout)),
                 {"/put", "bank.inst", "/into", "new.z64", work.image});
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
  }
  int runPutHere() {
    RunContext run;
    return runMolv(run, static_cast<int>(args_.size()), argv_.data());
  }
  // Neither the new image nor its hidden copy is in the scratch directory.
  void expectNothingWritten() const {
    for (const auto& [name, bytes] : scratchFiles())
      EXPECT_TRUE(name != "new.z64" && name.rfind(".molv-", 0) != 0) << name;
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

int64_t spoiledAt = 0;
void spoilOneByte(int64_t start, uint8_t* bytes, size_t count) {
  if (spoiledAt >= start && spoiledAt < start + static_cast<int64_t>(count))
    bytes[spoiledAt - start] ^= 0x40;
}

// The proof: a byte spoiled on its way into the new image (in the table, or in the control
// block) makes the bank read back otherwise than built; nothing is written.
TEST_F(PutInProcessTest, SpoiledByteIsNotWritten) {
  const Layout layout{0x1000, 0x3000, 0x00, 0x400};
  const Workspace work(layout, false);
  takeSources(work);
  for (int64_t at : {int64_t{0x3000 + 1}, int64_t{0x1000 + 3}}) {
    SCOPED_TRACE(hex(static_cast<uint32_t>(at)));
    spoiledAt = at;
    putWriteTestHook = spoilOneByte;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = runPutHere();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Read back differs from what was built: not written\n");
    expectNothingWritten();
  }
}

// An image cut shorter while it is copied ends the run with the reader's message, and the
// copy begun is removed.
TEST_F(PutInProcessTest, ImageCutShortWhileCopied) {
  const Layout layout{0x1000, 0x3000, 0x00, 0x400, 0x180000};
  const Workspace work(layout, false);
  takeSources(work);
  static std::string image;
  image = work.image;
  putWriteTestHook = [](int64_t start, uint8_t*, size_t) {
    if (start == 0 && truncate(image.c_str(), 0x80000) != 0) std::abort();
  };
  EXPECT_EXIT(runPutHere(), testing::ExitedWithCode(1), "changed while it was being read");
  expectNothingWritten();
}

}  // namespace
