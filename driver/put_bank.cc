#include "driver/put_bank.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "base/format.h"
#include "base/messages.h"
#include "compile/compile.h"
#include "driver/driver.h"
#include "driver/extract.h"
#include "driver/put_song.h"
#include "driver/tables.h"
#include "rom/put.h"
#include "rom/rom.h"
#include "sample/adpcm.h"

namespace {

constexpr uint16_t kStandardMagic = 0x4231;
// In the image made of a built pair, the table follows the control block at this multiple.
constexpr int64_t kPairTableAlign = 16;

// A control block and its table, as built or as read from their files.
struct BankPair {
  std::vector<uint8_t> control;
  std::vector<uint8_t> table;
};

bool endsWith(const std::string& name, const std::string& ending) {
  if (name.size() < ending.size()) return false;
  return std::equal(
      ending.begin(), ending.end(), name.end() - static_cast<int64_t>(ending.size()),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
}

// The fields up to the last of the structure of `entry`; counts below zero count as none.
int64_t fieldBytes(const StructEntry& entry) {
  auto items = [](int64_t n) { return std::max<int64_t>(n, 0); };
  switch (entry.kind) {
    case KindBankFile:
      return 4 + 4 * items(std::get<ALBankFile>(entry.record).bankCount);
    case KindBank:
      return 12 + 4 * items(std::get<ALBank>(entry.record).instCount);
    case KindInstrument:
      return 16 + 4 * items(std::get<ALInstrument>(entry.record).soundCount);
    case KindSound:
      return 15;
    case KindEnvelope:
      return 14;
    case KindKeyMap:
      return 6;
    case KindWaveTable:
      return std::get<ALWaveTable>(entry.record).type == kTypeAdpcm ? 20 : 16;
    case KindAdpcmLoop:
      return 12 + 2 * kLoopStateValues;
    case KindRawLoop:
      return 12;
    case KindAdpcmBook: {
      const auto& book = std::get<ALADPCMBook>(entry.record);
      const int64_t stored = 16 * items(book.order) * items(book.npredictors);
      return 8 + std::max(stored, 2 * static_cast<int64_t>(book.predictors.size()));
    }
    default:
      return 0;
  }
}

// Image bytes [offset, offset + count), the part inside the image.
std::vector<uint8_t> imageBytes(int64_t offset, int64_t count) {
  count = std::clamp<int64_t>(count, 0, std::max<int64_t>(0, romImage.size - offset));
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count > 0) romReadBytes(offset, bytes.data(), bytes.size());
  return bytes;
}

// The samples of `wave` at `table`: decoded (ADPCM with a book, up to an illegal frame) or
// copied big-endian (raw).
std::vector<int16_t> waveSamples(const ALWaveTable& wave, int64_t table) {
  const std::vector<uint8_t> data = imageBytes(table + wave.base, wave.len);
  std::vector<int16_t> samples;
  if (wave.type != kTypeAdpcm) {
    for (size_t p = 0; p + 1 < data.size(); p += 2)
      samples.push_back(static_cast<int16_t>(data[p] << 8 | data[p + 1]));
    return samples;
  }
  const auto* book = recordAt<ALADPCMBook>(wave.waveInfo.adpcmWave.book);
  const DecodedWave decoded = decodeAdpcmWave(data.data(), static_cast<int32_t>(data.size()), book);
  const size_t count = static_cast<size_t>(decoded.decodedFrames) * kAdpcmFrameSamples;
  samples.assign(decoded.samples.get(), decoded.samples.get() + count);
  return samples;
}

// The waves of the walk just made: their samples when asked, the table span, the count of
// distinct samples.
void collectWaves(WalkedBank& walked, int32_t table, bool withSamples) {
  std::set<int32_t> bases;
  for (size_t i = 1; i < structRegistry.size(); ++i) {
    const auto* wave = recordAt<ALWaveTable>(static_cast<int32_t>(i));
    if (!wave) continue;
    bases.insert(wave->base);
    const int64_t end = int64_t{wave->base} + std::max<int32_t>(wave->len, 0);
    walked.tableSpan = std::max(walked.tableSpan, end);
    if (withSamples) walked.waves.push_back(waveSamples(*wave, table));
  }
  walked.samples = static_cast<int32_t>(bases.size());
}

// Ends the run unless a standard bank file starts at `control`.
void requireStandardBank(int32_t control, const std::string& where) {
  uint8_t magic[2] = {};
  romReadBytes(control, magic, sizeof magic);
  if ((magic[0] << 8 | magic[1]) != kStandardMagic)
    fatalError("No standard bank (B1) at 0x%06X of %s: nothing to put\n",
               static_cast<uint32_t>(control), where.c_str());
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fatalError("Unable to read %s\n", path.c_str());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) fatalError("Unable to read %s\n", path.c_str());
  return bytes;
}

// The loose table beside a control block file: its name ending in .tbl, each letter in the
// case of the .ctl letter it replaces.
std::string tableFileOf(const std::string& control) {
  std::string table = control;
  const char* letters = "tbl";
  for (size_t k = 0; k < 3; ++k) {
    char& c = table[table.size() - 3 + k];
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    c = upper ? static_cast<char>(std::toupper(letters[k])) : letters[k];
  }
  return table;
}

// What goes in: the source built in memory, or the control block with its table file.
BankPair loadPair(PutKind kind, const std::string& name) {
  if (kind == PutKind::ControlBlock) return {readFileBytes(name), readFileBytes(tableFileOf(name))};
  BuiltBank built;
  std::string error;
  if (!buildBankFile(name, name, built, error)) {
    if (error.empty() || error.back() != '\n') error += '\n';
    fatalError("%s", error.c_str());
  }
  return {std::move(built.control), std::move(built.table)};
}

// Walks `pair` as an image of its own (control block at 0, table after it), with the run's
// image set aside meanwhile. Its bank must lie inside its two blocks.
WalkedBank walkPair(const BankPair& pair, const std::string& name) {
  const int64_t table = (static_cast<int64_t>(pair.control.size()) + kPairTableAlign) /
                        kPairTableAlign * kPairTableAlign;
  std::FILE* file = std::tmpfile();
  if (!file) fatalError("Unable to read %s\n", name.c_str());
  std::vector<uint8_t> gap(static_cast<size_t>(table) - pair.control.size());
  for (const std::vector<uint8_t>* part :
       {&pair.control, static_cast<const std::vector<uint8_t>*>(&gap), &pair.table})
    std::fwrite(part->data(), 1, part->size(), file);
  const int descriptor = std::fflush(file) == 0 ? dup(fileno(file)) : -1;
  std::fclose(file);
  RomImage image = std::move(romImage);
  romImage = RomImage{};
  if (descriptor < 0 || !romOpenDescriptor(descriptor, name.c_str()))
    fatalError("Unable to read %s\n", name.c_str());
  requireStandardBank(0, name);
  WalkedBank walked = walkBankAsValues(0, static_cast<int32_t>(table), true);
  romClose();
  romImage = std::move(image);
  if (walked.controlSpan > static_cast<int64_t>(pair.control.size()) ||
      walked.tableSpan > static_cast<int64_t>(pair.table.size()))
    fatalError("%s: its bank reaches past the end of its control block or table\n", name.c_str());
  return walked;
}

// The room of the new bank: where each old span ends and where the table's room ends.
struct PutRoom {
  int64_t controlEnd = 0;  // end of the old control block's span, inside the image
  int64_t tableEnd = 0;    // end of the old table's span, inside the image
  int64_t controlRoom = 0;
  int64_t tableRoom = 0;
};

PutRoom measureRoom(const WalkedBank& old, int64_t control, int64_t table) {
  const int64_t size = romImage.size;
  PutRoom room;
  room.controlEnd = std::clamp(control + old.controlSpan, control, std::max(control, size));
  room.tableEnd = std::clamp(table + old.tableSpan, table, std::max(table, size));
  int64_t controlLimit = room.controlEnd;
  int64_t tableLimit = freeRoomEnd(room.tableEnd, size, readOpenImage);
  // Neither block may grow into the other.
  if (table > control) controlLimit = std::min(controlLimit, table);
  if (control > table) tableLimit = std::min(tableLimit, control);
  room.controlRoom = std::max<int64_t>(0, controlLimit - control);
  room.tableRoom = std::max<int64_t>(0, tableLimit - table);
  return room;
}

void refuseMisfit(const BankPair& pair, const PutRoom& room, int32_t control, int32_t table) {
  const auto controlSize = static_cast<int64_t>(pair.control.size());
  const auto tableSize = static_cast<int64_t>(pair.table.size());
  if (controlSize > room.controlRoom)
    printError("Bank does not fit: the control block needs %d bytes and has %d at 0x%06X\n",
               static_cast<int>(controlSize), static_cast<int>(room.controlRoom),
               static_cast<uint32_t>(control));
  if (tableSize > room.tableRoom)
    printError("Bank does not fit: the sample table needs %d bytes and has %d at 0x%06X\n",
               static_cast<int>(tableSize), static_cast<int>(room.tableRoom),
               static_cast<uint32_t>(table));
  if (controlSize > room.controlRoom || tableSize > room.tableRoom) endRun(1);
}

// The old spans zeroed, the new blocks placed at the old offsets.
ImageEdit bankEdit(BankPair pair, const PutRoom& room, int64_t control, int64_t table) {
  ImageEdit edit;
  edit.zeroed = {{control, room.controlEnd}, {table, room.tableEnd}};
  edit.placed.push_back({control, std::move(pair.control)});
  edit.placed.push_back({table, std::move(pair.table)});
  return edit;
}

// Walks the image file `path` (byte order probed as for any image) at the run's offsets and
// compares the walk with `built`; in a child process, so that nothing the walk meets (a
// fatal error included) reaches the run: any such fault is a difference.
bool readsBackAsBuilt(const std::string& path, const WalkedBank& built, const RunOptions& o) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    fatalErrorHook = [](const char*) { _exit(2); };
    openImage(path.c_str());
    _exit(walkBankAsValues(o.control, o.table, true) == built ? 0 : 1);
  }
  int status = 0;
  if (child < 0) return false;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int64_t structureSize(const StructEntry& entry) { return fieldBytes(entry); }

WalkedBank walkBankAsValues(int32_t control, int32_t table, bool withSamples) {
  resetWalkState();
  ctlBase = control;
  tblBase = table;
  walkWithoutSamples(control);
  WalkedBank walked;
  for (size_t i = 1; i < structRegistry.size(); ++i) {
    const StructEntry& entry = structRegistry[i];
    const int64_t size = structureSize(entry);
    const int64_t offset = int64_t{entry.romOffset} - control;
    walked.structures.push_back({entry.kind, offset, imageBytes(entry.romOffset, size)});
    walked.controlSpan = std::max(walked.controlSpan, offset + size);
  }
  collectWaves(walked, table, withSamples);
  walked.banks = runCounters.banks;
  walked.instruments = runCounters.instruments;
  walked.sounds = runCounters.sounds;
  resetWalkState();
  return walked;
}

PutKind putKindOf(const std::string& name) {
  if (endsWith(name, ".inst") || endsWith(name, ".ins")) return PutKind::Source;
  if (endsWith(name, ".ctl")) return PutKind::ControlBlock;
  if (endsWith(name, ".mid")) return PutKind::Song;
  return PutKind::Unknown;
}

int runPutBank(RunContext& run) {
  const RunOptions& options = run.options;
  // A song (.mid) goes into a sequence bank: a run of its own, with its own refusals.
  if (putKindOf(options.putFileName) == PutKind::Song) return runPutSong(run);
  refusePutOptions(options);
  const PutKind kind = putKindOf(options.putFileName);
  if (kind == PutKind::Unknown)
    fatalError("Cannot put %s: give an instrument source (.inst, .ins) or a control block (.ctl)\n",
               options.putFileName.c_str());
  runOptions = options;
  openImage(options.imageName.c_str());
  run.imageRead = true;
  run.imageBytes = romImage.size;
  run.byteSwapped = romImage.byteSwapped;
  refuseIntoImage(options.intoName);

  BankPair pair = loadPair(kind, options.putFileName);
  const WalkedBank built = walkPair(pair, options.putFileName);
  requireStandardBank(options.control, options.imageName);
  const WalkedBank old = walkBankAsValues(options.control, options.table, false);
  const PutRoom room = measureRoom(old, options.control, options.table);
  refuseMisfit(pair, room, options.control, options.table);
  if (options.verbose)
    printOutput(
        "Putting %s into %s: control block 0x%06X, %d of %d bytes; sample table 0x%06X, %d of "
        "%d bytes\n",
        options.putFileName.c_str(), options.intoName.c_str(),
        static_cast<uint32_t>(options.control), static_cast<int>(pair.control.size()),
        static_cast<int>(room.controlRoom), static_cast<uint32_t>(options.table),
        static_cast<int>(pair.table.size()), static_cast<int>(room.tableRoom));

  const ImageEdit edit = bankEdit(std::move(pair), room, options.control, options.table);
  auto proof = [&](const std::string& path) { return readsBackAsBuilt(path, built, options); };
  int status = writePutImage(options.intoName, edit, proof,
                             "Read back differs from what was built: not written\n");
  if (status == 0 && options.verbose)
    printOutput("Read back: %d banks, %d instruments, %d sounds, %d samples, as built\n",
                built.banks, built.instruments, built.sounds, built.samples);
  if (romClose() != 0 && status == 0) status = 255;
  return status;
}
