// File naming, the choice of a file from a listing, merging of sets, and a
// session's changes applied onto a file read afresh.
#include "config/pcf_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/pcf_merge.h"

using tavi::config::ApplyChanges;
using tavi::config::ApplyMergePlan;
using tavi::config::BuildPCFFileName;
using tavi::config::FirstNameContaining;
using tavi::config::MergeSubDomains;
using tavi::config::OrderedListing;
using tavi::config::PayloadCodeOfFileName;
using tavi::config::PcfChanges;
using tavi::config::PcfMergePlan;
using tavi::config::PcfSubDomainSet;
using tavi::config::PlanMerge;
using tavi::config::RecordRemoveAllKeys;
using tavi::config::RecordRemoveKey;
using tavi::config::RecordSetValue;
using tavi::config::ValueThatFits;

namespace {

// Braces included, this is 38 characters, 36 of them between the braces. Those are the shape and
// length that the naming tests below accept.
const std::string kGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";

// An empty result is the refusal. Length, braces and unsafe characters decide, not hexadecimal
// digits: 36 hyphens in braces pass. The row with the slash has 17 + 1 + 18 = 36 inner characters,
// so its length is right and the slash alone gets it refused. The NUL row gives its length, 3,
// because the literal would otherwise end at "a". A second code of three dots is allowed and
// yields five in a row, one joining dot on either side.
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code + " / " + row.second);
    EXPECT_EQ(BuildPCFFileName(row.code, row.second), row.expected);
  }
}

// The cut is at the first dot, not the last: the name with two dots gives the bare code. A name
// without a dot comes back whole, and one that starts with a dot gives the empty string.
TEST(PcfNames, PayloadCodeOfAFileName) {
  EXPECT_EQ(PayloadCodeOfFileName(kGuid + ".LC1.xml"), kGuid);
  EXPECT_EQ(PayloadCodeOfFileName("nodots"), "nodots");
  EXPECT_EQ(PayloadCodeOfFileName(".hidden"), "");
}

// The file system lists in an arbitrary order; without sorting, which file
// answers a subdomain would change from folder to folder.
TEST(PcfNames, ListingIsSortedAndSkipsDotEntries) {
  // Seven names go in and four come out. The ".pcf-12-ab" name also contains the GUID and would
  // sort before the others, so keeping it would make it the answer to the lookup below.
  const std::vector<std::string> listing =
      OrderedListing({"b-" + kGuid, ".", "..", ".pcf-12-ab" + kGuid, kGuid + ".LC1.xml.bak",
                      kGuid + ".LC1.xml", "a"});
  // Byte order decides: "a", then "b", then "{". The name ending in ".xml" is a prefix of the
  // ".bak" one and so comes before it.
  const std::vector<std::string> expected = {"a", "b-" + kGuid, kGuid + ".LC1.xml",
                                             kGuid + ".LC1.xml.bak"};
  EXPECT_EQ(listing, expected);
  // Three names contain the GUID, and the first in sorted order wins even though the GUID is not
  // at its start.
  EXPECT_EQ(FirstNameContaining(listing, kGuid), "b-" + kGuid);
  EXPECT_EQ(FirstNameContaining(listing, "LC1.xml"), kGuid + ".LC1.xml");
  EXPECT_EQ(FirstNameContaining(listing, "zzz"), "");
  // A plain substring search finds the empty string in every name and would answer "a", so an
  // empty code needs its own check.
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
    std::vector<PcfSubDomainSet> sets;
    // The list is still empty here, so this call appends the first set with or without merging.
    // Only the second call shows the difference: merging changes X inside the set already there,
    // while B goes into a second set instead of joining the first.
    MergeSubDomains(sets, first, row.merge);
    MergeSubDomains(sets, second, row.merge);
    EXPECT_EQ(sets, row.expected);
  }
}

// The recorded changes replayed onto the file as another process left it
// must give what making them there in order would: only the keys and
// subdomains touched change, and a later change of a key undoes an earlier.
TEST(PcfMerge, RecordedChangesAppliedOntoAFreshFile) {
  // Every value of the file reads "theirs", so any value of the session is recognisable in the
  // result.
  const PcfSubDomainSet file = {{"S", {{"a", "theirs"}, {"b", "theirs"}, {"c", "theirs"}}},
                                {"T", {{"t", "theirs"}}}};
  struct Row {
    const char* name;
    std::function<void(PcfChanges&)> record;
    PcfSubDomainSet expected;
  } rows[] = {
      {"nothing recorded", [](PcfChanges&) {}, file},
      {"a set and a removal",
       [](PcfChanges& c) {
         RecordSetValue(c, "S", "a", "mine");
         RecordRemoveKey(c, "S", "b");
       },
       {{"S", {{"a", "mine"}, {"c", "theirs"}}}, {"T", {{"t", "theirs"}}}}},
      {"the later change of a key wins",
       [](PcfChanges& c) {
         // The change recorded last for a key decides: "a" ends as "second" despite the removal
         // before it, and "b" ends removed although it was set first.
         RecordRemoveKey(c, "S", "a");
         RecordSetValue(c, "S", "a", "first");
         RecordSetValue(c, "S", "a", "second");
         RecordSetValue(c, "S", "b", "set");
         RecordRemoveKey(c, "S", "b");
       },
       {{"S", {{"a", "second"}, {"c", "theirs"}}}, {"T", {{"t", "theirs"}}}}},
      {"emptied, then one key set",
       [](PcfChanges& c) {
         RecordSetValue(c, "S", "a", "before");
         // Emptying also discards the earlier set of "a" along with the file's three keys. Only
         // "n", recorded afterwards, survives.
         RecordRemoveAllKeys(c, "S");
         RecordSetValue(c, "S", "n", "after");
       },
       {{"S", {{"n", "after"}}}, {"T", {{"t", "theirs"}}}}},
      {"a subdomain the file no longer has",
       [](PcfChanges& c) {
         // Setting a key creates a missing subdomain and emptying one creates it empty, but
         // removing a key from a missing one creates nothing, so "Gone" is not expected.
         RecordSetValue(c, "New", "k", "v");
         RecordRemoveKey(c, "Gone", "k");
         RecordRemoveAllKeys(c, "Emptied");
       },
       {{"Emptied", {}}, {"New", {{"k", "v"}}}, {"S", file.at("S")}, {"T", {{"t", "theirs"}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PcfChanges changes;
    row.record(changes);
    // ApplyChanges works in place, so each row needs its own copy of the file's set.
    PcfSubDomainSet set = file;
    ApplyChanges(set, changes);
    EXPECT_EQ(set, row.expected);
  }
}

// Planning changes nothing; the plan applied gives what merging does.
TEST(PcfMerge, APlanChangesNothingUntilApplied) {
  std::vector<PcfSubDomainSet> sets = {{{"X", {{"K", "first"}}}, {"A", {{"a", "1"}}}}};
  const std::vector<PcfSubDomainSet> before = sets;
  PcfMergePlan plan = PlanMerge(sets, {{"X", {{"K", "second"}}}, {"B", {{"b", "2"}}}}, true);
  EXPECT_EQ(sets, before);
  // There is one replacement, for X with its new K, and one new set, holding B.
  ASSERT_EQ(plan.replaced.size(), 1u);
  ASSERT_EQ(plan.appended.size(), 1u);
  // Room for 1 + 1 = 2 sets is made beforehand, so appending the planned set cannot make the
  // vector reallocate.
  sets.reserve(sets.size() + plan.appended.size());
  ApplyMergePlan(sets, plan);
  EXPECT_EQ(sets, (std::vector<PcfSubDomainSet>{{{"X", {{"K", "second"}}}, {"A", {{"a", "1"}}}},
                                                {{"B", {{"b", "2"}}}}}));
}

// A value must be shorter than the given size, which leaves room for a terminating NUL: 7
// characters fit in 8, 8 do not. A value too long is not cut but gives the empty string, the same
// answer as a missing key or subdomain.
TEST(PcfMerge, ValueThatFits) {
  const PcfSubDomainSet set = {{"S", {{"k7", "1234567"}, {"k8", "12345678"}}}};
  EXPECT_EQ(ValueThatFits(set, "S", "k7", 8), "1234567");
  EXPECT_EQ(ValueThatFits(set, "S", "k8", 8), "");
  EXPECT_EQ(ValueThatFits(set, "S", "missing", 8), "");
  EXPECT_EQ(ValueThatFits(set, "T", "k7", 8), "");
}

}  // namespace
