#pragma once
// Builds a bank file (control block and sample table) from an instrument-bank source and
// the sample files it names.

#include <cstdint>
#include <string>
#include <vector>

/// A built bank file: the two blocks and the counts of what they hold.
struct BuiltBank {
  std::vector<uint8_t> control;  // the control block, its offsets relative to its start
  std::vector<uint8_t> table;    // the sample table
  int32_t banks = 0, instruments = 0, sounds = 0, samples = 0, encoded = 0;  // distinct, as written
};

/// Builds the source file `path` (sample files relative to its folder). False with the one
/// error line ("%s:%d: %s\n", `shownName` as the source's name) in `error`.
bool buildBankFile(const std::string& path, const std::string& shownName, BuiltBank& built,
                   std::string& error);
