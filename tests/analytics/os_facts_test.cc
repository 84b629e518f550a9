// The operating system's version and bitness, and the text that reports them.
#include "analytics/os_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/testing.h"
#include "support/temp_root.h"

namespace velmo::qel::analytics {
namespace {

constexpr char kUntouched[] = "untouched";

class OSFactsTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root_;
};

TEST_F(OSFactsTest, OSVersionSources) {
  struct Row {
    const char* name;
    std::optional<OSVersion> processInfo;
    std::optional<OSVersion> gestalt;
    OSVersion expected;
  };
  const Row rows[] = {
      {"process information answers", OSVersion{10, 9, 5}, OSVersion{10, 5, 8}, {10, 9, 5}},
      {"process information 0.0.0 is still a version", OSVersion{0, 0, 0}, std::nullopt, {0, 0, 0}},
      {"system version when process information does not respond", std::nullopt,
       OSVersion{10, 5, 8}, {10, 5, 8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::setOSVersions(row.processInfo, row.gestalt);
    OSVersion version{-1, -1, -1};
    ASSERT_TRUE(GetOSVersion(version));
    EXPECT_EQ(version.major, row.expected.major);
    EXPECT_EQ(version.minor, row.expected.minor);
    EXPECT_EQ(version.patch, row.expected.patch);
  }
  tavi_test::reset();
  OSVersion version{-1, -1, -1};
  ASSERT_TRUE(GetOSVersion(version));  // the kernel release on Linux
  EXPECT_GE(version.major, 0);
}

TEST_F(OSFactsTest, OSVersionString) {
  struct Row {
    OSVersion version;
    const char* text;
  };
  const Row rows[] = {
      {{10, 10, 0}, "Mac OS 10.10.0"},
      {{10, 9, 5}, "Mac OS 10.9.5"},
      {{7, 3, 0}, "Mac OS 7.3.0"},
      {{0, 0, 0}, "Mac OS 0.0.0"},
      {{2147483647, -2147483647 - 1, -1}, "Mac OS 2147483647.-2147483648.-1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string text = kUntouched;
    EXPECT_TRUE(FormatOSVersionString(row.version, text));
    EXPECT_EQ(text, row.text);
  }
}

TEST_F(OSFactsTest, BitnessOfMachineNames) {
  struct Row {
    const char* machine;
    std::int32_t bits;
  };
  const Row rows[] = {
      {"i386", 32},    {"i486", 32},    {"i586", 32},    {"i686", 32},   {"x86", 32},
      {"armv7l", 32},  {"armv6l", 32},  {"armv8l", 32},  {"arm", 32},    {"mips", 32},
      {"mipsel", 32},  {"ppc", 32},     {"s390", 32},    {"sparc", 32},  {"riscv32", 32},
      {"x86_64", 64},  {"aarch64", 64}, {"arm64", 64},   {"ppc64le", 64}, {"s390x", 64},
      {"riscv64", 64}, {"mips64", 64},  {"i786", 64},    {"I386", 64},   {"", 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.machine);
    EXPECT_EQ(BitnessForMachine(row.machine), row.bits);
  }
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  std::int32_t bits = 0;
  ASSERT_TRUE(GetOSBitness(bits));
  EXPECT_EQ(bits, BitnessForMachine(names.machine));
}

// Every false answer leaves the caller's number as it was.
TEST_F(OSFactsTest, FalseAnswersLeaveOutParametersUntouched) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const Row rows[] = {
      {"no process information, no system version",
       [] { tavi_test::setOSVersions(std::nullopt, std::nullopt); }},
      // Unreadable process information is a failure, not version 0.0.0.
      {"process information unavailable",
       [] { tavi_test::setKernelIdentificationFails(true); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    OSVersion version{7, 8, 9};
    EXPECT_FALSE(GetOSVersion(version));
    EXPECT_EQ(version.major, 7);
    EXPECT_EQ(version.minor, 8);
    EXPECT_EQ(version.patch, 9);
    tavi_test::reset();
  }
  tavi_test::setKernelIdentificationFails(true);
  std::int32_t bits = 7;
  EXPECT_FALSE(GetOSBitness(bits));
  EXPECT_EQ(bits, 7);
}

}  // namespace
}  // namespace velmo::qel::analytics
