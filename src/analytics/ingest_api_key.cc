#include "analytics/ingest_api_key.h"

#include <cstddef>
#include <memory>

#include "foundation/preferences.h"
#include "foundation/strings.h"
#include "logging/client_lib_logger.h"
#include "platform/built_once.h"
#include "platform/never_destroyed.h"

#ifndef TAVI_INGEST_API_KEY
#error "the build gives TAVI_INGEST_API_KEY"
#endif

namespace velmo::qel::analytics {

namespace {

constexpr char kIngestApiKeySetting[] = "KVXIngestAPIKey";
constexpr char kBuiltInKey[] = TAVI_INGEST_API_KEY;
// The longest key: 63 characters.
constexpr std::size_t kMaxKeyLength = 63;

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string ReadIngestApiKeySetting() {
  // Read into a larger buffer than any key needs, so that a value that is
  // too long is told apart from one that is not there.
  char value[kPathBufferSize] = {};
  if (ReadPreferenceValue(kIngestApiKeySetting, value, sizeof value)) {
    const std::string_view setting(value);
    if (setting.empty()) return std::string(kBuiltInKey);
    if (IsUsableIngestApiKey(setting)) return std::string(setting);
  } else if (!HasPreferenceValue(kIngestApiKeySetting)) {
    return std::string(kBuiltInKey);
  }
  // The value itself is a secret and stays out of the log.
  analyticsLog()->error(kAnalyticsComponent,
                        "The %s setting is not a usable ingest API key (1 to 63 letters, digits, "
                        "'-', '.', '_' or '~'); the built-in key is used.",
                        kIngestApiKeySetting);
  return std::string(kBuiltInKey);
}

namespace {
// The key read by the first call. The read runs under the holder's mutex,
// level 38 of the lock table (it may log, and so build the channel: 39).
BuiltOnce<const std::string>& KeyInUse() {
  static NeverDestroyed<BuiltOnce<const std::string>> key;
  return *key;
}
}  // namespace

const std::string& GetIngestApiKey() {
  // An exception leaves nothing kept, and the next call reads again.
  return KeyInUse().get(
      [] { return std::make_unique<const std::string>(ReadIngestApiKeySetting()); });
}

std::string_view BuiltInIngestApiKey() noexcept { return kBuiltInKey; }

bool IsUsableIngestApiKey(std::string_view key) noexcept {
  if (key.empty() || key.size() > kMaxKeyLength) return false;
  for (char c : key) {
    if (!IsUnreserved(c)) return false;
  }
  return true;
}

}  // namespace velmo::qel::analytics

void tavi_test::forgetIngestApiKey() { velmo::qel::analytics::KeyInUse().forgetForTesting(); }
