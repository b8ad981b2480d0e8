#pragma once
// The instrument-bank source as written: objects of a kind and a name, each with its
// members in order. The parser checks the syntax only; what the members mean is checked
// where the bank is made of them (definitions.h).

#include <cstdint>
#include <string>
#include <vector>

/// A fault in the source: the line it is on (0 for a fault of a sample file) and its words.
struct SourceError {
  int32_t line = 0;
  std::string message;
};

/// One `name = value;`, `name [index] = value;` or `use ("file");`.
struct SourceMember {
  enum class Value { Number, Name, Text };
  std::string name;
  int32_t line = 0;
  int64_t index = -1;     // the [index] given, else -1
  std::string indexText;  // the [index] as written
  Value value = Value::Number;
  int64_t number = 0;  // Number: the value, saturated beyond 64 bits
  std::string text;    // Name: the name; Text: the string; Number: as written
};

struct SourceObject {
  std::string kind, name;
  int32_t line = 0;
  std::vector<SourceMember> members;
};

struct Source {
  std::vector<SourceObject> objects;
  int32_t lastLine = 1;  // the line the text ends on
};

/// Parses `text`; false with the first syntax fault in `error`.
bool parseSource(const std::string& text, Source& source, SourceError& error);
