// Bounded string functions over zero-terminated byte strings. Pure; any
// thread. Sizes are whole-buffer byte counts, the terminator included.
#pragma once

#include <cstdarg>
#include <cstddef>

// Path buffers the library hands around hold this many bytes.
inline constexpr std::size_t kPathBufferSize = 1024;

// strlcpy: at most size - 1 characters, always terminated when size > 0.
char* StrLCopy(char* destination, std::size_t size, const char* source);
// strlcat.
char* StrLCat(char* destination, std::size_t size, const char* source);
// strncpy of min(size, count) bytes: zero-fills after the source's end and
// writes no terminator when the source is that long or longer.
char* StrNCopy(char* destination, std::size_t size, const char* source, std::size_t count);
// Appends at most min(size - length - 1, count) characters and terminates.
// The destination must hold a terminated text shorter than its size.
char* StrNCat(char* destination, std::size_t size, const char* source, std::size_t count);
// vsnprintf: the result is the full text's length.
int StrPrintf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int StrVPrintf(char* buffer, std::size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
std::size_t StrLength(const char* text);
// strdup; the caller frees the copy with free(). Null when memory is short.
char* StrDuplicate(const char* text);
