// "/PcfClientSemaphore" and the other local users of the machine. Another
// user who made the name first (mode 0666) and kept taking it made every PCF
// round of a root host wait about 70 s; and a user whose processes could not
// open root's semaphore ran without it and said nothing.
#include "config/pcf_semaphore.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "config/retrying_semaphore_lock.h"
#include "config/support/pcf_test_support.h"
#include "logging/log_target_registry.h"
#include "platform/named_semaphore.h"
#include "services/logging_service.h"
#include "support/capture_target.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/temp_root.h"
#include "tavi/pcf_client.h"

using tavi::config::kPcfSemaphoreName;

namespace {

using tavi_test::ChildProcess;
using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::ReadFileText;
using tavi_test::WritePcfFile;

constexpr uid_t kMallory = 54322;
constexpr uid_t kBob = 54323;
const std::string kNotUsed = "Not using the semaphore /PcfClientSemaphore: ";
const std::string kGoesOn = "; the configuration files go on under their atomic replacement";

class PcfSemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavi_test::forgetPcfSemaphoreRefusal();
    // Were the semaphore waited on, a round would give up soon.
    tavi_test::setRetryingLockSchedule(3, 10);
    tavi::LogTargetRegistry::getInstance()->addTarget(&capture);
  }
  void TearDown() override {
    tavi::LogTargetRegistry::getInstance()->removeTarget(&capture);
    tavi_test::resetRetryingLockSchedule();
    tavi_test::forgetPcfSemaphoreRefusal();
  }

  int CountLines(const std::string& line) const {
    const std::vector<std::string> lines = capture.messages();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
  tavi_test::CaptureTarget capture{_KVXLoggingService::kChannelName};
};

// One read, one change and its commit.
int Round(const std::string& value) {
  PCFClientSession* session = nullptr;
  if (PCFClientOpenSession(&session) != 0) return -1;
  char buffer[64];
  int status = PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer, "k",
                                                  kGuidA.c_str());
  status |= PCFClientSetValueForKeyInSubDomain(session, value.c_str(), "k", kGuidA.c_str());
  status |= PCFClientCloseSession(session, 1);
  return status;
}

// Mallory makes the name first, open to everyone, and holds it. The root
// host's rounds all end while she still holds it, their commits written
// (under the files' atomic replacement), and one line per process says the
// semaphore is not used.
TEST_F(PcfSemaphoreTest, AnotherUsersSemaphoreMakesNoRoundWait) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string file = WritePcfFile(
      root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("k", "0")));
  const std::string name = platform::namedSemaphoreSystemName(kPcfSemaphoreName).value();
  ChildProcess mallory([&name](ChildProcess& self) {
    if (!tavi_test::BecomeUser(kMallory)) return 1;
    if (const int failed = tavi_test::CreateAndTakeOpenSemaphore(name)) return 1 + failed;
    self.report("H");
    self.awaitGo();
    return 0;
  });
  ASSERT_EQ(mallory.readReport(1), "H");

  // Two rounds: the second one's session opens the name again.
  EXPECT_EQ(Round("1"), 0);
  EXPECT_EQ(Round("2"), 0);
  EXPECT_THAT(ReadFileText(file), ::testing::HasSubstr("<Data key=\"k\">2</Data>"));
  // She still holds it: no round waited for her, nor forced its way in.
  sem_t* semaphore = ::sem_open(name.c_str(), 0);
  ASSERT_NE(semaphore, SEM_FAILED);
  int value = -1;
  ::sem_getvalue(semaphore, &value);
  ::sem_close(semaphore);
  EXPECT_EQ(value, 0);
  mallory.go();
  EXPECT_TRUE(mallory.succeeded());
  EXPECT_EQ(CountLines(kNotUsed + "its file belongs to uid " + std::to_string(kMallory) +
                       " with mode 0666" + kGoesOn),
            1)
      << ::testing::PrintToString(capture.messages());
}

// Bob's processes cannot open root's semaphore (0600): they read without it,
// and now say so once.
TEST_F(PcfSemaphoreTest, AUserWhoCannotOpenRootsSemaphoreIsTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  WritePcfFile(root, kGuidA + ".LC1.xml",
               ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("k", "v")));
  for (const char* folder : {"", "/Library", "/Library/Application Support",
                             "/Library/Application Support/Velmo"}) {
    ::chmod((root.path() + folder).c_str(), 0755);
  }
  EXPECT_EQ(Round("root's"), 0);  // root makes the semaphore
  ChildProcess bob([this](ChildProcess& self) {
    if (!tavi_test::BecomeUser(kBob)) return 1;
    for (int i = 0; i < 2; ++i) {
      PCFClientSession* session = nullptr;
      if (PCFClientOpenSession(&session) != 0) return 2;
      char buffer[64];
      if (PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer, "k",
                                             kGuidA.c_str()) != 0) {
        return 3;
      }
      PCFClientCloseSession(session, 0);
    }
    const int told = CountLines(kNotUsed + "it cannot be opened (errno " +
                                std::to_string(EACCES) + ")" + kGoesOn);
    if (told != 1) self.report(::testing::PrintToString(capture.messages()));
    return told == 1 ? 0 : 4;
  });
  const std::string report = bob.readAllReports();
  EXPECT_TRUE(bob.succeeded()) << report;
}

}  // namespace
