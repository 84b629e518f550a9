// Lookups over a TinyXML element tree. No lock; the document must not change
// while it is searched. Texts point into the document.
#pragma once

#include <tinyxml.h>

// Call once before the first parse: element texts keep their white space.
void ConfigureXmlParsing();

// The first child element named exactly `name`, or null.
const TiXmlElement* FindChildElement(const TiXmlNode* node, const char* name);
// True and the element's text (empty when none) when the child exists.
bool GetChildElementText(const TiXmlNode* node, const char* name, const char** text);
// True when the child exists; the value is null when it lacks the attribute.
bool GetChildElementAttribute(const TiXmlNode* node, const char* name,
                              const char* attributeName, const char** value);
