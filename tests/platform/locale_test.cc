// The user's languages and current locale from the environment.
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "support/temp_root.h"

namespace platform {
namespace {

// Gives each test an environment without locale variables. GoogleTest builds a new fixture per
// test, so the temporary root exists before SetUp and outlasts TearDown.
class LocaleTest : public ::testing::Test {
 protected:
  // The test runner sets LC_ALL; every row states the variables it wants.
  void SetUp() override { ClearLocaleVariables(); }
  // Clears and does not restore: the values the process started with are gone for the tests that
  // follow.
  void TearDown() override { ClearLocaleVariables(); }

  static void ClearLocaleVariables() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
  }
  // Null stands for an unset variable, which the rows keep apart from one set to an empty string.
  static void SetOrUnset(const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

  tavi_test::TempRoot root_;
};

// A locale value loses its encoding and modifier: "ca_ES.UTF-8@valencia" becomes "ca_ES". "C" and
// "POSIX" name no language but are still reported as the current locale. In "::C:pt_PT:POSIX:" the
// empty entries, C and POSIX drop out and pt_PT remains. An empty LANGUAGE falls back to the
// locale, whereas "C" counts as set and leaves the list empty.
TEST_F(LocaleTest, PreferredLanguagesAndCurrentLocale) {
  struct Row {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> languages;
    const char* current;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, nullptr, {}, ""},
      {nullptr, nullptr, nullptr, "C.UTF-8", {}, "C"},
      {nullptr, "POSIX", nullptr, nullptr, {}, "POSIX"},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE"}, "de_DE"},
      {nullptr, nullptr, nullptr, "ca_ES.UTF-8@valencia", {"ca_ES"}, "ca_ES"},
      {nullptr, nullptr, nullptr, "sr_RS@latin", {"sr_RS"}, "sr_RS"},
      // LC_ALL before LC_MESSAGES before LANG; an empty value is skipped.
      {nullptr, "fr_FR", "it_IT", "de_DE", {"fr_FR"}, "fr_FR"},
      {nullptr, "", "it_IT.UTF-8", "de_DE", {"it_IT"}, "it_IT"},
      {nullptr, "", "", "de_DE", {"de_DE"}, "de_DE"},
      // LANGUAGE, when set, is the list; the locale still comes from the
      // category variables.
      {"ar:en_GB.UTF-8:de", nullptr, nullptr, "ar_MA.UTF-8", {"ar", "en_GB", "de"}, "ar_MA"},
      {"zh-Hant-TW", nullptr, nullptr, nullptr, {"zh-Hant-TW"}, ""},
      {"::C:pt_PT:POSIX:", "es_ES", nullptr, nullptr, {"pt_PT"}, "es_ES"},
      {"", nullptr, nullptr, "en_AU.UTF-8", {"en_AU"}, "en_AU"},
      {"C", nullptr, nullptr, "en_AU", {}, "en_AU"},
  };
  for (const Row& row : rows) {
    // The conditionals are needed because building a std::string from a null pointer is undefined.
    SCOPED_TRACE(std::string("LANGUAGE=") + (row.language ? row.language : "(unset)") +
                 " LC_ALL=" + (row.lcAll ? row.lcAll : "(unset)") +
                 " LC_MESSAGES=" + (row.lcMessages ? row.lcMessages : "(unset)") +
                 " LANG=" + (row.lang ? row.lang : "(unset)"));
    // All four variables are written for each row, so nothing carries over from the row before.
    SetOrUnset("LANGUAGE", row.language);
    SetOrUnset("LC_ALL", row.lcAll);
    SetOrUnset("LC_MESSAGES", row.lcMessages);
    SetOrUnset("LANG", row.lang);
    EXPECT_EQ(preferredLanguages(), row.languages);
    EXPECT_EQ(currentLocaleIdentifier(), row.current);
  }
}

// LANG differs from both hook values, so each expectation shows which source answered.
TEST_F(LocaleTest, HooksReplaceTheEnvironmentUntilCleared) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  tavi_test::setPreferredLanguages(std::vector<std::string>{"he", "en"});
  tavi_test::setCurrentLocaleIdentifier("ar_TN");
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"he", "en"}));
  EXPECT_EQ(currentLocaleIdentifier(), "ar_TN");
  // nullopt removes the override, after which the same LANG value is seen again.
  tavi_test::setPreferredLanguages(std::nullopt);
  tavi_test::setCurrentLocaleIdentifier(std::nullopt);
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"de_DE"}));
  EXPECT_EQ(currentLocaleIdentifier(), "de_DE");
}

}  // namespace
}  // namespace platform
