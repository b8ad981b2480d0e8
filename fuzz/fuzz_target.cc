// Fuzz entry point: the input bytes become an image file, and the whole tool runs on it
// twice, once with a given control offset, sample source files and an instrument file, and
// once with the scanner, a soundfont and loop chunks; both look for sequence banks (/midi),
// the first in a pass of its own, and the second renders the songs (/render), in this
// process and a second of audio at most each; both write the manifest and the page, which
// must read as JSON and as well-formed HTML whatever the image holds. The input is also
// built as a bank source, the first run's source is built, and the result read back as a
// loose control block; the input is read as its own control block and table (/tbl), and a
// small fixed source is put into it (/put). The bytes also go through the ADPCM encoder as
// samples. The input is also put, as a MIDI file, into a small image's sequence bank, and a
// small song into the input's bank at 0x100 (/put with a song). The core is built so that
// every fatal error throws RunEnded here instead of
// ending the process.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/driver.h"      // runMolv, RunEnded
#include "sample/adpcm.h"       // decodeAdpcmFrames
#include "sample/encode.h"      // encodeSample
#include "soundtrack/render.h"  // renderLimits
#include "testing/well_formed.h"

namespace fs = std::filesystem;

namespace {

// The seeds place their control block here.
constexpr const char* kControlOffset = "0x40";

// A private working directory for the image and everything the runs write; removed at
// exit (the string is never destroyed, so the exit handler can still use it).
const std::string& workDirectory() {
  static const std::string& dir = *new std::string([] {
    std::string pattern = (fs::temp_directory_path() / "molv-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    if (chdir(pattern.c_str()) != 0) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(workDirectory(), ignored);
    });
    // The tool's own lines would only slow the fuzzer down and flood its log. Descriptor 2
    // stays as it is, for the sanitizers' and libFuzzer's reports.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    stderr = std::fopen("/dev/null", "w");
    if (!stderr) std::abort();
    return pattern;
  }());
  return dir;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);
}

// A small image with a sequence bank at 0x40 of one compressed song (an empty track), and
// room after it: where /put takes a fuzzed MIDI file.
std::vector<uint8_t> songImage() {
  std::vector<uint8_t> image(0x200, 0);
  const uint8_t bank[] = {'S', '1', 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 0x47};
  std::copy(std::begin(bank), std::end(bank), image.begin() + 0x40);
  image[0x50 + 3] = 0x44;   // track 0 right after the header
  image[0x50 + 0x43] = 96;  // the division
  const uint8_t track[] = {0x00, 0xFF, 0x2F};
  std::copy(std::begin(track), std::end(track), image.begin() + 0x50 + 0x44);
  return image;
}

void runOnce(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    runMolv(static_cast<int>(args.size()), argv.data());
  } catch (const RunEnded&) {
  }
}

// A small fixed bank source and its one sample (a raw AIFF of 64 frames at 22050 Hz), for
// /put into the fuzzed image.
void writePutSource() {
  std::ofstream("put.inst") << "envelope E { attackTime = 1; decayVolume = 100; }\n"
                               "keymap K { keyMin = 10; keyMax = 90; keyBase = 60; }\n"
                               "sound S { use (\"put.aiff\"); envelope = E; keymap = K; }\n"
                               "instrument I { sound = S; }\n"
                               "bank B { sampleRate = 22050; instrument [0] = I; }\n";
  static const char kHead[] =
      "FORM\0\0\0\xAE"
      "AIFFCOMM\0\0\0\x12\0\x01\0\0\0\x40\0\x10"
      "\x40\x0D\xAC\x44\0\0\0\0\0\0SSND\0\0\0\x88\0\0\0\0\0\0\0\0";
  std::string aiff(kHead, sizeof kHead - 1);
  aiff.resize(aiff.size() + 128);
  for (size_t i = 0; i < 64; ++i) aiff[aiff.size() - 128 + 2 * i] = static_cast<char>(i * 4);
  std::ofstream("put.aiff", std::ios::binary) << aiff;
}

// The first 64 KiB of the input as 16-bit samples through the ADPCM encoder, looped at a
// point the input picks: its SNR must be the decoder's on its bytes, its loop state the
// decoded frame it names.
void checkEncoder(const uint8_t* data, size_t size) {
  std::vector<int16_t> samples(std::min<size_t>(size, 1 << 16) / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
  const int64_t loopStart = samples.empty() ? -1 : data[0] % samples.size();
  const AdpcmEncoding e = encodeSample(samples, loopStart);
  const ALADPCMBook book{e.book.order, e.book.predictors, e.book.coefficients};
  const size_t frames = e.frames.size() / 9;
  std::vector<int16_t> decoded(frames * 16);
  resetAdpcmState();
  const int32_t decodedFrames = decodeAdpcmFrames(
      e.frames.data(), static_cast<int32_t>(e.frames.size()), &book, decoded.data());
  if (static_cast<size_t>(decodedFrames) != frames || frames != (samples.size() + 15) / 16)
    std::abort();
  if (e.snr != signalToNoise(samples, decoded)) std::abort();
  if (loopStart >= 0 &&
      !std::equal(e.loopState.begin(), e.loopState.end(), decoded.begin() + loopStart / 16 * 16))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string image = workDirectory() + "/image.rom";
  FILE* file = std::fopen(image.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  renderLimits.maxFrames = 44100;
  renderLimits.maxEvents = 4096;
  renderLimits.parallel = false;
  runOnce({"molv", "/c", kControlOffset, "/aifc", "/inst", "fuzz.inst", "/midi", "/json",
           "given.json", "/html", "given.html", image});
  runOnce({"molv", "/sf2", "fuzz.sf2", "/loops", "/render", "/json", "scan.json", "/html",
           "scan.html", image});
  // The input as a bank source too (its sample files are the first run's), then the first
  // run's own source built, and that build read back as a loose control block and table.
  runOnce({"molv", "/q", "/build", image});
  runOnce({"molv", "/q", "/build", "fuzz.inst"});
  runOnce({"molv", "/q", "/aifc", "/inst", "built.inst", "fuzz.ctl"});
  runOnce({"molv", "/q", "/tbl", image, "/t", "0x10", image});
  writePutSource();
  runOnce(
      {"molv", "/c", kControlOffset, "/t", "0x400", "/put", "put.inst", "/into", "put.z64", image});
  // The input as a song put into a bank, and a small song put into the input's bank at 0x100.
  const std::vector<uint8_t> songs = songImage();
  writeFile(workDirectory() + "/songs.rom", songs.data(), songs.size());
  writeFile(workDirectory() + "/seq_000040_000.mid", data, size);
  runOnce({"molv", "/put", "seq_000040_000.mid", "/into", "put.z64", "songs.rom"});
  const uint8_t song[] = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                          0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                          60,  100, 96,  0x80, 60,  64,  0, 0xFF, 0x2F, 0};
  writeFile(workDirectory() + "/seq_000100_001.mid", song, sizeof song);
  runOnce({"molv", "/q", "/put", "seq_000100_001.mid", "/into", "into.z64", image});
  // Every manifest is JSON and every page well-formed; a fault is a crash for the fuzzer.
  for (const char* name : {"given", "scan"}) {
    const std::string json = readWhole(workDirectory() + "/" + name + ".json");
    const std::string page = readWhole(workDirectory() + "/" + name + ".html");
    if (!json.empty() && !jsonProblem(json).empty()) std::abort();
    if (!page.empty() && !pageProblem(page).empty()) std::abort();
  }

  checkEncoder(data, size);

  // Only the image stays; every run starts in an empty directory.
  for (const auto& entry : fs::directory_iterator(workDirectory()))
    if (entry.path() != image) fs::remove_all(entry.path());
  return 0;
}
