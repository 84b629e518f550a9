// The nesting scan that guards every TinyXML parse. Were it to count fewer
// levels than TinyXML enters (markup it skips that the parser reads as
// elements, or the other way round), a crafted text could pass the bound and
// still run the parser out of stack. Every row is therefore checked against
// what TinyXML itself builds from the same text.
#include "foundation/xml_depth.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"

namespace {

// The deepest element of the tree TinyXML built (also the part it built
// before an error): how deep its parser recursed.
std::size_t TreeDepth(const TiXmlNode* node) {
  std::size_t deepest = 0;
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (child->ToElement() == nullptr) continue;
    deepest = std::max(deepest, 1 + TreeDepth(child));
  }
  return deepest;
}

std::size_t ParsedDepth(const std::string& text, TiXmlEncoding encoding) {
  ConfigureXmlParsing();
  const std::string padded = PaddedXmlText(text);
  TiXmlDocument document;
  document.Parse(padded.c_str(), nullptr, encoding);
  return TreeDepth(&document);
}

std::string Nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

struct Row {
  const char* name;
  std::string text;
  std::size_t depth;
  // False where TinyXML stops at an error the scan reads past: the scan may
  // then count more than the parser entered, never fewer.
  bool exact = true;
  TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING;
};

TEST(XmlNestingDepth, CountsTheLevelsTinyXmlEnters) {
  const Row rows[] = {
      {"empty text", "", 0},
      {"no element", "<!-- only a comment -->", 0},
      {"one element", "<a/>", 1},
      {"a configuration file",
       "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n\t<Payload velmoCode=\"c\">\n"
       "\t\t<Data key=\"k\">v</Data>\n\t</Payload>\n</Configuration>",
       3},
      {"siblings do not nest", "<a><b/><b></b><b>x</b></a>", 2},
      {"several root elements", "<a/><b><c/></b>", 2},
      {"self-closing tags with white space", "<a><b /><c\n/></a>", 2},
      {"end tag with white space", "<a><b></b\t></a >", 2},
      {"tags in a comment", "<a><!-- <b><c><d> --></a>", 1},
      {"tags in a CDATA section", "<a><![CDATA[<b><c>]]></a>", 1},
      {"processing instruction", "<a><?pi <b> ?><c/></a>", 2},
      {"DOCTYPE", "<!DOCTYPE a SYSTEM \"a.dtd\"><a><b/></a>", 2},
      {"attribute values holding > and /", "<a x=\"/>\" y='>'><b z=\"</b>\"/></a>", 2},
      {"unquoted attribute value", "<a x=1><b y=2/></a>", 2},
      {"entities in texts and values", "<a x=\"&lt;b&gt;\">&amp;&#60;b&#x3e;<b/></a>", 2},
      // TinyXML ends "<!" and "<?" markup other than a comment or CDATA at
      // its first ">": what a standard parser keeps inside a DOCTYPE's
      // internal subset (or a processing instruction) is elements for it.
      {"markup ends at its first >", "<r><!DOCTYPE x [<!ENTITY e \"<a>\"><b><b><b>]></r>", 4},
      {"processing instruction ends at its first >", "<r><?pi a > <b><c/></b> ?></r>", 3},
      {"text after the root ends the parse", "<a/>text<b><c/></b>", 1},
      {"DOCTYPE with an internal subset ends the parse", "<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", 0},
      {"unterminated comment", "<a><!-- <b><c>", 1},
      // A numeric reference runs to the next ";" whatever lies between, so
      // the "<!--" inside it opens no comment for the parser.
      {"hexadecimal reference spanning markup", "<a>&#x<!--x;<b><c/></b></a>", 3},
      {"decimal reference spanning markup", "<a>&#<!--#;<b/></a>", 2},
      {"reference in a value spanning its quote", "<a x=\"&#x\" <!-- x;\"><b/></a>", 2},
      // In UTF-8 a lead byte carries the bytes after it along: here the
      // "<!-" of what would be a comment is text, and "<b>" an element.
      {"UTF-8 after a byte-order mark", "\xEF\xBB\xBF<a>\xF0<!--<b><c/></b></a>", 3},
      {"UTF-8 by the declaration", "<?xml version=\"1.0\"?><a>\xF0<!--<b><c/></b></a>", 3},
      {"UTF-8 by an encoded declaration",
       "<?xml version=\"1.0\" encoding=\"UTF&#45;8\"?><a>\xF0<!--<b><c/></b></a>", 3},
      {"UTF-8 given by the caller", "<a>\xF0<!--<b><c/></b></a>", 3, true, TIXML_ENCODING_UTF8},
      {"UTF-8 lead byte carrying a value's quote",
       "<?xml version='1.0'?><a x=\"\xF0\"> <!-- \" > <b><c/></b></a>", 3},
      {"byte-order mark before a name", "\xEF\xBB\xBF<\xEF\xBB\xBF a><b/></a>", 2},
      {"no UTF-8 without a mark or declaration", "<a>\xF0<!--<b><c/></b>--></a>", 1},
      {"legacy encoding declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xF0<!--<b><c/></b>--></a>", 1},
      {"a second declaration changes nothing",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><?xml encoding=\"UTF-8\"?>"
       "<a>\xF0<!--<b><c/></b>--></a>",
       1},
      {"a zero byte ends the text", std::string("<a><b>") + '\0' + "<c><d>", 2},
      {"a UTF-8 step over a zero byte goes on after it",
       std::string("\xEF\xBB\xBF<a>\xF0") + '\0' + "<b<c><d/></c></a>", 3},
      {"mismatched end tag", "<a><b></c><d><e/></d></a>", 3, false},
      // The parser enters an element's level before it reads its start tag.
      {"a start tag the parser refuses", "<a><b/x></a>", 2},
      {"bound reached", Nested(kMaxXmlNesting), kMaxXmlNesting},
      {"one past the bound", Nested(kMaxXmlNesting + 1), kMaxXmlNesting + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t scanned = XmlNestingDepth(row.text, row.encoding);
    EXPECT_EQ(scanned, row.depth);
    const std::size_t parsed = ParsedDepth(row.text, row.encoding);
    EXPECT_GE(scanned, parsed);
    if (row.exact) {
      EXPECT_EQ(scanned, parsed);
    }
  }
}

// The scan stops one level past its limit, however deep the text goes, and
// many elements side by side are no depth at all.
TEST(XmlNestingDepth, StopsOnePastTheLimit) {
  EXPECT_EQ(XmlNestingDepth(Nested(50000), TIXML_DEFAULT_ENCODING), kMaxXmlNesting + 1);
  EXPECT_EQ(XmlNestingDepth(Nested(50), TIXML_DEFAULT_ENCODING, 10), 11u);
  std::string wide = "<Configuration><Payload velmoCode=\"c\">";
  for (int i = 0; i < 100000; ++i) wide += "<Data key=\"k" + std::to_string(i) + "\">v</Data>";
  wide += "</Payload></Configuration>";
  EXPECT_EQ(XmlNestingDepth(wide, TIXML_DEFAULT_ENCODING), 3u);
}

}  // namespace
