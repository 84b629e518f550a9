// Which texts a configuration file can carry: the rule, and that it agrees
// with standard XML parsers about every text of the table.
#include "config/pcf_xml_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/pcf_writer.h"
#include "config/support/standard_xml_parsers.h"
#include "support/temp_root.h"

using tavi::config::AppendXmlAttributeEscaped;
using tavi::config::AppendXmlEscaped;
using tavi::config::IsBlankValue;
using tavi::config::IsXmlText;

namespace {

using tavi_test::ParserVerdict;

struct TextRow {
  const char* name;
  std::string text;
  bool xml;  // IsXmlText
};

const std::vector<TextRow>& Texts() {
  static const std::vector<TextRow> rows = {
      {"ASCII", "plain text", true},
      {"the five escaped characters", "&<>\"'", true},
      {"tab, LF and CR", "a\tb\nc\rd", true},
      {"two-byte sequence", "caf\xC3\xA9", true},
      {"three-byte sequence", "\xE2\x82\xAC", true},
      {"four-byte sequence", "\xF0\x9F\x98\x80", true},
      {"last character before the surrogates", "\xED\x9F\xBF", true},
      {"first character after the surrogates", "\xEE\x80\x80", true},
      {"U+FFFD", "\xEF\xBF\xBD", true},
      {"U+FEFF", "\xEF\xBB\xBF", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"DEL and C1 controls (XML 1.0 allows them)", "\x7F\xC2\x80\xC2\x9F", true},
      {"noncharacters other than U+FFFE and U+FFFF", "\xEF\xB7\x90\xF0\x9F\xBF\xBE", true},
      {"cut two-byte sequence at the end", "abc\xC3", false},
      {"cut three-byte sequence", "\xE2\x82x", false},
      {"cut four-byte sequence at the end", "\xF0\x9F\x98", false},
      {"Latin-1", "caf\xE9", false},
      {"lone continuation byte", "a\x80", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong slash", "\xE0\x80\xAF", false},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"byte 0xF5", "\xF5\x80\x80\x80", false},
      {"byte 0xFF", "\xFF", false},
      {"U+0001", "a\x01", false},
      {"vertical tab", "\x0B", false},
      {"form feed", "\x0C", false},
      {"escape", "\x1B[0m", false},
      {"U+001F", "\x1F", false},
      {"U+FFFE", "a\xEF\xBF\xBE", false},
      {"U+FFFF", "\xEF\xBF\xBFz", false},
  };
  return rows;
}

TEST(PcfXmlText, TextsAFileCanHold) {
  EXPECT_TRUE(IsXmlText(""));
  for (const TextRow& row : Texts()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsXmlText(row.text), row.xml);
  }
}

TEST(PcfXmlText, BlankValues) {
  struct Row {
    const char* name;
    std::string value;
    bool blank;
  } rows[] = {
      {"empty (refused on its own)", "", false},
      {"one space", " ", true},
      {"tab, LF, CR", "\t\n\r", true},
      {"U+FEFF", "\xEF\xBB\xBF", true},
      {"spaces around U+FEFF", " \xEF\xBB\xBF ", true},
      {"a letter after white space", "  a", false},
      {"a letter after U+FEFF", "\xEF\xBB\xBF" "a", false},
      {"U+00A0", "\xC2\xA0", false},
      {"cut U+FEFF", "\xEF\xBB", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsBlankValue(row.value), row.blank);
  }
}

// The rule is what standard parsers enforce: each text of the table, placed
// as the writer places it in an attribute and in an element's text, gives a
// file that xmllint and ElementTree accept exactly when the rule accepts the
// text. A rule that let through what they refuse would let a set make the
// whole file unreadable.
TEST(PcfXmlText, StandardParsersAgreeWithTheRule) {
  tavi_test::TempRoot root;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < Texts().size(); ++i) {
    const std::string& text = Texts()[i].text;
    std::string attribute;
    AppendXmlAttributeEscaped(attribute, text);
    std::string content;
    AppendXmlEscaped(content, text);
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>";
    paths.push_back(root.writeFile("attribute" + std::to_string(i) + ".xml",
                                   head + "<Payload velmoCode=\"" + attribute +
                                       "\"/></Configuration>"));
    paths.push_back(root.writeFile("text" + std::to_string(i) + ".xml",
                                   head + "<Payload velmoCode=\"P\"><Data key=\"k\">" + content +
                                       "</Data></Payload></Configuration>"));
  }
  const std::vector<tavi_test::StandardRead> reads = tavi_test::ReadWithElementTree(paths);
  if (reads.front().verdict == ParserVerdict::kAbsent) {
    GTEST_SKIP() << "python3 is not installed";
  }
  bool xmllintPresent = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const TextRow& row = Texts()[i / 2];
    SCOPED_TRACE(std::string(row.name) + (i % 2 == 0 ? " in an attribute" : " in a text"));
    const ParserVerdict expected = row.xml ? ParserVerdict::kAccepted : ParserVerdict::kRefused;
    EXPECT_EQ(reads[i].verdict, expected);
    if (xmllintPresent) {
      const ParserVerdict xmllint = tavi_test::XmllintVerdict(paths[i]);
      xmllintPresent = xmllint != ParserVerdict::kAbsent;
      if (xmllintPresent) {
        EXPECT_EQ(xmllint, expected);
      }
    }
  }
}

}  // namespace
