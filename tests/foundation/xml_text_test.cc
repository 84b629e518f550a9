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
  FILE* write(const std::string& content) {
    const std::string path = root_.writeFile("file.xml", content);
    return std::fopen(path.c_str(), "rb");
  }
  tavi_test::TempRoot root_;
};

TEST_F(LoadXmlFileTest, CutFilesParseInsideTheirBuffer) {
  for (const auto& [name, text] : kCutTexts) {
    SCOPED_TRACE(name);
    FILE* file = write(text);
    ASSERT_NE(file, nullptr);
    TiXmlDocument document;
    EXPECT_FALSE(LoadXmlFile(document, file));
    std::fclose(file);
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
    FILE* file = write(text);
    ASSERT_NE(file, nullptr);
    TiXmlDocument ours;
    const bool loaded = LoadXmlFile(ours, file);
    std::rewind(file);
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

}  // namespace
