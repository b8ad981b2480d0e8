/*
 * Turns arbitrary bytes into text that can be embedded in JSON, HTML and links. The JSON and HTML
 * escapers first pass their input through validUtf8, which steps along it with sequenceLength, so
 * their loops see whole sequences and can copy bytes from 0x80 up unchanged. The trimming, path
 * and link helpers work on the bytes as given, without that repair. No state is kept between
 * calls.
 */
#include "report/text.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at `text[at]`, or 0 when it is not one.
size_t sequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t first = byte(at);
  if (first < 0x80) return 1;
  size_t length = 0;
  uint32_t lowest = 0;
  uint32_t value = 0;
  if ((first & 0xE0) == 0xC0) {
    // The lead byte's low bits start the value, and lowest is the smallest value that needs this
    // length. C3 A9 gives 3 << 6 | 0x29 = 0xE9 and passes; C0 AF gives 0x2F, below 0x80, and is
    // rejected.
    length = 2, lowest = 0x80, value = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, lowest = 0x800, value = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, lowest = 0x10000, value = first & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (value < lowest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = sequenceLength(bytes, at);
    if (length == 0) {
      text += kReplacement;
      // Only one byte is skipped, so a valid character right after a broken lead byte survives: E2
      // 41 becomes U+FFFD and "A", while a lone E2 82 becomes two U+FFFD.
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : validUtf8(text)) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // escaped one by one.
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<uint8_t>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string htmlText(std::string_view text) {
  std::string escaped;
  for (char c : validUtf8(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        // Control characters other than tab and line feed are not allowed in HTML text.
        if ((static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
          escaped += "\xEF\xBF\xBD";
        else
          escaped += c;
    }
  }
  return escaped;
}

std::string trimLineEnds(std::string_view text) {
  const auto isEnd = [](char c) { return c == '\n' || c == '\r'; };
  while (!text.empty() && isEnd(text.front())) text.remove_prefix(1);
  while (!text.empty() && isEnd(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string outputPath(const BankResult& block, const std::string& name) {
  if (name.empty() || name.front() == '/' || block.folder.empty() || block.folder == ".")
    return name;
  return block.folder + "/" + name;
}

std::string urlPath(std::string_view path) {
  std::string url;
  for (char c : path) {
    const auto byte = static_cast<uint8_t>(c);
    // A "%" is encoded too, so a path must pass through here only once: "a b" gives "a%20b", and a
    // second pass would give "a%2520b".
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || c == '/' || c == '.' || c == '_' ||
                       c == '-' || c == '@' || c == '~';
    // Everything else, ":" included, so that no name reads as a scheme.
    if (plain) {
      url += c;
    } else {
      // Room for "%", two hex digits and the terminating null.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      url += escape;
    }
  }
  return url;
}

const char* styleName(BankStyle style, const char* unknown) {
  switch (style) {
    case BankStyle::Standard:
      return "standard";
    case BankStyle::NStyle:
      return "N-style";
    default:
      return unknown;
  }
}
