// File-manager stand-ins (NSFileManager).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// createDirectoryAtPath:withIntermediateDirectories:YES: mkdir -p with mode
// 0777 subject to the umask. True when the path is (now) a folder; false when
// an entry in the way is not a folder or a mkdir fails.
bool createDirectoryWithIntermediates(const std::string& path);

// The one mkdir walk of the library: makes every missing level of `path`
// after its first `existing` characters (which name a folder the caller
// knows to exist) with `mode` subject to the umask. True when the path is
// (now) a folder; false when an entry in the way is not a folder or a mkdir
// fails. createDirectoryWithIntermediates is createDirectoryLevels(path, 0, 0777).
bool createDirectoryLevels(const std::string& path, std::size_t existing, unsigned int mode);

// stat (follows links) says the path is a folder.
bool isDirectoryAt(const std::string& path);

// fileExistsAtPath:isDirectory: through stat (follows links). `isDirectory`
// may be null.
bool fileExists(const std::string& path, bool* isDirectory);

// attributesOfItemAtPath: fileSize, through lstat (a symbolic link gives its
// own size). None when the entry cannot be read.
std::optional<std::uint64_t> itemFileSize(const std::string& path);

}  // namespace platform
