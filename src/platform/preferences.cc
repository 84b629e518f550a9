#include "platform/preferences.h"

#include <json/json.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/nspath.h"
#include "platform/self_executable.h"

namespace platform {
namespace {

// An integer literal too large for JsonCpp's 64-bit types arrives as a real;
// its text tells it apart from "1.5" or "1e3".
bool isIntegerLiteral(const std::string& document, const Json::Value& value) {
  // The offsets count bytes in the parsed text, so `document` must be the very string the reader
  // was given.
  auto start = static_cast<std::size_t>(value.getOffsetStart());
  auto limit = static_cast<std::size_t>(value.getOffsetLimit());
  if (limit <= start || limit > document.size()) return false;
  for (std::size_t i = start; i < limit; ++i) {
    char c = document[i];
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

PreferenceValue typedValue(const std::string& document, const Json::Value& value) {
  PreferenceValue result;
  switch (value.type()) {
    case Json::stringValue:
      result.type = PreferenceValue::Type::String;
      result.string = value.asString();
      break;
    case Json::booleanValue:
      result.type = PreferenceValue::Type::Boolean;
      result.boolean = value.asBool();
      break;
    case Json::intValue:
      result.type = PreferenceValue::Type::IntegerNumber;
      // Matters where long has 32 bits: -3000000000 fits JsonCpp's integer but not long, so the
      // flag is cleared and integerNumber stays 0.
      if (value.asLargestInt() < std::numeric_limits<long>::min() ||
          value.asLargestInt() > std::numeric_limits<long>::max()) {
        result.integerReadable = false;
      } else {
        result.integerNumber = static_cast<long>(value.asLargestInt());
      }
      break;
    case Json::uintValue:
      result.type = PreferenceValue::Type::IntegerNumber;
      // Compared as unsigned, because a cast to long first could turn a large value negative. With
      // a 64-bit long, 9223372036854775807 passes and 9223372036854775808 is marked unreadable.
      if (value.asLargestUInt() >
          static_cast<Json::LargestUInt>(std::numeric_limits<long>::max())) {
        result.integerReadable = false;
      } else {
        result.integerNumber = static_cast<long>(value.asLargestUInt());
      }
      break;
    case Json::realValue:
      // 100000000000000000000 exceeds 64 bits and arrives here as a real, yet is reported as an
      // unreadable integer; 1.5 stays a float.
      if (isIntegerLiteral(document, value)) {
        result.type = PreferenceValue::Type::IntegerNumber;
        result.integerReadable = false;
      } else {
        result.type = PreferenceValue::Type::FloatNumber;
        result.floatNumber = value.asDouble();
      }
      break;
    default:
      result.type = PreferenceValue::Type::Other;
      break;
  }
  return result;
}

}  // namespace

std::string applicationId() {
  // The real executable, not the executablePath() hook: that hook stands for
  // a path that does not fit a buffer, not for another application.
  auto path = internal::selfExecutablePath();
  // An empty result means the path is unknown; copyAppPreference then gives up before it looks for
  // a folder.
  return path ? nspath::lastPathComponent(*path) : std::string();
}

std::optional<PreferenceValue> copyAppPreference(const std::string& key) {
  try {
    std::string id = applicationId();
    if (id.empty()) return std::nullopt;
    auto folder = findFolder(Domain::User, FolderType::Preferences, false,
                             std::numeric_limits<std::size_t>::max());
    if (!folder) return std::nullopt;
    // A regular file only, read whole within the bound: a FIFO or device
    // planted in the user's folder must not hold a host that reads it.
    std::string document;
    if (!readRegularFile(*folder + "/" + id + ".json", document)) return std::nullopt;

    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(document.data(), document.data() + document.size(), &root, &errors)) {
      return std::nullopt;
    }
    if (!root.isObject() || !root.isMember(key)) return std::nullopt;
    return typedValue(document, root[key]);
  } catch (...) {
    // JsonCpp and the streams may throw; the layer never lets them out.
    return std::nullopt;
  }
}

}  // namespace platform
