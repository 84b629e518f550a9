// The writer's text, byte for byte, and that the reader reads it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/pcf_reader.h"
#include "config/pcf_writer.h"
#include "config/pcf_xml_text.h"
#include "config/support/standard_xml_parsers.h"
#include "support/temp_root.h"

using tavi::config::BuildConfigXML;
using tavi::config::IsBlankValue;
using tavi::config::IsXmlText;
using tavi::config::ParseConfigText;
using tavi::config::PcfFileContents;
using tavi::config::PcfResult;
using tavi::config::PcfSubDomainSet;

namespace {

// The opening brace (0x7B) sorts after every ASCII letter, so sub-domains named by this code come
// after names such as "Alpha" and "q\"name".
const std::string kCode = "{AAAAAAAA-1111-2222-3333-444444444444}";

TEST(PcfWriter, GoldenText) {
  // Keys and names are given out of order and must come out sorted by byte: "b", "a" is written as
  // a, b, and "Zulu" precedes "q\"name" because uppercase letters sort before lowercase ones. The
  // "-extra" row has no entries, yet its element is still written, opened and closed.
  const PcfSubDomainSet set = {
      {"Alpha", {{"b", "2"}, {"a", "1"}}},
      {kCode, {{"LicensingCode", "LC1"}, {"esc", "a&b<c>d\"e'f"}}},
      {kCode + "-extra", {}},
      {"Zulu", {{"k&", "v"}}},
      {"q\"name", {{"k", "v"}}},
  };
  // The Payload element stands where its code sorts ("{" after the
  // letters); a name that merely contains the code is an Other.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<Configuration>\n"
      "\t<Other velmoCode=\"Alpha\">\n"
      "\t\t<Data key=\"a\">1</Data>\n"
      "\t\t<Data key=\"b\">2</Data>\n"
      "\t</Other>\n"
      "\t<Other velmoCode=\"Zulu\">\n"
      "\t\t<Data key=\"k&amp;\">v</Data>\n"
      "\t</Other>\n"
      "\t<Other velmoCode=\"q&quot;name\">\n"
      "\t\t<Data key=\"k\">v</Data>\n"
      "\t</Other>\n"
      "\t<Payload velmoCode=\"" + kCode + "\">\n"
      "\t\t<Data key=\"LicensingCode\">LC1</Data>\n"
      "\t\t<Data key=\"esc\">a&amp;b&lt;c&gt;d&quot;e&apos;f</Data>\n"
      "\t</Payload>\n"
      "\t<Other velmoCode=\"" + kCode + "-extra\">\n"
      "\t</Other>\n"
      "</Configuration>";
  // The comparison is exact, so tabs, line feeds and the absence of a line feed after the closing
  // tag all count.
  EXPECT_EQ(BuildConfigXML(set, kCode), expected);
}

// A payload sub-domain that is present without entries and one that is absent altogether give the
// same empty text. The entries of "Other" do not change that, so a document without payload data
// is never written.
TEST(PcfWriter, EmptyPayloadSubdomainGivesNoText) {
  EXPECT_EQ(BuildConfigXML({{kCode, {}}, {"Other", {{"k", "v"}}}}, kCode), "");
  EXPECT_EQ(BuildConfigXML({{"Other", {{"k", "v"}}}}, kCode), "");
}

TEST(PcfWriter, ReadsBackUnchanged) {
  const std::string longName(300, 'n');  // longer than any 256-byte tag buffer
  // Each entry strains a different part of the round trip: characters that need escaping, blanks
  // at both ends of a value, a line break inside one, and a 300-character key. The name kCode +
  // "2" begins with the payload code and must still be read as ordinary.
  const PcfSubDomainSet set = {
      {kCode, {{"v", "&<\"'>"}, {"spaced", "  a b  "}, {"lines", "1\n2"}, {longName, "x"}}},
      {kCode + "2", {{"k", "v"}}},
      {longName + "&", {{"k", "v"}}},
  };
  const std::string text = BuildConfigXML(set, kCode);
  PcfFileContents contents;
  bool fromData = false;
  ASSERT_EQ(ParseConfigText(text, contents, fromData), PcfResult::kSuccess);
  EXPECT_EQ(contents.payloadCode, kCode);
  EXPECT_EQ(contents.ordinary, set);
  // Exactly one Payload element.
  EXPECT_EQ(text.find("<Payload"), text.rfind("<Payload"));
}

// Without the protected entries, every rewrite would drop what the file
// marked protected.
TEST(PcfWriter, ProtectedEntriesAreWrittenBackProtected) {
  const PcfSubDomainSet set = {{kCode, {{"a", "1"}, {"c", "new"}}}, {"O", {}}};
  // Key "c" is in both sets to show which one wins: the ordinary "new" is written and the
  // protected "old" is dropped. "O" has no ordinary entries, so its element holds only the
  // protected "p".
  const PcfSubDomainSet kept = {{kCode, {{"b", "secret"}, {"c", "old"}}}, {"O", {{"p", "q"}}}};
  const std::string text = BuildConfigXML(set, kCode, &kept);
  EXPECT_NE(text.find("\t\t<Data key=\"a\">1</Data>\n"
                      "\t\t<Data key=\"b\" protected=\"0\">secret</Data>\n"
                      "\t\t<Data key=\"c\">new</Data>\n"),
            std::string::npos)
      << text;
  PcfFileContents contents;
  bool fromData = false;
  ASSERT_EQ(ParseConfigText(text, contents, fromData), PcfResult::kSuccess);
  // "O" must come back here as an empty sub-domain: its one Data line is protected and so belongs
  // to the other set.
  EXPECT_EQ(contents.ordinary, set);
  const PcfSubDomainSet expectedKept = {{kCode, {{"b", "secret"}}}, {"O", {{"p", "q"}}}};
  EXPECT_EQ(contents.protectedEntries, expectedKept);
}

// Without the references, a CR would come back as LF to every reader, and
// a tab or LF in a key or name as a blank to standard parsers.
TEST(PcfWriter, CrAndAttributeWhiteSpaceAsReferences) {
  const PcfSubDomainSet set = {
      {kCode, {{"LicensingCode", "LC1"}, {"k\te\ny\r", "a\r\nb\tc\nd\r"}}},
      {"o\tn\r\n", {{"k", "\t"}}},
  };
  EXPECT_EQ(BuildConfigXML(set, kCode),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<Configuration>\n"
            "\t<Other velmoCode=\"o&#9;n&#13;&#10;\">\n"
            "\t\t<Data key=\"k\">\t</Data>\n"
            "\t</Other>\n"
            "\t<Payload velmoCode=\"" + kCode + "\">\n"
            "\t\t<Data key=\"LicensingCode\">LC1</Data>\n"
            "\t\t<Data key=\"k&#9;e&#10;y&#13;\">a&#13;\nb\tc\nd&#13;</Data>\n"
            "\t</Payload>\n"
            "</Configuration>");
}

// Texts the set accepts come back byte for byte: through the library's
// reader, and through standard parsers, which must accept the file too.
TEST(PcfWriter, AcceptedTextsComeBackExactly) {
  const std::vector<std::string> texts = {
      "a\rb",           "\r\n",          "line\r",        "\ta\n",         " a ",
      "&#13;",          "]]>",            "<!--x-->",       "caf\xC3\xA9",     "\xF0\x9F\x98\x80",
      "\xEF\xBB\xBF" "a",  "a\xEF\xBB\xBF",     "\x7F\xC2\x85",     "\xF4\x8F\xBF\xBF", "&<>\"'",
  };
  PcfSubDomainSet set = {{kCode, {{"LicensingCode", "LC1"}}}};
  PcfSubDomainSet kept = {{kCode, {{"protected\r\t", "p\rq"}}}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    ASSERT_TRUE(IsXmlText(text)) << i;
    if (!IsBlankValue(text)) set[kCode]["value " + std::to_string(i)] = text;
    set[kCode][text + " as a key"] = "v";
    set[text + " as a name"][text] = IsBlankValue(text) ? "v" : text;
  }
  const std::string text = BuildConfigXML(set, kCode, &kept);

  PcfFileContents contents;
  bool fromData = false;
  ASSERT_EQ(ParseConfigText(text, contents, fromData), PcfResult::kSuccess);
  EXPECT_EQ(contents.payloadCode, kCode);
  EXPECT_EQ(contents.ordinary, set);
  EXPECT_EQ(contents.protectedEntries.at(kCode), kept.at(kCode));

  tavi_test::TempRoot root;
  const std::string path = root.writeFile("written.xml", text);
  const tavi_test::StandardRead standard = tavi_test::ReadWithElementTree({path}).front();
  if (standard.verdict == tavi_test::ParserVerdict::kAbsent) {
    GTEST_SKIP() << "python3 is not installed";
  }
  ASSERT_EQ(standard.verdict, tavi_test::ParserVerdict::kAccepted);
  EXPECT_EQ(standard.contents.payloadCode, kCode);
  EXPECT_EQ(standard.contents.ordinary, set);
  EXPECT_EQ(standard.contents.protectedEntries.at(kCode), kept.at(kCode));
  EXPECT_NE(tavi_test::XmllintVerdict(path), tavi_test::ParserVerdict::kRefused);
}

}  // namespace
