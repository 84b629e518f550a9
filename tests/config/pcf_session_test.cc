// Sessions over files in the PCF folder of a temporary root: loading (by
// path, on demand, the driver), the value lookup and changes in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/pcf_session.h"
#include "config/support/pcf_test_support.h"
#include "support/temp_root.h"

using tavi::config::PcfResult;

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::kGuidB;
using tavi_test::kGuidDriver;
using tavi_test::WritePcfFile;

// Fixture with one session over an initially empty temporary root. The session keeps what it has
// loaded for the whole test, so tests that need a clean start for a second load create a session
// of their own.
class PcfSessionTest : public ::testing::Test {
 protected:
  std::string Get(const std::string& key, const std::string& subDomain, PcfResult* result,
                  std::uint32_t size = 64) {
    // The buffer is filled with x to show whether the call wrote to it. For size 0 it still gets
    // one byte, so that the pointer is valid and the size is the sole reason for the refusal.
    std::vector<char> buffer(size == 0 ? 1 : size, 'x');
    *result = session.GetValueForKeyInSubDomain(buffer.data(), size, key.c_str(),
                                                subDomain.c_str());
    // The bounded length keeps this within the buffer even when the call left it without a
    // terminating zero.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }

  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
  // Declared last, so it is created after the root is in place and destroyed before the root is
  // removed.
  PCFClientSession session;
};

// The first row makes the session find and load the file, and the later rows ask the same session
// again. The size includes the terminating zero: "12345678" is refused with 8 bytes and fits with
// 9. On a refusal for size or a missing key the buffer is set to an empty string, not left as it
// was or filled with a cut value.
TEST_F(PcfSessionTest, GetLoadsOnDemandAndFitsTheBuffer) {
  WritePcfFile(root, kGuidA + ".LC1.xml",
               ConfigText(kGuidA, Data("seven", "1234567") + Data("eight", "12345678") +
                                      "<Data key=\"hidden\" protected=\"0\">p</Data>"));
  struct Row {
    const char* key;
    std::uint32_t size;
    PcfResult expected;
    std::string value;
  } rows[] = {
      {"seven", 64, PcfResult::kSuccess, "1234567"},
      {"seven", 8, PcfResult::kSuccess, "1234567"},
      {"eight", 8, PcfResult::kBufferTooSmall, ""},
      {"eight", 9, PcfResult::kSuccess, "12345678"},
      {"missing", 64, PcfResult::kMissingKey, ""},
      // Protected entries are never answered.
      {"hidden", 64, PcfResult::kMissingKey, ""},
      {"seven", 0, PcfResult::kInvalidArgument, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " in " + std::to_string(row.size));
    PcfResult result;
    const std::string value = Get(row.key, kGuidA, &result, row.size);
    EXPECT_EQ(result, row.expected);
    // With size 0 the call may not write at all, so the result code alone is checked.
    if (row.size != 0) {
      EXPECT_EQ(value, row.value);
    }
  }
}

TEST_F(PcfSessionTest, UnknownSubdomainsAndBadArguments) {
  PcfResult result;
  // No PCF folder at all, then a folder without a matching name.
  Get("k", "Nowhere", &result);
  EXPECT_EQ(result, PcfResult::kNotFound);
  WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("k", "v")));
  Get("k", "Nowhere", &result);
  EXPECT_EQ(result, PcfResult::kNotFound);
  char buffer[8];
  // A null buffer, an empty key and an empty subdomain are each refused as arguments, which
  // callers can tell from kNotFound for a name that is well formed but unknown.
  EXPECT_EQ(session.GetValueForKeyInSubDomain(nullptr, 8, "k", "S"), PcfResult::kInvalidArgument);
  EXPECT_EQ(session.GetValueForKeyInSubDomain(buffer, 8, "", "S"), PcfResult::kInvalidArgument);
  EXPECT_EQ(session.GetValueForKeyInSubDomain(buffer, 8, "k", ""), PcfResult::kInvalidArgument);
  EXPECT_EQ(session.LoadConfigFile("", false, false), PcfResult::kInvalidArgument);
  EXPECT_EQ(session.LoadConfigFile(root.at("missing.xml").c_str(), false, false),
            PcfResult::kNotFound);
}

// The folder is listed in byte order, so the same file answers whatever
// order the file system keeps.
TEST_F(PcfSessionTest, OnDemandLoadTakesTheFirstNameInByteOrder) {
  // LC2 is written before LC1, so a lookup that followed the order of creation would give the
  // wrong answer.
  WritePcfFile(root, kGuidA + ".LC2.xml", ConfigText(kGuidA, Data("k", "from LC2")));
  WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("k", "from LC1")));
  // A dot sorts before the opening brace, so this file would come first if names starting with a
  // dot were not skipped.
  WritePcfFile(root, "." + kGuidA + ".LC0.xml", ConfigText(kGuidA, Data("k", "hidden file")));
  PcfResult result;
  EXPECT_EQ(Get("k", kGuidA, &result), "from LC1");
  EXPECT_EQ(result, PcfResult::kSuccess);
}

TEST_F(PcfSessionTest, EarlierFileWinsWithoutMergingLaterWithMerging) {
  // Both files define K in the subdomain X but have different payload codes, so X is the one place
  // where they collide.
  const std::string one = root.writeFile("one.xml", ConfigText(kGuidA, "", "X", Data("K", "1")));
  const std::string two = root.writeFile("two.xml", ConfigText(kGuidB, "", "X", Data("K", "2")));
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "merge" : "no merge");
    // A new session for each mode, since values loaded without merging would otherwise still
    // answer in the second pass.
    PCFClientSession fresh;
    ASSERT_EQ(fresh.LoadConfigFile(one.c_str(), merge, false), PcfResult::kSuccess);
    ASSERT_EQ(fresh.LoadConfigFile(two.c_str(), merge, false), PcfResult::kSuccess);
    char value[8] = {};
    ASSERT_EQ(fresh.GetValueForKeyInSubDomain(value, sizeof value, "K", "X"), PcfResult::kSuccess);
    // Without merging the files stay separate sets and the first one holding X answers, giving 1.
    // With merging the second file's value replaces the first, giving 2.
    EXPECT_STREQ(value, merge ? "2" : "1");
  }
}

// A failed file adds nothing: a half-read file would answer entries of a
// document the reader refused.
TEST_F(PcfSessionTest, AFailedFileAddsNothing) {
  // The Payload element is complete and comes first, so a reader that stored elements as it went
  // would already have added P when the Other element fails.
  const std::string bad = root.writeFile(
      "bad.xml", "<Configuration><Payload velmoCode=\"P\"><Data key=\"k\">v</Data></Payload>"
                 "<Other velmoCode=\"O\"><Data>no key</Data></Other></Configuration>");
  EXPECT_EQ(session.LoadConfigFile(bad.c_str(), false, false), PcfResult::kMissingKey);
  // The old entry shows that the list is cleared before it is filled, not appended to.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(session.AllSubDomains(&names), PcfResult::kSuccess);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(session.IsSubDomainLoaded("P"));
  EXPECT_FALSE(session.codeTakenFromData());

  const std::string fromData = root.writeFile(
      "data.xml", "<Configuration><Payload><Data key=\"defaultVelmoCode\">P</Data></Payload>"
                  "<Other/></Configuration>");
  EXPECT_EQ(session.LoadConfigFile(fromData.c_str(), false, false), PcfResult::kBadElement);
  // This flag is the one thing a failed load may leave behind: the Payload was named by its data
  // entry before the Other element without a code failed the file.
  EXPECT_TRUE(session.codeTakenFromData());
  EXPECT_FALSE(session.IsSubDomainLoaded("P"));
}

TEST_F(PcfSessionTest, FollowsTheDriverPayload) {
  // The two entries hold the code and the second code that make up the name of the driver's file,
  // written next.
  const std::string payload = WritePcfFile(
      root, kGuidA + ".LC1.xml",
      ConfigText(kGuidA, Data("DefaultDriverPayload", kGuidDriver) + Data("driverLEID", "DRV")));
  WritePcfFile(root, kGuidDriver + ".DRV.xml", ConfigText(kGuidDriver, Data("k", "driver")));
  // The last argument asks for the driver payload to be loaded along with this one.
  ASSERT_EQ(session.LoadConfigFile(payload.c_str(), false, true), PcfResult::kSuccess);
  EXPECT_TRUE(session.IsSubDomainLoaded(kGuidDriver));

  // A broken driver file leaves the payload's load successful.
  PCFClientSession other;
  WritePcfFile(root, kGuidDriver + ".DRV.xml", "not xml");
  EXPECT_EQ(other.LoadConfigFile(payload.c_str(), false, true), PcfResult::kSuccess);
  EXPECT_FALSE(other.IsSubDomainLoaded(kGuidDriver));
}

TEST_F(PcfSessionTest, ChangesInMemory) {
  WritePcfFile(root, kGuidA + ".LC1.xml",
               ConfigText(kGuidA, Data("a", "1") + Data("b", "2"), "Other", Data("o", "3")));
  PcfResult result;
  // An empty value is refused as an argument and does not count as a way to clear the key, as the
  // list of keys further down still has "a".
  EXPECT_EQ(session.SetValueForKeyInSubDomain("", "a", kGuidA.c_str()),
            PcfResult::kInvalidArgument);
  EXPECT_EQ(session.SetValueForKeyInSubDomain("v", "a", "NoSuchSubdomain"), PcfResult::kNotFound);
  // Nothing has been loaded by path, so this call finds the file by its payload code and brings in
  // all its subdomains, including Other.
  EXPECT_EQ(session.SetValueForKeyInSubDomain("new", "a", kGuidA.c_str()), PcfResult::kSuccess);
  EXPECT_EQ(Get("a", kGuidA, &result), "new");
  EXPECT_EQ(session.RemoveKeyInSubDomain("b", kGuidA.c_str()), PcfResult::kSuccess);
  // Removing a key that is already gone succeeds as long as the subdomain is loaded. An unknown
  // subdomain gives kMissingKey, whereas setting a value in one gives kNotFound.
  EXPECT_EQ(session.RemoveKeyInSubDomain("b", kGuidA.c_str()), PcfResult::kSuccess);
  EXPECT_EQ(session.RemoveKeyInSubDomain("b", "NoSuchSubdomain"), PcfResult::kMissingKey);
  std::vector<std::string> keys{"stale"};
  EXPECT_EQ(session.AllKeysInSubDomain(&keys, kGuidA.c_str()), PcfResult::kSuccess);
  EXPECT_EQ(keys, std::vector<std::string>{"a"});
  // Listing an unknown subdomain is not an error; it succeeds and empties the list.
  EXPECT_EQ(session.AllKeysInSubDomain(&keys, "NoSuchSubdomain"), PcfResult::kSuccess);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(session.AllKeysInSubDomain(nullptr, "Other"), PcfResult::kInvalidArgument);
  EXPECT_EQ(session.RemoveAllKeysInSubDomain("Other"), PcfResult::kSuccess);
  std::vector<std::string> names;
  EXPECT_EQ(session.AllSubDomains(&names), PcfResult::kSuccess);
  // Other stays listed after its keys are removed, so a name in this list does not promise any
  // entries. The order is by bytes, where O comes before the opening brace.
  EXPECT_EQ(names, (std::vector<std::string>{"Other", kGuidA}));
  EXPECT_EQ(session.AllKeysInSubDomain(&keys, "Other"), PcfResult::kSuccess);
  EXPECT_TRUE(keys.empty());
}

// A set into a name that only occurs within a loaded payload code: no file
// holds it, so an answer of 0 would promise a change no commit writes.
TEST_F(PcfSessionTest, SetIntoASubdomainNoFileHoldsIsRefused) {
  WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("a", "1")));
  PcfResult result;
  // Loads the payload first, so that the name used below can match a code already in memory.
  Get("a", kGuidA, &result);
  ASSERT_EQ(result, PcfResult::kSuccess);
  // Eight characters from behind the opening brace, a piece of the code and not a subdomain of its
  // own.
  const std::string part = kGuidA.substr(1, 8);
  // The loaded check accepts a part of a payload code, so a positive answer here is no proof that
  // a subdomain of exactly this name exists.
  ASSERT_TRUE(session.IsSubDomainLoaded(part));
  EXPECT_EQ(session.SetValueForKeyInSubDomain("v", "k", part.c_str()), PcfResult::kNotFound);
  std::vector<std::string> names;
  EXPECT_EQ(session.AllSubDomains(&names), PcfResult::kSuccess);
  // The refused set must not leave an empty subdomain behind under the partial name.
  EXPECT_EQ(names, std::vector<std::string>{kGuidA});
}

}  // namespace
