#include "analytics/locale_table.h"

#include "platform/never_destroyed.h"

namespace velmo::qel::analytics {

const std::vector<LocaleRow>& LanguageLocaleRows() {
  // Most locales ll_CC are reached from ll, ll-cc, ll_CC and ll_cc. Where a
  // language has several locales only one owns the bare language; Chinese
  // adds its script and Hong Kong tags (zh_HK reports zh_TW; there is no
  // zh_hk, which falls back to zh).
  static NeverDestroyed<const std::vector<LocaleRow>> rows(std::vector<LocaleRow>{
      {"cs_CZ", {"cs", "cs-cz", "cs_CZ", "cs_cz"}},
      {"da_DK", {"da", "da-dk", "da_DK", "da_dk"}},
      {"de_DE", {"de", "de-de", "de_DE", "de_de"}},
      {"el_GR", {"el", "el-gr", "el_GR", "el_gr"}},
      {"en_US", {"en", "en-us", "en_US", "en_us"}},
      {"en_GB", {"en-gb", "en_GB", "en_gb"}},
      {"es_ES", {"es", "es-es", "es_ES", "es_es"}},
      {"es_LA", {"es-la", "es_LA", "es_la"}},
      {"es_NA", {"es-na", "es_NA", "es_na"}},
      {"fi_FI", {"fi", "fi-fi", "fi_FI", "fi_fi"}},
      {"fr_FR", {"fr", "fr-fr", "fr_FR", "fr_fr"}},
      {"fr_CA", {"fr-ca", "fr_CA", "fr_ca"}},
      {"hu_HU", {"hu", "hu-hu", "hu_HU", "hu_hu"}},
      {"it_IT", {"it", "it-it", "it_IT", "it_it"}},
      {"ja_JP", {"ja", "ja-jp", "ja_JP", "ja_jp"}},
      {"ko_KR", {"ko", "ko-kr", "ko_KR", "ko_kr"}},
      {"nb_NO", {"nb", "nb-no", "nb_NO", "nb_no"}},
      {"nl_NL", {"nl", "nl-nl", "nl_NL", "nl_nl"}},
      {"pl_PL", {"pl", "pl-pl", "pl_PL", "pl_pl"}},
      {"pt_BR", {"pt", "pt-br", "pt_BR", "pt_br"}},
      {"ro_RO", {"ro", "ro-ro", "ro_RO", "ro_ro"}},
      {"ru_RU", {"ru", "ru-ru", "ru_RU", "ru_ru"}},
      {"sv_SE", {"sv", "sv-se", "sv_SE", "sv_se"}},
      {"tr_TR", {"tr", "tr-tr", "tr_TR", "tr_tr"}},
      {"uk_UA", {"uk", "uk-ua", "uk_UA", "uk_ua"}},
      {"zh_CN", {"zh", "zh-cn", "zh_CN", "zh_cn", "zh-Hans"}},
      {"zh_TW", {"zh-hk", "zh_HK", "zh-Hant", "zh-tw", "zh_TW", "zh_tw"}},
  });
  return *rows;
}

void InsertLocaleRows(LanguageLocaleTable& table, const std::vector<LocaleRow>& rows) {
  for (const LocaleRow& row : rows) {
    for (const std::string& key : row.keys) table.emplace(key, row.locale);
  }
}

const LanguageLocaleTable& GetLanguageLocaleTable() {
  // A function-local static is initialised exactly once; threads that arrive
  // during the build wait for it. Never destroyed, so a thread still running
  // while the process exits cannot read a destroyed table.
  static NeverDestroyed<const LanguageLocaleTable> table([] {
    LanguageLocaleTable built;
    InsertLocaleRows(built, LanguageLocaleRows());
    return built;
  }());
  return *table;
}

}  // namespace velmo::qel::analytics
