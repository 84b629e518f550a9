#include "foundation/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include "foundation/autorelease_pool.h"

// Every allocation through operator new is counted, so a test can prove that
// a finished thread left none of its record, handle, start block or pool.
namespace {
std::atomic<long> liveAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  liveAllocations.fetch_add(1, std::memory_order_relaxed);
  return memory;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory != nullptr) liveAllocations.fetch_add(1, std::memory_order_relaxed);
  return memory;
}
void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  liveAllocations.fetch_sub(1, std::memory_order_relaxed);
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { operator delete(memory); }

namespace {

// Signals once the thread has fully ended: thread-local destructors run after
// the start routine has returned, so after the thread freed what it owns.
std::counting_semaphore<1 << 20> threadsEnded{0};

struct EndSignal {
  bool armed = false;
  ~EndSignal() {
    if (armed) threadsEnded.release();
  }
};
thread_local EndSignal endSignal;

std::atomic<int> calls{0};
std::atomic<void*> lastArgument{nullptr};

void* ReturnAtOnce(void* argument) {
  endSignal.armed = true;
  lastArgument.store(argument);
  calls.fetch_add(1);
  return nullptr;
}

class StartDetachedThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    lastArgument = nullptr;
  }
};

TEST_F(StartDetachedThreadTest, NullFunctionStartsNothing) {
  long before = liveAllocations.load();
  EXPECT_EQ(StartDetachedThread(nullptr, nullptr), nullptr);
  EXPECT_EQ(liveAllocations.load(), before) << "something was allocated";
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(StartDetachedThreadTest, RunsTheFunctionOnceWithItsArgumentAndFreesEverything) {
  int argument = 7;
  long before = liveAllocations.load();
  pthread_t* handle = StartDetachedThread(ReturnAtOnce, &argument);
  EXPECT_NE(handle, nullptr);
  threadsEnded.acquire();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(lastArgument.load(), &argument);
  EXPECT_EQ(liveAllocations.load(), before) << "record, handle, start block or pool left behind";
}

// Threads that end before their starter returns must not be written to by
// the creation; ASan and TSan see any such write.
TEST_F(StartDetachedThreadTest, ManyStartersAtOnce) {
  constexpr int kStarters = 8;
  constexpr int kThreadsEach = 40;
  long before = liveAllocations.load();
  std::atomic<int> started{0};
  {
    std::vector<std::thread> starters;
    starters.reserve(kStarters);
    for (int s = 0; s < kStarters; ++s) {
      starters.emplace_back([&started] {
        for (int i = 0; i < kThreadsEach; ++i) {
          if (StartDetachedThread(ReturnAtOnce, nullptr) != nullptr) started.fetch_add(1);
        }
      });
    }
    for (std::thread& starter : starters) starter.join();
  }
  ASSERT_EQ(started.load(), kStarters * kThreadsEach);
  for (int i = 0; i < kStarters * kThreadsEach; ++i) threadsEnded.acquire();
  EXPECT_EQ(calls.load(), kStarters * kThreadsEach);
  EXPECT_EQ(liveAllocations.load(), before);
}

TEST(ThreadEntryTest, FreesTheRecordItsHandleAndTheBlock) {
  long before = liveAllocations.load();
  auto* record = new ThreadRecord;
  record->handle = new pthread_t();
  record->function = ReturnAtOnce;
  auto* block = new ThreadStartBlock{record, ReturnAtOnce, nullptr};
  calls = 0;
  // Run on a plain thread so that the end signal fires after ThreadEntry.
  std::thread([block] { EXPECT_EQ(ThreadEntry(block), nullptr); }).join();
  threadsEnded.acquire();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(liveAllocations.load(), before);
}

TEST(DeleteThreadHandleTest, FreesTheHandleOnceAndAcceptsNone) {
  long before = liveAllocations.load();
  ThreadRecord record;
  record.handle = new pthread_t();
  DeleteThreadHandle(&record);
  EXPECT_EQ(record.handle, nullptr);
  DeleteThreadHandle(&record);
  DeleteThreadHandle(nullptr);
  EXPECT_EQ(liveAllocations.load(), before);
}

TEST(AutoreleasePoolTest, CreateGivesATokenThatReleaseFrees) {
  long before = liveAllocations.load();
  void* first = CreateAutoreleasePool();
  void* second = CreateAutoreleasePool();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(liveAllocations.load(), before + 2);
  ReleaseAutoreleasePool(second);
  ReleaseAutoreleasePool(first);
  ReleaseAutoreleasePool(nullptr);
  EXPECT_EQ(liveAllocations.load(), before);
}

}  // namespace
