#include "driver/run.h"

#include "driver/describe.h"
#include "sequence/sequence.h"
#include "soundtrack/render.h"

// The points where features that span banks join the run.

void afterSongs(RunContext&) {}

void afterBanksRead(RunContext& run) {
  // A run that read no bank says nothing of its songs.
  bool anyRead = false;
  for (const BankResult& block : run.blocks) anyRead = anyRead || block.style != BankStyle::Unknown;
  if (run.options.writeMidi && anyRead)
    run.plays =
        playSoundtrack(sequenceBanks(), run.blocks, run.options.render, !run.options.verbose);
}

void finishRun(RunContext& run) {
  removeRenderSoundFonts(run.blocks);
  // Last: the manifest and the page describe every other output.
  writeRunReports(run);
}
