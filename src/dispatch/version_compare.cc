/*
 * Walks two version texts in step, each with its own position, until a pair of components decides
 * or both texts run out.
 */
#include "dispatch/version_compare.h"

#include <cstdlib>
#include <cstring>

long NextVersionComponent(const char* version, std::size_t& position) {
  if (version == nullptr || version[position] == '\0') return -1;
  const char* start = version + position;
  // strtol stops at the "." (not a digit), so it reads exactly this component.
  long value = std::strtol(start, nullptr, 10);
  const char* dot = std::strchr(start, '.');
  // Without a dot this lands on the terminator, so later calls keep returning -1 while the longer
  // text is read.
  position =
      dot != nullptr ? static_cast<std::size_t>(dot - version) + 1 : position + std::strlen(start);
  return value;
}

int CompareVersions(const char* a, const char* b) {
  const bool aEmpty = a == nullptr || *a == '\0';
  const bool bEmpty = b == nullptr || *b == '\0';
  // Decided before the loop, which would find "" equal to "0"; here "" is older.
  if (aEmpty) return bEmpty ? 0 : -1;
  if (bEmpty) return 1;
  std::size_t aPosition = 0;
  std::size_t bPosition = 0;
  for (;;) {
    const long x = NextVersionComponent(a, aPosition);
    const long y = NextVersionComponent(b, bPosition);
    if (x == -1 && y == -1) return 0;
    if (x == -1) {
      // "1" against "1.0.2": the 0 is passed over, then 2 gives -1.
      if (y == 0) continue;
      return -1;
    }
    if (y == -1) {
      if (x == 0) continue;
      return 1;
    }
    if (x == y) continue;
    return x < y ? -1 : 1;
  }
}
