// OS version and kernel thread id.
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <thread>

#include "platform/testing.h"

namespace platform {
namespace {

// A failed ASSERT_TRUE returns from this helper only and keeps it from reading an empty optional;
// the calling test goes on. A plain OSVersion converts to the optional parameter, so the parser's
// result can be passed directly.
void ExpectVersion(const std::optional<OSVersion>& v, int major, int minor, int patch) {
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, major);
  EXPECT_EQ(v->minor, minor);
  EXPECT_EQ(v->patch, patch);
}

TEST(SystemInfoTest, ParseKernelRelease) {
  struct Row {
    const char* release;
    int major, minor, patch;
  };
  // Up to three numbers separated by dots are read, and parts that are missing are 0. Reading
  // stops at the first part that is not a number, so "6.x.1" gives 6.0.0 and not 6.0.1. A number
  // too large for int becomes 2147483647, and the parts after it are still read.
  const Row rows[] = {
      {"7.3.0-fc-v793", 7, 3, 0},
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.10", 5, 10, 0},
      {"4", 4, 0, 0},
      {"10.9.5", 10, 9, 5},
      {"3.2.1.9", 3, 2, 1},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"6.x.1", 6, 0, 0},
      {"6..1", 6, 0, 0},
      {"5.15.0+rt", 5, 15, 0},
      {"99999999999.1.2", 2147483647, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.release);
    ExpectVersion(parseKernelRelease(row.release), row.major, row.minor, row.patch);
  }
}

TEST(SystemInfoTest, ProcessInfoIsTheUnameRelease) {
  // Drops hooks left by an earlier test, so that the kernel gives the answer.
  tavi_test::reset();
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  // The expected value goes through the same parser. This test therefore checks where the text
  // comes from, and the table above checks the parsing.
  OSVersion expected = parseKernelRelease(names.release);
  ProcessInfoVersion answer = processInfoOSVersion();
  EXPECT_TRUE(answer.responds);
  ExpectVersion(answer.version, expected.major, expected.minor, expected.patch);
  ASSERT_TRUE(machineName());
  EXPECT_EQ(*machineName(), names.machine);
}

// An unreadable kernel identification must not pass for version 0.0.0.
TEST(SystemInfoTest, FailingUnameLeavesNoVersionAndNoMachine) {
  tavi_test::reset();
  tavi_test::setKernelIdentificationFails(true);
  ProcessInfoVersion answer = processInfoOSVersion();
  // The query still responds but has no version. That differs from the hooked std::nullopt in the
  // Hooks test, where it does not respond at all.
  EXPECT_TRUE(answer.responds);
  EXPECT_FALSE(answer.version);
  EXPECT_FALSE(machineName());
  tavi_test::reset();
  // Both answers return right after the reset, so the failure was not remembered.
  EXPECT_TRUE(processInfoOSVersion().version);
  EXPECT_TRUE(machineName());
}

// Without this, a Linux kernel like 6.1 would hide thread ids in log lines.
TEST(SystemInfoTest, GestaltIsNotAvailableOnLinux) {
  tavi_test::reset();
  EXPECT_FALSE(gestaltSystemVersion());
}

TEST(SystemInfoTest, Hooks) {
  // The first version answers processInfoOSVersion and the second gestaltSystemVersion. They
  // differ so that a mix-up would show.
  tavi_test::setOSVersions(OSVersion{10, 9, 5}, OSVersion{10, 5, 8});
  EXPECT_TRUE(processInfoOSVersion().responds);
  ExpectVersion(processInfoOSVersion().version, 10, 9, 5);
  ExpectVersion(gestaltSystemVersion(), 10, 5, 8);
  // Setting std::nullopt is not the same as a reset: it makes the process info query stop
  // responding, while reset() brings the real answers back.
  tavi_test::setOSVersions(std::nullopt, std::nullopt);
  EXPECT_FALSE(processInfoOSVersion().responds);
  EXPECT_FALSE(processInfoOSVersion().version);
  EXPECT_FALSE(gestaltSystemVersion());
  tavi_test::reset();
  EXPECT_TRUE(processInfoOSVersion().responds);
  EXPECT_TRUE(processInfoOSVersion().version);
  EXPECT_FALSE(gestaltSystemVersion());
}

TEST(SystemInfoTest, KernelThreadId) {
  EXPECT_EQ(kernelThreadId(), static_cast<std::int32_t>(::gettid()));
  // On Linux the main thread's id equals the process id, so this check needs the test body to run
  // on the main thread.
  EXPECT_EQ(kernelThreadId(), static_cast<std::int32_t>(::getpid()));  // main thread
  std::int32_t other = 0;
  // The join comes before other is read, so the two threads do not race for it. The main thread is
  // alive meanwhile, so the new thread cannot share its id.
  std::thread([&] { other = kernelThreadId(); }).join();
  EXPECT_NE(other, 0);
  EXPECT_NE(other, kernelThreadId());
}

}  // namespace
}  // namespace platform
