/*
 * Scores the bank indexes of the usable blocks by how many of a song's notes their instruments can
 * sound, and keeps the best one. Songs reach the scoring as note kinds with counts; the overload
 * for plain notes groups them first, so both ways share one rule. The results point into the
 * caller's songs and blocks, so those vectors must stay alive and unchanged while the results are
 * used.
 */
#include "soundtrack/match.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/messages.h"      // printOutput
#include "sequence/sequence.h"  // songFactsOf

namespace {

// Whether one of the instrument's sounds has a key map holding `key` and `velocity`.
bool holds(const InstrumentResult& instrument, uint8_t key, uint8_t velocity) {
  // One sound must hold both the key and the velocity; two sounds that each hold one of them do
  // not count. The ranges include both ends, and a sound without a key map holds nothing.
  return std::any_of(instrument.sounds.begin(), instrument.sounds.end(), [&](const SoundResult& s) {
    return s.keyMap && s.keyMap->keyMin <= key && key <= s.keyMap->keyMax &&
           s.keyMap->velocityMin <= velocity && velocity <= s.keyMap->velocityMax;
  });
}

}  // namespace

std::optional<SongMatch> matchSong(const std::vector<NoteKind>& kinds, int32_t notes,
                                   const std::vector<BankResult>& blocks) {
  std::optional<SongMatch> best;
  for (const BankResult& block : blocks) {
    if (!block.ok || block.style != BankStyle::Standard) continue;
    for (const BankIndexResult& bank : block.banks) {
      // If two instruments share a slot, the later one replaces the earlier.
      std::map<int32_t, const InstrumentResult*> slots;
      for (const InstrumentResult& instrument : bank.instruments)
        if (!instrument.percussion && instrument.slot >= 0) slots[instrument.slot] = &instrument;
      int32_t covered = 0;
      // A kind stands for `count` equal notes, so one lookup settles them all: a kind counted 3
      // adds 3 or nothing.
      for (const NoteKind& kind : kinds) {
        auto slot = slots.find(kind.program);
        if (slot != slots.end() && holds(*slot->second, kind.key, kind.velocity))
          covered += kind.count;
      }
      // Without this, the first bank would become the match even with no note covered, since
      // `best` is still empty.
      if (covered == 0) continue;
      // The result does not depend on the order of the blocks: with 2 notes covered by both, 0x100
      // replaces an earlier 0x500, but not the reverse.
      const bool better = !best || covered > best->covered ||
                          (covered == best->covered && std::tie(block.control, bank.index) <
                                                           std::tie(best->control, best->bank));
      if (better) best = SongMatch{block.control, bank.index, covered, notes, &block};
    }
  }
  return best;
}

std::optional<SongMatch> matchSong(const std::vector<SongNote>& notes,
                                   const std::vector<BankResult>& blocks) {
  return matchSong(noteKinds(notes), static_cast<int32_t>(notes.size()), blocks);
}

std::vector<SongPlay> matchSongs(const std::vector<SequenceBank>& banks,
                                 const std::vector<BankResult>& blocks, bool quiet) {
  std::vector<SongPlay> plays;
  for (const SequenceBank& bank : banks)
    for (const SongEntry& song : bank.songs) {
      if (song.empty) continue;
      static const SongFacts none;
      // `kept` holds the facts alive while `facts` refers to them; a null result falls back to the
      // default facts.
      const std::shared_ptr<const SongFacts> kept = songFactsOf(song);
      const SongFacts& facts = kept ? *kept : none;
      plays.push_back({&song, matchSong(facts.kinds, facts.notes, blocks), {}});
    }
  // Stable, so songs with the same file name keep the order of their banks.
  std::stable_sort(plays.begin(), plays.end(), [](const SongPlay& a, const SongPlay& b) {
    return a.song->file < b.song->file;
  });
  if (quiet) return plays;
  for (const SongPlay& play : plays) {
    if (play.match)
      printOutput("Song %s plays with bank %d of .ctl 0x%06X (%d of %d notes)\n",
                  play.song->file.c_str(), play.match->bank, play.match->control,
                  play.match->covered, play.match->notes);
    else
      printOutput("Song %s: no bank holds its notes\n", play.song->file.c_str());
  }
  return plays;
}
