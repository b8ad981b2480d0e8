/*
 * Checks two text formats by walking an index forward through the input and stopping at the first
 * fault, which comes back as a message; an empty string means none was found. The JSON side is a
 * recursive descent whose methods share one cursor and one stored problem: a method that returns
 * false has already recorded why, so callers just pass the false up. The page side is a single
 * loop that keeps a stack of open element names and matches each end tag against its top. Both
 * entry points test the encoding first, so the scanners can work byte by byte.
 */
#include "testing/well_formed.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "report/text.h"

namespace {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::string read() {
    if (!value(0)) return problem_;
    space();
    if (at_ != text_.size()) return "text after the value at " + std::to_string(at_);
    return "";
  }

 private:
  bool fail(const char* what) {
    problem_ = std::string(what) + " at " + std::to_string(at_);
    return false;
  }
  // The zero test is needed because strchr also finds the terminator, so a NUL byte would
  // otherwise count as white space.
  void space() {
    while (at_ < text_.size() && text_[at_] != 0 && std::strchr(" \t\r\n", text_[at_])) ++at_;
  }
  // Checks only the prefix: "truex" passes here and is then refused by read() as text after the
  // value at 4.
  bool literal(const char* word) {
    const size_t length = std::strlen(word);
    if (text_.substr(at_, length) != word) return fail("bad literal");
    at_ += length;
    return true;
  }
  bool string() {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      // Unsigned, so that bytes of multi-byte characters don't turn negative where char is signed
      // and fall under the control character test.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') continue;
      if (at_ >= text_.size()) break;
      const char escape = text_[at_++];
      if (escape == 'u') {
        // The cursor moves with the count, so a failure reports the position of the bad digit
        // itself.
        for (int i = 0; i < 4; ++i, ++at_)
          if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
            return fail("bad \\u escape");
      } else if (!std::strchr("\"\\/bfnrt", escape) || escape == 0) {
        return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }
  bool digits() {
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }
  // Expects the cursor to be inside the text, which value() has checked. A leading zero stands
  // alone: in "012" the number ends after the 0, and the caller then meets the 1 as unexpected
  // text.
  bool number() {
    if (text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("bad number");
    }
    if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits())) return fail("bad fraction");
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return fail("bad exponent");
    }
    return true;
  }
  // The depth limit bounds the recursion, and so the stack, on hostile nesting. The outermost
  // value has depth 0, so 65 nested arrays are accepted and a value inside the 65th is refused.
  bool value(int depth) {
    if (depth > 64) return fail("nested too deep");
    space();
    if (at_ >= text_.size()) return fail("missing value");
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      space();
      // An empty container is accepted only here. After a comma the loop demands another member,
      // so "[1,]" fails with "bad number at 3".
      if (at_ < text_.size() && text_[at_] == close) return ++at_, true;
      for (;;) {
        if (c == '{') {
          space();
          if (at_ >= text_.size() || text_[at_] != '"') return fail("missing key");
          if (!string()) return false;
          space();
          if (at_ >= text_.size() || text_[at_] != ':') return fail("missing colon");
          ++at_;
        }
        if (!value(depth + 1)) return false;
        space();
        if (at_ < text_.size() && text_[at_] == ',') {
          ++at_;
          continue;
        }
        if (at_ < text_.size() && text_[at_] == close) return ++at_, true;
        return fail("missing comma or close");
      }
    }
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  // A view, so the caller's string must outlive the reader.
  std::string_view text_;
  size_t at_ = 0;
  std::string problem_;
};

// These elements are never pushed on the stack of open ones, so an end tag such as "</br>" is
// reported as out of order.
bool isVoid(std::string_view tag) {
  for (const char* v : {"meta", "input", "br", "hr", "img", "link", "source", "track", "wbr"})
    if (tag == v) return true;
  return false;
}

}  // namespace

std::string jsonProblem(const std::string& text) {
  if (validUtf8(text) != text) return "not UTF-8";
  return JsonReader(text).read();
}

std::string pageProblem(const std::string& text) {
  if (validUtf8(text) != text) return "not UTF-8";
  const std::string_view page = text;
  if (page.rfind("<!DOCTYPE html>\n", 0) != 0) return "no doctype";
  std::vector<std::string> open;
  for (size_t at = page.find('>') + 1; at < page.size();) {
    const char c = page[at];
    if (c == '&') {
      const size_t end = page.find(';', at);
      // Without a semicolon the entity is the bare "&", which matches nothing in the list and is
      // reported.
      const std::string_view entity = page.substr(at, end == std::string::npos ? 1 : end - at + 1);
      bool known = false;
      for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) known |= entity == e;
      if (!known) return "unknown entity at " + std::to_string(at);
      at += entity.size();
      continue;
    }
    if (c != '<') {
      ++at;
      continue;
    }
    const bool closing = at + 1 < page.size() && page[at + 1] == '/';
    size_t name = at + (closing ? 2 : 1), end = name;
    while (end < page.size() && (std::isalnum(static_cast<unsigned char>(page[end])))) ++end;
    const std::string tag(page.substr(name, end - name));
    // Markup comments end here too, since "!" isn't part of a name.
    if (tag.empty()) return "stray < at " + std::to_string(at);
    // Attributes: name="value" pairs, values without a raw < or ".
    bool selfClosed = false;
    for (;;) {
      while (end < page.size() && page[end] == ' ') ++end;
      if (end >= page.size()) return "unterminated tag at " + std::to_string(at);
      if (page[end] == '>') break;
      if (page.substr(end, 2) == "/>") {
        // Steps onto the ">", so both ways out of the loop leave `end` there.
        selfClosed = true, ++end;
        break;
      }
      if (closing) return "attribute in an end tag at " + std::to_string(at);
      const size_t attribute = end;
      while (end < page.size() && (std::isalnum(static_cast<unsigned char>(page[end])) ||
                                   page[end] == '-' || page[end] == ':'))
        ++end;
      if (end == attribute) return "bad attribute at " + std::to_string(attribute);
      if (page[end] != '=') continue;  // a boolean attribute
      if (page.substr(end, 2) != "=\"") return "unquoted attribute at " + std::to_string(attribute);
      const size_t close = page.find('"', end + 2);
      if (close == std::string::npos) return "unterminated attribute";
      if (page.substr(end + 2, close - end - 2).find('<') != std::string_view::npos)
        return "< in an attribute at " + std::to_string(attribute);
      end = close + 1;
    }
    at = end + 1;
    if (closing) {
      if (open.empty() || open.back() != tag) return "</" + tag + "> out of order";
      open.pop_back();
    } else if (tag == "script" || tag == "style") {
      // Contents are skipped unread, since "<" and "&" are ordinary characters in them. The 3
      // covers "</" and ">": a "</script>" found at 100 resumes the scan at 109.
      const size_t close = page.find("</" + tag + ">", at);
      if (close == std::string::npos) return "unclosed " + tag;
      at = close + tag.size() + 3;
    } else if (!selfClosed && !isVoid(tag)) {
      open.push_back(tag);
    }
  }
  if (!open.empty()) return "<" + open.back() + "> not closed";
  return "";
}
