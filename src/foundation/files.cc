#include "foundation/files.h"

#include <libgen.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/strings.h"
#include "foundation/xml_text.h"
#include "platform/files.h"

const char* PathDirName(const char* path) {
  // dirname() may write into its argument; it works on this thread's own copy
  // so that neither the caller's text nor another thread's result changes.
  thread_local std::string copy;
  if (path == nullptr) return ::dirname(nullptr);
  copy.assign(path);
  return ::dirname(copy.data());
}

FILE* FileOpen(const char* path, const char* mode) { return std::fopen(path, mode); }

int FileStat(const char* path, struct stat* status) { return ::stat(path, status) == 0 ? 0 : -1; }

bool PathExists(const char* path) { return ::access(path, F_OK) == 0; }

char* GetTempFolder(char* buffer, std::size_t size) {
  static constexpr char kTemp[] = "/tmp";
  if (buffer == nullptr || size < sizeof kTemp) return nullptr;
  std::memcpy(buffer, kTemp, sizeof kTemp);
  return buffer;
}

int RemoveFile(const char* path) { return ::unlink(path) == 0 ? 0 : -1; }

int MakeDirectory(const char* path) {
  if (::mkdir(path, 0755) == 0 || errno == EEXIST) return 0;
  return -1;
}

char* ResolvePath(const char* path, char* buffer) {
  if (path == nullptr || buffer == nullptr) return nullptr;
  // glibc's realpath may write up to PATH_MAX (4096) bytes, more than the
  // caller's buffer holds: resolve into storage of its own choosing and copy
  // only a result that fits.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  if (!resolved) return nullptr;
  std::size_t length = std::strlen(resolved.get());
  if (length + 1 > kPathBufferSize) return nullptr;
  std::memcpy(buffer, resolved.get(), length + 1);
  return buffer;
}

std::optional<std::string> ResolvePlainFolder(const std::string& path, std::size_t plainLevels) {
  if (path.empty() || path.front() != '/' || plainLevels == 0) return std::nullopt;
  // The components of the path; empty ones ("//", a trailing "/") are none.
  std::vector<std::string> components;
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (components.size() < plainLevels) return std::nullopt;
  const std::size_t firstPlain = components.size() - plainLevels;
  std::string above;
  for (std::size_t i = 0; i < firstPlain; ++i) above += "/" + components[i];
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(above.empty() ? "/" : above.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  std::string folder = resolved.get();
  for (std::size_t i = firstPlain; i < components.size(); ++i) {
    const std::string& name = components[i];
    if (name == "." || name == "..") return std::nullopt;
    if (folder != "/") folder += "/";
    folder += name;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  }
  return folder;
}

std::int32_t ReadLine(FILE* file, char* buffer, std::size_t size) {
  if (file == nullptr || buffer == nullptr || size == 0) return -1;
  std::size_t stored = 0;
  bool endedByEndOfFile = false;
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) {
      endedByEndOfFile = true;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') {
      int next = std::fgetc(file);
      if (next == EOF) {
        endedByEndOfFile = true;
      } else if (next != '\n') {
        // A lone CR: the character after it starts the next line.
        std::ungetc(next, file);
      }
      break;
    }
    if (stored < size - 1) buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = '\0';
  if (stored == 0 && endedByEndOfFile) return -1;
  return static_cast<std::int32_t>(stored);
}

std::int64_t ReadWholeFile(char** text, const char* path) {
  if (text == nullptr || path == nullptr || *path == '\0') return -1;
  std::string bytes;
  if (!ReadRegularFile(path, bytes)) {
    // An entry that exists but cannot be read (or is no regular file) leaves
    // a null text, as a failed open always has; a missing one leaves the
    // pointer untouched.
    struct stat status;
    if (FileStat(path, &status) == 0) *text = nullptr;
    return -1;
  }
  // More zero bytes than the one terminator: the buffer may go to TinyXML as
  // it stands (see foundation/xml_text.h).
  *text = static_cast<char*>(std::calloc(bytes.size() + kXmlParserPadding, 1));
  if (*text == nullptr) return -1;
  std::memcpy(*text, bytes.data(), bytes.size());
  return static_cast<std::int64_t>(bytes.size());
}

bool ReadRegularFile(const std::string& path, std::string& text) {
  return platform::readRegularFile(path, text);
}
