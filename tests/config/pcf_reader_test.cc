// The reader's checks, in their order, over file texts (no file access).
#include <gtest/gtest.h>

#include <string>

#include "config/pcf_reader.h"

using tavi::config::ParseConfigElement;
using tavi::config::ParseConfigText;
using tavi::config::PcfEntries;
using tavi::config::PcfFileContents;
using tavi::config::PcfResult;
using tavi::config::PcfSubDomainSet;

namespace {

// This is an array, so joining it directly to a string literal does not compile. The tests below
// wrap it in std::string unless the other operand already is one.
constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// Holds what one parse returns together with what it fills in, so a test can look at all three
// after a failure too.
struct Read {
  PcfResult result;
  PcfFileContents contents;
  // Starts out false, so a true seen by a test was set by the parser.
  bool codeTakenFromData = false;
};

// Each call starts from a fresh Read, so no subdomain or flag carries over from one row to the
// next. The contents and the flag are passed as output arguments and stay readable whatever the
// result is.
Read ReadText(const std::string& text) {
  Read read;
  read.result = ParseConfigText(text, read.contents, read.codeTakenFromData);
  return read;
}

// A wrong document shape (root name, broken XML, not exactly one Payload) gives kInvalidDocument,
// a comment in an element's place kNotElement, an element without a code kBadElement, and a Data
// without a key kMissingKey. The root name is compared by its beginning, so "ConfigurationData"
// passes and "Config" does not. "Extra" holds a Data without a key and the file still succeeds,
// because the contents of such children are not checked.
TEST(PcfReader, ChecksGiveTheirCodes) {
  struct Row {
    const char* name;
    std::string body;  // after the declaration
    PcfResult expected;
  } rows[] = {
      {"minimal file", "<Configuration><Payload velmoCode=\"P\"/></Configuration>",
       PcfResult::kSuccess},
      {"root name continues after Configuration",
       "<ConfigurationData><Payload velmoCode=\"P\"/></ConfigurationData>", PcfResult::kSuccess},
      {"root named Config", "<Config><Payload velmoCode=\"P\"/></Config>",
       PcfResult::kInvalidDocument},
      {"not XML", "<Configuration><Payload velmoCode=\"P\">", PcfResult::kInvalidDocument},
      {"empty file", "", PcfResult::kInvalidDocument},
      {"two Payload children",
       "<Configuration><Payload velmoCode=\"P\"/><Payload velmoCode=\"Q\"/></Configuration>",
       PcfResult::kInvalidDocument},
      {"no Payload child", "<Configuration><Other velmoCode=\"O\"/></Configuration>",
       PcfResult::kInvalidDocument},
      // Nodes are looked up by name: a comment reading "Payload" stands where
      // the element is expected and is not an element.
      {"comment where the Payload is", "<Configuration><!--Payload--></Configuration>",
       PcfResult::kNotElement},
      {"comment named Other beside a Payload",
       "<Configuration><Payload velmoCode=\"P\"/><!--Other--></Configuration>",
       PcfResult::kNotElement},
      {"comment named Data in the Payload",
       "<Configuration><Payload velmoCode=\"P\"><!--Data--></Payload></Configuration>",
       PcfResult::kNotElement},
      {"Payload without any code", "<Configuration><Payload><Data key=\"k\">v</Data></Payload>"
                                   "</Configuration>",
       PcfResult::kBadElement},
      {"Other without any code",
       "<Configuration><Payload velmoCode=\"P\"/><Other/></Configuration>",
       PcfResult::kBadElement},
      {"Data without key in the Payload",
       "<Configuration><Payload velmoCode=\"P\"><Data>v</Data></Payload></Configuration>",
       PcfResult::kMissingKey},
      {"Data without key in the second Other",
       "<Configuration><Payload velmoCode=\"P\"/><Other velmoCode=\"O1\"/>"
       "<Other velmoCode=\"O2\"><Data>v</Data></Other></Configuration>",
       PcfResult::kMissingKey},
      // An entry error is reported before the missing code.
      {"Data without key in an element without code",
       "<Configuration><Payload><Data>v</Data></Payload></Configuration>",
       PcfResult::kMissingKey},
      {"other root children are ignored",
       "<Configuration><Payload velmoCode=\"P\"/><Extra><Data/></Extra></Configuration>",
       PcfResult::kSuccess},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The declaration is put before every body, so the "empty file" row tests a document that has
    // a declaration but no root element.
    Read read = ReadText(kDecl + row.body);
    EXPECT_EQ(read.result, row.expected);
  }
}

// The velmoCode attribute goes before defaultVelmoCode: with "V" and "D" both present the code is
// "V". With neither attribute, a Data entry with the key "defaultVelmoCode" supplies the code, and
// only then is the flag set. An empty entry still counts as a code, the empty one, whereas an
// element with no code at all fails with kBadElement. A code of 70 characters is shortened to 63
// without an error.
TEST(PcfReader, ElementCodes) {
  struct Row {
    const char* name;
    std::string payload;
    std::string expectedCode;
    bool fromData;
  } rows[] = {
      {"velmoCode", "<Payload velmoCode=\"V\" defaultVelmoCode=\"D\"/>", "V", false},
      {"defaultVelmoCode attribute", "<Payload defaultVelmoCode=\"D\"/>", "D", false},
      {"defaultVelmoCode entry",
       "<Payload><Data key=\"defaultVelmoCode\">E</Data><Data key=\"k\">v</Data></Payload>", "E",
       true},
      {"empty defaultVelmoCode entry", "<Payload><Data key=\"defaultVelmoCode\"/></Payload>", "",
       true},
      {"code cut to 63 characters", "<Payload velmoCode=\"" + std::string(70, 'x') + "\"/>",
       std::string(63, 'x'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Read read = ReadText(kDecl + ("<Configuration>" + row.payload + "</Configuration>"));
    ASSERT_EQ(read.result, PcfResult::kSuccess);
    EXPECT_EQ(read.contents.payloadCode, row.expectedCode);
    EXPECT_EQ(read.codeTakenFromData, row.fromData);
  }
}

// Without the flag surviving a failed file, a session could not report that
// a "defaultVelmoCode" entry named one of its elements.
TEST(PcfReader, CodeFromDataIsReportedEvenWhenTheFileFails) {
  // The order of the elements matters here: the Payload takes its code "E" from the entry and sets
  // the flag, and only then does the Other fail on its Data without a key.
  Read read = ReadText(std::string(kDecl) +
                       "<Configuration><Payload><Data key=\"defaultVelmoCode\">E</Data>"
                       "</Payload><Other velmoCode=\"O\"><Data>no key</Data></Other>"
                       "</Configuration>");
  EXPECT_EQ(read.result, PcfResult::kMissingKey);
  EXPECT_TRUE(read.codeTakenFromData);
}

TEST(PcfReader, EntriesProtectedValuesAndDuplicates) {
  // With the protected attribute, "1" and "12" leave an entry among the ordinary ones, while "0",
  // "yes" and the empty value put it among the protected ones. An entry without the attribute is
  // ordinary.
  Read read = ReadText(std::string(kDecl) +
                       "<Configuration>\n"
                       "<Payload velmoCode=\"P\">\n"
                       "  <Data key=\"ordinary\">one</Data>\n"
                       "  <Data key=\"one\" protected=\"1\">p1</Data>\n"
                       "  <Data key=\"onetwo\" protected=\"12\">p12</Data>\n"
                       "  <Data key=\"zero\" protected=\"0\">p0</Data>\n"
                       "  <Data key=\"yes\" protected=\"yes\">py</Data>\n"
                       "  <Data key=\"empty\" protected=\"\">pe</Data>\n"
                       "  <Data key=\"ordinary\">second</Data>\n"
                       "  <Data key=\"zero\">ordinary after protected</Data>\n"
                       "  <Data key=\"spaces\">  a  b  </Data>\n"
                       "  <Data key=\"blank\">   </Data>\n"
                       "  <Data key=\"none\"/>\n"
                       "  <Data key=\"escaped\">&amp;&lt;&gt;&quot;&apos;</Data>\n"
                       "  <Data key=\"child\"><b>x</b></Data>\n"
                       "</Payload>\n"
                       "<Other velmoCode=\"P\"><Data key=\"late\">ignored</Data></Other>\n"
                       "<Other velmoCode=\"O\"/>\n"
                       "</Configuration>");
  ASSERT_EQ(read.result, PcfResult::kSuccess);
  // The first entry of a key wins, so "ordinary" stays "one". "zero" is missing here although a
  // later entry without the attribute has that key, because the protected entry came first.
  // "blank", "none" and "child" keep their keys with empty values: text inside a nested element is
  // not taken as the value.
  const PcfEntries expectedOrdinary = {
      {"ordinary", "one"}, {"one", "p1"},       {"onetwo", "p12"},
      {"spaces", "  a  b  "}, {"blank", ""},    {"none", ""},
      {"escaped", "&<>\"'"}, {"child", ""},
  };
  const PcfEntries expectedProtected = {{"zero", "p0"}, {"yes", "py"}, {"empty", "pe"}};
  // Comparing the whole map also shows that "late", from the second element with code "P", was not
  // added.
  EXPECT_EQ(read.contents.ordinary.at("P"), expectedOrdinary);
  EXPECT_EQ(read.contents.protectedEntries.at("P"), expectedProtected);
  // Every element makes its subdomain in both sets, possibly empty; a second
  // element with the same code is ignored.
  EXPECT_EQ(read.contents.ordinary.size(), 2u);
  // at() throws when the subdomain is missing, whereas operator[] would create an empty "O" and
  // hide its absence.
  EXPECT_TRUE(read.contents.ordinary.at("O").empty());
  EXPECT_TRUE(read.contents.protectedEntries.at("O").empty());
}

// CR LF and a lone CR each become a single LF, so the value's six characters arrive as five. The
// CR LF pairs between the elements do not disturb the parse.
TEST(PcfReader, LineEndsArriveAsLineFeeds) {
  Read read = ReadText(std::string(kDecl) +
                       "<Configuration>\r\n<Payload velmoCode=\"P\">"
                       "<Data key=\"k\">a\r\nb\rc</Data></Payload>\r\n</Configuration>");
  ASSERT_EQ(read.result, PcfResult::kSuccess);
  EXPECT_EQ(read.contents.ordinary.at("P").at("k"), "a\nb\nc");
}

// What the writer relies on: a character reference comes back as its
// character after the line ends were made LF, in an attribute as in a text,
// and TinyXML normalises no attribute. And why a blank value cannot be set:
// a text that is all white space (references included), or white space and
// U+FEFF, reads as the empty value.
TEST(PcfReader, CharacterReferencesAndWhiteSpace) {
  // Keys and values are pasted into the XML as they stand, so each row must be escaped already.
  // The row with a CR reference before a raw LF shows the order of the steps: were references
  // resolved first, the pair would shrink to one LF. "&amp;#13;" is decoded once only and stays
  // the text "&#13;". The U+FEFF literals are split before "a" because "a" is a hexadecimal digit
  // and would otherwise extend the escape.
  struct Row {
    const char* name;
    std::string key;  // as written in the attribute
    std::string value;  // as written in the element
    std::string expectedKey;
    std::string expectedValue;
  } rows[] = {
      {"decimal CR in a text", "k", "a&#13;b", "k", "a\rb"},
      {"hexadecimal CR in a text", "k", "a&#xD;b&#xd;", "k", "a\rb\r"},
      {"CR LF as references", "k", "a&#13;&#10;b", "k", "a\r\nb"},
      {"CR reference before a raw LF", "k", "a&#13;\nb", "k", "a\r\nb"},
      {"CR reference leading the text", "k", "&#13;a", "k", "\ra"},
      {"tab, LF and CR references in an attribute", "a&#9;b&#10;c&#13;d", "v", "a\tb\nc\rd",
       "v"},
      {"raw tab and LF in an attribute stay", "a\tb\nc", "v", "a\tb\nc", "v"},
      {"raw CR in an attribute is a LF", "a\rb", "v", "a\nb", "v"},
      {"white space kept around a text", "k", " \t\na\t\n ", "k", " \t\na\t\n "},
      {"U+FEFF leading a text", "k", "\xEF\xBB\xBF" "a", "k", "\xEF\xBB\xBF" "a"},
      {"U+FEFF alone in an attribute", "\xEF\xBB\xBF", "v", "\xEF\xBB\xBF", "v"},
      {"a reference to an escape's text", "&amp;#13;", "&amp;#13;", "&#13;", "&#13;"},
      {"CR reference alone reads empty", "k", "&#13;", "k", ""},
      {"white space with a CR reference reads empty", "k", " &#13;\t", "k", ""},
      {"U+FEFF alone reads empty", "k", "\xEF\xBB\xBF", "k", ""},
      {"U+FEFF after a space reads empty", "k", " \xEF\xBB\xBF", "k", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Read read = ReadText(std::string(kDecl) +
                         "<Configuration><Payload velmoCode=\"P\"><Data key=\"" + row.key + "\">" +
                         row.value + "</Data></Payload></Configuration>");
    ASSERT_EQ(read.result, PcfResult::kSuccess);
    // The whole map is compared, so a value that reads empty must still leave its key behind as an
    // entry.
    EXPECT_EQ(read.contents.ordinary.at("P"), (PcfEntries{{row.expectedKey, row.expectedValue}}));
  }
}

// A file that ends inside a multi-byte UTF-8 sequence: TinyXML reads past the
// end of such a text, which the padding after it keeps inside the buffer
// (the sanitizer builds catch a read beyond it).
TEST(PcfReader, TextCutInsideAMultiByteSequence) {
  // The tails are one and two bytes of a three-byte sequence, and three bytes of a four-byte one.
  for (const char* tail : {"\xE2", "\xE2\x82", "\xF0\x9F\x98"}) {
    SCOPED_TRACE(tail);
    // Here the cut sequence follows the closed root element, and the document before it still
    // counts.
    Read read = ReadText(std::string(kDecl) +
                         "<Configuration><Payload velmoCode=\"P\"/></Configuration>" + tail);
    EXPECT_EQ(read.result, PcfResult::kSuccess);
    // Here the text ends inside an attribute value, so neither the quote nor any element is
    // closed.
    Read cut = ReadText(std::string(kDecl) + "<Configuration><Payload velmoCode=\"P" + tail);
    EXPECT_EQ(cut.result, PcfResult::kInvalidDocument);
  }
}

// One element is handed over directly, without a root or the checks on the whole document. Names
// are compared by their beginning: "PayloadX" and "OtherStuff" pass, while "Payloa" is too short
// to match. A Data is refused at this level even though it has a key.
TEST(PcfReader, ElementNameChecks) {
  struct Row {
    const char* xml;
    PcfResult expected;
  } rows[] = {
      {"<PayloadX velmoCode=\"A\"/>", PcfResult::kSuccess},
      {"<OtherStuff velmoCode=\"A\"/>", PcfResult::kSuccess},
      {"<Payloa velmoCode=\"A\"/>", PcfResult::kBadElement},
      {"<Data key=\"A\"/>", PcfResult::kBadElement},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.xml);
    // The document owns the node passed below and must live until the call has returned.
    TiXmlDocument document;
    // No declaration is put in front here, since it would be the document's first child in place
    // of the element.
    document.Parse(row.xml);
    PcfSubDomainSet ordinary;
    PcfSubDomainSet kept;
    bool fromData = false;
    EXPECT_EQ(ParseConfigElement(document.FirstChild(), nullptr, ordinary, kept, fromData),
              row.expected);
  }
}

}  // namespace
