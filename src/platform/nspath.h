// NSString path operations, re-implemented after the platform's documented
// behaviour. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::nspath {

// "/tmp/" -> "tmp", "scratch///" -> "scratch", "/" -> "/", "" -> "".
std::string lastPathComponent(std::string_view path);

// "/tmp/lock/" -> "/tmp", "/tmp" -> "/", "/" -> "/", "scratch.tiff" -> "".
std::string deletingLastPathComponent(std::string_view path);

// "/tmp/" + "a" -> "/tmp/a", "" + "a" -> "a", "/" + "a" -> "/a".
std::string appendingPathComponent(std::string_view path, std::string_view component);

// The extension of the last component: "a/b.tiff" -> "tiff", "b" -> "",
// ".tiff" -> "" (a leading dot starts no extension).
std::string pathExtension(std::string_view path);

// "/tmp/" -> "/tmp", "scratch..tiff" -> "scratch.", ".tiff" -> ".tiff",
// "/a.b/c" -> "/a.b/c".
std::string deletingPathExtension(std::string_view path);

// "/tmp/" + "tiff" -> "/tmp.tiff", "/tmp/scratch." + "tiff" ->
// "/tmp/scratch..tiff". None for an empty path, the path "/", or an
// extension that holds "/".
std::optional<std::string> appendingPathExtension(std::string_view path,
                                                  std::string_view extension);

// stringWithUTF8String: gives nil for a text that is not valid UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace platform::nspath
