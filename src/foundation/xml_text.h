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

// The outcome of ParseXmlText.
enum class [[nodiscard]] XmlParse {
  kParsed,     // the document parsed without error
  kMalformed,  // TinyXML refused the text (the document holds its error)
  kTooDeep,    // nested deeper than kMaxXmlNesting: never handed to TinyXML
};

// The one way the library hands a text to TinyXML: `paddedText` is the text
// followed by its kXmlParserPadding zero bytes (a PaddedXmlText, a string
// after PadForXmlParser, a ReadWholeFile buffer with its padding). The
// nesting is measured first (xml_depth.h), so that no text can run the
// parser out of stack; then ConfigureXmlParsing and TinyXML's Parse with
// `encoding`. A view without the padding is refused as malformed.
XmlParse ParseXmlText(TiXmlDocument& document, std::string_view paddedText, TiXmlEncoding encoding);

// Why a parse failed, for a log line: TinyXML's error text, or that the
// elements nest too deep.
const char* XmlParseFailureText(XmlParse result, const TiXmlDocument& document);

// Reads the regular file at `path` (ReadRegularFile: a FIFO or device is
// refused at once, at most 16 MiB) and parses it as TinyXML's own LoadFile
// does (line ends CR LF and lone CR read as LF, encoding detected), from a
// padded buffer and within the nesting bound. True when the document parsed
// without error; false when the file cannot be read, is refused or does not
// parse (an empty file too).
bool LoadXmlFile(TiXmlDocument& document, const std::string& path);
