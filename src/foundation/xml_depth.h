// How deep TinyXML would nest the elements of a text, found without parsing
// it. TinyXML reads an element's children by recursion, one stack frame
// chain per level, so a text nested some tens of thousands of levels deep
// runs the parsing thread out of stack and kills the process. Every text the
// library hands to TinyXML is measured first (ParseXmlText, xml_text.h) and
// refused when it nests deeper than kMaxXmlNesting.
//
// The scan is one pass, linear in the text, and reads the markup by
// TinyXML's own rules, so that it never counts fewer levels than the parser
// would enter: which "<" opens an element, an end tag, a comment ("-->"
// ends it), a CDATA section ("]]>"), a declaration "<?xml ...>", or other
// markup such as a processing instruction or a DOCTYPE (for TinyXML these
// end at their first ">", internal subset or not); quoted attribute values
// (a ">" or "/" inside them ends nothing); self-closing tags; how entity
// references and multi-byte UTF-8 sequences are stepped over in texts and
// attribute values; and the encoding a byte-order mark or a declaration
// selects. Where the parser stops at an error, the scan stops too. Character
// classes are those of the C locale. Pure; any thread.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string_view>

// The deepest element nesting any text handed to TinyXML may have. No file
// the library reads comes near it: a configuration file nests 3 levels, a
// dispatch table 4, a manifest 2.
inline constexpr std::size_t kMaxXmlNesting = 256;

// The deepest level at which TinyXML, parsing `text` with `encoding`, would
// start an element: 0 when it starts none, 1 for a root element without
// child elements. Counted up to `limit` + 1: the scan ends as soon as it
// finds an element deeper than `limit`. The text is read up to text.size();
// whatever lies beyond counts as zero bytes (the padding of every parsed
// buffer, see xml_text.h).
std::size_t XmlNestingDepth(std::string_view text, TiXmlEncoding encoding,
                            std::size_t limit = kMaxXmlNesting);
