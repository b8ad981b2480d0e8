#pragma once
// Strict readers of the manifest and the page, small enough for the fuzz target: whether a
// text is one JSON value in valid UTF-8, and whether a page is HTML whose every element is
// closed in order, every attribute quoted and every entity known.

#include <string>

/// "" when `text` is one JSON value (and white space) in valid UTF-8, else what is wrong.
std::string jsonProblem(const std::string& text);
/// "" when `text` is a well-formed page as the writer makes them, else what is wrong.
std::string pageProblem(const std::string& text);
