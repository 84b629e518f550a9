// The user's interface locale: the language table's probes and the special
// answers for the preferred languages.
#include "analytics/preferred_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_root.h"

namespace velmo::qel::analytics {
namespace {

constexpr char kUntouched[] = "untouched";

class PreferredLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
  }
  tavi_test::TempRoot root_;
};

TEST_F(PreferredLocaleTest, LookupLocaleForLanguage) {
  struct Row {
    const char* tag;
    const char* locale;  // null: no locale
  };
  const Row rows[] = {
      {"de", "de_DE"},
      {"pt-br", "pt_BR"},
      {"fr_CA", "fr_CA"},
      {"zh-Hant-TW", "zh_TW"},  // cut to 7: zh-Hant
      {"zh-Hans-CN", "zh_CN"},
      {"zh-TW", "zh_TW"},  // 5 characters, not cut; found lower-cased
      {"EN-GB", "en_GB"},
      {"en-AU", "en_US"},  // misses as is and lower-cased; en
      {"pt-PT", "pt_BR"},
      {"pt_PT", "pt_BR"},
      {"es-419", "es_ES"},  // cut to es-41, then es
      {"es-MX", "es_ES"},
      {"zh-hans", "zh_CN"},  // zh-ha misses, then zh
      {"zh_hk", "zh_CN"},    // no such key: falls back to zh
      {"zh_HK", "zh_TW"},
      // Each step works on what the previous one left: cut to 7, then to 5,
      // then lower-cased.
      {"EN-GB-oxendict", "en_GB"},
      {"ZH-HANT-TW", "zh_CN"},
      {"De", "de_DE"},
      {"ar", nullptr},
      {"he", nullptr},
      {"xx", nullptr},
      {"ar-SA", nullptr},
      {"", nullptr},
      {"x", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    std::string locale = kUntouched;
    EXPECT_EQ(LookupLocaleForLanguage(row.tag, locale), row.locale != nullptr);
    EXPECT_EQ(locale, row.locale != nullptr ? row.locale : kUntouched);
  }
}

TEST_F(PreferredLocaleTest, PreferredUILocaleFromTheEnvironment) {
  struct Row {
    const char* language;  // LANGUAGE; null: unset
    const char* lang;      // LANG; null: unset
    const char* locale;
  };
  const Row rows[] = {
      {"ar", "ar_MA.UTF-8", "fr_MA"},
      {"ar", "ar_SA.UTF-8", "en_AE"},
      {"ar", "ar_TN", "fr_MA"},
      {"AR", "ar_DZ.UTF-8", "fr_MA"},  // the tag without regard to case
      {"ar", "AR_dz", "fr_MA"},        // and the locale too
      {"ar", nullptr, "en_AE"},
      {"he", nullptr, "en_IL"},
      {"HE:de", nullptr, "en_IL"},
      {"ar-SA:de", nullptr, "de_DE"},  // only the bare tags are special
      {"he-IL:xx:fr", nullptr, "fr_FR"},
      {"zh-Hant-TW", nullptr, "zh_TW"},
      {"zh-TW", nullptr, "zh_TW"},
      {"EN-GB", nullptr, "en_GB"},
      {"en-AU", nullptr, "en_US"},
      {nullptr, "pt_PT.UTF-8", "pt_BR"},
      {"es-419", nullptr, "es_ES"},
      {"zh-hans", nullptr, "zh_CN"},
      {"xx:yy", nullptr, "en_US"},
      {"xx:ja:de", nullptr, "ja_JP"},
      {nullptr, "C.UTF-8", "en_US"},
      {nullptr, nullptr, "en_US"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.language ? row.language : "-") + " / " +
                 (row.lang ? row.lang : "-"));
    if (row.language) ::setenv("LANGUAGE", row.language, 1); else ::unsetenv("LANGUAGE");
    if (row.lang) ::setenv("LANG", row.lang, 1); else ::unsetenv("LANG");
    std::string locale;
    EXPECT_TRUE(GetPreferredUILocale(locale));
    EXPECT_EQ(locale, row.locale);
  }
}

}  // namespace
}  // namespace velmo::qel::analytics
