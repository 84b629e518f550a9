// Reference counting of services: getters, Retain and Release, the
// process-wide pointer a getter consults, and the C++ handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/service_handle.h"
#include "services/support/recording_service.h"
#include "services/support/service_test.h"
#include "tavi/services.h"

namespace {

using tavi_test::ServiceTest;

enum class Op { Get, Retain, Release };

struct Step {
  Op op;
  int expectedCount;   // count of the stored instance afterwards; 0: none stored
  int expectedSerial;  // serial of the stored instance afterwards; 0: none
  std::vector<int> expectedDestroyed;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

class RefCountTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    RecordingService::ResetRecords();
  }
};

// Each row drives the getter, KVXServiceRetain and KVXServiceRelease and
// checks after every step which instance is stored, its count, and which
// instances were destroyed. A fault in the count or in clearing the pointer
// shows as a wrong count, a destruction too early or too late, or a getter
// that revives a destroyed object.
TEST_F(RefCountTest, SequencesOfGettersRetainsAndReleases) {
  const std::vector<Sequence> sequences = {
      {"one getter, one release", {{Op::Get, 1, 1, {}}, {Op::Release, 0, 0, {1}}}},
      {"two getters share one instance",
       {{Op::Get, 1, 1, {}},
        {Op::Get, 2, 1, {}},
        {Op::Release, 1, 1, {}},
        {Op::Release, 0, 0, {1}}}},
      {"retain counts like a getter",
       {{Op::Get, 1, 1, {}},
        {Op::Retain, 2, 1, {}},
        {Op::Retain, 3, 1, {}},
        {Op::Release, 2, 1, {}},
        {Op::Release, 1, 1, {}},
        {Op::Release, 0, 0, {1}}}},
      {"the getter after the last release builds a fresh instance",
       {{Op::Get, 1, 1, {}},
        {Op::Get, 2, 1, {}},
        {Op::Release, 1, 1, {}},
        {Op::Release, 0, 0, {1}},
        {Op::Get, 1, 2, {1}},
        {Op::Retain, 2, 2, {1}},
        {Op::Release, 1, 2, {1}},
        {Op::Release, 0, 0, {1, 2}}}},
  };

  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    RecordingService::ResetRecords();
    std::vector<RecordingService*> held;  // references this test holds
    for (std::size_t index = 0; index < sequence.steps.size(); ++index) {
      const Step& step = sequence.steps[index];
      SCOPED_TRACE("step " + std::to_string(index));
      switch (step.op) {
        case Op::Get:
          held.push_back(RecordingService::GetInstance());
          break;
        case Op::Retain: {
          RecordingService* service = held.back();
          ASSERT_EQ(KVXServiceRetain(service), service) << "Retain returns its argument";
          held.push_back(service);
          break;
        }
        case Op::Release:
          KVXServiceRelease(held.back());
          held.pop_back();
          break;
      }
      RecordingService* stored = RecordingService::Peek();
      if (step.expectedCount == 0) {
        EXPECT_EQ(stored, nullptr);
      } else {
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetRetainCount(), step.expectedCount);
        EXPECT_EQ(stored->serial(), step.expectedSerial);
      }
      EXPECT_EQ(RecordingService::DestroyedSerials(), step.expectedDestroyed);
    }
    EXPECT_TRUE(held.empty()) << "the row must give back what it took";
  }
}

// Without the identity test in the destructor, releasing an old instance
// would empty the pointer that now names another live instance, and the
// next getter would build a second instance beside it.
TEST_F(RefCountTest, DestructorLeavesAPointerToAnotherInstanceAlone) {
  RecordingService* first = RecordingService::GetInstance();
  RecordingService* second = RecordingService::CreateUnlisted();
  RecordingService::Install(second);

  KVXServiceRelease(first);
  EXPECT_EQ(RecordingService::DestroyedSerials(), std::vector<int>{1});
  EXPECT_EQ(RecordingService::Peek(), second);

  RecordingService* again = RecordingService::GetInstance();
  EXPECT_EQ(again, second);
  EXPECT_EQ(second->GetRetainCount(), 2);
  KVXServiceRelease(again);
  KVXServiceRelease(second);
  EXPECT_EQ(RecordingService::DestroyedSerials(), (std::vector<int>{1, 2}));
  EXPECT_EQ(RecordingService::Peek(), nullptr);

  RecordingService* fresh = RecordingService::GetInstance();
  EXPECT_EQ(fresh->serial(), 3);
  EXPECT_EQ(fresh->GetRetainCount(), 1);
  KVXServiceRelease(fresh);
}

// The destructor of a service releases the logging service it held (inside
// the last release); that nested release must neither deadlock nor leave the
// logging instance behind, and its line must be written.
TEST_F(RefCountTest, DestructorMayReleaseAnotherService) {
  RecordingService* service = RecordingService::GetInstance();
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 1u);
  KVXServiceRelease(service);
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 0u);
  EXPECT_EQ(MessagesOf("RecordingService"), std::vector<std::string>{"destroyed 1"});
}

TEST_F(RefCountTest, HandleHoldsExactlyOneReference) {
  {
    auto handle = ServiceHandle<RecordingService>::Adopt(RecordingService::GetInstance());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->GetRetainCount(), 1);
    {
      ServiceHandle<RecordingService> copy = handle;  // retains
      EXPECT_EQ(handle->GetRetainCount(), 2);
      ServiceHandle<RecordingService> moved = std::move(copy);  // transfers
      EXPECT_FALSE(copy);
      EXPECT_EQ(moved->GetRetainCount(), 2);
    }
    EXPECT_EQ(handle->GetRetainCount(), 1);
    EXPECT_TRUE(RecordingService::DestroyedSerials().empty());

    RecordingService* raw = handle.release();
    EXPECT_FALSE(handle);
    EXPECT_EQ(raw->GetRetainCount(), 1) << "release() hands the reference over";
    handle = ServiceHandle<RecordingService>::Adopt(raw);
  }
  EXPECT_EQ(RecordingService::DestroyedSerials(), std::vector<int>{1});
  EXPECT_EQ(RecordingService::Peek(), nullptr);
}

}  // namespace
