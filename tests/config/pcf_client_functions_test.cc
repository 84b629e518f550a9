// The PCFClient functions: argument checks before the guard, the guard
// around every operation, and closing a session.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/pcf_semaphore.h"
#include "config/pcf_types.h"
#include "config/retrying_semaphore_lock.h"
#include "config/support/pcf_test_support.h"
#include "config/support/standard_xml_parsers.h"
#include "platform/named_semaphore.h"
#include "support/temp_root.h"
#include "tavi/pcf_client.h"

using tavi::config::PcfEntries;
using tavi::config::PcfSemaphoreHandle;
using tavi::config::PcfSessionCount;

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::WritePcfFile;
using tavi_test::ReadFileText;

// Gives each test one open session over a single payload file in its own temporary root. A test
// that closes the session itself must set the pointer to null, or TearDown would close it a second
// time.
class PcfClientFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to be written before the session opens, because the tests read "k" without
    // making a load call first.
    path = WritePcfFile(root, kGuidA + ".LC1.xml",
                        ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("k", "v")));
    ASSERT_EQ(PCFClientOpenSession(&session), 0);
  }
  void TearDown() override {
    // The 0 closes without committing, so edits a test leaves behind are not written during
    // cleanup.
    if (session != nullptr) PCFClientCloseSession(session, 0);
    // The schedule outlives the test that set it, so it is reset here for the tests that follow.
    tavi_test::resetRetryingLockSchedule();
  }

  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
  std::string path;
  PCFClientSession* session = nullptr;
};

// With the semaphore held elsewhere and a schedule of no retries, a call
// that takes the guard forces its way in and leaves the value at 1; a call
// that never takes it leaves it at 0.
TEST_F(PcfClientFunctionsTest, NullPointersGiveFourBeforeTheGuard) {
  std::shared_ptr<platform::NamedSemaphore> semaphore = PcfSemaphoreHandle();
  ASSERT_TRUE(semaphore);
  tavi_test::setRetryingLockSchedule(0, 1);
  char buffer[8];
  std::vector<std::string> list;
  struct Row {
    const char* name;
    std::function<std::int32_t()> call;
    std::int32_t expected;
    bool takesGuard;
  } rows[] = {
      {"close", [] { return PCFClientCloseSession(nullptr, 1); }, 4, false},
      {"commit", [] { return PCFClientCommitSession(nullptr); }, 4, false},
      {"load, session", [] { return PCFClientLoadConfigXML(nullptr, "p", 0, 0); }, 4, false},
      {"load, path", [&] { return PCFClientLoadConfigXML(session, nullptr, 0, 0); }, 4, false},
      {"get, session",
       [&] { return PCFClientGetValueForKeyInSubDomain(nullptr, buffer, 8, "k", "s"); }, 4, false},
      {"get, buffer",
       [&] { return PCFClientGetValueForKeyInSubDomain(session, nullptr, 8, "k", "s"); }, 4, false},
      {"get, key",
       [&] { return PCFClientGetValueForKeyInSubDomain(session, buffer, 8, nullptr, "s"); }, 4,
       false},
      {"get, subdomain",
       [&] { return PCFClientGetValueForKeyInSubDomain(session, buffer, 8, "k", nullptr); }, 4,
       false},
      {"set, session", [] { return PCFClientSetValueForKeyInSubDomain(nullptr, "v", "k", "s"); },
       4, false},
      {"set, value",
       [&] { return PCFClientSetValueForKeyInSubDomain(session, nullptr, "k", "s"); }, 4, false},
      {"set, a value that is not UTF-8",
       [&] { return PCFClientSetValueForKeyInSubDomain(session, "caf\xE9", "k", "s"); }, 4, false},
      {"set, a blank value",
       [&] { return PCFClientSetValueForKeyInSubDomain(session, " ", "k", "s"); }, 4, false},
      {"remove, key", [&] { return PCFClientRemoveKeyInSubDomain(session, nullptr, "s"); }, 4,
       false},
      {"remove all, subdomain",
       [&] { return PCFClientRemoveAllKeysInSubDomain(session, nullptr); }, 4, false},
      {"all keys, subdomain", [&] { return PCFClientAllKeysInSubDomain(session, &list, nullptr); },
       4, false},
      {"all subdomains, session", [&] { return PCFClientAllSubDomains(nullptr, &list); }, 4,
       false},
      {"using file, session", [] { return PCFClientUsingFile(nullptr); }, 4, false},
      {"open, address", [] { return PCFClientOpenSession(nullptr); }, 4, false},
      // The lists are checked inside the operations, under the guard.
      {"all keys, list", [&] { return PCFClientAllKeysInSubDomain(session, nullptr, "s"); }, 4,
       true},
      {"all subdomains, list", [&] { return PCFClientAllSubDomains(session, nullptr); }, 4, true},
      {"a size of 0", [&] { return PCFClientGetValueForKeyInSubDomain(session, buffer, 0, "k", "s"); },
       4, true},
      {"an empty value", [&] { return PCFClientSetValueForKeyInSubDomain(session, "", "k", "s"); },
       4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(semaphore->tryWait());  // held "elsewhere"
    EXPECT_EQ(row.call(), row.expected);
    EXPECT_EQ(semaphore->value(), row.takesGuard ? 1 : 0);
    if (!row.takesGuard) {
      ASSERT_TRUE(semaphore->post());
    }
  }
}

TEST_F(PcfClientFunctionsTest, OperationsThroughTheFunctions) {
  char buffer[8] = {};
  EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer, "k", kGuidA.c_str()),
            0);
  EXPECT_STREQ(buffer, "v");
  // 255 is the answer while no code has been taken from data; after such a load it becomes 0.
  EXPECT_EQ(PCFClientUsingFile(session), 255);
  EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "w", "k", kGuidA.c_str()), 0);
  // Removing an absent key from a known subdomain succeeds, whereas clearing an unknown subdomain
  // below gives 10.
  EXPECT_EQ(PCFClientRemoveKeyInSubDomain(session, "absent", kGuidA.c_str()), 0);
  // The stale entry proves that the list is replaced, not appended to. An unknown subdomain also
  // succeeds and leaves the list empty.
  std::vector<std::string> keys{"stale"};
  EXPECT_EQ(PCFClientAllKeysInSubDomain(session, &keys, kGuidA.c_str()), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"LicensingCode", "k"}));
  EXPECT_EQ(PCFClientAllKeysInSubDomain(session, &keys, "Nowhere"), 0);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(PCFClientRemoveAllKeysInSubDomain(session, "Nowhere"), 10);
  // The failed load does not disturb the pending edit: the commit below still writes "w".
  EXPECT_EQ(PCFClientLoadConfigXML(session, root.at("absent.xml").c_str(), 0, 1), 5);
  // Changes live in memory until a commit.
  EXPECT_EQ(ReadFileText(path).find(">w<"), std::string::npos);
  EXPECT_EQ(PCFClientCommitSession(session), 0);
  EXPECT_NE(ReadFileText(path).find("<Data key=\"k\">w</Data>"), std::string::npos);
}

TEST_F(PcfClientFunctionsTest, UsingFileAfterACodeFromData) {
  // The payload has no velmoCode attribute, so its code can come only from the defaultVelmoCode
  // entry.
  const std::string fromData = root.writeFile(
      "data.xml", "<Configuration><Payload><Data key=\"defaultVelmoCode\">X</Data></Payload>"
                  "</Configuration>");
  EXPECT_EQ(PCFClientLoadConfigXML(session, fromData.c_str(), 0, 1), 0);
  EXPECT_EQ(PCFClientUsingFile(session), 0);
}

TEST_F(PcfClientFunctionsTest, CloseWithoutCommitLeavesTheFile) {
  // Comparing the whole text catches any rewrite of the file, not just a changed value.
  const std::string before = ReadFileText(path);
  ASSERT_EQ(PCFClientSetValueForKeyInSubDomain(session, "w", "k", kGuidA.c_str()), 0);
  EXPECT_EQ(PCFClientCloseSession(session, 0), 0);
  session = nullptr;
  EXPECT_EQ(ReadFileText(path), before);
  // The fixture opened the only session, so a count of 0 shows that the close removed it.
  EXPECT_EQ(PcfSessionCount(), 0u);
}

TEST_F(PcfClientFunctionsTest, CloseWithAFailedCommitStillDestroysTheSession) {
  // The set accepts a licensing code with a slash, and the trouble surfaces only when the commit
  // runs, as 12. The fixture's file name has the licensing code in it, and a slash cannot be part
  // of a file name.
  ASSERT_EQ(PCFClientSetValueForKeyInSubDomain(session, "bad/name", "LicensingCode",
                                               kGuidA.c_str()),
            0);
  // Taken before the close, because the handle call gives null afterwards. This copy keeps the
  // semaphore readable for the last check.
  std::shared_ptr<platform::NamedSemaphore> semaphore = PcfSemaphoreHandle();
  EXPECT_EQ(PCFClientCloseSession(session, 1), 12);
  // Even with a result of 12 the session is gone, so the pointer must not reach TearDown.
  session = nullptr;
  EXPECT_EQ(PcfSessionCount(), 0u);
  EXPECT_FALSE(PcfSemaphoreHandle());
  // The guard was given back before the session went.
  EXPECT_EQ(semaphore->value(), 1);
}

TEST_F(PcfClientFunctionsTest, CloseWithCommitWrites) {
  ASSERT_EQ(PCFClientSetValueForKeyInSubDomain(session, "w", "k", kGuidA.c_str()), 0);
  // The same edit as in the close without commit, but the 1 writes it to the file before the
  // session goes.
  EXPECT_EQ(PCFClientCloseSession(session, 1), 0);
  session = nullptr;
  EXPECT_NE(ReadFileText(path).find("<Data key=\"k\">w</Data>"), std::string::npos);
}

// Without the refusal, one such text is set and committed with 0, and the
// rewritten file then fails to load: every entry of the payload, its
// LicensingCode included, reads as absent, and no session can repair it.
TEST_F(PcfClientFunctionsTest, TextsNoFileCanHoldAreRefusedBeforeAnythingChanges) {
  const std::string before = ReadFileText(path);
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"cut two-byte sequence", "abc\xC3"},
      {"Latin-1", "caf\xE9"},
      {"cut four-byte sequence", "\xF0\x9F\x98"},
      {"overlong form", "\xC0\xAF"},
      {"surrogate", "\xED\xB0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"control character", "a\x01b"},
      {"escape", "\x1B"},
      {"U+FFFE", "\xEF\xBF\xBE"},
      {"U+FFFF", "x\xEF\xBF\xBF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char* text = row.text.c_str();
    EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, text, "k", kGuidA.c_str()), 4);
    EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "v", text, kGuidA.c_str()), 4);
    EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, "v", "k", text), 4);
  }
  // A value made of white space would read back as the empty value.
  for (const char* blank : {" ", "\t\r\n", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, blank, "k", kGuidA.c_str()), 4);
  }
  // Refused before the on-demand load: nothing was loaded, nothing changed.
  std::vector<std::string> names{"stale"};
  ASSERT_EQ(PCFClientAllSubDomains(session, &names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(PCFClientCommitSession(session), 0);
  EXPECT_EQ(ReadFileText(path), before);
  char value[8] = {};
  EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(session, value, sizeof value, "k", kGuidA.c_str()),
            0);
  EXPECT_STREQ(value, "v");
}

// Without the references, a CR set in a value comes back as LF from the
// committed file; a tab or LF in a key comes back as a blank to standard
// parsers.
TEST_F(PcfClientFunctionsTest, AcceptedTextsComeBackAfterACommit) {
  const std::vector<std::string> texts = {
      "a\rb", "\r\n x", "tab\tand\nLF", "x\r", "caf\xC3\xA9", "\xEF\xBB\xBFx", "&#13;", " a ",
  };
  PcfEntries expected = {{"LicensingCode", "LC1"}, {"k", "v"}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string key = "value " + std::to_string(i);
    ASSERT_EQ(PCFClientSetValueForKeyInSubDomain(session, texts[i].c_str(), key.c_str(),
                                                 kGuidA.c_str()),
              0);
    ASSERT_EQ(PCFClientSetValueForKeyInSubDomain(session, "v", texts[i].c_str(), kGuidA.c_str()),
              0);
    expected[key] = texts[i];
    expected[texts[i]] = "v";
  }
  ASSERT_EQ(PCFClientCommitSession(session), 0);
  ASSERT_EQ(PCFClientCloseSession(session, 0), 0);
  session = nullptr;

  PCFClientSession* reread = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&reread), 0);
  std::vector<std::string> keys;
  EXPECT_EQ(PCFClientAllKeysInSubDomain(reread, &keys, kGuidA.c_str()), 0);
  EXPECT_EQ(keys.size(), expected.size());
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    char buffer[64] = {};
    EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(reread, buffer, sizeof buffer, key.c_str(),
                                                 kGuidA.c_str()),
              0);
    EXPECT_EQ(std::string(buffer), value);
  }
  EXPECT_EQ(PCFClientCloseSession(reread, 0), 0);

  const tavi_test::StandardRead standard = tavi_test::ReadWithElementTree({path}).front();
  if (standard.verdict == tavi_test::ParserVerdict::kAbsent) {
    GTEST_SKIP() << "python3 is not installed";
  }
  ASSERT_EQ(standard.verdict, tavi_test::ParserVerdict::kAccepted);
  EXPECT_EQ(standard.contents.ordinary.at(kGuidA), expected);
  EXPECT_NE(tavi_test::XmllintVerdict(path), tavi_test::ParserVerdict::kRefused);
}

}  // namespace
