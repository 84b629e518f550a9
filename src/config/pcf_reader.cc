#include "config/pcf_reader.h"

#include <string_view>

#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"

namespace tavi::config {

namespace {

constexpr char kRootPrefix[] = "Configuration";
constexpr char kPayload[] = "Payload";
constexpr char kOther[] = "Other";
constexpr char kData[] = "Data";
constexpr char kDefaultCodeName[] = "defaultVelmoCode";
constexpr std::size_t kPayloadCodeLimit = 63;  // the 64-byte code buffer, less its terminator
// The text TinyXML delivers for an element: its first child when that is
// text, else the empty text. White space alone makes no text node.
std::string ElementText(const TiXmlElement& element) {
  const TiXmlNode* first = element.FirstChild();
  const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
  return text != nullptr ? std::string(text->Value()) : std::string();
}

}  // namespace

bool IsConfigurationRoot(const TiXmlDocument& document) {
  const TiXmlElement* root = document.FirstChildElement();
  return root != nullptr && std::string_view(root->Value()).starts_with(kRootPrefix);
}

bool IsValidConfigDocument(const TiXmlDocument& document) {
  if (!IsConfigurationRoot(document)) return false;
  const TiXmlNode* payload = document.FirstChildElement()->FirstChild(kPayload);
  return payload != nullptr && payload->NextSibling(kPayload) == nullptr;
}

PcfResult ParseConfigElement(const TiXmlNode* node, std::string* payloadCode,
                             PcfSubDomainSet& ordinary, PcfSubDomainSet& protectedEntries,
                             bool& codeTakenFromData) {
  const TiXmlElement* element = node != nullptr ? node->ToElement() : nullptr;
  if (element == nullptr) return PcfResult::kNotElement;
  const std::string_view name(element->Value());
  if (!name.starts_with(kPayload) && !name.starts_with(kOther)) {
    return PcfResult::kBadElement;
  }

  PcfEntries entries;
  PcfEntries kept;
  for (const TiXmlNode* dataNode = element->FirstChild(kData); dataNode != nullptr;
       dataNode = dataNode->NextSibling(kData)) {
    const TiXmlElement* data = dataNode->ToElement();
    if (data == nullptr) return PcfResult::kNotElement;
    const char* key = data->Attribute("key");
    if (key == nullptr) return PcfResult::kMissingKey;
    // The first of two entries with one key wins, whichever kinds they are.
    if (entries.count(key) != 0 || kept.count(key) != 0) continue;
    // Protected unless the attribute is missing or begins with "1".
    const char* protectedValue = data->Attribute("protected");
    const bool isProtected = protectedValue != nullptr && protectedValue[0] != '1';
    (isProtected ? kept : entries).emplace(key, ElementText(*data));
  }

  std::string code;
  if (const char* attribute = element->Attribute("velmoCode")) {
    code = attribute;
  } else if (const char* fallback = element->Attribute(kDefaultCodeName)) {
    code = fallback;
  } else {
    auto fromData = entries.find(kDefaultCodeName);
    if (fromData == entries.end()) return PcfResult::kBadElement;
    code = fromData->second;
    codeTakenFromData = true;
  }

  if (payloadCode != nullptr) *payloadCode = code.substr(0, kPayloadCodeLimit);
  if (ordinary.count(code) == 0) {
    protectedEntries[code] = std::move(kept);
    ordinary.emplace(std::move(code), std::move(entries));
  }
  return PcfResult::kSuccess;
}

PcfResult ParseConfigDocument(const TiXmlDocument& document, PcfFileContents& contents,
                              bool& codeTakenFromData) {
  if (!IsValidConfigDocument(document)) return PcfResult::kInvalidDocument;
  const TiXmlElement* root = document.FirstChildElement();
  PcfResult result = ParseConfigElement(root->FirstChild(kPayload), &contents.payloadCode,
                                        contents.ordinary, contents.protectedEntries,
                                        codeTakenFromData);
  if (result != PcfResult::kSuccess) return result;
  for (const TiXmlNode* other = root->FirstChild(kOther); other != nullptr;
       other = other->NextSibling(kOther)) {
    result = ParseConfigElement(other, nullptr, contents.ordinary, contents.protectedEntries,
                                codeTakenFromData);
    if (result != PcfResult::kSuccess) return result;
  }
  return PcfResult::kSuccess;
}

PcfResult ParseConfigText(std::string text, PcfFileContents& contents, bool& codeTakenFromData) {
  // As when TinyXML reads a file itself; padded (foundation/xml_text.h).
  NormalizeXmlLineEnds(text);
  PadForXmlParser(text);
  TiXmlDocument document;
  document.SetTabSize(0);  // no row and column bookkeeping: nothing reads them
  // Refused too, before the parser sees it: a text nested too deep to parse.
  if (ParseXmlText(document, text, TIXML_DEFAULT_ENCODING) != XmlParse::kParsed) {
    return PcfResult::kInvalidDocument;
  }
  return ParseConfigDocument(document, contents, codeTakenFromData);
}

}  // namespace tavi::config
