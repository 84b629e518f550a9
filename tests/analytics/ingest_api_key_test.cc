// The ingest API key setting: a usable value replaces the built-in key, any
// other is refused with a line that never shows it.
#include "analytics/ingest_api_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "logging/log_target_registry.h"
#include "platform/preferences.h"
#include "support/capture_target.h"
#include "support/temp_root.h"

namespace velmo::qel::analytics {
namespace {

// One name serves both sources: it is the environment variable and the key in the preferences
// JSON.
constexpr char kSetting[] = "KVXIngestAPIKey";

// The environment and the target registry belong to the whole process, so each test starts and
// ends with the variable unset and takes its target out again.
class IngestApiKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(kSetting);
    // The registry is handed a pointer to a member of this fixture, so TearDown has to remove it
    // before the fixture is destroyed.
    tavi::LogTargetRegistry::getInstance()->addTarget(&capture_);
  }
  void TearDown() override {
    tavi::LogTargetRegistry::getInstance()->removeTarget(&capture_);
    ::unsetenv(kSetting);
  }

  // The json text goes into the file as it stands, so a string value must bring its own quotes;
  // this is what lets a row store a list such as [1].
  void WritePreference(const std::string& json) {
    // writeFile is given a path relative to the root: with root "/tmp/r" and home "/tmp/r/home/u",
    // substr(7) leaves "home/u". The home must therefore lie below the root.
    std::string home = root_.runnerHome().substr(root_.path().size() + 1);
    root_.writeFile(home + "/Library/Preferences/" + platform::applicationId() + ".json",
                    std::string("{\"") + kSetting + "\": " + json + "}");
  }

  tavi_test::TempRoot root_;
  tavi_test::CaptureTarget capture_{"TAVILIB_ANALYTICS_CLIENT"};
};

TEST_F(IngestApiKeyTest, BuiltInKeyIsUsable) {
  EXPECT_TRUE(IsUsableIngestApiKey(BuiltInIngestApiKey()));
}

TEST_F(IngestApiKeyTest, SettingAcceptedOrRefused) {
  const struct {
    const char* name;
    std::optional<std::string> preference;  // JSON value
    std::optional<std::string> environment;
    std::string expected;  // "" for the built-in key
    bool errorLine;
  } rows[] = {
      {"not set", std::nullopt, std::nullopt, "", false},
      {"empty environment value", std::nullopt, "", "", false},
      {"environment value", std::nullopt, "abc-DEF_0.9~", "abc-DEF_0.9~", false},
      {"63 characters", std::nullopt, std::string(63, 'k'), std::string(63, 'k'), false},
      {"64 characters", std::nullopt, std::string(64, 'k'), "", true},
      {"longer than any buffer", std::nullopt, std::string(5000, 'k'), "", true},
      {"a blank", std::nullopt, "ab cd", "", true},
      {"a query of its own", std::nullopt, "k&admin=1", "", true},
      {"a path", std::nullopt, "../x", "", true},
      {"a percent escape", std::nullopt, "k%20", "", true},
      {"a line feed", std::nullopt, "k\nX-Injected: 1", "", true},
      {"non-ASCII", std::nullopt, "cl\xc3\xa9", "", true},
      {"preference wins over the environment", "\"pref-key\"", "env-key", "pref-key", false},
      {"refused preference: the environment is not consulted", "\"a b\"", "env-key", "", true},
      {"preference of another type", "[1]", std::nullopt, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    capture_.clear();
    ::unsetenv(kSetting);
    // A preference wins over the environment, so a file left by an earlier row would decide the
    // later ones.
    tavi_test::RemoveTree(root_.runnerHome() + "/Library/Preferences");
    if (row.preference) WritePreference(*row.preference);
    if (row.environment) ::setenv(kSetting, row.environment->c_str(), 1);

    const std::string key = ReadIngestApiKeySetting();
    EXPECT_EQ(key, row.expected.empty() ? std::string(BuiltInIngestApiKey()) : row.expected);
    const auto lines = capture_.lines();
    EXPECT_EQ(lines.size(), row.errorLine ? 1u : 0u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.level, 50);
      EXPECT_EQ(line.component, "AnalyticsClientLib");
      // An empty text is found at position 0 of any string, so an empty value would fail the check
      // below.
      if (row.environment && !row.environment->empty()) {
        EXPECT_EQ(line.message.find(*row.environment), std::string::npos) << line.message;
      }
    }
  }
}

// The first call fixes the key for the process, so this test needs to make that first call itself.
TEST_F(IngestApiKeyTest, ReadOncePerProcess) {
  ::setenv(kSetting, "first-key", 1);
  EXPECT_EQ(GetIngestApiKey(), "first-key");
  ::setenv(kSetting, "second-key", 1);
  EXPECT_EQ(GetIngestApiKey(), "first-key");
}

}  // namespace
}  // namespace velmo::qel::analytics
