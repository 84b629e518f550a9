#include "foundation/xml_text.h"

#include <cstring>

#include "foundation/files.h"
#include "foundation/xml_depth.h"
#include "foundation/xml_lookup.h"

void PadForXmlParser(std::string& text) { text.append(kXmlParserPadding, '\0'); }

std::string PaddedXmlText(std::string_view text) {
  std::string padded;
  padded.reserve(text.size() + kXmlParserPadding);
  padded.append(text);
  PadForXmlParser(padded);
  return padded;
}

void NormalizeXmlLineEnds(std::string& text) {
  if (text.find('\r') == std::string::npos) return;
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size(); ++in) {
    // out never passes in, so writing in place overwrites only characters already read: "a\r\nb"
    // shrinks from 4 characters to 3.
    if (text[in] == '\r') {
      text[out++] = '\n';
      if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
    } else {
      text[out++] = text[in];
    }
  }
  text.resize(out);
}

XmlParse ParseXmlText(TiXmlDocument& document, std::string_view paddedText,
                      TiXmlEncoding encoding) {
  if (paddedText.size() < kXmlParserPadding ||
      paddedText.find_first_not_of('\0', paddedText.size() - kXmlParserPadding) !=
          std::string_view::npos) {
    return XmlParse::kMalformed;
  }
  const std::string_view text = paddedText.substr(0, paddedText.size() - kXmlParserPadding);
  if (XmlNestingDepth(text, encoding) > kMaxXmlNesting) return XmlParse::kTooDeep;
  ConfigureXmlParsing();
  document.Parse(paddedText.data(), nullptr, encoding);
  return document.Error() ? XmlParse::kMalformed : XmlParse::kParsed;
}

const char* XmlParseFailureText(XmlParse result, const TiXmlDocument& document) {
  static_assert(kMaxXmlNesting == 256, "the text names the bound");
  if (result == XmlParse::kTooDeep) return "Elements nested deeper than 256 levels";
  return document.ErrorDesc();
}

bool LoadXmlFile(TiXmlDocument& document, const std::string& path) {
  std::string text;
  if (!ReadRegularFile(path, text)) return false;
  NormalizeXmlLineEnds(text);
  PadForXmlParser(text);
  // An empty text is refused by the parser itself as an empty document.
  return ParseXmlText(document, text, TIXML_DEFAULT_ENCODING) == XmlParse::kParsed;
}
