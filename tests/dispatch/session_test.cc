// The session functions as a host calls them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/support/dispatch_test_support.h"
#include "support/temp_root.h"
#include "tavi/dispatch.h"

namespace {

using tavi_test::HasLine;

// Marks a length that the library has not written. It differs from 0, the answer for an absent
// name, and reads as -1 when taken as a signed number.
constexpr std::uint32_t kUnsetLength = 0xFFFFFFFFu;
constexpr char kLicensing[] = "https://licensing.example.test/pr";

// Each session loads the table when it is created, so SetUp stores a genuine file first. Tests
// about a bad or changed file overwrite it before they create the session in question.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavi_test::InstallTestKey(root);
    tavi_test::PrepareMainBundle(root);
    root.writeFile("Applications/dispatchtable.xml", tavi_test::SignedTableFile());
  }

  // The two-call protocol: the length first, then the text. Empty for an
  // absent name.
  static std::string Address(DispatchClient* session, const char* name) {
    std::uint32_t length = kUnsetLength;
    EXPECT_EQ(DispatchLibGetEndpointAddr(session, name, nullptr, &length), 0);
    // The signed cast sends both an untouched length (-1) and an absent name (0) to the empty
    // result, so no buffer of a senseless size is requested.
    if (static_cast<std::int32_t>(length) <= 0) return "";
    // One byte more than the length, for the terminator. The buffer belongs to this helper: the
    // library only fills it, and it is freed below.
    char* text = static_cast<char*>(std::calloc(length + 1, 1));
    EXPECT_EQ(DispatchLibGetEndpointAddr(session, name, &text, &length), 0);
    std::string result(text);
    std::free(text);
    return result;
  }

  tavi_test::TempRoot root;
  tavi_test::DispatchLogCapture capture;
};

TEST_F(SessionTest, ScopeSelectsTheMap) {
  // Scope 0 is decided by the last two characters of the leid, in upper case: "GMxxPR" selects PR
  // although it starts with GM. Any other scope ignores the leid, so -1 with "xxGM" selects
  // nothing. An unknown scope still creates a session, but one in which no name is found.
  struct Row {
    const char* name;
    const char* leid;
    int scope;
    bool created;
    const char* selected;  // "GM", "PR", or "" for no map
    const char* level;     // of the line that reports a refusal
    std::string message;
  } rows[] = {
      {"scope 2", nullptr, 2, true, "GM", nullptr, ""},
      {"scope 1", nullptr, 1, true, "PR", nullptr, ""},
      {"scope 0, leid ending in GM", "0123456789GM", 0, true, "GM", nullptr, ""},
      {"scope 0, leid ending in PR", "GMxxPR", 0, true, "PR", nullptr, ""},
      {"scope 0, leid of just the suffix", "GM", 0, true, "GM", nullptr, ""},
      {"scope 0, null leid", nullptr, 0, false, "", "FATAL",
       "KQB Create Session initialization failed."},
      {"scope 0, lower-case suffix", "0123pr", 0, false, "", "ERROR",
       "Invalid licensing leid passed-[0123pr]."},
      {"scope 0, one character", "G", 0, false, "", "ERROR", "Invalid licensing leid passed-[G]."},
      {"scope 0, empty leid", "", 0, false, "", "ERROR", "Invalid licensing leid passed-[]."},
      {"scope 3", nullptr, 3, true, "", nullptr, ""},
      {"scope -1", "xxGM", -1, true, "", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture.clear();
    DispatchClient* session = DispatchLibCreateSession(row.leid, row.scope);
    ASSERT_EQ(session != nullptr, row.created);
    const auto log = capture.lines();
    EXPECT_TRUE(HasLine(log, "INFO", "Scope : [" + std::to_string(row.scope) + "]"));
    if (!row.created) {
      EXPECT_TRUE(HasLine(log, row.level, row.message)) << tavi_test::Describe(log);
      // A refusal logs two lines: the specific reason checked above and this general one.
      EXPECT_TRUE(HasLine(log, "FATAL", "DispatchLib Create Session initialization failed."));
      continue;
    }
    const std::string selected = row.selected;
    if (!selected.empty()) {
      EXPECT_TRUE(HasLine(log, "INFO", "Setting scope to " + selected));
    }
    // Each of the two names exists in one scope only, so asking for both shows which map was
    // selected, or that none was.
    EXPECT_EQ(Address(session, "IngestAnalytics"),
              selected == "GM" ? tavi_test::kIngestAddress : "");
    EXPECT_EQ(Address(session, "Licensing"), selected == "PR" ? kLicensing : "");
    // Release takes the address of the handle and sets the handle to null, which keeps the caller
    // from using it again.
    EXPECT_EQ(DispatchLibReleaseSession(&session), 0);
    EXPECT_EQ(session, nullptr);
  }
}

TEST_F(SessionTest, TwoCallProtocolGivesLengthThenText) {
  DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  ASSERT_NE(session, nullptr);
  const std::string expected = tavi_test::kIngestAddress;

  std::uint32_t length = kUnsetLength;
  ASSERT_EQ(DispatchLibGetEndpointAddr(session, "IngestAnalytics", nullptr, &length), 0);
  EXPECT_EQ(length, expected.size());

  // A buffer pointer that points to no text only reports the length.
  char* none = nullptr;
  // Set back to the marker, or the length left by the first call would satisfy the next check even
  // if nothing were written.
  length = kUnsetLength;
  ASSERT_EQ(DispatchLibGetEndpointAddr(session, "IngestAnalytics", &none, &length), 0);
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(none, nullptr);

  // Room for the text, its terminator and one guard byte. For a length of 10 the text fills 0 to
  // 9, the terminator is at 10, and the '#' at 11 must survive.
  std::vector<char> text(length + 2, '#');
  char* buffer = text.data();
  ASSERT_EQ(DispatchLibGetEndpointAddr(session, "IngestAnalytics", &buffer, &length), 0);
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(text[length + 1], '#') << "wrote past length + 1 bytes";

  const auto log = capture.lines();
  EXPECT_TRUE(HasLine(log, "INFO", "EndPoint requested: [IngestAnalytics]"));
  EXPECT_TRUE(HasLine(log, "INFO", "Length of the URL: [" + std::to_string(expected.size()) + "]"));
  // The "%20" of the address is logged as it stands.
  EXPECT_TRUE(HasLine(log, "INFO", "URL found [" + expected + "]")) << tavi_test::Describe(log);
  EXPECT_TRUE(HasLine(log, "INFO", "Returning from getEndpointAddr: [0]"));
  EXPECT_EQ(DispatchLibReleaseSession(&session), 0);
}

TEST_F(SessionTest, AbsentNameHasLengthZeroAndAnEmptyText) {
  DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  ASSERT_NE(session, nullptr);
  std::uint32_t length = kUnsetLength;
  EXPECT_EQ(DispatchLibGetEndpointAddr(session, "NoSuchEndpoint", nullptr, &length), 0);
  EXPECT_EQ(length, 0u);
  // Filled with "xxx" so that the empty string below proves a terminator was written at the front,
  // although the length is 0.
  char text[4] = {'x', 'x', 'x', '\0'};
  char* buffer = text;
  EXPECT_EQ(DispatchLibGetEndpointAddr(session, "NoSuchEndpoint", &buffer, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(text, "");
  // A name of the other scope is absent too.
  EXPECT_EQ(Address(session, "Licensing"), "");
  EXPECT_EQ(DispatchLibReleaseSession(&session), 0);
}

TEST_F(SessionTest, NullHandlesAreReported) {
  std::uint32_t length = kUnsetLength;
  // 17 is the answer to a null argument. The length must keep its marker, so a caller cannot take
  // the failed call for an absent name.
  EXPECT_EQ(DispatchLibGetEndpointAddr(nullptr, "IngestAnalytics", nullptr, &length), 17);
  EXPECT_EQ(length, kUnsetLength);
  DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(DispatchLibGetEndpointAddr(session, "IngestAnalytics", nullptr, nullptr), 17);
  // A null address is an error, whereas the address of a handle that is already null is accepted
  // with 0, as the last call of this test shows.
  EXPECT_EQ(DispatchLibReleaseSession(nullptr), 17);
  EXPECT_EQ(DispatchLibReleaseSession(&session), 0);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(DispatchLibReleaseSession(&session), 0);  // already null: nothing to do
  const auto log = capture.lines();
  EXPECT_TRUE(HasLine(log, "FATAL", "Invalid session "));
  EXPECT_TRUE(HasLine(log, "FATAL", "Null session "));
}

TEST_F(SessionTest, FailedLoadCreatesNoSession) {
  // Replaces the genuine table from SetUp. An empty file counts as a failed read, which is status
  // 4.
  root.writeFile("Applications/dispatchtable.xml", "");
  EXPECT_EQ(DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM), nullptr);
  const auto log = capture.lines();
  EXPECT_TRUE(HasLine(log, "INFO", "(re)load Local Dispatch Table status-[4]."));
  EXPECT_TRUE(HasLine(log, "FATAL", "DispatchLib Create Session initialization failed."));
}

// A session after the file changed reads it anew; a session made before
// keeps the entries it was made with.
TEST_F(SessionTest, SessionAfterAChangeReadsTheTableAnew) {
  DispatchClient* first = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  ASSERT_NE(first, nullptr);
  // Leaves out IngestAnalytics as well as changing IsStage, so the second session also shows that
  // old entries are not carried over.
  const std::string changed =
      "<DispatchTable version=\"1.0\"><Table "
      "scope=\"GM\"><IsStage>true</IsStage></Table></DispatchTable>";
  // Written while the first session is still open, so that session must answer from the entries it
  // holds and not from the file.
  root.writeFile("Applications/dispatchtable.xml", tavi_test::SignedTableFile(changed));
  DispatchClient* second = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Address(first, "IsStage"), "false");
  EXPECT_EQ(Address(second, "IsStage"), "true");
  EXPECT_EQ(Address(second, "IngestAnalytics"), "");
  DispatchLibReleaseSession(&first);
  DispatchLibReleaseSession(&second);
}

TEST_F(SessionTest, SessionsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One slot for each thread, allocated before any of them starts. No two threads touch the same
  // element, so the counts need no lock.
  std::vector<int> matches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&matches, t] {
      for (int i = 0; i < 5; ++i) {
        DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
        // A failed creation is not reported from the thread. It leaves the count below 5, and the
        // main thread finds that after joining.
        if (session == nullptr) continue;
        std::uint32_t length = 0;
        DispatchLibGetEndpointAddr(session, "IngestAnalytics", nullptr, &length);
        // The string holds `length` characters, and the terminator written after them falls on the
        // string's own closing null, so the comparison sees just the address.
        std::string text(length, '\0');
        char* buffer = text.data();
        DispatchLibGetEndpointAddr(session, "IngestAnalytics", &buffer, &length);
        if (text == tavi_test::kIngestAddress) ++matches[static_cast<std::size_t>(t)];
        DispatchLibReleaseSession(&session);
      }
    });
  }
  // Joining first makes the counts and the captured lines complete, so they can be read without
  // further synchronization.
  for (auto& thread : threads) thread.join();
  for (int count : matches) EXPECT_EQ(count, 5);
  // Every line carries its own component, set under the channel's lock.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.component, "DispatchClientLib");
}

}  // namespace
