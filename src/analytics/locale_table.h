// The language table: language tags ("de", "pt-br", "zh-Hant", "fr_CA") to
// the locale texts that analytics events report as the user's language.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmo::qel::analytics {

// Keys compare byte for byte, case significant.
using LanguageLocaleTable = std::map<std::string, std::string>;

// One locale and the tags that give it, in insertion order.
struct LocaleRow {
  std::string locale;
  std::vector<std::string> keys;
};

// The process-wide table, built on the first call. Concurrent first callers
// wait for the one build, so no caller sees a partly filled table; afterwards
// it is only read and never changes. Any thread; never freed.
const LanguageLocaleTable& GetLanguageLocaleTable();

// The rows the table is built from, in order.
const std::vector<LocaleRow>& LanguageLocaleRows();

// Inserts the rows locale by locale, key by key. A key already present keeps
// the locale it has: an insertion never replaces.
void InsertLocaleRows(LanguageLocaleTable& table, const std::vector<LocaleRow>& rows);

}  // namespace velmo::qel::analytics
