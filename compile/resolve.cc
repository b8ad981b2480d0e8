// Walks each bank of the definitions depth-first, as the reader walks a control block,
// adding each structure to its pool once its children are in theirs. A sound or
// instrument is made once per bank rate (its samples may be resampled to it), a sample file
// once per file and rate.
#include "compile/resolve.h"

#include <map>
#include <string>
#include <utility>

#include "sample/sample_file.h"

namespace {

// The control block's header stores the number of banks in 16 bits.
constexpr size_t kMaxBanks = 32767;

// The links in the definitions are indices of definitions, those in the tree are pool ids. Each
// method takes the first and returns the second in `id`, with -1 passing through as "none"; the
// maps remember what was already made.
class Resolver {
 public:
  Resolver(const Definitions& definitions, const std::string& folder, BankTree& tree,
           SourceError& error)
      : definitions_(definitions), folder_(folder), tree_(tree), error_(error) {}

  bool bank(const BankDefinition& definition) {
    line_ = definition.line;
    // Works on a copy, whose links are replaced by pool ids while the definitions stay unchanged
    // for the next bank.
    Bank bank = definition.values;
    const int32_t rate = bank.sampleRate;
    if (!instrument(definition.values.percussion, rate, bank.percussion)) return false;
    for (int32_t& slot : bank.instruments)
      if (!instrument(slot, rate, slot)) return false;
    // The file lists one entry per bank definition, even where two equal banks share one pooled
    // structure.
    tree_.file.push_back(tree_.banks.add(bank));
    return withinLimit();
  }

 private:
  // Tested after each addition, so a source that is far too large stops early. The fault names the
  // bank being walked.
  bool withinLimit() {
    if (tree_.structures() <= kMaxStructures) return true;
    error_ = {line_, "more than 4095 structures: a bank file holds at most 4095"};
    return false;
  }

  bool instrument(int32_t definition, int32_t rate, int32_t& id) {
    if (definition < 0) return (id = -1, true);
    // The rate is part of the key: one instrument used by banks at 22050 and 32000 is worked out
    // twice, since its samples may differ. The -1 is replaced once the children have been added.
    auto [at, isNew] = instrumentIds_.emplace(std::pair{definition, rate}, -1);
    if (!isNew) return (id = at->second, true);
    Instrument instrument = definitions_.instruments[static_cast<size_t>(definition)].values;
    for (int32_t& slot : instrument.sounds)
      if (!sound(slot, rate, slot)) return false;
    id = at->second = tree_.instruments.add(instrument);
    return withinLimit();
  }

  bool sound(int32_t definition, int32_t rate, int32_t& id) {
    if (definition < 0) return (id = -1, true);
    auto [at, isNew] = soundIds_.emplace(std::pair{definition, rate}, -1);
    if (!isNew) return (id = at->second, true);
    const SoundDefinition& source = definitions_.sounds[static_cast<size_t>(definition)];
    Sound sound = source.values;
    // Envelopes and key maps do not depend on the rate, so they go straight to their pools, where
    // equal ones become one.
    if (source.envelope >= 0)
      sound.envelope = tree_.envelopes.add(definitions_.envelopes[size_t(source.envelope)]);
    if (source.keyMap >= 0)
      sound.keyMap = tree_.keyMaps.add(definitions_.keyMaps[size_t(source.keyMap)]);
    if (!source.file.empty() && !wave(source.file, rate, sound.wave)) return false;
    id = at->second = tree_.sounds.add(sound);
    return withinLimit();
  }

  bool wave(const std::string& file, int32_t rate, int32_t& id) {
    const std::string path = file[0] == '/' || folder_.empty() ? file : folder_ + "/" + file;
    // Keyed by path and rate, so a file used by several sounds at one rate is loaded only once.
    auto [at, isNew] = waveIds_.emplace(std::pair{path, rate}, -1);
    if (!isNew) return (id = at->second, true);
    StoredSample sample;
    std::string message;
    if (!loadSampleFile(path, rate, sample, message)) {
      error_ = {0, message};
      return false;
    }
    id = at->second = tree_.waves.add(waveOf(sample));
    return withinLimit();
  }

  /// The wave of a sample read: its table bytes, loop and book pooled.
  Wave waveOf(const StoredSample& sample) {
    Wave wave;
    wave.type = sample.type;
    wave.sample = tree_.samples.add(TableSample{sample.bytes});
    // `encoded` runs parallel to the sample pool. It grows only if the pool did; when an equal
    // sample was already there, its flag exists.
    if (tree_.encoded.size() < size_t(tree_.samples.size())) tree_.encoded.push_back(false);
    // The flag is only ever set, so a shared sample counts as encoded if one of its sources was.
    if (sample.encoded) tree_.encoded[size_t(wave.sample)] = true;
    if (sample.loop) {
      const auto& stored = *sample.loop;
      Loop loop{sample.type != 0, stored.start, stored.end, stored.count, {}};
      // A raw loop leaves its state at the default, so that raw loops with the same bounds and
      // count stay equal and share an entry.
      if (!loop.raw) loop.state = stored.state;
      wave.loop = tree_.loops.add(loop);
    }
    if (sample.type == 0)
      wave.book = tree_.books.add(Book{sample.order, sample.predictors, sample.coefficients});
    return wave;
  }

  const Definitions& definitions_;
  const std::string& folder_;
  BankTree& tree_;
  SourceError& error_;
  int32_t line_ = 0;  // the bank being walked
  std::map<std::pair<int32_t, int32_t>, int32_t> instrumentIds_, soundIds_;
  std::map<std::pair<std::string, int32_t>, int32_t> waveIds_;
};

}  // namespace

bool resolveBank(const Definitions& definitions, const std::string& folder, BankTree& tree,
                 SourceError& error) {
  tree = BankTree{};
  if (definitions.banks.size() > kMaxBanks) {
    // Index 32767 is the 32768th bank, the first one too many.
    error = {definitions.banks[kMaxBanks].line, "more than 32767 banks"};
    return false;
  }
  Resolver resolver(definitions, folder, tree, error);
  for (const BankDefinition& bank : definitions.banks)
    if (!resolver.bank(bank)) return false;
  return true;
}
