#include "config/pcf_xml_text.h"

#include "platform/nspath.h"

namespace tavi::config {

namespace {

// U+FEFF, U+FFFE and U+FFFF in UTF-8. In well-formed UTF-8 these bytes can
// only be those characters (0xEF is never a continuation byte).
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNotCharacterFFFE = "\xEF\xBF\xBE";
constexpr std::string_view kNotCharacterFFFF = "\xEF\xBF\xBF";

bool IsAllowedControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool IsXmlText(std::string_view text) {
  if (!platform::nspath::isValidUtf8(text)) return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && !IsAllowedControl(byte)) return false;
  }
  return text.find(kNotCharacterFFFE) == std::string_view::npos &&
         text.find(kNotCharacterFFFF) == std::string_view::npos;
}

bool IsBlankValue(std::string_view value) {
  if (value.empty()) return false;
  for (std::size_t i = 0; i < value.size();) {
    if (IsWhiteSpace(value[i])) {
      ++i;
    } else if (value.substr(i, kByteOrderMark.size()) == kByteOrderMark) {
      i += kByteOrderMark.size();
    } else {
      return false;
    }
  }
  return true;
}

bool IsWritableEntry(std::string_view subDomain, std::string_view key, std::string_view value) {
  return IsXmlText(subDomain) && IsXmlText(key) && IsXmlText(value) && !IsBlankValue(value);
}

}  // namespace tavi::config
