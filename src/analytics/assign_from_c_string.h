// AssignFromCString: a zero-terminated text into a std::string, with null
// taken as the empty text. Pure; any thread.
//
// A member of the PlatformInfo family (user_folders.h); its name may be
// qualified with the family's (PlatformInfo::AssignFromCString).
#pragma once

#include <string>

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

// Copies the zero-terminated `text` (null counts as empty) into `out`.
// Always true.
inline bool AssignFromCString(const char* text, std::string& out) {
  out.assign(text != nullptr ? text : "");
  return true;
}

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
