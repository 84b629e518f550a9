// Several processes on one PCF folder: changes to different files, and to
// different keys of one file, all survive; of two changes to one key the
// later commit's stays; and a commit killed at any moment leaves the old
// file or the new one, never a cut one.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/retrying_semaphore_lock.h"
#include "config/support/pcf_test_support.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "tavi/pcd_service.h"
#include "tavi/pcf_client.h"
#include "tavi/services.h"

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::kGuidB;
using tavi_test::ListFolder;
using tavi_test::PcfFolder;
using tavi_test::ReadFileText;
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

// A session that read its value through `session`, or "" with the code.
std::string Get(PCFClientSession* session, const std::string& key, const std::string& subDomain) {
  char buffer[64] = {};
  const std::int32_t result = PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer,
                                                                 key.c_str(), subDomain.c_str());
  return result == 0 ? std::string(buffer) : "<" + std::to_string(result) + ">";
}

// Opens a session, sets one value and commits it: 0 when every step was 0.
int SetAndCommit(const std::string& value, const std::string& key, const std::string& code) {
  PCFClientSession* session = nullptr;
  int status = PCFClientOpenSession(&session);
  status |= PCFClientSetValueForKeyInSubDomain(session, value.c_str(), key.c_str(), code.c_str());
  status |= PCFClientCommitSession(session);
  status |= PCFClientCloseSession(session, 0);
  return status;
}

std::string PayloadFile(const std::string& licensingCode, const std::string& data = "") {
  return ConfigText(kGuidA, Data("LicensingCode", licensingCode) + Data("K0", "0") + data);
}

// A read the file into its session before another process committed K1;
// were A's commit written from its own copy, K1 would be gone again.
TEST_F(PcfMultiProcessTest, ACommitKeepsWhatAnotherProcessCommittedSinceTheLoad) {
  const std::string path = WritePcfFile(root, kGuidA + ".LC1.xml", PayloadFile("LC1"));
  PCFClientSession* a = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&a), 0);
  ASSERT_EQ(Get(a, "K0", kGuidA), "0");

  tavi_test::ChildProcess b(
      [](tavi_test::ChildProcess&) { return SetAndCommit("1", "K1", kGuidA); });
  ASSERT_TRUE(b.succeeded());
  ASSERT_NE(ReadFileText(path).find("<Data key=\"K1\">1</Data>"), std::string::npos);

  EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(a, "2", "K2", kGuidA.c_str()), 0);
  EXPECT_EQ(PCFClientCommitSession(a), 0);
  std::int32_t result = -1;
  EXPECT_EQ(Value("K1", kGuidA, &result), "1");
  EXPECT_EQ(Value("K2", kGuidA, &result), "2");
  EXPECT_EQ(Value("K0", kGuidA, &result), "0");
  // A's own copy is the file as it wrote it, B's change included.
  EXPECT_EQ(Get(a, "K1", kGuidA), "1");
  EXPECT_EQ(PCFClientCloseSession(a, 0), 0);
}

// Long-lived sessions (as the PCD service's master store keeps one), each
// committing its own keys of one file with a pause between set and commit:
// with whole-file rewrites from each session's copy, about half of the keys
// were lost.
TEST_F(PcfMultiProcessTest, TwoProcessesCommittingDifferentKeysOfOneFileLoseNone) {
  constexpr int kCommits = 200;
  WritePcfFile(root, kGuidA + ".LC1.xml", PayloadFile("LC1"));
  auto writer = [](int index) {
    return [index](tavi_test::ChildProcess& self) {
      PCFClientSession* session = nullptr;
      PCFClientOpenSession(&session);
      if (Get(session, "K0", kGuidA) != "0") return 2;
      self.report("l");
      if (!self.awaitGo()) return 2;
      for (int n = 0; n < kCommits; ++n) {
        const std::string key = "p" + std::to_string(index) + "-" + std::to_string(n);
        if (PCFClientSetValueForKeyInSubDomain(session, "v", key.c_str(), kGuidA.c_str()) != 0) {
          return 1;
        }
        const timespec pause = {0, 2000000};
        ::nanosleep(&pause, nullptr);
        if (PCFClientCommitSession(session) != 0) return 1;
      }
      return PCFClientCloseSession(session, 0) == 0 ? 0 : 1;
    };
  };
  tavi_test::ChildProcess first(writer(0));
  tavi_test::ChildProcess second(writer(1));
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_EQ(first.readReport(1), "l");
  ASSERT_EQ(second.readReport(1), "l");
  first.go();
  second.go();
  EXPECT_TRUE(first.succeeded());
  EXPECT_TRUE(second.succeeded());

  PCFClientSession* session = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&session), 0);
  std::vector<std::string> keys;
  ASSERT_EQ(PCFClientAllKeysInSubDomain(session, &keys, kGuidA.c_str()), 0);
  PCFClientCloseSession(session, 0);
  const std::set<std::string> found(keys.begin(), keys.end());
  std::vector<std::string> lost;
  for (int index = 0; index < 2; ++index) {
    for (int n = 0; n < kCommits; ++n) {
      const std::string key = "p" + std::to_string(index) + "-" + std::to_string(n);
      if (found.count(key) == 0) lost.push_back(key);
    }
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " keys lost, the first " << lost.front();
  EXPECT_EQ(found.count("LicensingCode"), 1u);
  EXPECT_EQ(found.count("K0"), 1u);
}

// Both sessions changed K before either committed: the file ends with the
// value of the commit made last, and the other keys stay.
TEST_F(PcfMultiProcessTest, OfTwoChangesToOneKeyTheLaterCommitStays) {
  for (bool childCommitsLast : {true, false}) {
    SCOPED_TRACE(childCommitsLast ? "the other process commits last" : "this process commits last");
    const std::string path =
        WritePcfFile(root, kGuidA + ".LC1.xml", PayloadFile("LC1", Data("K", "old")));
    PCFClientSession* a = nullptr;
    ASSERT_EQ(PCFClientOpenSession(&a), 0);
    ASSERT_EQ(PCFClientSetValueForKeyInSubDomain(a, "from this", "K", kGuidA.c_str()), 0);
    tavi_test::ChildProcess b([](tavi_test::ChildProcess& self) {
      PCFClientSession* session = nullptr;
      PCFClientOpenSession(&session);
      int status =
          PCFClientSetValueForKeyInSubDomain(session, "from the other", "K", kGuidA.c_str());
      self.report("s");
      if (!self.awaitGo()) return 2;
      status |= PCFClientCommitSession(session);
      status |= PCFClientCloseSession(session, 0);
      self.report("c");
      return status == 0 ? 0 : 1;
    });
    ASSERT_EQ(b.readReport(1), "s");
    if (childCommitsLast) {
      EXPECT_EQ(PCFClientCommitSession(a), 0);
    }
    b.go();
    ASSERT_EQ(b.readReport(1), "c");
    EXPECT_TRUE(b.succeeded());
    if (!childCommitsLast) {
      EXPECT_EQ(PCFClientCommitSession(a), 0);
    }
    EXPECT_EQ(PCFClientCloseSession(a, 0), 0);

    std::int32_t result = -1;
    EXPECT_EQ(Value("K", kGuidA, &result), childCommitsLast ? "from the other" : "from this");
    EXPECT_EQ(Value("K0", kGuidA, &result), "0");
    EXPECT_EQ(Value("LicensingCode", kGuidA, &result), "LC1");
    EXPECT_EQ(ListFolder(PcfFolder(root)), kGuidA + ".LC1.xml\n") << ReadFileText(path);
  }
}

// Another process gave the payload a new LicensingCode, so its file has a new
// name and the old one is gone. A session that loaded the old file must
// merge into the new one: writing its own copy would bring the old name and
// the old code back beside it.
TEST_F(PcfMultiProcessTest, ACommitFollowsTheFileToTheNameAnotherProcessGaveIt) {
  WritePcfFile(root, kGuidA + ".LC1.xml", PayloadFile("LC1"));
  PCFClientSession* a = nullptr;
  ASSERT_EQ(PCFClientOpenSession(&a), 0);
  ASSERT_EQ(Get(a, "K0", kGuidA), "0");
  tavi_test::ChildProcess b([](tavi_test::ChildProcess&) {
    PCFClientSession* session = nullptr;
    PCFClientOpenSession(&session);
    int status =
        PCFClientSetValueForKeyInSubDomain(session, "LC2", "LicensingCode", kGuidA.c_str());
    status |= PCFClientSetValueForKeyInSubDomain(session, "1", "K1", kGuidA.c_str());
    status |= PCFClientCloseSession(session, 1);
    return status;
  });
  ASSERT_TRUE(b.succeeded());
  ASSERT_EQ(ListFolder(PcfFolder(root)), kGuidA + ".LC2.xml\n");

  EXPECT_EQ(PCFClientSetValueForKeyInSubDomain(a, "2", "K2", kGuidA.c_str()), 0);
  EXPECT_EQ(PCFClientCloseSession(a, 1), 0);
  EXPECT_EQ(ListFolder(PcfFolder(root)), kGuidA + ".LC2.xml\n");
  std::int32_t result = -1;
  EXPECT_EQ(Value("LicensingCode", kGuidA, &result), "LC2");
  EXPECT_EQ(Value("K1", kGuidA, &result), "1");
  EXPECT_EQ(Value("K2", kGuidA, &result), "2");
}

// The PCD service keeps one master session for the host's life; each of its
// writes commits through it, and so must keep what others committed since
// its first read.
TEST_F(PcfMultiProcessTest, TheServicesMasterStoreKeepsAnotherProcessesCommits) {
  const std::string path = WritePcfFile(root, kGuidA + ".LC1.xml", PayloadFile("LC1"));
  _KVXPCDService* service = _KVXPCDService::GetInstance(path.c_str());
  ASSERT_NE(service, nullptr);
  std::string value;
  ASSERT_EQ(service->ValueForKeyInSubDomain(value, "K0", kGuidA.c_str(), 64, 0, false), 0);

  tavi_test::ChildProcess b(
      [](tavi_test::ChildProcess&) { return SetAndCommit("1", "K1", kGuidA); });
  ASSERT_TRUE(b.succeeded());

  EXPECT_EQ(service->SetValueForKeyInSubDomain("2", "K2", kGuidA.c_str(), 0), 0);
  EXPECT_EQ(service->RemoveKeyInSubDomain("K0", kGuidA.c_str(), 0), 0);
  std::int32_t result = -1;
  EXPECT_EQ(Value("K1", kGuidA, &result), "1");
  EXPECT_EQ(Value("K2", kGuidA, &result), "2");
  Value("K0", kGuidA, &result);
  EXPECT_EQ(result, 10);
  // The store answers what the file now holds.
  EXPECT_EQ(service->ValueForKeyInSubDomain(value, "K1", kGuidA.c_str(), 64, 0, false), 0);
  EXPECT_EQ(value, "1");
  KVXServiceRelease(service);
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
