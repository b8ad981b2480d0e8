// The option lookups over the kept arguments. Values are read by hand, not with the C
// library's conversions, so that exactly these forms count: "0x" (lower-case) then
// hexadecimal, otherwise decimal; both wrap modulo 2^32 however long they are.

#include "base/options.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/state.h"

namespace {

// isspace is undefined for negative values other than EOF, which a plain char above 127 can be;
// the cast avoids that.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips white space and an optional sign; returns whether the sign was "-".
bool skipSpaceAndSign(const char*& text) {
  while (isSpace(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  return negative;
}

// -1 for anything else, the terminating zero included, which is what ends the loop in
// readUnsigned.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digits of `base` modulo 2^32; false when there is no digit at all.
bool readUnsigned(const char* text, int base, uint32_t& value) {
  bool negative = skipSpaceAndSign(text);
  uint32_t result = 0;
  const char* start = text;
  // Stops at the first character that is no digit of the base and ignores the rest: "12ab" in base
  // 10 gives 12. 4294967297 wraps to 1.
  for (int digit; (digit = hexDigit(*text)) >= 0 && digit < base; ++text)
    result = result * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  // `value` is left as it was.
  if (text == start) return false;
  value = negative ? 0u - result : result;
  return true;
}

// The value argument of option `name`, or nullptr when the option gives none.
const char* optionValue(const char* name, int& position) {
  position = findOption(name);
  // Position 0 means not found. An option that is the last argument has nothing after it to serve
  // as a value.
  if (position == 0 || position + 1 >= argumentCount) return nullptr;
  const char* value = argumentVector[position + 1];
  // An argument starting with "/" counts as the next option, so a value cannot begin with a slash.
  return value[0] == '/' ? nullptr : value;
}

}  // namespace

// Keeps the pointer, not a copy: the array must stay alive as long as options are looked up.
void storeArguments(int count, char** vector) {
  argumentCount = count;
  argumentVector = vector;
  runOptions.verbose = true;
}

// Starts after the program name, which leaves 0 free to mean "not found". The match is exact and
// case-sensitive, and the first of several equal options wins.
int findOption(const char* name) {
  for (int i = 1; i < argumentCount; ++i) {
    const char* argument = argumentVector[i];
    if (argument[0] == '/' && std::string(argument + 1) == name) return i;
  }
  return 0;
}

// The last argument is the image name, so a switch there does not count: with three arguments
// "/midi" is on at position 1 and off at position 2.
bool switchOption(const char* name) {
  const int position = findOption(name);
  return position != 0 && position < argumentCount - 1;
}

// Without a value the field keeps its default and the result is 0; otherwise the result is the
// option's position, which callers test against 0.
int stringOption(const char* name, std::string& field) {
  int position;
  const char* value = optionValue(name, position);
  if (!value) return 0;
  field = value;
  return position;
}

int intOption(const char* name, int32_t& field) {
  int position;
  const char* value = optionValue(name, position);
  if (!value) return 0;
  uint32_t number = 0;
  // "0xFFFFFFF0" gives -16. Without any digit after "0x" the field is kept, while a decimal text
  // without digits stores 0; both still return the position, so the option counts as given.
  if (value[0] == '0' && value[1] == 'x') {
    if (readUnsigned(value + 2, 16, number)) field = static_cast<int32_t>(number);
  } else {
    readUnsigned(value, 10, number);
    field = static_cast<int32_t>(number);
  }
  return position;
}

int floatOption(const char* name, double& field) {
  int position;
  const char* value = optionValue(name, position);
  if (!value) return 0;
  // Take the longest prefix of the form [space][sign]digits[.digits][e[sign]digits].
  const char* text = value;
  while (isSpace(*text)) ++text;
  const char* start = text;
  if (*text == '+' || *text == '-') ++text;
  const char* mantissa = text;
  while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
  // Digits on either side of the point are enough: "5." and ".5" are numbers, "." alone is not and
  // yields 0.0.
  bool digits = text != mantissa;
  if (*text == '.') {
    const char* fraction = ++text;
    while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
    digits = digits || text != fraction;
  }
  if (!digits) {
    field = 0.0;
    return position;
  }
  if (*text == 'e' || *text == 'E') {
    const char* exponent = text + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    // The exponent is taken only with a digit in it; "1.5e" and "1.5e+" both stay 1.5.
    if (std::isdigit(static_cast<unsigned char>(*exponent))) {
      text = exponent;
      while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
    }
  }
  // Only the checked prefix reaches strtod, which would otherwise also accept forms such as "inf",
  // "nan" and hexadecimal; "0x10" becomes 0.
  field = std::strtod(std::string(start, text).c_str(), nullptr);
  return position;
}

RunOptions parseRunOptions(int count, char** vector, const char* image) {
  // The lookups work on the global arguments, so these are exchanged for the given ones during the
  // parse and put back before returning.
  const int keptCount = argumentCount;
  char** const keptVector = argumentVector;
  // A copy, so that putting `image` in the last place leaves the caller's array alone.
  std::vector<char*> arguments(vector, vector + count);
  if (image != nullptr && count > 0)
    arguments[static_cast<size_t>(count) - 1] = const_cast<char*>(image);
  arguments.push_back(nullptr);
  argumentCount = count;
  // Taken after the push_back, which may move the vector's storage.
  argumentVector = arguments.data();

  RunOptions options;
  if (count > 0) options.imageName = arguments[static_cast<size_t>(count) - 1];
  options.tableGiven = intOption("t", options.table) != 0;
  // Needs the table value read just above. WAV output is on without /t and with a nonzero table;
  // "/t 0" turns it off.
  options.writeWavs = !options.tableGiven || options.table != 0;
  options.verbose = findOption("q") == 0;
  stringOption("n", options.namingTemplate);
  intOption("f", options.fieldWidth);
  floatOption("a", options.rateRatio);
  // Found anywhere, even as the last argument, unlike the options read through switchOption.
  options.writeLoops = findOption("loops") != 0;
  options.writeAifc = switchOption("aifc");
  options.instrumentFile = stringOption("inst", options.instrumentFileName) != 0;
  options.writeMidi = switchOption("midi");
  options.render = switchOption("render");
  options.debug = findOption("debug") != 0;
  options.sampleRateForced = intOption("s", options.sampleRate) != 0;
  options.controlGiven = intOption("c", options.control) != 0;
  options.allBanks = switchOption("all");
  stringOption("o", options.headerFileName);
  options.soundFont = stringOption("sf2", options.soundFontName) != 0;
  options.manifest = stringOption("json", options.manifestName) != 0;
  options.page = stringOption("html", options.pageName) != 0;
  options.tableFileGiven = stringOption("tbl", options.tableFileName) != 0;
  options.put = stringOption("put", options.putFileName) != 0;
  options.into = stringOption("into", options.intoName) != 0;
  // The page draws each sample's waveform from the peaks the WAV writer takes.
  options.wantPeaks = options.page && options.pageName.size() <= kMaxOutputName;

  // The local vector ends with this function, so the globals must not keep pointing into it.
  argumentCount = keptCount;
  argumentVector = keptVector;
  return options;
}
