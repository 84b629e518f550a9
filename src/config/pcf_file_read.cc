/*
 * Reads a file in 16384-byte chunks; a short chunk ends the loop, and ferror then tells the end of
 * the file from a failure.
 */
#include "config/pcf_file_read.h"

#include <cstdio>

#include "foundation/files.h"
#include "foundation/unique_fd.h"

bool ReadConfigFileBytes(const std::string& path, std::string& text) {
  UniqueFile file(FileOpen(path.c_str(), "rb"));
  if (!file) return false;
  text.clear();
  char chunk[16384];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    text.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  return std::ferror(file.get()) == 0;
}
