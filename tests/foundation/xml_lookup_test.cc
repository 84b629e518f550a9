/*
 * Exercises lookups of a direct child element by name, and of that child's text or attribute, on
 * small XML documents parsed with TinyXML. Results come back as a success flag plus a pointer
 * stored through an argument, so the tests separate three cases: element missing, element present
 * without the value, and value found. A sentinel pointer shows whether a refused call left the
 * caller's variable alone.
 */
#include "foundation/xml_lookup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class XmlLookupTest : public ::testing::Test {
 protected:
  // The root element of `text`, parsed the way the library parses.
  const TiXmlElement* Parse(const char* text) {
    // The white space setting is global to TinyXML and takes effect during parsing, so it has to
    // be set before Parse.
    ConfigureXmlParsing();
    document_.Parse(text);
    EXPECT_FALSE(document_.Error()) << document_.ErrorDesc();
    return document_.RootElement();
  }
  // Owns the parsed nodes. The element, text and attribute pointers the tests obtain point into
  // it, so it must outlive their use.
  TiXmlDocument document_;
};

// Three children are named Wanted and the first in document order wins, here the one with id
// "case". The comment with the same text is no match, "Want" shows that a prefix is not enough,
// and "deep" that grandchildren are not searched.
TEST_F(XmlLookupTest, FindChildElementSkipsOtherNodesAndMatchesExactly) {
  const TiXmlElement* root = Parse(
      "<root>text<!--Wanted--><other/><Wanted id='case'/><Wanted id='first'/>"
      "<Wanted id='second'/><nested><deep/></nested></root>");
  ASSERT_NE(root, nullptr);
  struct Row {
    const char* name;
    const char* expectedId;  // null: no element
  };
  const Row rows[] = {
      {"Wanted", "case"}, {"wanted", nullptr}, {"WANTED", nullptr},
      {"Want", nullptr},  {"deep", nullptr},   {"other", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TiXmlElement* found = FindChildElement(root, row.name);
    if (row.expectedId == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->Value(), row.name);
      // An element without the attribute gives null, which is turned into "" for the comparison.
      // That is why the row for "other" expects "" while null in the table means no element at
      // all.
      const char* id = found->Attribute("id");
      EXPECT_STREQ(id ? id : "", row.expectedId);
    }
  }
  EXPECT_EQ(FindChildElement(nullptr, "Wanted"), nullptr);
  EXPECT_EQ(FindChildElement(root, nullptr), nullptr);
}

TEST_F(XmlLookupTest, FindChildElementFindsTheElementAfterAComment) {
  const TiXmlElement* root = Parse("<root><!-- note --><entry>x</entry></root>");
  const TiXmlElement* found = FindChildElement(root, "entry");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->GetText(), "x");
}

// A document is itself a node whose children are the top-level nodes, so the root can be looked up
// by name past the declaration and the comment.
TEST_F(XmlLookupTest, FindChildElementSearchesADocumentNode) {
  Parse("<?xml version='1.0'?><!-- head --><root/>");
  EXPECT_EQ(FindChildElement(&document_, "root"), document_.RootElement());
}

// Only the first child node counts: in "inner" the text "tail" follows an element and is therefore
// not returned. An element without usable text still succeeds, with an empty string.
TEST_F(XmlLookupTest, GetChildElementTextGivesTheTextOrAnEmptyOne) {
  const TiXmlElement* root = Parse(
      "<root><plain>value</plain><spaced>  two  words </spaced><empty/><pair></pair>"
      "<blank>   </blank><inner><child>deep</child>tail</inner><entity>a&amp;b</entity>"
      "<noted><!--c-->after</noted></root>");
  struct Row {
    const char* name;
    const char* expected;
  };
  const Row rows[] = {
      {"plain", "value"}, {"spaced", "  two  words "},  // white space kept
      {"empty", ""},      {"pair", ""},
      {"blank", ""},                      // white space only is no text
      {"inner", ""},                      // first child is an element
      {"entity", "a&b"},  {"noted", ""},  // first child is a comment
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts as null so that the check below proves an empty result is a real empty string, not a
    // variable nobody set.
    const char* text = nullptr;
    ASSERT_TRUE(GetChildElementText(root, row.name, &text));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, row.expected);
  }
}

TEST_F(XmlLookupTest, GetChildElementTextRefusesMissingElementsAndNullArguments) {
  const TiXmlElement* root = Parse("<root><a>x</a></root>");
  const char sentinel[] = "untouched";
  const char* text = sentinel;
  EXPECT_FALSE(GetChildElementText(root, "b", &text));
  EXPECT_FALSE(GetChildElementText(root, "A", &text));
  EXPECT_FALSE(GetChildElementText(nullptr, "a", &text));
  EXPECT_FALSE(GetChildElementText(root, nullptr, &text));
  // Compares addresses, not characters: after four refusals the variable must still point at the
  // very same array.
  EXPECT_EQ(text, sentinel);
  EXPECT_FALSE(GetChildElementText(root, "a", nullptr));
}

// A missing attribute is not a failure: the call returns true and stores null, so callers must
// test the pointer as well as the result. Only a missing element or a null argument returns false.
// Attribute names match by case, as "Name" shows.
TEST_F(XmlLookupTest, GetChildElementAttributeGivesTheValueOrNull) {
  const TiXmlElement* root = Parse("<root><entry name='IngestAnalytics' empty=''/></root>");
  const char sentinel[] = "untouched";
  struct Row {
    const char* element;
    const char* attribute;
    bool result;
    const char* expected;  // sentinel: pointer left alone; null: null stored
  };
  const Row rows[] = {
      {"entry", "name", true, "IngestAnalytics"}, {"entry", "empty", true, ""},
      {"entry", "Name", true, nullptr},           {"entry", "missing", true, nullptr},
      {"missing", "name", false, sentinel},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.element) + "@" + row.attribute);
    const char* value = sentinel;
    EXPECT_EQ(GetChildElementAttribute(root, row.element, row.attribute, &value), row.result);
    // Null and the sentinel are checked by address, since equal text at another address would not
    // prove the variable was left alone.
    if (row.expected == nullptr || row.expected == sentinel) {
      EXPECT_EQ(value, row.expected);
    } else {
      EXPECT_STREQ(value, row.expected);
    }
  }
  const char* value = sentinel;
  EXPECT_FALSE(GetChildElementAttribute(nullptr, "entry", "name", &value));
  EXPECT_FALSE(GetChildElementAttribute(root, nullptr, "name", &value));
  EXPECT_FALSE(GetChildElementAttribute(root, "entry", nullptr, &value));
  EXPECT_EQ(value, sentinel);
  EXPECT_FALSE(GetChildElementAttribute(root, "entry", "name", nullptr));
}

// The setting is a plain state and not a toggle, so a second call must leave condensing switched
// off.
TEST(ConfigureXmlParsingTest, KeepsWhiteSpaceAndMayBeCalledAgain) {
  ConfigureXmlParsing();
  ConfigureXmlParsing();
  EXPECT_FALSE(TiXmlBase::IsWhiteSpaceCondensed());
}

}  // namespace
