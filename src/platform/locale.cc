/*
 * Reads the user's languages and locale from environment variables, unless a test hook supplies
 * the answer. Both public functions ask the hook state first and cut what they read with the same
 * helper. Nothing is cached.
 */
#include "platform/locale.h"

#include <cstdlib>

#include "platform/test_hooks_state.h"

namespace platform {
namespace {

// The value of an environment variable, empty when unset.
std::string_view environmentValue(const char* name) {
  // The view points into the environment's own storage, so it must be copied before the variable
  // can change.
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// The locale category variables in the order the C library consults them.
std::string_view firstLocaleVariable() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // A variable set to an empty value counts as unset, and the next one is tried.
    std::string_view value = environmentValue(name);
    if (!value.empty()) return value;
  }
  return {};
}

void addLanguage(std::vector<std::string>& languages, std::string_view entry) {
  std::string language = stripLocaleQualifiers(entry);
  // The portable locales name no language.
  if (language.empty() || language == "C" || language == "POSIX") return;
  languages.push_back(std::move(language));
}

}  // namespace

std::string stripLocaleQualifiers(std::string_view entry) {
  return std::string(entry.substr(0, entry.find_first_of(".@")));
}

std::vector<std::string> preferredLanguages() {
  auto hooked = internal::withHooks([](internal::HookState& s) { return s.preferredLanguages; });
  // A hooked list is returned untouched, even when it is empty.
  if (hooked) return *hooked;
  std::vector<std::string> languages;
  std::string_view list = environmentValue("LANGUAGE");
  if (list.empty()) {
    addLanguage(languages, firstLocaleVariable());
    return languages;
  }
  std::size_t pos = 0;
  // "de:en" gives "de" with pos moving to 3, then "en" as no colon is left. A doubled or trailing
  // colon gives an empty piece, which addLanguage drops.
  for (;;) {
    std::size_t colon = list.find(':', pos);
    addLanguage(languages, list.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return languages;
}

std::string currentLocaleIdentifier() {
  auto hooked =
      internal::withHooks([](internal::HookState& s) { return s.currentLocaleIdentifier; });
  if (hooked) return *hooked;
  // Unlike the language list, this keeps "C" and "POSIX" as they are.
  return stripLocaleQualifiers(firstLocaleVariable());
}

}  // namespace platform
