/*
 * Runs Base64Decode over a table of short texts and checks both the returned count and the bytes
 * in the output vector. The vector starts with old content, so even a refused text has to clear
 * it.
 */
#include "dispatch/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Base64Row {
  const char* name;
  const char* text;  // null: a null text
  std::size_t length;
  std::string expected;
};

TEST(Base64Decode, DecodesStandardAlphabetWithItsQuirks) {
  // A last group cut short after n characters holds 6n bits and gives n - 1 bytes: "QUJ" gives
  // "AB", "QU" gives "A" and a lone "Q" nothing. A length that is not a multiple of 4 gives
  // nothing at all, however good the start.
  const Base64Row rows[] = {
      {"null text", nullptr, 4, ""},
      {"empty", "", 0, ""},
      {"three bytes", "QUJD", 4, "ABC"},
      {"whole alphabet tail", "+/+/", 4, "\xfb\xff\xbf"},
      {"one pad", "QUI=", 4, "AB"},
      {"two pads", "QQ==", 4, "A"},
      {"length not a multiple of 4", "QUJDQQ", 6, ""},
      {"lone character left", "QUJDQ===", 8, "ABC"},
      {"blank ends the walk, length multiple of 4", "QUJ DEFG", 8, "AB"},
      {"line break ends the walk", "QUJD\nQUJ", 8, "ABC"},
      {"blank makes the length odd", "QUJD QUJD", 9, ""},
      {"url-safe characters are foreign", "QU-_", 4, "A"},
      {"padding first gives nothing", "====", 4, ""},
      {"only the given length counts", "QUJDQUJD", 4, "ABC"},
  };
  for (const Base64Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<unsigned char> out = {'s', 't', 'a', 'l', 'e'};
    std::size_t decoded = Base64Decode(row.text, row.length, out);
    EXPECT_EQ(decoded, row.expected.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), row.expected);
  }
}

}  // namespace
