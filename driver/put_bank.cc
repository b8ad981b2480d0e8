#include "driver/put_bank.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "base/format.h"
#include "base/messages.h"
#include "compile/compile.h"
#include "driver/extract.h"
#include "driver/loose.h"
#include "driver/put_song.h"
#include "driver/tables.h"
#include "rom/put.h"
#include "rom/rom.h"
#include "sample/adpcm.h"

namespace {

constexpr uint16_t kStandardMagic = 0x4231;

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

// The samples of a wave whose bytes are `data`: decoded (ADPCM with its book, up to an
// illegal frame) or as stored (raw, big-endian).
std::vector<int16_t> samplesOf(const std::vector<uint8_t>& data, const ALWaveTable& wave) {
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

// The table span and the distinct samples of the walk just made.
void measureWaves(WalkedBank& walked) {
  std::set<int32_t> bases;
  for (size_t i = 1; i < structRegistry.size(); ++i) {
    const auto* wave = recordAt<ALWaveTable>(static_cast<int32_t>(i));
    if (!wave) continue;
    bases.insert(wave->base);
    const int64_t end = int64_t{wave->base} + std::max<int32_t>(wave->len, 0);
    walked.tableSpan = std::max(walked.tableSpan, end);
    walked.tableStart = std::min<int64_t>(walked.tableStart, wave->base);
  }
  walked.samples = static_cast<int32_t>(bases.size());
}

// Every wavetable of the walk just made, to `visit`.
void visitWaves(const WaveVisitor& visit) {
  for (size_t i = 1; i < structRegistry.size(); ++i)
    if (const auto* wave = recordAt<ALWaveTable>(static_cast<int32_t>(i))) visit(*wave);
}

// Ends the run unless a standard bank file starts at `control`.
void requireStandardBank(int32_t control, const std::string& where) {
  uint8_t magic[2] = {};
  romReadBytes(control, magic, sizeof magic);
  if ((magic[0] << 8 | magic[1]) != kStandardMagic)
    fatalError("No standard bank (B1) at 0x%06X of %s: nothing to put\n",
               static_cast<uint32_t>(control), where.c_str());
}

// The table file beside a control block file, by the loose input's rule (".tbl" in the case
// of its ".ctl", else the same name in another case); that first name when there is none.
std::string tableFileOf(const std::string& control) {
  RunOptions loose;
  loose.imageName = control;
  const std::string found = looseTableFile(loose);
  if (!found.empty()) return found;
  std::string table = control;
  const char* letters = "tbl";
  for (size_t k = 0; k < 3; ++k) {
    char& c = table[table.size() - 3 + k];
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    c = upper ? static_cast<char>(std::toupper(letters[k])) : letters[k];
  }
  return table;
}

// A control block file and its table file, with the loose input's messages.
BankPair readLoosePair(const std::string& name) {
  BankPair pair;
  if (!readFileBytes(name, pair.control)) fatalError("Unable to open file %s", name.c_str());
  const std::string table = tableFileOf(name);
  if (!readFileBytes(table, pair.table))
    fatalError("Unable to open sample table %s\n", table.c_str());
  return pair;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// What goes in: the source built in memory, or the control block with its table file.
BankPair loadPair(PutKind kind, const std::string& name) {
  if (kind == PutKind::ControlBlock) return readLoosePair(name);
  BuiltBank built;
  std::string error;
  if (!buildBankFile(name, name, built, error)) {
    if (error.empty() || error.back() != '\n') error += '\n';
    fatalError("%s", error.c_str());
  }
  return {std::move(built.control), std::move(built.table)};
}

// Walks the control block of `pair` as an image of its own, with the run's image set aside
// meanwhile (the samples are compared later, from the table in memory). Its bank must lie
// inside its two blocks.
WalkedBank walkPair(const BankPair& pair, const std::string& name) {
  std::FILE* file = std::tmpfile();
  if (!file) fatalError("Unable to read %s\n", name.c_str());
  std::fwrite(pair.control.data(), 1, pair.control.size(), file);
  const int descriptor = std::fflush(file) == 0 ? dup(fileno(file)) : -1;
  std::fclose(file);
  RomImage image = std::move(romImage);
  romImage = RomImage{};
  if (descriptor < 0 || !romAdopt(descriptor, name.c_str()))
    fatalError("Unable to read %s\n", name.c_str());
  requireStandardBank(0, name);
  WalkedBank walked = walkBankAsValues(0, 0);
  romClose();
  romImage = std::move(image);
  if (walked.controlSpan > static_cast<int64_t>(pair.control.size()) || walked.tableStart < 0 ||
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
  int64_t tableLimit = freeRoomEnd(room.tableEnd, size, readOpenImage);
  // Neither block grows into the other, nor is cleared past where the other starts.
  if (table > control) room.controlEnd = std::min(room.controlEnd, table);
  if (control >= table) {
    room.tableEnd = std::min(room.tableEnd, control);
    tableLimit = std::min(tableLimit, control);
  }
  room.controlRoom = room.controlEnd - control;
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

// Walks the image file `path` (byte order probed as for any image) at the run's offsets as
// the run's image: true when the walk equals `built` and every wave's samples are those of
// `table`.
bool walkMatches(const std::string& path, const WalkedBank& built,
                 const std::vector<uint8_t>& table, const RunOptions& o) {
  if (!romOpenProbed(path.c_str())) return false;
  bool same = true;
  const WalkedBank back = walkBankAsValues(o.control, o.table, [&](const ALWaveTable& wave) {
    same = same && sameSamples(wave, o.table, table);
  });
  return same && back == built;
}

// walkMatches in a child process, so that nothing the walk meets (a fatal error included)
// reaches the run: any such fault is a difference. Where no child can be made, in this
// process, with the run's image set aside meanwhile.
bool readsBackAsBuilt(const std::string& path, const WalkedBank& built,
                      const std::vector<uint8_t>& table, const RunOptions& o) {
  if (const std::optional<bool> same =
          checkInChild([&] { return walkMatches(path, built, table, o); }))
    return *same;
  RomImage image = std::move(romImage);
  romImage = RomImage{};
  const bool same = walkMatches(path, built, table, o);
  romClose();
  romImage = std::move(image);
  return same;
}

void printPutting(const RunOptions& options, const BankPair& pair, const PutRoom& room) {
  if (!options.verbose) return;
  printOutput(
      "Putting %s into %s: control block 0x%06X, %d of %d bytes; sample table 0x%06X, %d of %d "
      "bytes\n",
      options.putFileName.c_str(), options.intoName.c_str(), static_cast<uint32_t>(options.control),
      static_cast<int>(pair.control.size()), static_cast<int>(room.controlRoom),
      static_cast<uint32_t>(options.table), static_cast<int>(pair.table.size()),
      static_cast<int>(room.tableRoom));
}

// The bank of `kind` into the open image; returns the run's status.
int putBank(const RunOptions& options, PutKind kind) {
  BankPair pair = loadPair(kind, options.putFileName);
  const WalkedBank built = walkPair(pair, options.putFileName);
  requireStandardBank(options.control, options.imageName);
  const WalkedBank old = walkBankAsValues(options.control, options.table);
  const PutRoom room = measureRoom(old, options.control, options.table);
  refuseMisfit(pair, room, options.control, options.table);
  printPutting(options, pair, room);

  const ImageEdit edit = bankEdit(std::move(pair), room, options.control, options.table);
  const std::vector<uint8_t>& table = edit.placed.back().bytes;
  auto proof = [&](const std::string& path) {
    return readsBackAsBuilt(path, built, table, options);
  };
  const int status = writePutImage(options.intoName, edit, proof,
                                   "Read back differs from what was built: not written\n");
  if (status == 0 && options.verbose)
    printOutput("Read back: %d banks, %d instruments, %d sounds, %d samples, as built\n",
                built.banks, built.instruments, built.sounds, built.samples);
  return status;
}

}  // namespace

int64_t structureSize(const StructEntry& entry) { return fieldBytes(entry); }

WalkedBank walkBankAsValues(int32_t control, int32_t table, const WaveVisitor& visit) {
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
  measureWaves(walked);
  if (visit) visitWaves(visit);
  walked.banks = runCounters.banks;
  walked.instruments = runCounters.instruments;
  walked.sounds = runCounters.sounds;
  resetWalkState();
  return walked;
}

bool sameSamples(const ALWaveTable& wave, int64_t table, const std::vector<uint8_t>& built) {
  const std::vector<uint8_t> here = imageBytes(table + wave.base, wave.len);
  const auto size = static_cast<int64_t>(built.size());
  const int64_t begin = std::clamp<int64_t>(wave.base, 0, size);
  const int64_t end = std::clamp<int64_t>(int64_t{wave.base} + std::max(wave.len, 0), begin, size);
  const std::vector<uint8_t> there(built.begin() + begin, built.begin() + end);
  return here == there && samplesOf(here, wave) == samplesOf(there, wave);
}

PutKind putKindOf(const std::string& name) {
  if (endsWith(name, ".inst") || endsWith(name, ".ins")) return PutKind::Source;
  if (endsWith(name, ".ctl")) return PutKind::ControlBlock;
  if (endsWith(name, ".mid")) return PutKind::Song;
  return PutKind::Unknown;
}

void openPutImage(RunContext& run, const std::vector<std::string>& inputs) {
  const RunOptions& options = run.options;
  runOptions = options;
  // Opened as every run opens its image, with the same message when it cannot be.
  if (!romOpenProbed(options.imageName.c_str()))
    fatalError("Unable to open file %s", options.imageName.c_str());
  run.imageRead = true;
  run.imageBytes = romImage.size;
  run.byteSwapped = romImage.byteSwapped;
  refuseIntoImage(options.intoName);
  for (const std::string& input : inputs)
    if (sameFile(options.intoName, input))
      fatalError("Not writing %s: it is the file being put\n", options.intoName.c_str());
}

int runPut(RunContext& run) {
  const RunOptions& options = run.options;
  // A song (.mid) goes into a sequence bank: a run of its own, with its own refusals.
  if (putKindOf(options.putFileName) == PutKind::Song) return runPutSong(run);
  refusePutOptions(options);
  const PutKind kind = putKindOf(options.putFileName);
  if (kind == PutKind::Unknown)
    fatalError(
        "Cannot put %s: give an instrument source (.inst, .ins), a control block (.ctl) or a song "
        "(.mid)\n",
        options.putFileName.c_str());
  std::vector<std::string> inputs{options.putFileName};
  if (kind == PutKind::ControlBlock) inputs.push_back(tableFileOf(options.putFileName));
  openPutImage(run, inputs);
  int status = putBank(options, kind);
  if (romClose() != 0 && status == 0) status = 255;
  return status;
}
