#include "config/pcf_file_read.h"

#include "foundation/files.h"

bool ReadConfigFileBytes(const std::string& path, std::string& text) {
  return ReadRegularFile(path, text);
}
