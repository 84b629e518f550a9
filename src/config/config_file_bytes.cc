/*
 * Hands the path to ReadRegularFile and passes its answer on unchanged.
 */
#include "config/config_file_bytes.h"

#include "foundation/files.h"

namespace tavi::config {

bool ReadConfigFileBytes(const std::string& path, std::string& text) {
  return ReadRegularFile(path, text);
}

}  // namespace tavi::config
