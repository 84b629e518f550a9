// Application preferences (stand-in for CFPreferencesCopyAppValue with the
// current application).
//
// The store is a JSON object in findFolder(User, Preferences) + "/" +
// applicationId() + ".json". Read at every call; thread-safe.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct PreferenceValue {
  enum class Type { String, FloatNumber, IntegerNumber, Boolean, Other };
  Type type = Type::Other;
  std::string string;
  double floatNumber = 0;
  long integerNumber = 0;
  bool integerReadable = true;  // false: an integer that does not fit a long
  bool boolean = false;
};

// The executable's file name.
std::string applicationId();

// The typed value of `key`, or none when there is no store, the store is not
// a JSON object, or it has no such member. JSON null, arrays and objects give
// Type::Other.
std::optional<PreferenceValue> copyAppPreference(const std::string& key);

}  // namespace platform
