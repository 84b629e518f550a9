// Buffers handed to TinyXML: padded so that a text ending inside a UTF-8
// sequence is never read past its buffer (the AddressSanitizer build shows
// the overread), and files read the way TinyXML's own LoadFile reads them.
#include "foundation/xml_text.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/xml_depth.h"
#include "foundation/xml_lookup.h"
#include "support/temp_root.h"

namespace {

// Texts that end inside a multi-byte sequence, where TinyXML steps up to 3
// bytes past the terminator while it reads a name.
const std::pair<const char*, std::string> kCutTexts[] = {
    {"two-byte lead bytes at the end",
     "<?xml ve.N\"> <In>\n  <DispatchTable</DispatchTable>\xC8\xC8\xC8\xC8\xC8"},
    {"four-byte lead byte at the end",
     "<?xml ve.N\"> <In>\n  <DispatchTable</DispatchTable>\xF4"},
    {"inside a name", "<a\xF0"},
};

// Parses `text` followed by `zeros` zero bytes, placed so that the last zero
// is the last byte before an inaccessible page: a read past the buffer
// faults, in every build (the installed TinyXML is not instrumented, so the
// sanitizers alone would not see such a read).
void ParseAtPageEnd(const std::string& text, std::size_t zeros) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = text.size() + zeros;
  const std::size_t pages = (size + page - 1) / page + 1;
  void* mapped = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* guard = static_cast<char*>(mapped) + (pages - 1) * page;
  ASSERT_EQ(::mprotect(guard, page, PROT_NONE), 0);
  char* buffer = guard - size;
  std::memcpy(buffer, text.data(), text.size());
  std::memset(buffer + text.size(), 0, zeros);
  ConfigureXmlParsing();
  TiXmlDocument document;
  document.Parse(buffer);
  EXPECT_TRUE(document.Error());
  ::munmap(mapped, pages * page);
}

TEST(XmlText, PaddingIsEnoughForTextsCutInsideASequence) {
  for (const auto& [name, text] : kCutTexts) {
    SCOPED_TRACE(name);
    ParseAtPageEnd(text, kXmlParserPadding);
  }
}

TEST(XmlText, TextsCutInsideASequenceParseInsideTheirBuffer) {
  for (const auto& [name, text] : kCutTexts) {
    SCOPED_TRACE(name);
    const std::string padded = PaddedXmlText(text);
    ASSERT_EQ(padded.size(), text.size() + kXmlParserPadding);
    EXPECT_EQ(padded.compare(0, text.size(), text), 0);
    ConfigureXmlParsing();
    TiXmlDocument document;
    document.Parse(padded.c_str());
    EXPECT_TRUE(document.Error());
  }
}

class LoadXmlFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& content) { return root_.writeFile("file.xml", content); }
  tavi_test::TempRoot root_;
};

TEST_F(LoadXmlFileTest, CutFilesParseInsideTheirBuffer) {
  for (const auto& [name, text] : kCutTexts) {
    SCOPED_TRACE(name);
    TiXmlDocument document;
    EXPECT_FALSE(LoadXmlFile(document, write(text)));
  }
}

// What TinyXML's LoadFile gives for well-formed files, LoadXmlFile gives too:
// line ends, byte-order mark, declared encoding, refusals.
TEST_F(LoadXmlFileTest, ReadsFilesAsTinyXmlsOwnLoadFileDoes) {
  const std::pair<const char*, std::string> rows[] = {
      {"CR LF line ends", "<a>x\r\ny</a>\r\n"},
      {"lone CR and CR CR LF", "<a>x\ry\r\r\nz</a>"},
      {"byte-order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>"},
      {"legacy encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9&amp;</a>"},
      {"empty file", ""},
      {"broken element", "<a><b></a>"},
  };
  ConfigureXmlParsing();
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    const std::string path = write(text);
    TiXmlDocument ours;
    const bool loaded = LoadXmlFile(ours, path);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    TiXmlDocument theirs;
    EXPECT_EQ(loaded, theirs.LoadFile(file));
    std::fclose(file);
    EXPECT_EQ(ours.ErrorId(), theirs.ErrorId());
    if (!loaded) continue;
    ASSERT_NE(ours.RootElement(), nullptr);
    const char* ourText = ours.RootElement()->GetText();
    const char* theirText = theirs.RootElement()->GetText();
    EXPECT_STREQ(ourText ? ourText : "", theirText ? theirText : "");
  }
}

// Nested as deep as a file may be, a text parses; one level more, and the
// 50,000 levels that ran TinyXML out of stack, it is refused before the
// parser sees it (the document holds no node and no error of its own).
TEST(ParseXmlText, RefusesTextsNestedDeeperThanTheBound) {
  auto nested = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "<a>";
    for (std::size_t i = 0; i < levels; ++i) text += "</a>";
    return PaddedXmlText(text);
  };
  struct Row {
    std::size_t levels;
    XmlParse result;
  } rows[] = {
      {1, XmlParse::kParsed},
      {kMaxXmlNesting, XmlParse::kParsed},
      {kMaxXmlNesting + 1, XmlParse::kTooDeep},
      {50000, XmlParse::kTooDeep},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.levels);
    TiXmlDocument document;
    const XmlParse result = ParseXmlText(document, nested(row.levels), TIXML_DEFAULT_ENCODING);
    EXPECT_EQ(result, row.result);
    if (result == XmlParse::kTooDeep) {
      EXPECT_EQ(document.FirstChild(), nullptr);
      EXPECT_STREQ(XmlParseFailureText(result, document), "Elements nested deeper than 256 levels");
    }
  }
  TiXmlDocument broken;
  const XmlParse result = ParseXmlText(broken, PaddedXmlText("<a><b></a>"), TIXML_DEFAULT_ENCODING);
  EXPECT_EQ(result, XmlParse::kMalformed);
  EXPECT_STREQ(XmlParseFailureText(result, broken), broken.ErrorDesc());
}

// A buffer without its zero bytes would let TinyXML read past its end: it is
// refused, never parsed.
TEST(ParseXmlText, RefusesABufferWithoutItsPadding) {
  const std::string unpadded = "<a>x</a>";
  TiXmlDocument document;
  EXPECT_EQ(ParseXmlText(document, unpadded, TIXML_DEFAULT_ENCODING), XmlParse::kMalformed);
  EXPECT_EQ(document.FirstChild(), nullptr);
  EXPECT_EQ(ParseXmlText(document, std::string_view("\0\0", 2), TIXML_DEFAULT_ENCODING),
            XmlParse::kMalformed);
}

}  // namespace
