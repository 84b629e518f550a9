// Allocation failures at the C entry points: they must become a null
// session or a result code, never an exception in the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dispatch/dispatch_client.h"
#include "dispatch/dispatch_testing.h"
#include "dispatch/signature.h"
#include "dispatch/support/dispatch_test_support.h"
#include "logging/client_lib_logger.h"
#include "support/failing_allocator.h"
#include "support/temp_root.h"
#include "tavi/dispatch.h"

namespace {

using tavi_test::HasLine;

class AllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavi_test::InstallTestKey(root);
    tavi_test::PrepareMainBundle(root);
    root.writeFile("Applications/dispatchtable.xml", tavi_test::SignedTableFile());
    // Build the channel and read the key setting before any failure is armed.
    DispatchClient* warmUp = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
    ASSERT_NE(warmUp, nullptr);
    DispatchLibReleaseSession(&warmUp);
    capture.clear();
  }
  void TearDown() override { Disarm(); }

  tavi_test::TempRoot root;
  tavi_test::DispatchLogCapture capture;
};

TEST_F(AllocationTest, SessionObjectThatCannotBeAllocatedGivesNullAndTheLine) {
  Arm(0);
  DispatchClient* session = nullptr;
  EXPECT_NO_THROW(session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM));
  Disarm();
  EXPECT_TRUE(tFailed);
  EXPECT_EQ(session, nullptr);
  EXPECT_TRUE(
      HasLine(capture.lines(), "FATAL", "DispatchLib Create Session initialization failed."))
      << tavi_test::Describe(capture.lines());
}

// Fails every allocation of one creation in turn, until a creation makes
// fewer allocations than the one armed. With `kept` false the kept table is
// dropped first, so that each creation reads and verifies the file.
void CreateSessionUnderEveryAllocationFailure(bool kept) {
  int nullSessions = 0;
  long failAfter = 0;
  for (;; ++failAfter) {
    SCOPED_TRACE("failing allocation " + std::to_string(failAfter));
    if (!kept) tavi_test::forgetVerifiedDispatchTable();
    DispatchClient* session = nullptr;
    // The XML parser may leak a node it was building when its allocation
    // fails; that is not what this test is about.
    TAVI_LSAN_DISABLE();
    Arm(failAfter);
    EXPECT_NO_THROW(session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM));
    Disarm();
    TAVI_LSAN_ENABLE();
    if (session == nullptr) ++nullSessions;
    DispatchLibReleaseSession(&session);
    if (!tFailed) break;  // this creation made fewer allocations: all were tried
    ASSERT_LT(failAfter, 100000) << "no end to the allocations";
  }
  EXPECT_GT(failAfter, 10);
  EXPECT_GT(nullSessions, 0);
}

// Every allocation of a creation, failed in turn: the host sees a session or
// a null one, never an exception. Once with the table read and verified by
// each creation, once with the table kept from an earlier session.
TEST_F(AllocationTest, NoAllocationFailureEscapesCreateSession) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept table" : "table read anew");
    if (kept) {
      tavi_test::WaitUntilSettled(tavi_test::TableNextToHost(root));
      tavi_test::forgetVerifiedDispatchTable();
      DispatchClient* keeper = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
      ASSERT_NE(keeper, nullptr);
      DispatchLibReleaseSession(&keeper);
    }
    const std::uint64_t checks = tavi_test::dispatchTableSignatureChecks();
    CreateSessionUnderEveryAllocationFailure(kept);
    if (kept) {
      EXPECT_EQ(tavi_test::dispatchTableSignatureChecks(), checks);
    }
  }
}

// Every allocation of a lookup failed in turn: the host sees its answer,
// never an exception. The session's maps are shared and never entered into,
// so what fails is at most a log line: an absent name still answers 0 and
// length 0 (and is not added), the present one its address.
TEST_F(AllocationTest, NoAllocationFailureEscapesGetEndpointAddr) {
  DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  ASSERT_NE(session, nullptr);
  const struct {
    const char* name;
    std::size_t length;
  } cases[] = {{"AbsentEndpointWithALongNameThatNeedsTheHeap", 0},
               {"IngestAnalytics", std::strlen(tavi_test::kIngestAddress)}};
  for (const auto& c : cases) {
    for (long failAfter = 0;; ++failAfter) {
      SCOPED_TRACE(std::string(c.name) + ", failing allocation " + std::to_string(failAfter));
      std::uint32_t length = 99;
      int result = -1;
      Arm(failAfter);
      EXPECT_NO_THROW(result = DispatchLibGetEndpointAddr(session, c.name, nullptr, &length));
      Disarm();
      EXPECT_EQ(result, 0);
      EXPECT_EQ(length, c.length);
      if (!tFailed) break;
      ASSERT_LT(failAfter, 10000);
    }
  }
  EXPECT_EQ(session->gm().count(cases[0].name), 0u);
  DispatchLibReleaseSession(&session);
}

// The byte buffers of the signature check are allocated without exceptions:
// the two key parts fail the key (7), the output buffer gives 2. The key is
// built once per process: kept from an earlier check, its parts are not
// allocated again, and a build that failed is made again by the next check.
TEST_F(AllocationTest, SignatureCheckBuffers) {
  const struct {
    const char* name;
    bool keyKept;
    long failAfter;
    DispatchTableResult expected;
    const char* message;
  } rows[] = {
      {"exponent bytes", false, 0, DispatchTableResult::kKeyOrDecryptFailed,
       "Failed to allocate memory for the expkey bytes."},
      {"modulus bytes", false, 1, DispatchTableResult::kKeyOrDecryptFailed,
       "Failed to allocate memory for the expkey bytes."},
      {"output buffer", false, 2, DispatchTableResult::kEmptyPathOrNoMemory,
       "Failed to allocate memory for the public DTPublicKey."},
      {"output buffer, key kept from an earlier check", true, 0,
       DispatchTableResult::kEmptyPathOrNoMemory,
       "Failed to allocate memory for the public DTPublicKey."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.keyKept) ForgetDTPublicKeyForTesting();
    tavi_test::forgetVerifiedDispatchTable();  // the check runs only on a table read anew
    capture.clear();
    DispatchClient client;
    tNothrowArrayFailAfter = row.failAfter;
    const DispatchTableResult result = client.loadLocalDispatchTable();
    tNothrowArrayFailAfter = -1;
    EXPECT_EQ(result, row.expected);
    const auto log = capture.lines();
    EXPECT_TRUE(HasLine(log, "ERROR", row.message)) << tavi_test::Describe(log);
    EXPECT_TRUE(HasLine(log, "ERROR", "Failed to verify dispatch table file signature."));
    DispatchClient next;
    EXPECT_EQ(next.loadLocalDispatchTable(), DispatchTableResult::kLoaded);
  }
}

}  // namespace
