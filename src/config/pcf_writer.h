// The text of one payload's configuration file. Pure; any thread.
// Written by hand, not with TinyXML's printer: the file's lines are fixed byte
// for byte, and the printer writes a tab or line feed in a value as "&#x09;" or
// "&#x0A;" and single-quotes an attribute that holds a double quote.
#pragma once

#include <string>
#include <string_view>

#include "config/pcf_types.h"

namespace tavi::config {

// The file text for the subdomains of `set`, with `payloadCode` as the
// Payload element (at its place in the sorted subdomain names) and every
// other subdomain as an Other element. Tabs indent, every line but the last
// ends with a line feed, attribute and entry values are escaped so that
// the reader gives every text back exactly (given texts that IsXmlText
// accepts and values that are not IsBlankValue, see pcf_xml_text.h). The empty
// text when the payload's own subdomain holds no ordinary entry: the file is
// then deleted instead of written.
//
// `protectedEntries`, when given, are the entries the file marked as
// protected when it was read; they are written back (protected="0", which the
// reader takes as protected) so that a rewrite does not lose them. A key that
// is also an ordinary key of the same subdomain is written once, as the
// ordinary entry.
std::string BuildConfigXML(const PcfSubDomainSet& set, std::string_view payloadCode,
                           const PcfSubDomainSet* protectedEntries = nullptr);

// Appends `text` as element text: "&", "<", ">", '"' and "'" written as
// the five XML escapes, CR as the reference "&#13;", every other byte as it
// is.
void AppendXmlEscaped(std::string& out, std::string_view text);

// Appends `text` as an attribute value: as AppendXmlEscaped, and tab and LF
// as the references "&#9;" and "&#10;".
void AppendXmlAttributeEscaped(std::string& out, std::string_view text);

}  // namespace tavi::config
