#pragma once
// A bank's result as bytes and back, for an /all worker to hand its result to the run.
// The form is private to one build of the tool: a tag, then every field in declaration
// order, numbers little-endian, strings and lists with a 32-bit count first.

#include <cstdint>
#include <optional>
#include <string>

#include "bank/result.h"

/// The bytes of `result`.
std::string encodeBankResult(const BankResult& result);
/// The result `bytes` encode, or nothing when they are not one whole encoding (a worker
/// that died while writing).
std::optional<BankResult> decodeBankResult(const std::string& bytes);
