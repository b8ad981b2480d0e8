#pragma once
// A small reader of the instrument files /inst writes (the instrument compiler's source
// syntax), strict about their layout, and a check that a file read back describes the
// registry: the same structures, fields and links, apart from what the syntax cannot carry.

#include <map>
#include <string>
#include <utility>
#include <vector>

/// One object of the file: keyword, name and its members in order ("use" has the file name
/// without quotes; "instrument [3]" is the member name of a bank's slot 3).
struct InstObject {
  std::string keyword, name;
  std::vector<std::pair<std::string, std::string>> members;
};

/// Parses `text`; on a layout error returns what it has and sets `error` to the line and
/// what is wrong.
std::vector<InstObject> readInstFile(const std::string& text, std::string& error);

/// Checks that `objects` describe every envelope, key map, sound, instrument and bank of the
/// registry, in the file's order, with the registry's field values and links; `useFiles`
/// gives each sound's expected sample file by the sound's registry index (none: no "use").
void expectInstMatchesRegistry(const std::vector<InstObject>& objects,
                               const std::map<int, std::string>& useFiles);
