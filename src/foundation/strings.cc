/*
 * Bounded copy, append and format helpers that work in the caller's buffer, except StrDuplicate,
 * which allocates. StrLCat finishes through StrLCopy and StrPrintf through StrVPrintf. StrNCopy
 * can fill its destination without a terminator; both appending functions return such a buffer
 * unchanged.
 */
#include "foundation/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// glibc 2.36 has no strlcpy/strlcat, so the BSD semantics are written out.
char* StrLCopy(char* destination, std::size_t size, const char* source) {
  if (size == 0) return destination;
  std::size_t length = std::strlen(source);
  // With size 4 and source "abcdef", length 6 is not below 3, so 3 characters are copied and the
  // zero lands at index 3.
  std::size_t copied = length < size - 1 ? length : size - 1;
  std::memcpy(destination, source, copied);
  destination[copied] = '\0';
  return destination;
}

char* StrLCat(char* destination, std::size_t size, const char* source) {
  std::size_t used = strnlen(destination, size);
  // No terminator within size: strlcat leaves the destination alone.
  if (used == size) return destination;
  // used is below size here, so at least one byte remains and StrLCopy terminates.
  StrLCopy(destination + used, size - used, source);
  return destination;
}

char* StrNCopy(char* destination, std::size_t size, const char* source, std::size_t count) {
  return std::strncpy(destination, source, count < size ? count : size);
}

char* StrNCat(char* destination, std::size_t size, const char* source, std::size_t count) {
  std::size_t used = strnlen(destination, size);
  // Adding to used, not subtracting from size, keeps a size of 0 from wrapping around.
  if (used + 1 >= size) return destination;  // full: nothing more fits
  std::size_t room = size - used - 1;
  std::size_t length = strnlen(source, count < room ? count : room);
  std::memcpy(destination + used, source, length);
  destination[used + length] = '\0';
  return destination;
}

int StrPrintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = StrVPrintf(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

int StrVPrintf(char* buffer, std::size_t size, const char* format, va_list arguments) {
  return std::vsnprintf(size > 0 ? buffer : nullptr, size, format, arguments);
}

std::size_t StrLength(const char* text) { return std::strlen(text); }

char* StrDuplicate(const char* text) { return ::strdup(text); }
