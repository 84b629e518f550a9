#include "platform/sandbox.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> sandboxRoot() {
  const char* value = std::getenv("KVX_PLATFORM_ROOT");
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string root = value;
  // "R/" and "R" name the same root; keep joins free of doubled slashes.
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string rootedPath(const std::string& absolutePath) {
  auto root = sandboxRoot();
  if (!root) return absolutePath;
  if (*root == "/") return absolutePath;
  if (!absolutePath.empty() && absolutePath.front() != '/') return *root + "/" + absolutePath;
  return *root + absolutePath;
}

}  // namespace platform
