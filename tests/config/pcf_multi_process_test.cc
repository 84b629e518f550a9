// Several processes on one PCF folder: changes to different files all
// survive, and a commit killed at any moment leaves the old file or the new
// one, never a cut one.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "config/retrying_semaphore_lock.h"
#include "config/support/pcf_test_support.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "tavi/pcf_client.h"

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::kGuidB;
using tavi_test::WritePcfFile;

class PcfMultiProcessTest : public ::testing::Test {
 protected:
  void TearDown() override { tavi_test::resetRetryingLockSchedule(); }
  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
};

std::string Value(const std::string& key, const std::string& subDomain, std::int32_t* result,
                  std::size_t size = 64) {
  PCFClientSession* session = nullptr;
  PCFClientOpenSession(&session);
  std::vector<char> buffer(size, '\0');
  *result = PCFClientGetValueForKeyInSubDomain(session, buffer.data(),
                                               static_cast<std::uint32_t>(size), key.c_str(),
                                               subDomain.c_str());
  PCFClientCloseSession(session, 0);
  return buffer.data();
}

// Both processes read both files, then each changes and commits its own.
// Were every loaded payload rewritten, the second commit would put the first
// process's file back as it was loaded, and that change would be lost.
TEST_F(PcfMultiProcessTest, TwoProcessesChangingTwoFilesBothKeepTheirChanges) {
  WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1")));
  WritePcfFile(root, kGuidB + ".LC1.xml", ConfigText(kGuidB, Data("LicensingCode", "LC1")));
  const std::string codes[2] = {kGuidA, kGuidB};
  auto changeOne = [&codes](int index) {
    return [&codes, index](tavi_test::ChildProcess& self) {
      PCFClientSession* session = nullptr;
      PCFClientOpenSession(&session);
      char buffer[64];
      for (const std::string& code : codes) {
        PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer, "LicensingCode",
                                           code.c_str());
      }
      self.report("l");
      if (!self.awaitGo()) return 2;
      const std::string value = "from child " + std::to_string(index);
      int status = PCFClientSetValueForKeyInSubDomain(session, value.c_str(), "k",
                                                      codes[index].c_str());
      status |= PCFClientCommitSession(session);
      status |= PCFClientCloseSession(session, 0);
      self.report("c");
      return status == 0 ? 0 : 1;
    };
  };
  tavi_test::ChildProcess first(changeOne(0));
  tavi_test::ChildProcess second(changeOne(1));
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_EQ(first.readReport(1), "l");
  ASSERT_EQ(second.readReport(1), "l");
  // One commit after the other.
  first.go();
  ASSERT_EQ(first.readReport(1), "c");
  second.go();
  ASSERT_EQ(second.readReport(1), "c");
  EXPECT_TRUE(first.succeeded());
  EXPECT_TRUE(second.succeeded());
  std::int32_t result = -1;
  EXPECT_EQ(Value("k", kGuidA, &result), "from child 0");
  EXPECT_EQ(Value("k", kGuidB, &result), "from child 1");
}

// Each child commits a 100 KiB payload over and over, alternating between
// texts, until it is killed at a random moment (also while it holds the
// semaphore: the next process forces its way in). After each kill a fresh
// load must read the whole file with one of the texts.
TEST_F(PcfMultiProcessTest, KilledCommitsLeaveTheOldOrTheNewFile) {
  tavi_test::setRetryingLockSchedule(2, 1);
  const std::size_t kSize = 100 * 1024;
  const std::vector<std::string> texts = {std::string(kSize, 'a'), std::string(kSize, 'b'),
                                          std::string(kSize - 1, 'c') + "&"};
  WritePcfFile(root, kGuidA + ".LC1.xml",
               ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("big", texts[0])));
  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    tavi_test::ChildProcess writer([&](tavi_test::ChildProcess& self) {
      self.report("s");
      for (std::size_t i = static_cast<std::size_t>(round);; ++i) {
        PCFClientSession* session = nullptr;
        PCFClientOpenSession(&session);
        PCFClientSetValueForKeyInSubDomain(session, texts[i % texts.size()].c_str(), "big",
                                           kGuidA.c_str());
        PCFClientCloseSession(session, 1);
      }
      return 0;
    });
    ASSERT_EQ(writer.readReport(1), "s");
    const timespec pause = {0, static_cast<long>(random() % 40000000)};
    ::nanosleep(&pause, nullptr);
    writer.kill();
    writer.wait();

    std::int32_t result = -1;
    const std::string value = Value("big", kGuidA, &result, kSize + 1);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(value == texts[0] || value == texts[1] || value == texts[2])
        << "a value of " << value.size() << " bytes";
  }
}

}  // namespace
