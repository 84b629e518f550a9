#include "config/config_file_bytes.h"

#include "foundation/files.h"

bool ReadConfigFileBytes(const std::string& path, std::string& text) {
  return ReadRegularFile(path, text);
}
