// Settings: an application preference of the host, else the environment
// variable of the same name.
#pragma once

#include <cstddef>

// The value of `key` as text in `buffer`. False when there is neither, or a
// preference exists but cannot be delivered (wrong type, text too long); the
// environment is not consulted then. Any thread.
bool ReadPreferenceValue(const char* key, char* buffer, std::size_t size);

// True when `key` is set in either place, whatever its value: tells a value
// that could not be delivered from one that is not there. Any thread.
bool HasPreferenceValue(const char* key);
