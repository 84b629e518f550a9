// The user's languages and locale (stand-ins for NSLocale preferredLanguages
// and currentLocale localeIdentifier), read from the environment at every
// call. Any thread, as long as no thread changes the environment meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// LANGUAGE split at ":" when it is non-empty, else the first non-empty of
// LC_ALL, LC_MESSAGES and LANG as one entry. Each entry loses its ".codeset"
// and "@modifier"; "C", "POSIX" and empty entries are dropped. In order; may
// be empty. A test hook may replace it.
std::vector<std::string> preferredLanguages();

// The first non-empty of LC_ALL, LC_MESSAGES and LANG without ".codeset" and
// "@modifier"; empty when none is set. A test hook may replace it.
std::string currentLocaleIdentifier();

// "de_DE.UTF-8@euro" -> "de_DE": the entry cut at its first "." or "@".
// Pure; exposed for tests.
std::string stripLocaleQualifiers(std::string_view entry);

}  // namespace platform
