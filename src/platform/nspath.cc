/*
 * Splits and joins slash-separated paths as plain text, without touching the file system, so "."
 * and ".." get no special meaning. The path operations pass their text through fixSlashes, and the
 * later steps rely on its result: no double slash, and no trailing slash except in "/" itself. The
 * UTF-8 check stands apart and works on raw bytes.
 */
#include "platform/nspath.h"

namespace platform::nspath {
namespace {

// Like NSString: runs of "/" become one, and a trailing "/" goes (unless the
// whole path is "/").
std::string fixSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  // Runs have already collapsed, so at most one slash is left to remove. The size test keeps "/"
  // whole, and "///" ends as "/" too.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Offset of the last component in a fixed path.
std::size_t lastComponentStart(const std::string& fixed) {
  // Without this case "/" would give offset 1, and its last component would be empty instead of
  // "/".
  if (fixed == "/") return 0;
  auto slash = fixed.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  std::string fixed = fixSlashes(path);
  return fixed.substr(lastComponentStart(fixed));
}

std::string deletingLastPathComponent(std::string_view path) {
  std::string fixed = fixSlashes(path);
  if (fixed.empty() || fixed == "/") return fixed;
  auto slash = fixed.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return fixed.substr(0, slash);
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
  // An empty base must not gain a separator, or "" + "a" would become "/a".
  if (path.empty()) return fixSlashes(component);
  std::string joined(path);
  joined.push_back('/');
  joined.append(component);
  return fixSlashes(joined);
}

std::string pathExtension(std::string_view path) {
  std::string last = lastPathComponent(path);
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
  std::string fixed = fixSlashes(path);
  std::size_t start = lastComponentStart(fixed);
  auto dot = fixed.rfind('.');
  // A dot at or before the start belongs to a folder or is a leading dot: in "/a.b/c" the dot is
  // at 2 and the component starts at 5, so nothing is cut.
  if (dot == std::string::npos || dot <= start) return fixed;
  return fixed.substr(0, dot);
}

std::optional<std::string> appendingPathExtension(std::string_view path,
                                                  std::string_view extension) {
  std::string fixed = fixSlashes(path);
  if (fixed.empty() || fixed == "/" || extension.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  fixed.push_back('.');
  fixed.append(extension);
  return fixed;
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms; like stray continuation bytes, they fall
    // through to the refusal below.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must come before p[1] is read, since a sequence may be cut off by the end of the text.
    if (end - p < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace platform::nspath
