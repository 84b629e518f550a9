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

// The most bytes a whole-file read takes: 16 MiB. Every file the library
// reads whole (the dispatch table, configuration files, companion
// manifests, preferences) is far smaller; a larger one is refused rather
// than read into memory.
inline constexpr std::size_t kWholeFileLimit = std::size_t{16} * 1024 * 1024;

// Reads from `fd` into `buffer` until `size` bytes are in or the end of the
// file is met, retrying a read that a signal interrupted: the number of bytes
// read (less than `size` only at the end of the file), or -1 when a read
// fails.
std::int64_t readFully(int fd, char* buffer, std::size_t size);

// The whole file at `path` into `bytes` (links followed), through one
// descriptor opened with O_NONBLOCK | O_CLOEXEC whose fstat decides: only a
// regular file is read, so a FIFO, a device (/dev/zero), a socket or a folder
// at the path, or at the end of a link there, is refused at once, never
// waited on or read without end. A file larger than `limit` bytes, also one
// that grows past it while it is read, is refused too. False (with `bytes`
// empty) when the file cannot be opened or read or is refused.
bool readRegularFile(const std::string& path, std::string& bytes,
                     std::size_t limit = kWholeFileLimit);

// attributesOfItemAtPath: fileSize, through lstat (a symbolic link gives its
// own size). None when the entry cannot be read.
std::optional<std::uint64_t> itemFileSize(const std::string& path);

}  // namespace platform
