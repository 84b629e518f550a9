// Loads whose allocations fail one after the other: a failed load leaves the
// session exactly as it was, and the session goes on working. With the sets
// merged before their records were made, a failure in between left fewer
// records than sets, and the next change or commit indexed past them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/support/pcf_test_support.h"
#include "support/failing_allocator.h"
#include "support/temp_root.h"
#include "tavi/pcf_client.h"

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::kGuidB;
using tavi_test::kGuidDriver;
using tavi_test::ReadFileText;
using tavi_test::WritePcfFile;

class PcfSessionAllocationTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
};

std::vector<std::string> Names(PCFClientSession* session) {
  std::vector<std::string> names;
  EXPECT_EQ(PCFClientAllSubDomains(session, &names), 0);
  return names;
}

TEST_F(PcfSessionAllocationTest, ALoadThatRunsOutOfMemoryLeavesTheSessionAsItWas) {
  const std::string first = WritePcfFile(
      root, kGuidA + ".LC1.xml",
      ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("a", "1"), "Shared", Data("x", "1")));
  const std::string second = WritePcfFile(
      root, kGuidB + ".LC1.xml",
      ConfigText(kGuidB,
                 Data("LicensingCode", "LC1") + Data("DefaultDriverPayload", kGuidDriver) +
                     Data("driverLEID", "DRV"),
                 "Shared", Data("x", "2")));
  WritePcfFile(root, kGuidDriver + ".DRV.xml", ConfigText(kGuidDriver, Data("d", "1")));
  struct Row {
    const char* name;
    bool firstLoaded;  // the session holds the first file before
    bool merge;
    bool followDriver;
  } rows[] = {
      {"into an empty session", false, false, false},
      {"beside a loaded file", true, false, false},
      {"merged into a loaded file's sets", true, true, false},
      // A driver load that fails adds nothing, and the payload's load stands.
      {"with its driver", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int refused = 0;
    long failAfter = 0;
    for (;; ++failAfter) {
      SCOPED_TRACE("failing allocation " + std::to_string(failAfter));
      PCFClientSession* session = nullptr;
      ASSERT_EQ(PCFClientOpenSession(&session), 0);
      if (row.firstLoaded) {
        ASSERT_EQ(PCFClientLoadConfigXML(session, first.c_str(), 0, 0), 0);
      }
      const std::vector<std::string> before = Names(session);
      // The XML parser may leak a node it was building when its allocation
      // fails; that is not what this test is about.
      TAVI_LSAN_DISABLE();
      Arm(failAfter);
      const std::int32_t loaded =
          PCFClientLoadConfigXML(session, second.c_str(), row.merge ? 1 : 0, row.followDriver);
      Disarm();
      TAVI_LSAN_ENABLE();
      const bool failed = tFailed;
      if (failed && loaded != 0) {
        ++refused;
        EXPECT_EQ(loaded, 3);
        EXPECT_EQ(Names(session), before);
      } else {
        EXPECT_EQ(loaded, 0);
      }
      // The session still answers, changes and commits every payload it holds.
      const std::string value = std::to_string(failAfter);
      if (row.firstLoaded) {
        EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, value.c_str(), "c", kGuidA.c_str()),
                  0);
      }
      if (loaded == 0) {
        EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(session, value.c_str(), "c", kGuidB.c_str()),
                  0);
      }
      EXPECT_EQ(PCFClientCloseSession(session, 1), 0);
      if (row.firstLoaded) {
        EXPECT_NE(ReadFileText(first).find("<Data key=\"c\">" + value + "</Data>"),
                  std::string::npos);
      }
      if (loaded == 0) {
        EXPECT_NE(ReadFileText(second).find("<Data key=\"c\">" + value + "</Data>"),
                  std::string::npos);
      }
      if (!failed) break;  // the load made fewer allocations: all were tried
      ASSERT_LT(failAfter, 100000) << "no end to the allocations";
    }
    EXPECT_GT(refused, 10);
  }
}

}  // namespace
