#include "dispatch/signed_span.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"

namespace {

constexpr char kOpeningMarker[] = "<DispatchTable";
constexpr char kClosingMarker[] = "</DispatchTable>";
constexpr char kTableElement[] = "DispatchTable";
constexpr char kRootElement[] = "DispatchInfo";

// The encoding in which the parser read the root element: UTF-8 after a
// UTF-8 byte-order mark; else that of the first declaration met before the
// root (none or "UTF-8" -> UTF-8, anything else -> legacy); else unknown.
TiXmlEncoding RootEncoding(const char* text, const TiXmlDocument& document) {
  if (static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    return TIXML_ENCODING_UTF8;
  }
  for (const TiXmlNode* node = document.FirstChild(); node != nullptr; node = node->NextSibling()) {
    if (node->ToElement() != nullptr) break;
    if (const TiXmlDeclaration* declaration = node->ToDeclaration()) {
      const char* encoding = declaration->Encoding();
      if (*encoding == '\0' || strcasecmp(encoding, "UTF-8") == 0 ||
          strcasecmp(encoding, "UTF8") == 0) {
        return TIXML_ENCODING_UTF8;
      }
      return TIXML_ENCODING_LEGACY;
    }
  }
  return TIXML_ENCODING_UNKNOWN;
}

// An attribute name that the text does not contain: "signed-span", then
// "signed-span-1", "signed-span-2", ...
std::string UnusedAttributeName(const char* text) {
  std::string name = "signed-span";
  for (unsigned sequence = 1; std::strstr(text, name.c_str()) != nullptr; ++sequence) {
    name = "signed-span-" + std::to_string(sequence);
  }
  return name;
}

}  // namespace

bool FindSignedSpan(const char* text, SignedSpan& span) {
  if (text == nullptr) return false;
  const char* opening = std::strstr(text, kOpeningMarker);
  const char* closing = std::strstr(text, kClosingMarker);
  if (opening == nullptr || closing == nullptr || closing < opening) return false;
  span.begin = opening;
  span.end = closing + (sizeof kClosingMarker - 1);
  return true;
}

const TiXmlElement* ParseAroundSignedSpan(const char* text, const SignedSpan& span,
                                          TiXmlDocument& document, TiXmlDocument& spanDocument) {
  // The stand-in carries an attribute whose name occurs nowhere in the file:
  // no element the file itself holds (a later table, an old one kept in a
  // comment, an empty one written after a span hidden in a comment) can pass
  // for it, so whatever follows the span does not matter.
  const std::string marker = UnusedAttributeName(text);
  ConfigureXmlParsing();
  std::string replaced(text, span.begin);
  replaced += "<DispatchTable ";
  replaced += marker;
  replaced += "=\"\"/>";
  replaced += span.end;
  PadForXmlParser(replaced);
  document.SetTabSize(0);  // no row and column bookkeeping: nothing reads them
  if (ParseXmlText(document, replaced, TIXML_ENCODING_UNKNOWN) != XmlParse::kParsed) return nullptr;
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr || std::strcmp(root->Value(), kRootElement) != 0) return nullptr;
  const TiXmlElement* used = FindChildElement(root, kTableElement);
  if (used == nullptr || used->Attribute(marker.c_str()) == nullptr) return nullptr;

  // The parser reads an element the same way wherever it stands, so a span
  // that is one whole element on its own is read the same in the file.
  const std::string spanText = PaddedXmlText(std::string_view(span.begin, span.end - span.begin));
  spanDocument.SetTabSize(0);
  if (ParseXmlText(spanDocument, spanText, RootEncoding(text, document)) != XmlParse::kParsed) {
    return nullptr;
  }
  const TiXmlNode* only = spanDocument.FirstChild();
  if (only == nullptr || only != spanDocument.LastChild()) return nullptr;
  const TiXmlElement* element = only->ToElement();
  if (element == nullptr || std::strcmp(element->Value(), kTableElement) != 0) return nullptr;
  return element;
}
