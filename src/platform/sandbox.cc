#include "platform/sandbox.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// KVX_PLATFORM_ROOT without trailing slashes ("R/" and "R" name the same
// root; joins stay free of doubled slashes); empty when unset or empty.
std::string_view rootSetting() {
  const char* value = std::getenv("KVX_PLATFORM_ROOT");
  if (value == nullptr || *value == '\0') return {};
  std::string_view root(value);
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

// What goes in front of `path`: the root ("/" roots nothing) and a "/" when
// the path is relative.
struct RootPrefix {
  std::string_view root;
  bool slash = false;
};

RootPrefix prefixFor(std::string_view path) {
  std::string_view root = rootSetting();
  if (root == "/") root = {};
  return RootPrefix{root, !root.empty() && !path.empty() && path.front() != '/'};
}

}  // namespace

std::optional<std::string> sandboxRoot() {
  std::string_view root = rootSetting();
  if (root.empty()) return std::nullopt;
  return std::string(root);
}

std::string rootedPath(const std::string& absolutePath) {
  RootPrefix prefix = prefixFor(absolutePath);
  if (prefix.root.empty()) return absolutePath;
  std::string rooted(prefix.root);
  if (prefix.slash) rooted += '/';
  rooted += absolutePath;
  return rooted;
}

bool rootedPathInto(const char* absolutePath, char* out, std::size_t size) {
  if (absolutePath == nullptr || out == nullptr) return false;
  const std::size_t pathLength = std::strlen(absolutePath);
  RootPrefix prefix = prefixFor(std::string_view(absolutePath, pathLength));
  const std::size_t rootLength = prefix.root.size() + (prefix.slash ? 1 : 0);
  if (rootLength + pathLength + 1 > size) return false;
  if (!prefix.root.empty()) std::memcpy(out, prefix.root.data(), prefix.root.size());
  if (prefix.slash) out[prefix.root.size()] = '/';
  std::memcpy(out + rootLength, absolutePath, pathLength + 1);
  return true;
}

}  // namespace platform
