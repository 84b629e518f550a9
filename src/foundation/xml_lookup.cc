/*
 * Finds direct children of a TinyXML node by name and reads their text or one attribute. Both
 * readers go through FindChildElement, so among children of the same name the first one answers.
 * When they return false, the output pointer is left untouched.
 */
#include "foundation/xml_lookup.h"

#include <cstring>
#include <mutex>

void ConfigureXmlParsing() {
  // A process-wide TinyXML switch: texts keep their white space. Set once,
  // before any parse, so no parse races the write.
  static std::once_flag once;
  // A caller that arrives during the first call waits for it, so everyone returns with the switch
  // set.
  std::call_once(once, [] { TiXmlBase::SetCondenseWhiteSpace(false); });
}

const TiXmlElement* FindChildElement(const TiXmlNode* node, const char* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (std::strcmp(child->Value(), name) == 0) return child;
  }
  return nullptr;
}

bool GetChildElementText(const TiXmlNode* node, const char* name, const char** text) {
  if (node == nullptr || name == nullptr || text == nullptr) return false;
  const TiXmlElement* element = FindChildElement(node, name);
  if (element == nullptr) return false;
  // GetText looks only at the element's first child, so an element that opens with a nested
  // element gives null even if text follows.
  const char* value = element->GetText();
  *text = value != nullptr ? value : "";
  return true;
}

bool GetChildElementAttribute(const TiXmlNode* node, const char* name, const char* attributeName,
                              const char** value) {
  if (node == nullptr || name == nullptr || attributeName == nullptr || value == nullptr) {
    return false;
  }
  const TiXmlElement* element = FindChildElement(node, name);
  if (element == nullptr) return false;
  *value = element->Attribute(attributeName);
  return true;
}
