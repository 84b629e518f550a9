// Reads a configuration file's bytes. Any thread.
#pragma once

#include <string>

// The whole file opened with "rb" into `text`; false when it cannot be opened
// or read.
bool ReadConfigFileBytes(const std::string& path, std::string& text);
