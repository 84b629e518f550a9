#include "foundation/preferences.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/strings.h"
#include "platform/preferences.h"

namespace {

// Copies `text` with its terminator when it fits in `size` bytes.
bool CopyWhole(const char* text, std::size_t length, char* buffer, std::size_t size) {
  if (length + 1 > size) return false;
  std::memcpy(buffer, text, length + 1);
  return true;
}

bool DeliverPreference(const platform::PreferenceValue& value, char* buffer, std::size_t size) {
  using Type = platform::PreferenceValue::Type;
  switch (value.type) {
    case Type::String:
      return CopyWhole(value.string.c_str(), value.string.size(), buffer, size);
    case Type::FloatNumber:
      StrPrintf(buffer, size, "%lf", value.floatNumber);
      return true;
    case Type::IntegerNumber:
      if (!value.integerReadable) return false;
      StrPrintf(buffer, size, "%ld", value.integerNumber);
      return true;
    case Type::Boolean: {
      // A buffer too small for the whole text is refused rather than left
      // holding a cut text without a terminator.
      const char* text = value.boolean ? "YES" : "NO";
      return CopyWhole(text, std::strlen(text), buffer, size);
    }
    case Type::Other:
      break;
  }
  return false;
}

}  // namespace

bool ReadPreferenceValue(const char* key, char* buffer, std::size_t size) {
  if (key == nullptr || buffer == nullptr) return false;
  std::optional<platform::PreferenceValue> value;
  try {
    value = platform::copyAppPreference(key);
  } catch (...) {
    return false;  // out of memory: nothing escapes to the caller
  }
  if (value) return DeliverPreference(*value, buffer, size);

  const char* environment = std::getenv(key);
  if (environment == nullptr) return false;
  return CopyWhole(environment, std::strlen(environment), buffer, size);
}

bool HasPreferenceValue(const char* key) {
  if (key == nullptr) return false;
  try {
    if (platform::copyAppPreference(key)) return true;
  } catch (...) {
    return false;  // out of memory: nothing escapes to the caller
  }
  return std::getenv(key) != nullptr;
}
