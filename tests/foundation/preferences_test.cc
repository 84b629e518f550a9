/*
 * Checks how a named setting is read into a caller's buffer: a value in the per-application JSON
 * store comes first, and an environment variable of the same name counts only when the store lacks
 * the key. Each table row sets up both sources, reads through a stated size limit, and compares
 * the result and the buffer with what the row expects. A stored value that cannot be delivered
 * makes the read fail without trying the environment. The two sources are process-wide or on disk,
 * so they are reset between cases.
 */
#include "foundation/preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/preferences.h"
#include "support/temp_root.h"

namespace {

constexpr char kKey[] = "TaviFoundationTestSetting";
constexpr std::size_t kSize = 64;  // what the library's callers pass

class ReadPreferenceValueTest : public ::testing::Test {
 protected:
  // Cleared before and after each test, because a variable inherited from the shell or left by
  // another test would act as the fallback value.
  void SetUp() override { ::unsetenv(kKey); }
  void TearDown() override { ::unsetenv(kKey); }

  // The host's preferences: one JSON object per application, named after the
  // test binary.
  void WritePreference(const std::string& json) {
    // The value goes in as raw JSON, so a string must bring its own quotes: "hello" with quotes
    // gives a string member, a bare 2.5 gives a number.
    root_.writeFile(PreferencesFile(), std::string("{\"") + kKey + "\": " + json + "}");
  }
  std::string PreferencesFile() const {
    // writeFile is given a path relative to the root, so the root's path and the slash after it
    // are cut off. This holds only while the runner's home lies below the root.
    std::string home = root_.runnerHome().substr(root_.path().size() + 1);
    return home + "/Library/Preferences/" + platform::applicationId() + ".json";
  }

  tavi_test::TempRoot root_;
};

struct Row {
  const char* name;
  std::optional<std::string> preference;  // JSON value; none: no member
  std::optional<std::string> environment;
  // The limit told to the call, terminator included, not the real size of the array, which stays
  // at kSize + 16.
  std::size_t size;
  bool result;
  std::optional<std::string> text;  // none: buffer unchanged
};

TEST_F(ReadPreferenceValueTest, DeliversEachTypeOrFallsBackToTheEnvironment) {
  // With kSize at 64, 63 characters plus the terminator just fit, while 64 characters would need
  // 65 bytes.
  const std::string longText(64, 'l');
  const std::string fittingText(63, 'f');
  const Row rows[] = {
      {"string", "\"hello\"", "error", kSize, true, "hello"},
      {"string that just fits", "\"" + fittingText + "\"", std::nullopt, kSize, true, fittingText},
      {"string too long: false, no fallback", "\"" + longText + "\"", "error", kSize, false,
       std::nullopt},
      {"float", "2.5", std::nullopt, kSize, true, "2.500000"},
      {"float cut by the buffer", "2.5", std::nullopt, 4, true, "2.5"},
      {"integer", "3", std::nullopt, kSize, true, "3"},
      {"negative integer", "-12", std::nullopt, kSize, true, "-12"},
      {"integer beyond a long", "9223372036854775808", "error", kSize, false, std::nullopt},
      {"boolean true", "true", std::nullopt, kSize, true, "YES"},
      {"boolean false", "false", std::nullopt, kSize, true, "NO"},
      {"boolean true, buffer just fits", "true", std::nullopt, 4, true, "YES"},
      {"boolean false, buffer just fits", "false", std::nullopt, 3, true, "NO"},
      // A cut "YE" without a terminator would run into the old buffer text.
      {"boolean true, buffer too small", "true", "error", 3, false, std::nullopt},
      {"boolean false, buffer too small", "false", "error", 2, false, std::nullopt},
      {"array: false, no fallback", "[1]", "error", kSize, false, std::nullopt},
      {"object: false, no fallback", "{\"a\": 1}", "error", kSize, false, std::nullopt},
      {"null: false, no fallback", "null", "error", kSize, false, std::nullopt},
      {"absent: environment", std::nullopt, "error", kSize, true, "error"},
      {"absent: environment that just fits", std::nullopt, fittingText, kSize, true, fittingText},
      {"absent: environment too long", std::nullopt, longText, kSize, false, std::nullopt},
      {"absent: no environment", std::nullopt, std::nullopt, kSize, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row's file must go, or a row without a preference would still find the old
    // value and never reach the environment.
    tavi_test::RemoveTree(root_.at(PreferencesFile()));
    if (row.preference) WritePreference(*row.preference);
    if (row.environment) {
      ::setenv(kKey, row.environment->c_str(), 1);
    } else {
      ::unsetenv(kKey);
    }
    // The old text is longer than every result, so a missing terminator or a
    // write when none is due shows.
    char buffer[kSize + 16];
    const std::string old = "an old text much longer than any delivered value ...";
    // Row sizes are at most 64, so the last 16 bytes stay zero and the string comparisons below
    // end inside the array even if a call wrote no terminator.
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, old.c_str(), old.size() + 1);

    EXPECT_EQ(ReadPreferenceValue(kKey, buffer, row.size), row.result);
    // Set in either place counts as present, delivered or not.
    EXPECT_EQ(HasPreferenceValue(kKey), row.preference.has_value() || row.environment.has_value());
    if (row.text) {
      EXPECT_STREQ(buffer, row.text->c_str());
    } else {
      EXPECT_STREQ(buffer, old.c_str()) << "the buffer changed";
    }
  }
}

// Here the store exists and parses but holds a different key, which must lead to the environment
// just as a missing file does.
TEST_F(ReadPreferenceValueTest, AnotherKeyInTheStoreIsNoPreference) {
  root_.writeFile(PreferencesFile(), "{\"SomethingElse\": \"x\"}");
  ::setenv(kKey, "from-env", 1);
  char buffer[kSize] = {};
  EXPECT_TRUE(ReadPreferenceValue(kKey, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "from-env");
}

}  // namespace
