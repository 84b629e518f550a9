// File naming, the choice of a file from a listing, and merging of sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/pcf_merge.h"
#include "config/pcf_names.h"

namespace {

// 36 characters and two braces make 38, the length the naming rule asks for.
const std::string kGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";

// A name is the code, a dot, the second code and .xml, or an empty string if either part is
// refused. The code is judged by length, braces and forbidden characters, not by being
// hexadecimal, so 36 dashes in braces pass. Of the dot names just "." and ".." are refused: "..."
// gives five dots in a row before xml.
TEST(PcfNames, FileNames) {
  struct Row {
    std::string code;
    std::string second;
    std::string expected;
  } rows[] = {
      {kGuid, "LC1", kGuid + ".LC1.xml"},
      {kGuid, "", ""},
      {"AAAAAAAA-1111-2222-3333-444444444444", "LC1", ""},  // no braces
      {"{" + std::string(35, 'x') + "}", "LC1", ""},        // 37 characters
      {"{" + std::string(36, '-') + "}", "LC1", "{" + std::string(36, '-') + "}.LC1.xml"},
      // Data must not steer the path out of the folder.
      {"{" + std::string(17, '.') + "/" + std::string(18, '.') + "}", "LC1", ""},
      {kGuid, "..", ""},
      {kGuid, ".", ""},
      {kGuid, "a/b", ""},
      {kGuid, std::string("a\0b", 3), ""},
      {kGuid, "...", kGuid + ".....xml"},
  };
  // The row with a zero byte passes its length of 3 explicitly; built from the literal alone, the
  // string would end after the a.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code + " / " + row.second);
    EXPECT_EQ(BuildPCFFileName(row.code, row.second), row.expected);
  }
}

// The code is what stands before the first dot: the whole name if there is none, and nothing if
// the name starts with one.
TEST(PcfNames, PayloadCodeOfAFileName) {
  EXPECT_EQ(PayloadCodeOfFileName(kGuid + ".LC1.xml"), kGuid);
  EXPECT_EQ(PayloadCodeOfFileName("nodots"), "nodots");
  EXPECT_EQ(PayloadCodeOfFileName(".hidden"), "");
}

// The file system lists in an arbitrary order; without sorting, which file
// answers a subdomain would change from folder to folder.
TEST(PcfNames, ListingIsSortedAndSkipsDotEntries) {
  const std::vector<std::string> listing =
      OrderedListing({"b-" + kGuid, ".", "..", ".pcf-12-ab" + kGuid, kGuid + ".LC1.xml.bak",
                      kGuid + ".LC1.xml", "a"});
  const std::vector<std::string> expected = {"a", "b-" + kGuid, kGuid + ".LC1.xml",
                                             kGuid + ".LC1.xml.bak"};
  EXPECT_EQ(listing, expected);
  // The code may stand anywhere in the name, so the entry with the b- prefix wins over the
  // payload's own file.
  EXPECT_EQ(FirstNameContaining(listing, kGuid), "b-" + kGuid);
  EXPECT_EQ(FirstNameContaining(listing, "LC1.xml"), kGuid + ".LC1.xml");
  EXPECT_EQ(FirstNameContaining(listing, "zzz"), "");
  // An empty search text is contained in any name, so it needs its own answer, or a lookup without
  // a code would return the first file.
  EXPECT_EQ(FirstNameContaining(listing, ""), "");
}

TEST(PcfMerge, WithAndWithoutMerging) {
  const PcfSubDomainSet first = {{"X", {{"K", "first"}, {"only1", "1"}}}, {"A", {{"a", "1"}}}};
  const PcfSubDomainSet second = {{"X", {{"K", "second"}, {"only2", "2"}}}, {"B", {{"b", "2"}}}};
  struct Row {
    const char* name;
    bool merge;
    std::vector<PcfSubDomainSet> expected;
  } rows[] = {
      {"without merging each file is its own set", false, {first, second}},
      {"with merging the later values replace, new names get their own set",
       true,
       {{{"X", {{"K", "second"}, {"only1", "1"}, {"only2", "2"}}}, {"A", {{"a", "1"}}}},
        {{"B", {{"b", "2"}}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first call meets an empty list, so with merging X and A are both new names and go into
    // one set together. The second call then updates X in place and puts B into a set of its own.
    std::vector<PcfSubDomainSet> sets;
    MergeSubDomains(sets, first, row.merge);
    MergeSubDomains(sets, second, row.merge);
    EXPECT_EQ(sets, row.expected);
  }
}

// The size counts the terminating zero: seven characters need 8 bytes and fit, eight need 9 and do
// not. A value that is too long gives an empty string instead of a cut one, the same answer as a
// missing key or subdomain.
TEST(PcfMerge, ValueThatFits) {
  const PcfSubDomainSet set = {{"S", {{"k7", "1234567"}, {"k8", "12345678"}}}};
  EXPECT_EQ(ValueThatFits(set, "S", "k7", 8), "1234567");
  EXPECT_EQ(ValueThatFits(set, "S", "k8", 8), "");
  EXPECT_EQ(ValueThatFits(set, "S", "missing", 8), "");
  EXPECT_EQ(ValueThatFits(set, "T", "k7", 8), "");
}

}  // namespace
