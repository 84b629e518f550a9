// The ingest API key: sent with every delivery request and, by default, the
// project of a default-configured analytics service.
//
// It is a setting, not a constant: the CMake setting TAVI_INGEST_API_KEY
// gives the built-in value, and the setting "KVXIngestAPIKey" (an
// application preference, else the environment variable of that name)
// replaces it. The setting is read once per process. A value longer than 63
// characters, or one with a character outside the URL's unreserved set
// (letters, digits, "-", ".", "_", "~"; the request path carries the key
// with nothing escaped), is refused with one error line and the built-in
// key is used. An empty value counts as not set. The key itself is never
// logged. Any thread. (tavi_test::forgetIngestApiKey, below, has the next
// call read the setting again.)
#pragma once

#include <string>
#include <string_view>

namespace velmo::qel::analytics {

// The key in use: the setting's value when it is usable, else the built-in
// key. The text lives until the process ends. Only std::bad_alloc may
// escape (then the next call reads the setting again).
const std::string& GetIngestApiKey();

// Reads the setting now, without keeping the result: what GetIngestApiKey
// answers for the first call in a process (tests use it directly).
std::string ReadIngestApiKeySetting();

// The key the library was built with.
std::string_view BuiltInIngestApiKey() noexcept;

// True for 1 to 63 characters of the URL's unreserved set. Pure.
bool IsUsableIngestApiKey(std::string_view key) noexcept;

}  // namespace velmo::qel::analytics

namespace tavi_test {
// Test hook, between cases: the next GetIngestApiKey reads the setting
// again. Texts answered before stay valid.
void forgetIngestApiKey();
}  // namespace tavi_test
