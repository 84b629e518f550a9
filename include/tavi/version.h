/*
 * The library's own version text ("major.minor.patch", the version of the
 * installed CMake package and of tavi.pc). Any thread; never null.
 */
#ifndef TAVI_VERSION_H
#define TAVI_VERSION_H

#include "tavi/export.h"

#ifdef __cplusplus
extern "C" {
#endif

KVX_EXPORT const char* TaviLibraryVersion(void) KVX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAVI_VERSION_H */
