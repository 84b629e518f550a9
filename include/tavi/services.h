/*
 * Service functions of the tavi library: process-wide, reference-counted
 * services obtained from create functions, shared, and given back with
 * KVXServiceRelease.
 *
 * A service handle is the address of the service itself. Every function
 * accepts a null service silently: it does nothing and returns null or
 * nothing. A function that creates or returns a service hands the caller one
 * reference; the caller gives it back with KVXServiceRelease. Every function
 * may be called from any thread; none lets an exception escape.
 */
#ifndef TAVI_SERVICES_H
#define TAVI_SERVICES_H

#include <stdarg.h>
#include <stdint.h>

#include "tavi/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque service types. A logging or errno service may be passed wherever a
 * KVXService is expected (C code casts the pointer). */
typedef struct _KVXService KVXService;
typedef struct _KVXLoggingService KVXLoggingService;
typedef struct _KVXErrnoService KVXErrnoService;

/* Type codes: up to four characters, the first in the most significant byte. */
#define KVX_LOGGING_SERVICE_TYPE UINT32_C(0x4C6F6720)          /* "Log " */
#define KVX_ERRNO_SERVICE_TYPE UINT32_C(0x45727220)            /* "Err " */
#define KVX_ANALYTICS_CLIENT_SERVICE_TYPE UINT32_C(0x00414E43) /* "ANC" */
#define KVX_PCD_SERVICE_TYPE UINT32_C(0)

/* Service log levels, the level argument of the logging functions. */
#define KVX_LOG_LEVEL_OFF 0
#define KVX_LOG_LEVEL_CRITICAL 1
#define KVX_LOG_LEVEL_ERROR 2
#define KVX_LOG_LEVEL_WARNING 3
#define KVX_LOG_LEVEL_INFORMATIONAL 4
#define KVX_LOG_LEVEL_DEBUG 5

/* Adds one reference; returns the service itself, or null for null. */
KVX_EXPORT KVXService* KVXServiceRetain(KVXService* service) KVX_NOEXCEPT;
/* Gives back one reference; the last one destroys the service. */
KVX_EXPORT void KVXServiceRelease(KVXService* service) KVX_NOEXCEPT;

/* Writes one service-level message, printf-style, under a component name.
 * A null service means the library's default logging service. The tag is
 * accepted and not used. Messages longer than 2047 characters are cut.
 * Logging never fails its caller. */
KVX_EXPORT void KVXLoggingServiceLog(KVXLoggingService* service, const char* component,
                                     int32_t level, const char* tag, const char* format,
                                     ...) KVX_NOEXCEPT __attribute__((format(printf, 5, 6)));
KVX_EXPORT void KVXLoggingServiceLogV(KVXLoggingService* service, const char* component,
                                      int32_t level, const char* tag, const char* format,
                                      va_list arguments) KVX_NOEXCEPT
    __attribute__((format(printf, 5, 0)));
/* KVX_LOGGING_SERVICE_TYPE. */
KVX_EXPORT uint32_t KVXLoggingServiceGetType(void) KVX_NOEXCEPT;

/* The process-wide errno service with one reference for the caller; null
 * only when memory is short. */
KVX_EXPORT KVXErrnoService* KVXErrnoServiceCreate(void) KVX_NOEXCEPT;
/* Stores `value` as the last error; a null service does nothing. */
KVX_EXPORT void KVXErrnoServiceSetErrno(KVXErrnoService* service, int32_t value) KVX_NOEXCEPT;
/* KVX_ERRNO_SERVICE_TYPE. */
KVX_EXPORT uint32_t KVXErrnoServiceGetType(void) KVX_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVI_SERVICES_H */
