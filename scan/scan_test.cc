#include "scan/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/state.h"
#include "rom/rom.h"
#include "testing/fixture.h"

namespace {

const std::string kOpening =
    ".ctl offset not specified...Guessing possible values for the .ctl file.\n"
    "Press any key to abort.\n";
const std::string kBlank(17, ' ');
const std::string kNotFound = "\nCouldn't find .ctl file... Exiting...\n";

// --- Image pieces -------------------------------------------------------------------------

void putBankFile(RomBuilder& image, uint32_t at, uint32_t bankCount, uint32_t firstBank) {
  image.put16(at, 0x4231).put16(at + 2, bankCount).put32(at + 4, firstBank);
}

void putBank(RomBuilder& image, uint32_t at, uint32_t instCount, uint32_t sampleRate,
             uint32_t percussion) {
  image.put16(at, instCount).put16(at + 2, 0).put32(at + 4, sampleRate).put32(at + 8, percussion);
}

// An NDirectory (wType 1) or N-style sample table header (wType 2).
void putNStyle(RomBuilder& image, uint32_t at, uint32_t wType, uint32_t count, uint32_t first) {
  image.put16(at, wType).put16(at + 2, count).put32(at + 4, first);
}

void fill(RomBuilder& image, uint32_t from, uint32_t to, uint8_t value) {
  for (uint32_t p = from; p < to; ++p) image.put8(p, value);
}

// Consecutive 9-byte frames with the given header bytes; the other bytes are 0xFF, so a
// candidate that starts inside them fails at once.
void putFrames(RomBuilder& image, uint32_t at, const std::vector<uint8_t>& headers) {
  for (size_t i = 0; i < headers.size(); ++i) {
    uint32_t frame = at + 9 * static_cast<uint32_t>(i);
    image.put8(frame, headers[i]);
    fill(image, frame + 1, frame + 9, 0xFF);
  }
}

// Sixteen frame headers that all pass: predictor index 0..3, scale 0..12.
std::vector<uint8_t> passingHeaders() {
  return {0x00, 0xC3, 0x13, 0xA2, 0x51, 0xC0, 0x03, 0x70,
          0x92, 0x21, 0xB3, 0x40, 0x62, 0x83, 0x31, 0xC1};
}

// The bank file at 0x1000 with its bank at 0x1010: 2 instruments, 22050 Hz, no percussion.
// The sample-table search then tries 0x1010 to 0x1100.
RomBuilder example1000() {
  RomBuilder image;
  image.resize(0x4000);
  putBankFile(image, 0x1000, 1, 0x10);
  putBank(image, 0x1010, 2, 22050, 0);
  return image;
}

// As example1000, with every candidate failing (0xFF) except 16 good frames at `table`.
RomBuilder example1000With(uint32_t table) {
  RomBuilder image = example1000();
  fill(image, 0x1020, 0x1200, 0xFF);
  putFrames(image, table, passingHeaders());
  return image;
}

// A late N-style control block, so that a run whose window under test yields nothing
// still returns.
constexpr uint32_t kAnchor = 0x3000;
const std::string kAnchorLine = "Found possible .ctl (N-Style) offset: 0x003000\n";

RomBuilder withAnchor(RomBuilder image) {
  putNStyle(image, kAnchor, 1, 0, 0x10);
  return image;
}

// A standard candidate at 0x1000 whose bank (at 0x1010 unless moved) is changed by `edit`.
RomBuilder rejected(const std::function<void(RomBuilder&)>& edit) {
  RomBuilder image = example1000();
  edit(image);
  return withAnchor(image);
}

// `head` written to a scratch file, then cut or extended to `size` bytes. An extension is
// a hole, so a large image costs neither time nor disk space.
std::string imageOfSize(RomBuilder head, off_t size) {
  if (head.size() == 0) head.resize(1);  // an empty builder hands fwrite no buffer
  std::string path = writeTempImage(head);
  if (truncate(path.c_str(), size) != 0) std::abort();
  return path;
}

// --- Running the scan in-process ----------------------------------------------------------

struct Scanned {
  std::string out;  // standard output without the progress lines
  std::string err;
  std::string rawOut;
};

std::string withoutProgress(const std::string& out) {
  return std::regex_replace(out, std::regex("Done [ 0-9]{2}[0-9]%\r"), "");
}

// Every "Done" percentage shown, in order.
std::vector<int> progressValues(const std::string& out) {
  std::vector<int> values;
  std::regex line("Done ([ 0-9]{2}[0-9])%\r");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    values.push_back(std::stoi((*it)[1].str()));
  return values;
}

// A scan that finds nothing ends the process. Where a test expects a result, its output is
// being captured, so this says on the real standard error what happened, and in which case.
int uncapturedError = -1;
std::string scanCase;
void reportEndDuringScan() {
  if (uncapturedError < 0) return;
  std::string text = "\nscanOffsets ended the process (no control offset) in: " + scanCase + "\n";
  ssize_t ignored = write(uncapturedError, text.data(), text.size());
  (void)ignored;
}

Scanned runScan(const std::string& name = "") {
  static bool hooked = std::atexit(reportEndDuringScan) == 0;
  (void)hooked;
  scanCase = name.empty() ? testing::UnitTest::GetInstance()->current_test_info()->name() : name;
  uncapturedError = dup(STDERR_FILENO);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  scanOffsets();
  close(uncapturedError);
  uncapturedError = -1;
  Scanned result;
  result.rawOut = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  result.out = withoutProgress(result.rawOut);
  return result;
}

// A regular expression that matches exactly `text`.
std::string exactly(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// Where the run left its options before the scan: /t and /q as the driver sets them.
struct Options {
  bool writeWavs = true;
  int32_t tblBase = 0;
  bool verbose = true;
};

struct WindowCase {
  const char* name;
  RomBuilder image;
  Options options;
  int32_t ctl;      // ctlBase afterwards
  int32_t tbl;      // tblBase afterwards
  std::string err;  // standard error between the opening lines and the blank
  std::string out;  // standard output without the progress lines
};

// Standard input is /dev/null unless a test puts a terminal there, so that keys typed
// where the tests run do not reach the scans.
class ScanTest : public MolvTest {
 protected:
  void SetUp() override {
    MolvTest::SetUp();
    savedInput_ = dup(STDIN_FILENO);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, STDIN_FILENO);
    close(none);
  }
  void TearDown() override {
    dup2(savedInput_, STDIN_FILENO);
    close(savedInput_);
    MolvTest::TearDown();
  }

  Scanned scanImage(const RomBuilder& image, bool byteSwapped, const Options& options,
                    const std::string& name = "") {
    openImage(image, byteSwapped);
    runOptions.writeWavs = options.writeWavs;
    runOptions.verbose = options.verbose;
    tblBase = options.tblBase;
    return runScan(name);
  }

 private:
  int savedInput_ = -1;
};

TEST_F(ScanTest, Windows) {
  const std::string ctl1000 = "Found possible .ctl offset: 0x001000\n";
  const uint8_t bad16th[] = {0xD0, 0x04, 0x08};  // scale 13, predictor bit 2, bit 3
  std::vector<uint8_t> lastFails[3];
  for (int i = 0; i < 3; ++i) {
    lastFails[i] = passingHeaders();
    lastFails[i][15] = bad16th[i];
  }
  auto twoRuns = [&](const std::vector<uint8_t>& first) {
    RomBuilder image = example1000With(0x1100);
    putFrames(image, 0x1020, first);
    return image;
  };

  RomBuilder several;
  several.resize(0x4000);
  putBankFile(several, 0x1000, 1, 0x10);
  putBank(several, 0x1010, 0, 22050, 0);
  putBankFile(several, 0x2000, 2, 0x20);
  putBank(several, 0x2020, 1, 32000, 0);
  putNStyle(several, 0x3000, 1, 1, 0x10);
  putNStyle(several, 0x3800, 2, 2, 0x20);
  const std::string severalErr =
      ctl1000 + "Found possible .tbl offset: 0x001010\n" +
      "Found possible .ctl offset: 0x002000\nFound possible .tbl offset: 0x002020\n";
  const std::string severalOut =
      "Found possible .ctl (N-Style) offset: 0x003000\n"
      "Found possible .tbl (N-Style) offset: 0x003800\n";

  RomBuilder ctlAtZero;
  ctlAtZero.resize(0x4000);
  putNStyle(ctlAtZero, 0, 1, 0, 0x10);
  putNStyle(ctlAtZero, 0x2000, 1, 3, 0x20);
  RomBuilder tblAtZero;
  tblAtZero.resize(0x4000);
  putNStyle(tblAtZero, 0, 2, 0, 0x10);
  putNStyle(tblAtZero, 0x2010, 2, 1, 0x10);
  RomBuilder standardAtZero;
  putBankFile(standardAtZero, 0, 1, 0x10);
  standardAtZero.resize(0x4000);

  // The last window of a group of 8, and the image's last window, among windows that fail
  // on their first byte.
  RomBuilder lastWindows;
  fill(lastWindows, 0, 0x402C, 0xFF);
  putNStyle(lastWindows, 0x1070, 1, 0, 0x10);
  putNStyle(lastWindows, 0x4020, 2, 0, 0x10);

  // The image is scanned in chunks of 4 MiB; this one ends one byte into a window.
  RomBuilder chunkEdges;
  fill(chunkEdges, 0, 0x400021, 0xFF);
  putNStyle(chunkEdges, 0x3FFFF0, 1, 0, 0x10);
  putNStyle(chunkEdges, 0x400000, 2, 0, 0x10);
  putNStyle(chunkEdges, 0x400010, 1, 0, 0x10);

  RomBuilder bankAtEnd;  // the first bank lies exactly at the end: read as zeros
  bankAtEnd.resize(0x4000);
  putBankFile(bankAtEnd, 0x3F00, 1, 0x100);

  auto nStyle = [](uint32_t wType, uint32_t count, uint32_t first, uint32_t itemHigh = 0) {
    RomBuilder image;
    image.resize(0x4000);
    putNStyle(image, 0x1000, wType, count, first);
    image.put8(0x1002, itemHigh);
    return withAnchor(image);
  };

  const WindowCase cases[] = {
      {"0x1000 example, zeros pass at the first candidate",
       example1000(),
       {},
       0x1000,
       0x1010,
       ctl1000 + "Found possible .tbl offset: 0x001010\n",
       ""},
      {"16 good frames in the middle of the range",
       example1000With(0x10A0),
       {},
       0x1000,
       0x10A0,
       ctl1000 + "Found possible .tbl offset: 0x0010A0\n",
       ""},
      {"16 good frames at the last candidate",
       example1000With(0x1100),
       {},
       0x1000,
       0x1100,
       ctl1000 + "Found possible .tbl offset: 0x001100\n",
       ""},
      {"16 good frames past the range are not tried",
       example1000With(0x1110),
       {},
       0x1000,
       0,
       ctl1000,
       ""},
      {"16th frame with scale 13",
       twoRuns(lastFails[0]),
       {},
       0x1000,
       0x1100,
       ctl1000 + "Found possible .tbl offset: 0x001100\n",
       ""},
      {"16th frame with predictor bit 2",
       twoRuns(lastFails[1]),
       {},
       0x1000,
       0x1100,
       ctl1000 + "Found possible .tbl offset: 0x001100\n",
       ""},
      {"16th frame with predictor bit 3",
       twoRuns(lastFails[2]),
       {},
       0x1000,
       0x1100,
       ctl1000 + "Found possible .tbl offset: 0x001100\n",
       ""},
      {"the first passing run ends the search",
       twoRuns(passingHeaders()),
       {},
       0x1000,
       0x1020,
       ctl1000 + "Found possible .tbl offset: 0x001020\n",
       ""},

      {"odd sampleRate",
       rejected([](RomBuilder& r) { r.put32(0x1014, 22051); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},
      {"instCount 128",
       rejected([](RomBuilder& r) { r.put16(0x1010, 128); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},
      {"percussion 0x10000",
       rejected([](RomBuilder& r) { r.put32(0x1018, 0x10000); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},
      {"percussion 0x12",
       rejected([](RomBuilder& r) { r.put32(0x1018, 0x12); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},
      {"bankCount 4",
       rejected([](RomBuilder& r) { r.put16(0x1002, 4); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},
      {"first bank pointer 0x12",
       rejected([](RomBuilder& r) { r.put32(0x1004, 0x12); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},
      {"first bank pointer 0x10000",
       rejected([](RomBuilder& r) { r.put32(0x1004, 0x10000); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},
      {"first bank past the end",
       rejected([](RomBuilder& r) { r.put32(0x1004, 0xFFF0); }),
       {},
       kAnchor,
       0,
       "",
       kAnchorLine},

      {"bankCount 3 and instCount 127 pass",
       rejected([](RomBuilder& r) { r.put16(0x1002, 3).put16(0x1010, 127); }),
       {},
       0x1000,
       0x1210,
       ctl1000 + "Found possible .tbl offset: 0x001210\n",
       kAnchorLine},
      {"percussion 0xFFFC passes; its search starts past the end",
       rejected([](RomBuilder& r) { r.put32(0x1018, 0xFFFC); }),
       {},
       0x1000,
       0,
       ctl1000,
       kAnchorLine},
      {"first bank exactly at the end reads as zeros",
       bankAtEnd,
       {},
       0x3F00,
       0,
       "Found possible .ctl offset: 0x003F00\n",
       ""},

      {"N-style control block, n = 3",
       nStyle(1, 3, 0x20),
       {},
       0x1000,
       0,
       "",
       "Found possible .ctl (N-Style) offset: 0x001000\n" + kAnchorLine},
      {"N-style sample table, n = 3",
       nStyle(2, 3, 0x20),
       {},
       kAnchor,
       0x1000,
       "",
       "Found possible .tbl (N-Style) offset: 0x001000\n" + kAnchorLine},
      {"N-style n = 5 needs 48",
       nStyle(1, 5, 0x30),
       {},
       0x1000,
       0,
       "",
       "Found possible .ctl (N-Style) offset: 0x001000\n" + kAnchorLine},
      {"N-style n = 2 needs 32, not 16", nStyle(1, 2, 0x10), {}, kAnchor, 0, "", kAnchorLine},
      {"N-style itemCount 259", nStyle(1, 3, 0x20, 1), {}, kAnchor, 0, "", kAnchorLine},
      {"wType 3", nStyle(3, 3, 0x20), {}, kAnchor, 0, "", kAnchorLine},
      {"hits in the last windows",
       lastWindows,
       {},
       0x1070,
       0x4020,
       "",
       "Found possible .ctl (N-Style) offset: 0x001070\n"
       "Found possible .tbl (N-Style) offset: 0x004020\n"},

      {"hits on both sides of a chunk's end",
       chunkEdges,
       {},
       0x3FFFF0,
       0x400000,
       "",
       "Found possible .ctl (N-Style) offset: 0x3FFFF0\n"
       "Found possible .tbl (N-Style) offset: 0x400000\n"
       "Found possible .ctl (N-Style) offset: 0x400010\n"},
      {"N-style control block at offset 0 is not kept",
       ctlAtZero,
       {},
       0x2000,
       0,
       "",
       "Found possible .ctl (N-Style) offset: 0x000000\n"
       "Found possible .ctl (N-Style) offset: 0x002000\n"},
      {"N-style sample table at offset 0 is not kept",
       withAnchor(tblAtZero),
       {},
       kAnchor,
       0x2010,
       "",
       "Found possible .tbl (N-Style) offset: 0x000000\n"
       "Found possible .tbl (N-Style) offset: 0x002010\n" +
           kAnchorLine},
      {"standard hit at offset 0: reported, its table kept",
       withAnchor(standardAtZero),
       {},
       kAnchor,
       0x10,
       "Found possible .ctl offset: 0x000000\nFound possible .tbl offset: 0x000010\n",
       kAnchorLine},

      {"several hits: the first of each kind is kept",
       several,
       {},
       0x1000,
       0x1010,
       severalErr,
       severalOut},
      {"/t with a value keeps it",
       several,
       {true, 0x2345, true},
       0x1000,
       0x2345,
       severalErr,
       severalOut},
      {"/t 0 keeps 0", several, {false, 0, true}, 0x1000, 0, severalErr, severalOut},
      {"/q drops the progress and N-style lines",
       several,
       {true, 0, false},
       0x1000,
       0x1010,
       severalErr,
       ""},
  };
  for (const WindowCase& c : cases) {
    for (int run = 0; run < 4; ++run) {
      const bool swapped = run % 2 != 0;
      scanMapsImage = run < 2;  // else read as where the file cannot be mapped
      std::string name = std::string(c.name) + (swapped ? " (byte-swapped)" : "") +
                         (scanMapsImage ? "" : " (not mapped)");
      SCOPED_TRACE(name);
      resetRunState();
      Scanned s = scanImage(c.image, swapped, c.options, name);
      scanMapsImage = true;
      EXPECT_EQ(ctlBase, c.ctl);
      EXPECT_EQ(tblBase, c.tbl);
      EXPECT_EQ(s.err, kOpening + c.err + kBlank);
      EXPECT_EQ(s.out, c.out);
      if (!c.options.verbose) {
        EXPECT_EQ(s.rawOut, "");
      }
    }
  }
}

// What the scan records for /all: for each whole 64-byte block of the image whether it
// holds a non-zero byte, in both byte orders, mapped or read.
TEST_F(ScanTest, RecordsTheNonZeroBlocks) {
  RomBuilder image;
  putNStyle(image, 0x100, 1, 0, 0x10);  // something to find
  image.resize(0x4000 + 0x2B);          // a last block in part
  for (uint32_t p : {0x1000u, 0x103Fu, 0x1041u, 0x1FFFu, 0x3FC0u, 0x4000u, 0x4029u})
    image.put8(p, 0x80);
  // A word per 4096 bytes, a bit per whole block of 64 bytes.
  std::vector<uint64_t> expected((image.size() + 4095) / 4096, 0);
  for (uint32_t p = 0; p < image.size() / 64 * 64; ++p)
    if (image.bytes()[p] != 0) expected[p / 4096] |= uint64_t{1} << (p / 64 % 64);
  for (int run = 0; run < 4; ++run) {
    const bool swapped = run % 2 != 0;
    scanMapsImage = run < 2;
    SCOPED_TRACE(std::string(swapped ? "byte-swapped" : "as stored") +
                 (scanMapsImage ? "" : ", not mapped"));
    resetRunState();
    openImage(image, swapped);
    std::vector<ScanHit> hits;
    std::vector<uint64_t> blocks;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    scanOffsets(&hits, &blocks);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    scanMapsImage = true;
    EXPECT_EQ(blocks, expected);
  }
}

TEST_F(ScanTest, ProgressEvery4096Bytes) {
  // 64 MiB, sparse: only the first bytes are written.
  constexpr uint32_t kSize = 64 << 20;
  RomBuilder head;
  putNStyle(head, 0x100, 1, 0, 0x10);
  ASSERT_TRUE(romOpen(imageOfSize(head, kSize).c_str()));

  Scanned s = runScan();
  EXPECT_EQ(ctlBase, 0x100);
  std::vector<int> shown = progressValues(s.rawOut);
  ASSERT_EQ(shown.size(), kSize / 4096);
  EXPECT_EQ(shown.front(), 0);
  EXPECT_EQ(shown[(48 << 20) / 4096], 75);  // at 48 MiB
  EXPECT_EQ(shown.back(), 99);
  EXPECT_EQ(s.rawOut.find("100%"), std::string::npos);
  EXPECT_EQ(s.rawOut.substr(0, 10), "Done   0%\r");
  EXPECT_NE(s.rawOut.find("Done  75%\r"), std::string::npos);
  EXPECT_EQ(s.out, "Found possible .ctl (N-Style) offset: 0x000100\n");
}

// Near the 2 GiB limit of an image, a control hit's sample-table candidates can lie past
// 0x7FFFFFFF. As signed numbers they would count as below the image size and, read there
// as zeros, pass: such candidates lie beyond the image and are not tried.
TEST_F(ScanTest, TableCandidatesPast2GiBAreNotTried) {
  constexpr uint32_t kFile = 0x7FFF0000;
  RomBuilder tail;  // image bytes from kFile on
  putBankFile(tail, 0, 1, 0xFFF0);
  putBank(tail, 0xFFF0, 127, 0, 0xFFFC);  // candidates from 0x800101E0
  std::string path = imageOfSize(RomBuilder(), off_t{1} << 31);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, tail.bytes().data(), tail.size(), kFile), static_cast<ssize_t>(tail.size()));
  close(fd);
  ASSERT_TRUE(romOpen(path.c_str()));
  runOptions.verbose = false;

  Scanned s = runScan();
  EXPECT_EQ(ctlBase, static_cast<int32_t>(kFile));
  EXPECT_EQ(tblBase, 0);
  EXPECT_EQ(s.err, kOpening + "Found possible .ctl offset: 0x7FFF0000\n" + kBlank);
}

// A pseudo-terminal pair; the test keeps both ends.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool ok() const { return slave >= 0; }
};

bool ptyAvailable() { return Pty().ok(); }

bool sameSettings(const termios& a, const termios& b) {
  for (int i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i]) return false;
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// True when input is waiting on the terminal, whatever its mode; reads it away.
bool takePendingInput(int slave) {
  termios settings;
  tcgetattr(slave, &settings);
  termios now = settings;
  now.c_lflag &= ~ICANON;
  now.c_cc[VMIN] = 0;
  now.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &now);
  char bytes[64];
  ssize_t got = read(slave, bytes, sizeof bytes);
  tcsetattr(slave, TCSANOW, &settings);
  return got > 0;
}

// Standard input that is not a terminal never shows a key, even with bytes waiting on it,
// and what waits there is left alone.
TEST_F(ScanTest, InputNotATerminalNeverStops) {
  RomBuilder image;
  image.resize(0x4000);
  putNStyle(image, 0x10, 1, 0, 0x10);
  putNStyle(image, 0x3000, 2, 0, 0x10);  // past three key polls
  int devNull = dup(STDIN_FILENO);
  for (const char* kind : {"pipe", "/dev/null"}) {
    SCOPED_TRACE(kind);
    resetRunState();
    int fds[2] = {-1, -1};
    if (std::string(kind) == "pipe") {
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], "x\n", 2), 2);
    } else {
      fds[0] = open("/dev/null", O_RDONLY);
    }
    dup2(fds[0], STDIN_FILENO);
    scanImage(image, false, {});
    dup2(devNull, STDIN_FILENO);
    EXPECT_EQ(ctlBase, 0x10);
    EXPECT_EQ(tblBase, 0x3000);
    if (fds[1] >= 0) {
      char left[2] = {};
      EXPECT_EQ(read(fds[0], left, 2), 2);
      close(fds[1]);
    }
    close(fds[0]);
  }
  close(devNull);
}

struct FatalCase {
  const char* name;
  RomBuilder image;
  bool keyWaiting;  // a key is already pressed on a terminal at standard input
  std::string err;  // standard error between the opening lines and the blank
};

TEST_F(ScanTest, NothingKept) {
  RomBuilder nStyleAtZero;
  putNStyle(nStyleAtZero, 0, 1, 0, 0x10);
  nStyleAtZero.resize(0x2000);
  RomBuilder standardAtZero;
  putBankFile(standardAtZero, 0, 1, 0x10);
  standardAtZero.resize(0x2000);
  RomBuilder oddRate = example1000();
  oddRate.put32(0x1014, 22051);

  const FatalCase cases[] = {
      {"empty image", RomBuilder(), false, ""},
      {"N-style control block at offset 0 only", nStyleAtZero, false, ""},
      {"standard hit at offset 0 only", standardAtZero, false,
       "Found possible .ctl offset: 0x000000\nFound possible .tbl offset: 0x000010\n"},
      {"a rejected standard candidate only", oddRate, false, ""},
      {"key pressed before the first hit", example1000(), true, ""},
  };
  for (const FatalCase& c : cases) {
    if (c.keyWaiting && !ptyAvailable()) continue;  // no pseudo-terminals here
    SCOPED_TRACE(c.name);
    resetRunState();
    ASSERT_TRUE(romOpen(imageOfSize(c.image, c.image.size()).c_str()));
    Pty pty;  // standard input for the key case
    termios before = {};
    if (c.keyWaiting) {
      ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
      ASSERT_EQ(write(pty.master, "k", 1), 1);
    }
    EXPECT_EXIT(
        {
          if (c.keyWaiting) dup2(pty.slave, STDIN_FILENO);
          dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);  // progress is not checked here
          scanOffsets();
        },
        testing::ExitedWithCode(1), exactly(kOpening + c.err + kBlank + kNotFound));
    if (c.keyWaiting) {
      termios after;
      ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
      EXPECT_TRUE(sameSettings(before, after));
      EXPECT_FALSE(takePendingInput(pty.slave)) << "the key was not read";
    }
  }
}

// --- The built tool on a terminal ---------------------------------------------------------

// 1 GiB, sparse, so that the scan still runs when the key arrives.
constexpr off_t kLargeImage = off_t{1} << 30;

std::string largeImage(const RomBuilder& head) { return imageOfSize(head, kLargeImage); }

struct TerminalRun {
  std::string output;            // everything the tool wrote to the terminal
  int status = -1;               // exit status, 128 + signal when killed
  bool quietDuringScan = false;  // non-canonical, no echo while "Done" lines came
  bool settingsRestored = false;
  bool inputLeft = true;  // bytes still waiting on the terminal afterwards
};

// Runs molv on `image` with a new pseudo-terminal as its controlling terminal and all three
// standard streams; once the output holds `cue`, `act` is called with the master and the pid.
TerminalRun runOnTerminal(const std::string& image, const std::string& cue,
                          const std::function<void(int, pid_t)>& act) {
  TerminalRun run;
  TempDir work;
  Pty pty;
  termios before;
  if (pty.slave < 0 || tcgetattr(pty.slave, &before) != 0) return run;

  pid_t child = fork();
  if (child == 0) {
    setsid();
    if (ioctl(pty.slave, TIOCSCTTY, 0) != 0) _exit(126);
    for (int fd = 0; fd < 3; ++fd) dup2(pty.slave, fd);
    close(pty.master);
    if (chdir(work.path().c_str()) != 0) _exit(126);
    execl(MOLV_BINARY, MOLV_BINARY, image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  bool acted = false;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (bool ended = false; !ended;) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ended = true;
    }
    // Read what there is; after the end, until nothing more comes (the terminal hands on
    // the last output a moment after the writer is gone).
    pollfd output = {pty.master, POLLIN, 0};
    while (poll(&output, 1, ended ? 100 : 10) > 0 && (output.revents & POLLIN)) {
      char bytes[4096];
      ssize_t got = read(pty.master, bytes, sizeof bytes);
      if (got <= 0) break;
      run.output.append(bytes, static_cast<size_t>(got));
      if (!ended) break;
    }
    if (!acted && !ended && run.output.find(cue) != std::string::npos) {
      termios during;
      tcgetattr(pty.slave, &during);
      run.quietDuringScan = (during.c_lflag & (ICANON | ECHO)) == 0;
      act(pty.master, child);
      acted = true;
    }
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  termios after;
  run.settingsRestored = tcgetattr(pty.slave, &after) == 0 && sameSettings(before, after);
  run.inputLeft = takePendingInput(pty.slave);
  return run;
}

int lastProgress(const std::string& output) {
  std::vector<int> shown = progressValues(output);
  return shown.empty() ? -1 : shown.back();
}

TEST(ScanTerminal, KeyStopsTheScanAndTheRunGoesOn) {
  if (!ptyAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  RomBuilder head;
  putBankFile(head, 0x1000, 1, 0x10);
  putBank(head, 0x1010, 0, 22050, 0);
  // The key goes once the hit has been reported, so the scan has passed it.
  TerminalRun run = runOnTerminal(largeImage(head), "Found possible .tbl offset",
                                  [](int master, pid_t) { ASSERT_EQ(write(master, "#", 1), 1); });
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.quietDuringScan);
  EXPECT_GE(lastProgress(run.output), 0);
  EXPECT_LT(lastProgress(run.output), 50);
  EXPECT_NE(run.output.find("Found possible .ctl offset: 0x001000"), std::string::npos);
  EXPECT_NE(run.output.find("Ripping from .ctl offset 0x001000, .tbl offset 0x001010"),
            std::string::npos);
  EXPECT_EQ(run.output.find('#'), std::string::npos) << "the key was echoed";
  EXPECT_TRUE(run.settingsRestored);
  EXPECT_FALSE(run.inputLeft) << "the key was not read";
}

TEST(ScanTerminal, KeyBeforeAnyHitEndsTheRun) {
  if (!ptyAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  TerminalRun run = runOnTerminal(largeImage(RomBuilder()), "Done", [](int master, pid_t) {
    ASSERT_EQ(write(master, "\x1b[A", 3), 3);  // an arrow key: three bytes, one key
  });
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_LT(lastProgress(run.output), 50);
  EXPECT_NE(run.output.find("Couldn't find .ctl file... Exiting..."), std::string::npos);
  EXPECT_TRUE(run.settingsRestored);
  EXPECT_FALSE(run.inputLeft) << "the key was not read";
}

TEST(ScanTerminal, SignalsRestoreTheTerminal) {
  if (!ptyAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  const std::pair<const char*, std::function<void(int, pid_t)>> signals[] = {
      {"Ctrl-C", [](int master, pid_t) { ASSERT_EQ(write(master, "\x03", 1), 1); }},
      {"SIGTERM", [](int, pid_t child) { kill(child, SIGTERM); }},
  };
  std::string image = largeImage(RomBuilder());
  for (const auto& [name, act] : signals) {
    SCOPED_TRACE(name);
    TerminalRun run = runOnTerminal(image, "Done", act);
    EXPECT_EQ(run.status, 128 + (std::string(name) == "SIGTERM" ? SIGTERM : SIGINT));
    EXPECT_LT(lastProgress(run.output), 50);
    EXPECT_TRUE(run.settingsRestored);
  }
}

// --- End to end ---------------------------------------------------------------------------

constexpr uint32_t kCtl = 0x20000;
constexpr uint32_t kTbl = 0x20040;  // just past the bank, the third candidate
constexpr uint32_t kFrames = 32;

// A cartridge image: header, pseudo-random filler, one standard bank with one ADPCM sound
// and its sample data, more filler.
RomBuilder cartridge() {
  RomBuilder image;
  image.resize(0x40000);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (uint32_t p = 4; p < kCtl; ++p) image.put8(p, next());
  for (uint32_t p = kCtl + 0x400; p < image.size(); ++p) image.put8(p, next());
  image.put32(0, 0x80371240);

  putBankFile(image, kCtl, 1, 0x10);
  putBank(image, kCtl + 0x10, 1, 22050, 0);
  image.put32(kCtl + 0x1C, 0x200);       // insts[0]
  fill(image, kCtl + 0x20, kTbl, 0xFF);  // no sample-table candidate before kTbl
  // ALInstrument: volume, pan, priority, ..., bendRange 200, one sound.
  image.put8(kCtl + 0x200, 127).put8(kCtl + 0x201, 64).put8(kCtl + 0x202, 5);
  image.put16(kCtl + 0x20C, 200).put16(kCtl + 0x20E, 1).put32(kCtl + 0x210, 0x240);
  // ALSound: envelope, key map, wavetable, pan, volume.
  image.put32(kCtl + 0x240, 0x280).put32(kCtl + 0x244, 0x2A0).put32(kCtl + 0x248, 0x2C0);
  image.put8(kCtl + 0x24C, 64).put8(kCtl + 0x24D, 127);
  image.put32(kCtl + 0x280, 1000).put32(kCtl + 0x288, 5000).put8(kCtl + 0x28C, 127);
  image.put8(kCtl + 0x2A1, 127).put8(kCtl + 0x2A3, 127).put8(kCtl + 0x2A4, 60);
  // ALWaveTable: base 0, 32 frames, ADPCM, loop and book.
  image.put32(kCtl + 0x2C0, 0).put32(kCtl + 0x2C4, 9 * kFrames).put8(kCtl + 0x2C8, 0);
  image.put32(kCtl + 0x2CC, 0x300).put32(kCtl + 0x2D0, 0x320);
  // ALADPCMBook: order 2, one predictor.
  image.put32(kCtl + 0x320, 2).put32(kCtl + 0x324, 1);
  const int16_t predictor[16] = {-1200, -900, -600, -350, -150, 0,  80,  120,
                                 2600,  1900, 1200, 700,  300,  50, -60, -90};
  for (int i = 0; i < 16; ++i)
    image.put16(kCtl + 0x328 + 2 * i, static_cast<uint16_t>(predictor[i]));
  // The samples: predictor 0, scales 0..11.
  for (uint32_t f = 0; f < kFrames; ++f) {
    image.put8(kTbl + 9 * f, (f % 12) << 4);
    for (uint32_t b = 1; b < 9; ++b) image.put8(kTbl + 9 * f + b, next());
  }
  return image;
}

TEST(ScanEndToEnd, FindsAndExtractsInBothByteOrders) {
  const RomBuilder image = cartridge();
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "byte-swapped" : "big-endian");
    std::string path = writeTempImage(image, swapped);
    ToolRun run = runTool({path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.find("\nRipping")),
              kOpening + "Found possible .ctl offset: 0x020000\n" +
                  "Found possible .tbl offset: 0x020040\n" + kBlank);
    EXPECT_NE(run.err.find("\nRipping from .ctl offset 0x020000, .tbl offset 0x020040\n"),
              std::string::npos);
    EXPECT_EQ(lastProgress(run.out), 98);  // 0x3F000 of 0x40000
    ASSERT_EQ(run.files.count("CONTROL.H"), 1u);
    ASSERT_EQ(run.files.count("A000000.WAV"), 1u);
    EXPECT_EQ(run.files["A000000.WAV"].size(), 58u + 32 * kFrames);

    // The same as with both offsets given.
    ToolRun given = runTool({"/c", "0x20000", "/t", "0x20040", path});
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(run.files, given.files);
  }
}

}  // namespace
