#include "analytics/executable_facts.h"

#include <optional>

#include "foundation/strings.h"
#include "platform/bundle.h"

namespace velmo::qel::analytics {
inline namespace PlatformInfo {

bool GetExecutablePath(std::string& path) {
  std::optional<std::string> executable = platform::executablePath(kPathBufferSize);
  if (!executable) return false;
  path = *executable;
  return true;
}

bool GetFileNameFromPath(const std::string& path, std::string& name) {
  std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  return true;
}

}  // namespace PlatformInfo
}  // namespace velmo::qel::analytics
