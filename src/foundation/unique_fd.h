// Owners of an open file: UniqueFd (platform/unique_fd.h) closes a POSIX
// descriptor, UniqueFile a stdio stream, on every way out of the scope that
// holds them. Header-only; any thread (an object itself is not shared).
//
//   UniqueFile file(std::fopen(path, "rb"));
//   if (!file) return false;
#pragma once

#include <cstdio>
#include <memory>

#include "platform/unique_fd.h"

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
