#pragma once
// Text helpers shared by the manifest and the page: valid UTF-8 from any bytes, JSON and
// HTML escaping, and the names of a block's outputs relative to the run's folder.

#include <string>
#include <string_view>

#include "bank/result.h"

/// `bytes` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);
/// A JSON string literal of `text` (valid UTF-8; quotes, backslash and control characters
/// escaped).
std::string jsonString(std::string_view text);
/// `text` as valid UTF-8 with &, <, >, " and ' escaped, for HTML text and attributes.
std::string htmlText(std::string_view text);
/// `text` with the line ends around it removed.
std::string trimLineEnds(std::string_view text);
/// The output `name` of `block` as named from the run's folder: empty stays empty, an
/// absolute path is kept, otherwise the block's folder is put before it (none for ".").
std::string outputPath(const BankResult& block, const std::string& name);
/// The words for a block's layout: "standard" or "N-style"; `unknown` for a block whose
/// magic is neither.
const char* styleName(BankStyle style, const char* unknown = nullptr);
/// A relative link to `path` for an href or src attribute: each path segment
/// percent-encoded where a URL needs it, so "#", "?" and "%" stay part of the name.
std::string urlPath(std::string_view path);
