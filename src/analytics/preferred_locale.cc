#include "analytics/preferred_locale.h"

#include <cctype>
#include <cstddef>
#include <string_view>

#include "analytics/locale_table.h"
#include "foundation/autorelease_pool.h"
#include "platform/ascii_case.h"
#include "platform/locale.h"

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

bool GetPreferredUILocale(std::string& locale) {
  AutoreleasePoolScope pool;
  std::string result;
  for (const std::string& tag : platform::preferredLanguages()) {
    // Only the bare tags take the special answers; ar-SA or he-IL go through
    // the table, which has no Arabic or Hebrew rows.
    if (platform::equalsNoCase(tag, "ar")) {
      std::string current = platform::currentLocaleIdentifier();
      bool maghreb = platform::equalsNoCase(current, "ar_DZ") ||
                     platform::equalsNoCase(current, "ar_TN") ||
                     platform::equalsNoCase(current, "ar_MA");
      result = maghreb ? "fr_MA" : "en_AE";
      break;
    }
    if (platform::equalsNoCase(tag, "he")) {
      result = "en_IL";
      break;
    }
    if (LookupLocaleForLanguage(tag, result)) break;
  }
  if (result.empty()) result = "en_US";
  locale = result;
  return true;
}

bool LookupLocaleForLanguage(const std::string& tag, std::string& locale) {
  const LanguageLocaleTable& table = GetLanguageLocaleTable();
  std::string working = tag;
  auto probe = [&] {
    auto row = table.find(working);
    if (row == table.end()) return false;
    locale = row->second;
    return true;
  };
  if (probe()) return true;
  if (working.size() >= 8) {
    working.resize(7);
    if (probe()) return true;
  }
  if (working.size() >= 6) {
    working.resize(5);
    if (probe()) return true;
  }
  for (char& c : working) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (probe()) return true;
  if (working.size() >= 3) {
    working.resize(2);
    if (probe()) return true;
  }
  return false;
}

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
