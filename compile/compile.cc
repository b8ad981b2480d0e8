// The builder's road: the source read, parsed, checked and resolved into a tree, placed,
// and the two blocks written from it. Each step is a function over values.
#include "compile/compile.h"

#include <filesystem>
#include <string>
#include <vector>

#include "compile/definitions.h"
#include "compile/layout.h"
#include "compile/resolve.h"
#include "compile/source.h"
#include "compile/tree.h"
#include "sample/sample_file.h"

namespace {

std::string errorLine(const std::string& shownName, const SourceError& fault) {
  return shownName + ":" + std::to_string(fault.line) + ": " + fault.message + "\n";
}

/// The tree of the source text `text`, its samples found from `folder`.
bool treeOfSource(const std::string& text, const std::string& folder, BankTree& tree,
                  SourceError& fault) {
  Source source;
  Definitions definitions;
  return parseSource(text, source, fault) && defineBank(source, definitions, fault) &&
         resolveBank(definitions, folder, tree, fault);
}

int32_t encodedSamples(const BankTree& tree) {
  int32_t count = 0;
  for (bool encoded : tree.encoded) count += encoded ? 1 : 0;
  return count;
}

}  // namespace

bool buildBankFile(const std::string& path, const std::string& shownName, BuiltBank& built,
                   std::string& error) {
  built = BuiltBank{};
  SourceError fault;
  std::vector<uint8_t> bytes;
  if (!readRegularFile(path, bytes, fault.message)) {
    error = errorLine(shownName, fault);
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  const std::string folder = std::filesystem::path(path).parent_path().string();
  BankTree tree;
  Layout layout;
  if (!treeOfSource(text, folder, tree, fault) || !layOutBank(tree, layout, fault)) {
    error = errorLine(shownName, fault);
    return false;
  }
  built.banks = tree.banks.size();
  built.instruments = tree.instruments.size();
  built.sounds = tree.sounds.size();
  built.samples = tree.samples.size();
  built.encoded = encodedSamples(tree);
  built.control = writeControlBlock(tree, layout);
  built.table = writeSampleTable(tree, layout);  // takes the samples out of the tree
  return true;
}
