// The user's interface language as events report it: a locale text of the
// form language, underscore, region ("de_DE"), found through the language
// table (locale_table.h). Members of the PlatformInfo family (user_folders.h
// states its rules); any thread, no logging; the table is built on the first
// lookup and then only read.
#pragma once

#include <string>

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

// The locale text of the user's preferred language: the first preferred
// language that gives one ("ar" gives "fr_MA" when the current locale is
// ar_DZ, ar_TN or ar_MA and "en_AE" otherwise, "he" gives "en_IL", any other
// tag goes through LookupLocaleForLanguage), else "en_US". Always true.
bool GetPreferredUILocale(std::string& locale);

// The locale the language table gives `tag`, probing in this order, each
// step working on the text the previous one left: the tag itself; its first
// 7 characters (when it has 8 or more); its first 5 (when it now has 6 or
// more); that text in lower case; its first 2 (when it has 3 or more).
// False when no probe finds a row.
bool LookupLocaleForLanguage(const std::string& tag, std::string& locale);

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
