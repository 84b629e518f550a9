// File-manager stand-ins (NSFileManager).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// createDirectoryAtPath:withIntermediateDirectories:YES: mkdir -p with mode
// 0777 subject to the umask. True when the path is (now) a folder; false when
// an entry in the way is not a folder or a mkdir fails.
bool createDirectoryWithIntermediates(const std::string& path);

// fileExistsAtPath:isDirectory: through stat (follows links). `isDirectory`
// may be null.
bool fileExists(const std::string& path, bool* isDirectory);

// attributesOfItemAtPath: fileSize, through lstat (a symbolic link gives its
// own size). None when the entry cannot be read.
std::optional<std::uint64_t> itemFileSize(const std::string& path);

}  // namespace platform
