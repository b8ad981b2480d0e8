#include "driver/names.h"

#include <algorithm>
#include <vector>

#include "base/format.h"  // kMaxOutputName
#include "base/messages.h"
#include "base/options.h"

namespace {

// One output's name as the command line gave it.
struct Output {
  const char* option;    // without the slash
  int position;          // where it stands on the command line; 0 for the default header
  std::string name;      // as given
  std::string resolved;  // with its "." and ".." parts resolved
  bool inBankFolder;     // under /all: taken inside each bank's folder
};

// `name` with empty and "." parts dropped and each ".." taking the part before it away,
// lexically ("./x" and "a/../x" are "x"); a ".." with nothing before it stays.
std::string resolvedName(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (name.front() != '/')
        parts.push_back(part);  // above the folder; "/.." is "/"
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string resolved = !name.empty() && name.front() == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) resolved += (i > 0 ? "/" : "") + parts[i];
  return resolved.empty() ? "." : resolved;
}

// The outputs the command line asks for, in its order. A name too long to be written is
// refused on its own and writes nothing, so it takes no part.
std::vector<Output> requestedOutputs() {
  std::vector<Output> outputs;
  for (const char* option : {"o", "sf2", "inst", "json", "html"}) {
    std::string name = option[0] == 'o' ? "CONTROL.H" : "";
    const int position = stringOption(option, name);
    if ((position == 0 && option[0] != 'o') || name.size() > kMaxOutputName) continue;
    const bool inBank = option[0] == 'o' || option[0] == 's' || option[0] == 'i';
    outputs.push_back({option, position, name, resolvedName(name), inBank});
  }
  std::stable_sort(outputs.begin(), outputs.end(),
                   [](const Output& a, const Output& b) { return a.position < b.position; });
  return outputs;
}

}  // namespace

std::string outputNameClash(bool allBanks) {
  const std::vector<Output> outputs = requestedOutputs();
  for (size_t second = 1; second < outputs.size(); ++second) {
    const Output& b = outputs[second];
    for (size_t first = 0; first < second; ++first) {
      const Output& a = outputs[first];
      if (allBanks && a.inBankFolder != b.inBankFolder) continue;
      if (a.resolved != b.resolved) continue;
      return std::string("/") + a.option + " and /" + b.option + " would both write " + b.name +
             ": give each its own name\n";
    }
  }
  return "";
}

void refuseOutputNameClash(RunContext& run, bool allBanks) {
  const std::string refusal = outputNameClash(allBanks);
  if (refusal.empty()) return;
  run.reported = true;  // nothing is written: no manifest or page either
  fatalError("%s", refusal.c_str());
}
