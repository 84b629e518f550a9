// Text buffers handed to TinyXML.
//
// TinyXML's UTF-8 reader steps over a multi-byte sequence by the length its
// lead byte announces, without looking for the terminator on the way: a text
// that ends inside such a sequence is read up to 3 bytes past its
// terminating zero. Every buffer the library hands to TinyXML therefore
// carries at least kXmlParserPadding zero bytes after its text, so such a
// read meets zeros of the buffer's own. Pure; any thread.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Zero bytes after the text of every buffer that TinyXML parses.
inline constexpr std::size_t kXmlParserPadding = 4;

// Appends the padding to `text`; hand `text.c_str()` to the parser. The
// padding is not part of the text the parser reads (it stops at the first
// zero), only storage that may be touched past it.
void PadForXmlParser(std::string& text);

// `text` followed by the padding.
std::string PaddedXmlText(std::string_view text);

// The line ends TinyXML's own LoadFile reads as one LF each (CR LF and a
// lone CR), made LF in place.
void NormalizeXmlLineEnds(std::string& text);

// Parses the rest of the open `file` as TinyXML's own LoadFile does (line
// ends CR LF and lone CR read as LF, encoding detected), but from a padded
// buffer. True when the document parsed without error; a read error or an
// empty file gives false with the document's error set.
bool LoadXmlFile(TiXmlDocument& document, FILE* file);
