#include "driver/describe.h"

#include <algorithm>
#include <filesystem>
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
  for (const SequenceBank& bank : sequenceBanks()) {
    SequenceBankReport songs;
    songs.offset = bank.offset;
    songs.count = bank.count;
    for (const Song& song : bank.songs) {
      const SongPlay* play = nullptr;
      for (const SongPlay& p : run.plays)
        if (p.song == &song) play = &p;
      const bool known = !song.empty && song.written;
      songs.songs.push_back(describeSong(
          song, known ? songNotes(song) : std::vector<SongNote>(),
          play ? play->match : std::nullopt, known ? songEndTick(song) : 0,
          known ? songSeconds(song) : std::nullopt, play ? play->render : std::string()));
    }
    description.sequenceBanks.push_back(std::move(songs));
  }
  return description;
}

SongReport describeSong(const Song& song, const std::vector<SongNote>& notes,
                        const std::optional<SongMatch>& match, uint32_t endTick,
                        std::optional<double> seconds, const std::string& render) {
  // The piano roll draws at most this many notes.
  constexpr size_t kRollNotes = 4000;
  SongReport report;
  report.index = song.index;
  report.empty = song.empty || !song.written;
  if (report.empty) return report;
  report.file = song.file;
  report.standardMidi = song.standardMidi;
  report.bytes = song.bytes;
  report.damaged = song.damaged;
  report.tracks = song.midiTracks;
  report.notes = static_cast<int32_t>(notes.size());
  report.ticks = endTick;
  report.seconds = seconds;
  report.programs = songPrograms(notes);
  if (match)
    report.playsWith = SongReport::Match{match->control, match->bank, match->covered, match->notes};
  report.render = render;
  report.roll.assign(notes.begin(), notes.begin() + std::min(notes.size(), kRollNotes));
  return report;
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
