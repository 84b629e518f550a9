#include "foundation/xml_depth.h"

#include <cstdint>
#include <string>
#include <utility>

namespace {

using Byte = unsigned char;

// A position at which TinyXML would stop with an error: nothing after it is
// parsed, so the scan ends there too.
constexpr std::size_t kStop = static_cast<std::size_t>(-1);

// The bytes TinyXML steps over at once in a UTF-8 text, by the lead byte
// (its own table: 2 for C2..DF, 3 for E0..EF, 4 for F0..F4, else 1).
std::size_t Utf8Step(Byte lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool IsSpace(Byte c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiLetter(Byte c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(Byte c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// TinyXML takes every byte from 127 up for a letter.
bool IsNameStart(Byte c) { return c >= 127 || IsAsciiLetter(c) || c == '_'; }
bool IsNameChar(Byte c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.' || c == ':'; }
Byte AsciiLower(Byte c) { return c >= 'A' && c <= 'Z' ? static_cast<Byte>(c - 'A' + 'a') : c; }

// The parser's test of a declared encoding: `declared` begins with `name`,
// letters compared without case.
bool NamesUtf8(const std::string& declared, std::string_view name) {
  if (declared.size() < name.size()) return false;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (AsciiLower(static_cast<Byte>(declared[k])) != static_cast<Byte>(name[k])) return false;
  }
  return true;
}

enum class Node { kDeclaration, kComment, kCData, kUnknown, kElement };
enum class Tag { kEmpty, kOpen, kStop };

class Scanner {
 public:
  Scanner(std::string_view text, TiXmlEncoding encoding, std::size_t limit)
      : text_(text), encoding_(encoding), limit_(limit) {}

  std::size_t run();

 private:
  Byte at(std::size_t i) const { return i < text_.size() ? static_cast<Byte>(text_[i]) : Byte{0}; }
  bool utf8() const { return encoding_ == TIXML_ENCODING_UTF8; }
  bool startsWith(std::size_t i, std::string_view literal, bool ignoreCase = false) const;
  std::size_t skipWhiteSpace(std::size_t i) const;
  Node identify(std::size_t i) const;
  std::size_t character(std::size_t i, std::string* value) const;
  std::size_t entity(std::size_t i, std::string* value) const;
  std::size_t quotedText(std::size_t i, Byte end, std::string* value) const;
  std::size_t attribute(std::size_t i, std::string* value) const;
  std::size_t declaration(std::size_t i, std::string* encoding) const;
  std::size_t leaf(Node node, std::size_t i) const;
  std::size_t text(std::size_t i) const;
  std::size_t endTag(std::size_t i) const;
  Tag startTag(std::size_t& i) const;
  bool element(std::size_t& i);
  bool enter();

  std::string_view text_;
  TiXmlEncoding encoding_;
  const std::size_t limit_;
  std::size_t depth_ = 0;
  std::size_t deepest_ = 0;
};

bool Scanner::startsWith(std::size_t i, std::string_view literal, bool ignoreCase) const {
  for (std::size_t k = 0; k < literal.size(); ++k) {
    const Byte c = at(i + k);
    const Byte want = static_cast<Byte>(literal[k]);
    if (c == 0) return false;
    if (ignoreCase ? AsciiLower(c) != AsciiLower(want) : c != want) return false;
  }
  return true;
}

std::size_t Scanner::skipWhiteSpace(std::size_t i) const {
  for (;;) {
    // In UTF-8 the parser also skips byte-order marks (and U+FFFE, U+FFFF).
    if (utf8() && at(i) == 0xEF &&
        ((at(i + 1) == 0xBB && at(i + 2) == 0xBF) ||
         (at(i + 1) == 0xBF && (at(i + 2) == 0xBE || at(i + 2) == 0xBF)))) {
      i += 3;
    } else if (IsSpace(at(i))) {
      ++i;
    } else {
      return i;
    }
  }
}

Node Scanner::identify(std::size_t i) const {
  if (startsWith(i, "<?xml", true)) return Node::kDeclaration;
  if (startsWith(i, "<!--")) return Node::kComment;
  if (startsWith(i, "<![CDATA[")) return Node::kCData;
  if (startsWith(i, "<!")) return Node::kUnknown;
  if (IsNameStart(at(i + 1))) return Node::kElement;
  return Node::kUnknown;
}

// One character of a text or an attribute value, as the parser steps over
// it: a whole multi-byte sequence in UTF-8 (also across a zero byte), an
// entity reference, or one byte. `value`, when given, receives what the
// parser makes of it outside UTF-8 (only a declaration's encoding is read).
std::size_t Scanner::character(std::size_t i, std::string* value) const {
  const Byte c = at(i);
  const std::size_t step = utf8() ? Utf8Step(c) : 1;
  if (step > 1) return i + step;
  if (c == '&') return entity(i, value);
  if (value != nullptr) value->push_back(static_cast<char>(c));
  return i + 1;
}

// An entity reference at `i`, as the parser reads it. A numeric one runs to
// the first ";" after it, whatever lies between, as long as the characters
// before that ";" back to the last "x" (hexadecimal) or "#" (decimal) are
// digits: "&#x<!--x;" is one reference, and the "<!--" inside starts no
// comment. A reference that does not read is an error (kStop).
std::size_t Scanner::entity(std::size_t i, std::string* value) const {
  if (at(i + 1) == '#' && at(i + 2) != 0) {
    const bool hex = at(i + 2) == 'x';
    const std::size_t first = hex ? i + 3 : i + 2;
    if (at(first) == 0) return kStop;
    std::size_t semicolon = first;
    while (at(semicolon) != 0 && at(semicolon) != ';') ++semicolon;
    if (at(semicolon) == 0) return kStop;
    // The parser's own arithmetic, wrap-around included: the value's low
    // byte is what a non-UTF-8 text receives.
    unsigned long code = 0;
    unsigned multiplier = 1;
    for (std::size_t k = semicolon - 1; at(k) != (hex ? 'x' : '#'); --k) {
      const Byte digit = at(k);
      if (hex ? !IsHexDigit(digit) : !IsDigit(digit)) return kStop;
      const unsigned weight = IsDigit(digit) ? digit - '0'
                              : digit >= 'a' ? digit - 'a' + 10
                                             : digit - 'A' + 10;
      code += multiplier * weight;
      multiplier *= hex ? 16 : 10;
    }
    if (value != nullptr) value->push_back(static_cast<char>(code));
    return semicolon + 1;
  }
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, decoded] : kNamed) {
    if (startsWith(i, name)) {
      if (value != nullptr) value->push_back(decoded);
      return i + name.size();
    }
  }
  // Not an entity: the parser drops the "&" and goes on.
  return i + 1;
}

// A text read up to the byte `end` by characters; the position after `end`.
// The parser gives up when the text runs out or nothing follows `end`.
std::size_t Scanner::quotedText(std::size_t i, Byte end, std::string* value) const {
  while (at(i) != 0 && at(i) != end) {
    i = character(i, value);
    if (i == kStop) return kStop;
  }
  if (at(i) == 0 || at(i + 1) == 0) return kStop;
  return i + 1;
}

// name = value, quoted or not; the position after it.
std::size_t Scanner::attribute(std::size_t i, std::string* value) const {
  i = skipWhiteSpace(i);
  if (!IsNameStart(at(i))) return kStop;
  while (IsNameChar(at(i))) ++i;
  if (at(i) == 0) return kStop;
  i = skipWhiteSpace(i);
  if (at(i) != '=') return kStop;
  i = skipWhiteSpace(i + 1);
  const Byte quote = at(i);
  if (quote == 0) return kStop;
  if (quote == '"' || quote == '\'') return quotedText(i + 1, quote, value);
  // An unquoted value ends at white space, "/" or ">"; a quote in it is an
  // error.
  for (Byte c = at(i); c != 0 && !IsSpace(c) && c != '/' && c != '>'; c = at(++i)) {
    if (c == '"' || c == '\'') return kStop;
    if (value != nullptr) value->push_back(static_cast<char>(c));
  }
  return i;
}

// "<?xml" up to its ">", reading its version, encoding and standalone
// attributes (names that begin so) and stepping over other words.
std::size_t Scanner::declaration(std::size_t i, std::string* encoding) const {
  i += 5;
  while (at(i) != 0) {
    if (at(i) == '>') return i + 1;
    i = skipWhiteSpace(i);
    if (at(i) == 0) return kStop;
    if (startsWith(i, "version", true) || startsWith(i, "standalone", true)) {
      i = attribute(i, nullptr);
    } else if (startsWith(i, "encoding", true)) {
      std::string value;
      i = attribute(i, &value);
      if (encoding != nullptr) *encoding = value.c_str();  // the parser's text ends at a zero
    } else {
      while (at(i) != 0 && at(i) != '>' && !IsSpace(at(i))) ++i;
    }
    if (i == kStop) return kStop;
  }
  return kStop;
}

// A comment, a CDATA section or other markup; the position after it (the end
// of the text when an unterminated comment or markup runs to it).
std::size_t Scanner::leaf(Node node, std::size_t i) const {
  switch (node) {
    case Node::kComment:
      i += 4;
      while (at(i) != 0 && !startsWith(i, "-->")) ++i;
      return at(i) != 0 ? i + 3 : i;
    case Node::kCData:
      i += 9;
      while (at(i) != 0 && !startsWith(i, "]]>")) ++i;
      if (at(i) == 0 || at(i + 3) == 0) return kStop;
      return i + 3;
    default:
      ++i;
      while (at(i) != 0 && at(i) != '>') ++i;
      return at(i) == '>' ? i + 1 : i;
  }
}

// Text inside an element, up to the "<" that ends it (at a character
// boundary: in UTF-8 a lead byte carries the bytes after it along, "<"
// included).
std::size_t Scanner::text(std::size_t i) const {
  const std::size_t end = quotedText(i, '<', nullptr);
  return end == kStop ? kStop : end - 1;
}

// "</name" and ">", white space between allowed. A name other than the open
// element's is an error of the parser, after which nothing counts.
std::size_t Scanner::endTag(std::size_t i) const {
  std::size_t j = i + 2;
  while (IsNameChar(at(j))) ++j;
  if (j == i + 2) return kStop;
  j = skipWhiteSpace(j);
  return at(j) == '>' ? j + 1 : kStop;
}

// A start tag at `i` (identified as an element): its name, attributes and
// ">" or "/>"; `i` moves past it.
Tag Scanner::startTag(std::size_t& i) const {
  std::size_t j = skipWhiteSpace(i + 1);
  if (!IsNameStart(at(j))) return Tag::kStop;
  while (IsNameChar(at(j))) ++j;
  for (;;) {
    if (at(j) == 0) return Tag::kStop;
    j = skipWhiteSpace(j);
    if (at(j) == 0) return Tag::kStop;
    if (at(j) == '/') {
      if (at(j + 1) != '>') return Tag::kStop;
      i = j + 2;
      return Tag::kEmpty;
    }
    if (at(j) == '>') {
      i = j + 1;
      return Tag::kOpen;
    }
    j = attribute(j, nullptr);
    if (j == kStop) return Tag::kStop;
  }
}

bool Scanner::enter() {
  ++depth_;
  if (depth_ > deepest_) deepest_ = depth_;
  return depth_ <= limit_;
}

// The element whose start tag is at `i` and everything inside it, level by
// level without recursion; true with `i` past its end tag, false where the
// parser would stop (or the limit is passed).
bool Scanner::element(std::size_t& i) {
  const std::size_t outside = depth_;
  for (;;) {
    // The parser links an element, and so enters its level, before it reads
    // the start tag: a tag it then refuses still counts.
    if (!enter()) return false;
    const Tag tag = startTag(i);
    if (tag == Tag::kStop) return false;
    if (tag == Tag::kEmpty) --depth_;
    // The content of the innermost open element, until a child element
    // starts (the outer loop) or the element itself has closed.
    for (;;) {
      if (depth_ == outside) return true;
      if (at(i) == 0) return false;  // the text ended inside an element
      if (at(i) != '<') {
        i = text(i);
      } else if (startsWith(i, "</")) {
        i = endTag(i);
        if (i != kStop) --depth_;
      } else {
        const Node node = identify(i);
        if (node == Node::kElement) break;
        i = node == Node::kDeclaration ? declaration(i, nullptr) : leaf(node, i);
      }
      if (i == kStop) return false;
    }
  }
}

std::size_t Scanner::run() {
  if (at(0) == 0) return 0;
  if (encoding_ == TIXML_ENCODING_UNKNOWN && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    encoding_ = TIXML_ENCODING_UTF8;
  }
  // The document: nodes one after the other; text outside every element
  // ends the parse.
  for (std::size_t i = skipWhiteSpace(0); at(i) == '<'; i = skipWhiteSpace(i)) {
    const Node node = identify(i);
    if (node == Node::kElement) {
      if (!element(i)) break;
    } else if (node == Node::kDeclaration) {
      std::string declared;
      i = declaration(i, &declared);
      if (i == kStop) break;
      // The first declaration of a document without a byte-order mark
      // decides how the rest is read.
      if (encoding_ == TIXML_ENCODING_UNKNOWN) {
        const bool isUtf8 =
            declared.empty() || NamesUtf8(declared, "utf-8") || NamesUtf8(declared, "utf8");
        encoding_ = isUtf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY;
      }
    } else {
      i = leaf(node, i);
      if (i == kStop) break;
    }
  }
  return deepest_;
}

}  // namespace

std::size_t XmlNestingDepth(std::string_view text, TiXmlEncoding encoding, std::size_t limit) {
  return Scanner(text, encoding, limit).run();
}
