#include "config/pcf_file_read.h"

#include <sys/stat.h>

#include <cstdio>

#include "foundation/files.h"
#include "foundation/unique_fd.h"

bool ReadConfigFileBytes(const std::string& path, std::string& text) {
  UniqueFile file(FileOpen(path.c_str(), "rb"));
  if (!file) return false;
  // One read of the size the file has now (a commit reads the whole payload
  // afresh), then chunks for whatever it grew by meanwhile.
  struct stat status {};
  std::size_t expected = 0;
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size > 0) {
    expected = static_cast<std::size_t>(status.st_size);
  }
  text.resize(expected);
  std::size_t got = expected != 0 ? std::fread(text.data(), 1, expected, file.get()) : 0;
  text.resize(got);
  if (got == expected) {
    char chunk[16384];
    do {
      got = std::fread(chunk, 1, sizeof chunk, file.get());
      text.append(chunk, got);
    } while (got == sizeof chunk);
  }
  return std::ferror(file.get()) == 0;
}
