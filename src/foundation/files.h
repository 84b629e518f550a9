// File and folder functions. No state; any thread; failures are reported by
// the result (null, -1, false), never printed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// dirname of a copy of `path`; the result lives in storage owned by the
// calling thread and must be copied before the thread's next call.
const char* PathDirName(const char* path);
FILE* FileOpen(const char* path, const char* mode);
int FileStat(const char* path, struct stat* status);  // 0 or -1
bool PathExists(const char* path);                     // access(F_OK)
// Writes "/tmp" (5 bytes with the terminator); null when size < 5.
char* GetTempFolder(char* buffer, std::size_t size);
int RemoveFile(const char* path);  // 0 or -1
// One folder, mode 0755; 0 also when the entry exists (EEXIST), else -1.
int MakeDirectory(const char* path);
// realpath into a 1024-byte buffer; null when the path cannot be resolved or
// the result does not fit.
char* ResolvePath(const char* path, char* buffer);
// The folder `path` with the part above its last `plainLevels` components
// resolved by realpath (links there are the system's own and are followed),
// and each of those last components checked to be a real folder, never a
// link, "." or "..". None when a check fails, the part above cannot be
// resolved, or `path` has fewer components than that. A database opened
// below the result with SQLITE_OPEN_NOFOLLOW then meets no link at all.
std::optional<std::string> ResolvePlainFolder(const std::string& path, std::size_t plainLevels = 1);
// One line (LF, CR LF or CR ends it) into `buffer`: the number of stored
// characters, or -1 when none was stored and the end of the file ended it.
std::int32_t ReadLine(FILE* file, char* buffer, std::size_t size);
// The whole regular file into a new zero-terminated buffer (freed by the
// caller with free()): the number of bytes read, or -1. The buffer holds
// kXmlParserPadding zero bytes after the text, so it may go to TinyXML as it
// stands. A FIFO or device at the path is refused at once (-1, null text),
// never waited on, and so is a file larger than 16 MiB
// (platform::kWholeFileLimit).
std::int64_t ReadWholeFile(char** text, const char* path);
// The whole regular file at `path` into `text` (links followed), by the rule
// of ReadWholeFile: one open with O_NONBLOCK, only a regular file of at most
// 16 MiB is read. False, with `text` empty, otherwise.
bool ReadRegularFile(const std::string& path, std::string& text);
