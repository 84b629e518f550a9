// GuardEntry: the body's result passes; an exception becomes the failure
// result (after the handler ran) and never leaves the guard.
#include "foundation/entry_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

TEST(EntryGuardTest, ExceptionsBecomeTheFailureResult) {
  struct Row {
    const char* name;
    int (*body)();
    int expected;
    bool handled;
  } rows[] = {
      {"result passes", [] { return 3; }, 3, false},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, -1, true},
      {"any other exception", []() -> int { throw 42; }, -1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(GuardEntry(-1, row.body), row.expected);
    bool handled = false;
    EXPECT_EQ(GuardEntry(-1, row.body, [&]() noexcept { handled = true; }), row.expected);
    EXPECT_EQ(handled, row.handled);
  }
}

TEST(EntryGuardTest, BodyWithoutResultDropsTheException) {
  bool ran = false;
  GuardEntry([&] {
    ran = true;
    throw std::runtime_error("dropped");
  });
  EXPECT_TRUE(ran);
  static_assert(noexcept(GuardEntry([] { throw 1; })));
}

}  // namespace
