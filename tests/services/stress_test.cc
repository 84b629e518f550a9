// Many host threads using and giving back services at once: concurrent
// first use and concurrent last release must neither race (ThreadSanitizer
// runs this test) nor lose, double or revive an instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "services/errno_service.h"
#include "services/logging_service.h"
#include "services/support/recording_service.h"
#include "services/support/service_test.h"
#include "tavi/services.h"

namespace {

using tavi_test::ServiceTest;

class ServiceStressTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Keep the file quiet; the capture target still sees every line.
    ::setenv("KVXLogLevel", "off", 1);
    ServiceTest::SetUp();
    RecordingService::ResetRecords();
  }
  void TearDown() override {
    ServiceTest::TearDown();
    ::unsetenv("KVXLogLevel");
  }
};

constexpr int kThreads = 12;
constexpr int kRounds = 400;

// Every round starts all threads together on services that do not exist
// yet and ends with all of them releasing, so first uses and last releases
// collide again and again. The recording service's destructor releases the
// logging service it holds, inside the last release.
TEST_F(ServiceStressTest, ConcurrentFirstUseAndLastRelease) {
  std::barrier start(kThreads);
  std::atomic<int> wrongSharing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        RecordingService* recording = RecordingService::GetInstance();
        KVXErrnoService* errnoService = KVXErrnoServiceCreate();
        KVXErrnoServiceSetErrno(errnoService, t);
        KVXLoggingServiceLog(nullptr, "Stress", KVX_LOG_LEVEL_DEBUG, nullptr, "%d/%d", t, round);
        if (RecordingService::GetInstance() != recording) ++wrongSharing;
        KVXServiceRelease(recording);
        KVXServiceRelease(errnoService);
        KVXServiceRelease(recording);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(wrongSharing.load(), 0) << "a holder saw two instances at once";
  EXPECT_EQ(RecordingService::Peek(), nullptr);
  EXPECT_EQ(_KVXErrnoService::PeekInstance(), nullptr);
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 0u);

  // Each instance destroyed exactly once, and none left alive.
  std::vector<int> destroyed = RecordingService::DestroyedSerials();
  std::set<int> unique(destroyed.begin(), destroyed.end());
  EXPECT_EQ(unique.size(), destroyed.size()) << "an instance was destroyed twice";
  EXPECT_EQ(static_cast<int>(destroyed.size()), RecordingService::ConstructedCount());
  EXPECT_GE(RecordingService::ConstructedCount(), 1);
  EXPECT_EQ(MessagesOf("Stress").size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
