// The shared library is the union of the subsystem archives; this file only
// gives it a version symbol of its own (the project's version).
#include "tavi/version.h"

extern "C" KVX_EXPORT const char* TaviLibraryVersion(void) noexcept { return TAVI_VERSION_TEXT; }
