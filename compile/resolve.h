#pragma once
// The checked definitions made into the bank file's tree: each bank walked from its
// instruments down to its samples, every structure added to its pool, so that equal ones
// (equal values, equal links) become one.

#include <string>

#include "compile/definitions.h"
#include "compile/tree.h"

/// The most structures a control block may hold and still be read back whole.
constexpr int64_t kMaxStructures = 4095;

/// Makes the tree of `definitions`; sample file names are relative to `folder` (empty: the
/// current one) unless absolute. False with the fault in `error` (line 0 for a sample file's).
bool resolveBank(const Definitions& definitions, const std::string& folder, BankTree& tree,
                 SourceError& error);
