// The checks a configuration file must pass, over its text or its parsed
// document. Pure (no file access); any thread, provided the process-wide
// TinyXML switch is set first (ConfigureXmlParsing, done by ParseConfigText).
//
// Codes: 7 not XML (also nested deeper than 256 levels), a root whose name
// does not begin with "Configuration", or not exactly one child named
// "Payload"; 8 a Payload, Other or Data node
// that is not an element; 9 an element not named Payload or Other, or one
// without a code; 10 a Data element without "key". Nodes are looked up by
// name whatever their kind, so a comment or text that reads "Payload" stands
// where the Payload element is expected and gives 8.
#pragma once

#include <tinyxml.h>

#include <string>

#include "config/pcf_result.h"
#include "config/pcf_types.h"

namespace tavi::config {

// The document's first child element exists and its name begins with
// "Configuration".
bool IsConfigurationRoot(const TiXmlDocument& document);
// IsConfigurationRoot, and the root has exactly one child node named "Payload".
bool IsValidConfigDocument(const TiXmlDocument& document);

// Reads one Payload or Other element into the file's two subdomain sets
// under its code ("velmoCode", else "defaultVelmoCode", else the value of the
// element's ordinary entry "defaultVelmoCode", which sets
// `codeTakenFromData`). A code an earlier element of the file produced
// leaves the sets unchanged. `payloadCode`, when given, receives the code
// (at most 63 characters).
PcfResult ParseConfigElement(const TiXmlNode* node, std::string* payloadCode,
                             PcfSubDomainSet& ordinary, PcfSubDomainSet& protectedEntries,
                             bool& codeTakenFromData);

// Every check of a parsed document and its elements: the first Payload node,
// then each "Other" child in document order; the first failure ends the read.
PcfResult ParseConfigDocument(const TiXmlDocument& document, PcfFileContents& contents,
                              bool& codeTakenFromData);

// The whole reader over a file's bytes: line ends made line feeds, the text
// parsed from a buffer with zero bytes after its end (TinyXML reads past a
// cut multi-byte sequence) through ParseXmlText, which refuses (7) a text
// nested deeper than kMaxXmlNesting before TinyXML sees it, then
// ParseConfigDocument. Character references
// are decoded after the line ends were made, so "&#13;" gives back a CR;
// attribute values keep their white space as written. On failure
// `contents` may hold part of the file; the caller discards it.
PcfResult ParseConfigText(std::string text, PcfFileContents& contents, bool& codeTakenFromData);

}  // namespace tavi::config
