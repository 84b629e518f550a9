// The language table: its rules rather than a copy of its rows.
#include "analytics/locale_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmo::qel::analytics {
namespace {

// Accepts the form ll_CC, such as pt_BR. The size test has to come first, as it keeps the indexing
// in range, and the casts are needed because the cctype functions are undefined for negative char
// values.
bool IsLocaleText(const std::string& text) {
  return text.size() == 5 && std::islower(static_cast<unsigned char>(text[0])) &&
         std::islower(static_cast<unsigned char>(text[1])) && text[2] == '_' &&
         std::isupper(static_cast<unsigned char>(text[3])) &&
         std::isupper(static_cast<unsigned char>(text[4]));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Looking up a result again must give the same result, so a caller may pass a locale where a
// language tag is expected.
TEST(LocaleTableTest, EveryValueIsALocaleThatGivesItself) {
  const LanguageLocaleTable& table = GetLanguageLocaleTable();
  std::set<std::string> locales;
  for (const auto& [key, locale] : table) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(IsLocaleText(locale)) << locale;
    auto self = table.find(locale);
    // An assertion rather than an expectation, because the next line dereferences the iterator.
    ASSERT_NE(self, table.end()) << locale << " is no key";
    EXPECT_EQ(self->second, locale);
    locales.insert(locale);
  }
  // 107 keys lead to 27 distinct locales. A row added to or taken from the table has to change
  // these numbers, and the 107 in the threaded test below.
  EXPECT_EQ(table.size(), 107u);
  EXPECT_EQ(locales.size(), 27u);
}

// Each locale ll_CC is reached from ll-cc, ll_CC and ll_cc; the bare ll
// belongs to exactly one locale of the language.
TEST(LocaleTableTest, RegionFormsAndBareLanguageOwners) {
  const LanguageLocaleTable& table = GetLanguageLocaleTable();
  std::set<std::string> locales;
  for (const auto& [key, locale] : table) locales.insert(locale);
  for (const std::string& locale : locales) {
    SCOPED_TRACE(locale);
    std::string language = locale.substr(0, 2);
    std::string region = Lower(locale.substr(3));
    // For pt_BR the language is pt and the region br, which gives the keys pt-br and pt_br. The
    // test above covers the key pt_BR itself.
    for (const std::string& key : {language + "-" + region, language + "_" + region}) {
      auto row = table.find(key);
      ASSERT_NE(row, table.end()) << key;
      EXPECT_EQ(row->second, locale) << key;
    }
    // Here the bare language only has to lead to some locale of that language; the owners below
    // fix which one for five languages.
    auto bare = table.find(language);
    ASSERT_NE(bare, table.end());
    EXPECT_EQ(bare->second.substr(0, 2), language);
  }
  struct Row {
    const char* language;
    const char* owner;
  };
  const Row owners[] = {
      {"en", "en_US"}, {"es", "es_ES"}, {"fr", "fr_FR"}, {"pt", "pt_BR"}, {"zh", "zh_CN"},
  };
  for (const Row& row : owners) {
    SCOPED_TRACE(row.language);
    EXPECT_EQ(table.at(row.language), row.owner);
  }
}

// Keys match by exact case: zh-Hant is a key and zh-hant is not, and zh_HK has no lower-case twin
// although zh_TW has one. LookupLocaleForLanguage does the folding of case, not the table.
TEST(LocaleTableTest, ChineseScriptAndHongKongKeysAndCase) {
  const LanguageLocaleTable& table = GetLanguageLocaleTable();
  struct Row {
    const char* key;
    const char* locale;  // null: no key
  };
  const Row rows[] = {
      {"zh-hk", "zh_TW"},  {"zh_HK", "zh_TW"},  {"zh-Hant", "zh_TW"}, {"zh-tw", "zh_TW"},
      {"zh_TW", "zh_TW"},  {"zh_tw", "zh_TW"},  {"zh", "zh_CN"},      {"zh-cn", "zh_CN"},
      {"zh_CN", "zh_CN"},  {"zh_cn", "zh_CN"},  {"zh-Hans", "zh_CN"}, {"es-la", "es_LA"},
      {"es_NA", "es_NA"},  {"pt-br", "pt_BR"},  {"zh_hk", nullptr},   {"zh-hant", nullptr},
      {"zh-hans", nullptr}, {"ZH-HANT", nullptr}, {"en-GB", nullptr},  {"De", nullptr},
      {"pt_PT", nullptr},  {"ar", nullptr},     {"he", nullptr},      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    auto found = table.find(row.key);
    // A null locale means the key must be absent, so that a broader match slipping into the table
    // shows up here.
    if (row.locale == nullptr) {
      EXPECT_EQ(found, table.end());
    } else {
      ASSERT_NE(found, table.end());
      EXPECT_EQ(found->second, row.locale);
    }
  }
}

// A key listed under two locales keeps the first: a later row must not take
// over a tag that an earlier locale owns.
TEST(LocaleTableTest, AnInsertionNeverReplaces) {
  LanguageLocaleTable table;
  // Six keys are listed, but en and en-gb come twice, so four remain. en stays with en_US and
  // en-gb with en_GB, while xx_XX gets only xx.
  InsertLocaleRows(table, {{"en_US", {"en", "en-us"}}, {"en_GB", {"en", "en-gb"}},
                           {"xx_XX", {"en-gb", "xx"}}});
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.at("en"), "en_US");
  EXPECT_EQ(table.at("en-gb"), "en_GB");
  EXPECT_EQ(table.at("xx"), "xx_XX");
  // The rule also holds across calls: a table that is already filled gives up neither en nor xx,
  // so zz_ZZ gains nothing.
  InsertLocaleRows(table, {{"zz_ZZ", {"en", "xx"}}});
  EXPECT_EQ(table.at("en"), "en_US");
  EXPECT_EQ(table.at("xx"), "xx_XX");
}

// Since insertion drops a repeated key silently, a duplicate in the source rows would go unnoticed
// without this check.
TEST(LocaleTableTest, TheRowsHoldNoKeyTwice) {
  std::set<std::string> keys;
  for (const LocaleRow& row : LanguageLocaleRows()) {
    for (const std::string& key : row.keys) EXPECT_TRUE(keys.insert(key).second) << key;
  }
}

// Threads that arrive while the table is built wait for the one build; none
// sees it partly filled.
TEST(LocaleTableTest, ConcurrentFirstCallsSeeOneWholeTable) {
  constexpr int kThreads = 16;
  // A starting gate: each thread counts itself in and spins until all 16 have arrived, so that
  // their calls fall as close together as possible.
  std::atomic<int> waiting{kThreads};
  // The vectors get their full size before the threads start, and each thread writes only its own
  // element. That needs no lock, and the results are read after the joins.
  std::vector<const LanguageLocaleTable*> seen(kThreads);
  std::vector<std::size_t> sizes(kThreads);
  std::vector<std::string> zh(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      const LanguageLocaleTable& table = GetLanguageLocaleTable();
      seen[i] = &table;
      sizes[i] = table.size();
      auto row = table.find("zh_tw");
      zh[i] = row == table.end() ? "" : row->second;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    // Equal addresses prove that every thread was given the same table object, not an equal copy.
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(sizes[i], 107u);
    EXPECT_EQ(zh[i], "zh_TW");
  }
  EXPECT_EQ(&GetLanguageLocaleTable(), seen[0]);
  EXPECT_EQ(GetLanguageLocaleTable().size(), 107u);
}

}  // namespace
}  // namespace velmo::qel::analytics
