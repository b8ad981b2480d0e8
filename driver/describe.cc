#include "driver/describe.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "report/report.h"
#include "scan/scan.h"
#include "sequence/sequence.h"
#include "soundtrack/match.h"

namespace {

// The run's folder as a link from the folder of the page `pageName`: "" when they are the
// same, a relative path up and down where one is found, else the folder's absolute path.
std::string linkBaseFor(const std::string& pageName) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(pageName).parent_path();
  if (folder.empty()) return "";
  std::error_code error;
  const fs::path run = fs::weakly_canonical(fs::current_path(error), error);
  if (error) return "";
  const fs::path page = fs::weakly_canonical(fs::absolute(folder, error), error);
  const fs::path relative = error ? fs::path() : run.lexically_relative(page);
  if (relative.empty()) return run.generic_string() + "/";
  if (relative == ".") return "";
  return relative.generic_string() + "/";
}

}  // namespace

RunDescription describeRun(const RunContext& run) {
  RunDescription description;
  description.image = run.options.imageName;
  description.imageRead = run.imageRead;
  description.bytes = run.imageBytes;
  description.byteSwapped = run.byteSwapped;
  description.outcome = run.outcome;
  if (run.options.page) description.linkBase = linkBaseFor(run.options.pageName);
  description.scanFindings = scanFindings.lines;
  if (scanFindings.more > 0)
    description.scanFindings.push_back("and " + std::to_string(scanFindings.more) +
                                       " more findings");
  // With /midi (or /render), every entry of every sequence bank, with its match and render.
  description.midi = run.options.writeMidi;
  if (!description.midi) return description;
  std::map<const SongEntry*, const SongPlay*> plays;
  for (const SongPlay& play : run.plays) plays[play.song] = &play;
  for (const SequenceBank& bank : sequenceBanks()) {
    SequenceBankReport songs;
    songs.offset = bank.offset;
    songs.count = bank.count;
    for (const SongEntry& song : bank.songs) {
      auto found = plays.find(&song);
      const SongPlay* play = found == plays.end() ? nullptr : found->second;
      SongEntry described = song;
      described.facts = songFactsOf(song);
      songs.songs.push_back(describeSong(described, play ? play->match : std::nullopt,
                                         play ? play->render : std::string()));
    }
    description.sequenceBanks.push_back(std::move(songs));
  }
  // Each song is read again for its roll as the page draws it; entries naming the same bytes
  // one after another are read once.
  description.takeRoll = [reader = std::make_shared<SongReader>()](size_t bank, size_t song) {
    return songRoll(reader->read(sequenceBanks()[bank].songs[song]));
  };
  return description;
}

SongReport describeSong(const SongEntry& song, const std::optional<SongMatch>& match,
                        const std::string& render) {
  SongReport report;
  report.index = song.index;
  report.empty = song.empty || !song.written;
  if (report.empty) return report;
  report.file = song.file;
  report.standardMidi = song.standardMidi;
  report.bytes = song.bytes;
  report.damaged = song.damaged;
  report.tracks = song.midiTracks;
  if (song.facts) {
    report.notes = song.facts->notes;
    report.ticks = song.facts->endTick;
    report.seconds = song.facts->seconds;
    report.programs = song.facts->programs;
  }
  if (match)
    report.playsWith = SongReport::Match{match->control, match->bank, match->covered, match->notes};
  report.render = render;
  return report;
}

std::vector<SongNote> songRoll(const Song* song) {
  // The piano roll draws at most this many notes.
  constexpr size_t kRollNotes = 4000;
  if (!song) return {};
  std::vector<SongNote> notes = songNotes(*song);
  if (notes.size() > kRollNotes) notes.resize(kRollNotes);
  return notes;
}

void writeRunReports(RunContext& run) {
  if (run.reported || !(run.options.manifest || run.options.page)) return;
  run.reported = true;
  RunDescription description = describeRun(run);
  // The results are lent to the description, not copied: their peaks are the bulk of it.
  description.blocks.swap(run.blocks);
  if (run.options.manifest)
    writeManifest(description, run.options.manifestName, run.options.verbose);
  if (run.options.page) writePage(description, run.options.pageName, run.options.verbose);
  description.blocks.swap(run.blocks);
}
