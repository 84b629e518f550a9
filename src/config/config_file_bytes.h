// Reads a configuration file's bytes. Any thread.
#pragma once

#include <string>

namespace tavi::config {

// The whole file into `text` through ReadRegularFile (foundation/files.h):
// one open with O_NONBLOCK, and only a regular file of at most 16 MiB is
// read, so a FIFO or device at the path (or at the end of a link there)
// cannot hold the caller, and with it the PCF semaphore, for good. False when
// the file cannot be opened or read or is refused.
bool ReadConfigFileBytes(const std::string& path, std::string& text);

}  // namespace tavi::config
