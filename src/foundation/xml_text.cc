/*
 * Prepares text for TinyXML and parses a whole stream through it. LoadXmlFile gathers the bytes,
 * makes the line ends uniform, pads the result and parses it.
 */
#include "foundation/xml_text.h"

#include <cstring>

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

bool LoadXmlFile(TiXmlDocument& document, FILE* file) {
  std::string text;
  if (file != nullptr) {
    char chunk[65536];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, count);
    // Drops a partial read, so a cut document is not parsed as if it were whole.
    if (std::ferror(file)) text.clear();
  }
  NormalizeXmlLineEnds(text);
  PadForXmlParser(text);
  ConfigureXmlParsing();
  // An empty text is refused by the parser itself as an empty document.
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  return !document.Error();
}
