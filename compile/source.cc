// The source's lexer and parser: a lexer that hands out one token at a time, skipping white
// space and both kinds of comment, and a parser that asks for the token it expects and
// words a fault as what it expected and what it found.
#include "compile/source.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace {

// defineObject takes a kind it does not recognise for a bank, so a kind added here needs a case
// there as well.
constexpr std::string_view kKinds[] = {"envelope", "keymap", "sound", "instrument", "bank"};

// A lexer fault travels as a Broken token with its message in `text`, so the parser reports it
// when it reaches that token.
struct Token {
  enum class Type { Name, Number, Text, Symbol, End, Broken };
  Type type = Type::End;
  std::string text;  // as written (Text: without its quotes; Broken: the message)
  int32_t line = 1;
};

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

class Lexer {
 public:
  // A UTF-8 byte-order mark, as some editors write one, is skipped.
  explicit Lexer(const std::string& text)
      : text_(text), at_(text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0) {}

  Token next() {
    if (!skipSpace()) return {Token::Type::Broken, "expected '*/', found end of file", line_};
    Token token{Token::Type::End, "", line_};
    if (at_ >= text_.size()) return token;
    const char c = text_[at_];
    // A number takes in any name characters that follow, so "12ab" is one token that numberValue
    // refuses, not the number 12 and a name.
    if (isNameStart(c) || (c >= '0' && c <= '9') || c == '-') {
      // The first character is taken unseen, and '-' is no name character, so a minus counts only
      // at the start: "1-2" gives 1 and -2.
      const size_t start = at_++;
      while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
      token.text = text_.substr(start, at_ - start);
      token.type = isNameStart(c) ? Token::Type::Name : Token::Type::Number;
    } else if (c == '"') {
      return quoted();
    } else {
      // Any other byte becomes a symbol of its own; whether it fits is left to the parser.
      token.type = Token::Type::Symbol;
      token.text = std::string(1, c);
      ++at_;
    }
    return token;
  }

  int32_t line() const { return line_; }

 private:
  /// Skips white space and comments; false at an unterminated block comment.
  bool skipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') ++line_;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++at_;
      } else if (text_.compare(at_, 2, "//") == 0) {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (text_.compare(at_, 2, "/*") == 0) {
        const size_t end = text_.find("*/", at_ + 2);
        // Returns before the line count moves, so the fault names the line where the comment
        // opens.
        if (end == std::string::npos) return false;
        for (size_t i = at_; i < end; ++i) line_ += text_[i] == '\n' ? 1 : 0;
        at_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  /// A string in double quotes, on one line.
  Token quoted() {
    const size_t start = ++at_;
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n') ++at_;
    // There are no escapes, so a text cannot contain a double quote. The end of the file is
    // reported as the end of the line too.
    if (at_ >= text_.size() || text_[at_] != '"')
      return {Token::Type::Broken, "expected '\"', found end of line", line_};
    Token token{Token::Type::Text, text_.substr(start, at_ - start), line_};
    ++at_;
    return token;
  }

  const std::string& text_;
  size_t at_ = 0;
  int32_t line_ = 1;
};

/// How a found token reads in a message.
std::string describe(const Token& token) {
  switch (token.type) {
    case Token::Type::End:
      return "end of file";
    case Token::Type::Text:
      return "\"" + token.text + "\"";
    case Token::Type::Symbol:
      // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
      // unsigned, they fail the second.
      if (token.text[0] < ' ' || token.text[0] > '~') {
        char byte[16];
        std::snprintf(byte, sizeof byte, "byte 0x%02X", static_cast<unsigned char>(token.text[0]));
        return byte;
      }
      [[fallthrough]];
    default:
      return "'" + token.text + "'";
  }
}

/// The value of a number as written ("-", then decimal or "0x" hexadecimal digits), saturated
/// beyond 64 bits; false when it is no number.
bool numberValue(const std::string& text, int64_t& value) {
  // The text must not be empty. The lexer sees to that, as a number token has at least its first
  // character.
  size_t at = text[0] == '-' ? 1 : 0;
  int base = 10;
  if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
    base = 16;
    at += 2;
  }
  // A lone "-" or "0x" has no digits and is no number.
  if (at >= text.size()) return false;
  // 2^63 is the magnitude of the lowest int64_t, one more than that of the highest.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    const uint64_t radix = static_cast<uint64_t>(base);
    // The test comes before the multiplication, so the product is at most 2^63 and adding a digit
    // cannot wrap. Once over the limit it stays there, while the loop goes on to check the
    // remaining digits.
    magnitude =
        magnitude > kLimit / radix ? kLimit + 1 : magnitude * radix + static_cast<uint64_t>(digit);
  }
  if (magnitude > kLimit) magnitude = kLimit;
  const bool negative = text[0] == '-';
  if (!negative && magnitude == kLimit) --magnitude;
  // The negation is done unsigned, because 2^63 has no positive int64_t: its bits come out as the
  // lowest value. The line above has already brought a positive 2^63 down by one.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Looks one token ahead: `token_` is the next one not yet used, and each method that accepts it
// calls advance.
class Parser {
 public:
  Parser(const std::string& text, SourceError& error) : lexer_(text), error_(error) { advance(); }

  bool parse(Source& source) {
    while (token_.type != Token::Type::End) {
      SourceObject object;
      if (!parseObject(object)) return false;
      source.objects.push_back(std::move(object));
    }
    // The end token's line, used for faults that concern the source as a whole.
    source.lastLine = token_.line;
    return true;
  }

 private:
  void advance() { token_ = lexer_.next(); }

  bool fail(const std::string& message) {
    error_ = {token_.line, message};
    return false;
  }
  bool expected(const char* what) {
    // The lexer's own message wins, since what the parser expected there would only hide the real
    // fault.
    if (token_.type == Token::Type::Broken) return fail(token_.text);
    return fail(std::string("expected ") + what + ", found " + describe(token_));
  }
  bool symbol(char c) const { return token_.type == Token::Type::Symbol && token_.text[0] == c; }
  bool take(char c) {
    if (!symbol(c)) {
      const char what[] = {'\'', c, '\'', '\0'};
      return expected(what);
    }
    advance();
    return true;
  }
  bool takeName(std::string& name, const char* what) {
    if (token_.type != Token::Type::Name) return expected(what);
    name = token_.text;
    advance();
    return true;
  }

  bool parseObject(SourceObject& object) {
    object.line = token_.line;
    if (!takeName(object.kind, "an object kind")) return false;
    bool known = false;
    for (std::string_view kind : kKinds) known = known || kind == object.kind;
    if (!known) {
      // Uses the object's line, as takeName has already moved `token_` past the kind, perhaps onto
      // a later line.
      error_ = {object.line, "unknown object kind '" + object.kind + "'"};
      return false;
    }
    if (!takeName(object.name, "a name") || !take('{')) return false;
    // The end of the file needs no test here: parseMember then fails for want of a property name
    // and ends the loop.
    while (!symbol('}')) {
      SourceMember member;
      if (!parseMember(member)) return false;
      object.members.push_back(std::move(member));
    }
    advance();
    return true;
  }

  bool parseMember(SourceMember& member) {
    member.line = token_.line;
    if (!takeName(member.name, "a property name or '}'")) return false;
    // A use line has the form use ("file"); without '=' or slot, so it leaves before those are
    // read.
    if (member.name == "use") return parseUse(member);
    if (symbol('[')) {
      advance();
      int64_t index = 0;
      if (token_.type != Token::Type::Number || !numberValue(token_.text, index))
        return expected("a slot number");
      // A negative index would mean "no slot" to the checks that follow, so [-1] becomes the
      // largest number and is refused as out of range. `indexText` keeps the -1 for the message.
      member.index = index < 0 ? std::numeric_limits<int64_t>::max() : index;
      member.indexText = token_.text;
      advance();
      if (!take(']')) return false;
    }
    if (!take('=') || !parseValue(member)) return false;
    return take(';');
  }

  bool parseUse(SourceMember& member) {
    member.value = SourceMember::Value::Text;
    if (!take('(')) return false;
    if (token_.type != Token::Type::Text) return expected("a file name in double quotes");
    member.text = token_.text;
    advance();
    return take(')') && take(';');
  }

  bool parseValue(SourceMember& member) {
    // The text is kept for every kind of value: links are looked up by it, and messages quote
    // numbers as they were written.
    member.text = token_.text;
    if (token_.type == Token::Type::Number) {
      if (!numberValue(token_.text, member.number))
        return fail("invalid number " + describe(token_));
      member.value = SourceMember::Value::Number;
    } else if (token_.type == Token::Type::Name) {
      member.value = SourceMember::Value::Name;
    } else if (token_.type == Token::Type::Text) {
      member.value = SourceMember::Value::Text;
    } else {
      return expected("a value");
    }
    advance();
    return true;
  }

  Lexer lexer_;
  SourceError& error_;
  Token token_;
};

}  // namespace

bool parseSource(const std::string& text, Source& source, SourceError& error) {
  source = Source{};
  return Parser(text, error).parse(source);
}
