// Nothing waits on another process while the library's service lifecycle
// lock is held. A create whose client waits for "/AnalyticsInstanceSemaphore"
// and a last release of the PCD service that waits for "/PcfClientSemaphore"
// once held that lock for the whole wait (30 s and 70 s): every other
// thread's service getter, release and null-service log line waited with
// them. Here another process holds each semaphore, and the other threads'
// calls must all return while the blocked call still waits. Links only
// libtavi.so and its public headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "../support/child_process.h"
#include "host_root.h"
#include "tavi/analytics.h"
#include "tavi/pcd_service.h"
#include "tavi/pcf_client.h"
#include "tavi/services.h"

namespace {

using tavi_test::ChildProcess;

const std::string kGuid = "{ABCDEF01-2345-6789-ABCD-EF0123456789}";

class ServiceLifecycleHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hostRoot.made()); }

  // The machine-wide name of one of the library's semaphores in this root.
  std::string SystemName(const char* name) const {
    struct stat status {};
    ::stat(hostRoot.path().c_str(), &status);
    return std::string(name) + "." + std::to_string(status.st_dev) + "." +
           std::to_string(status.st_ino);
  }

  // Another process that takes `name` (making it, free, when it is not there
  // yet) and holds it until it is told to give it back.
  std::unique_ptr<ChildProcess> HoldInAnotherProcess(const std::string& name) {
    auto holder = std::make_unique<ChildProcess>([name](ChildProcess& self) {
      sem_t* semaphore = ::sem_open(name.c_str(), O_CREAT, 0600, 1);
      if (semaphore == SEM_FAILED || ::sem_wait(semaphore) != 0) return 1;
      self.report("H");
      self.awaitGo();
      ::sem_post(semaphore);
      return 0;
    });
    EXPECT_EQ(holder->readReport(1), "H");
    return holder;
  }

  // The calls of other threads that must never wait for the blocked one:
  // each of them takes the lifecycle lock.
  void OtherThreadsCallsReturn(const std::atomic<bool>& blockedReturned) {
    std::thread other([] {
      KVXLoggingServiceLog(nullptr, "LifecycleTest", 4, "", "a null-service line");
      KVXErrnoService* errnoService = KVXErrnoServiceCreate();
      EXPECT_NE(errnoService, nullptr);
      KVXErrnoServiceSetErrno(errnoService, 0);
      KVXServiceRelease(reinterpret_cast<KVXService*>(errnoService));
    });
    other.join();
    EXPECT_FALSE(blockedReturned.load()) << "the blocked call did not wait at all";
  }

  tavi_host_test::HostRoot hostRoot;
};

TEST_F(ServiceLifecycleHostTest, CreateWaitingForTheQueueHoldsUpNoOtherThread) {
  // The queue's semaphores carry the queue user's uid (the console user).
  auto holder = HoldInAnotherProcess(
      SystemName(("/AnalyticsInstanceSemaphore." + std::to_string(::geteuid())).c_str()));
  std::atomic<bool> created{false};
  KVXAnalyticsClientService* service = nullptr;
  std::thread creator([&] {
    service = KVXAnalyticsClientServiceCreate(nullptr);
    created = true;
  });
  // The creator is on its way into the wait (or already in it); either way
  // the calls below must not wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  OtherThreadsCallsReturn(created);
  // A second creator gets the same service once the first one's build ends.
  std::atomic<bool> secondCreated{false};
  KVXAnalyticsClientService* second = nullptr;
  std::thread again([&] {
    second = KVXAnalyticsClientServiceCreate(nullptr);
    secondCreated = true;
  });
  holder->go();
  creator.join();
  again.join();
  EXPECT_TRUE(holder->succeeded());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(second, service);
  KVXServiceRelease(reinterpret_cast<KVXService*>(second));
  KVXServiceRelease(reinterpret_cast<KVXService*>(service));
}

TEST_F(ServiceLifecycleHostTest, LastPcdReleaseWaitingForTheFilesHoldsUpNoOtherThread) {
  std::string folder = hostRoot.path();
  for (const char* part : {"/Library", "/Application Support", "/Velmo", "/PCF"}) {
    folder += part;
    ::mkdir(folder.c_str(), 0755);
  }
  const std::string config = folder + "/" + kGuid + ".LC7.xml";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>"
                           "<Payload velmoCode=\""
                        << kGuid
                        << "\"><Data key=\"LicensingCode\">LC7</Data><Data key=\"k\">v</Data>"
                           "</Payload></Configuration>\n";
  _KVXPCDService* pcd = _KVXPCDService::GetInstance(config.c_str());
  ASSERT_NE(pcd, nullptr);
  std::string value;
  ASSERT_EQ(pcd->ValueForKeyInSubDomain(value, "k", kGuid.c_str(), 100, 0, false), 0);
  ASSERT_EQ(value, "v");  // the master session is open

  auto holder = HoldInAnotherProcess(SystemName("/PcfClientSemaphore"));
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    KVXServiceRelease(reinterpret_cast<KVXService*>(pcd));
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  OtherThreadsCallsReturn(released);
  // A new PCD service may be made meanwhile: the old one is gone already.
  _KVXPCDService* next = _KVXPCDService::GetInstance(config.c_str());
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(released.load());
  holder->go();
  releaser.join();
  EXPECT_TRUE(holder->succeeded());
  KVXServiceRelease(reinterpret_cast<KVXService*>(next));
}

}  // namespace
