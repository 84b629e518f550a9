/*
 * Dispatch sessions of the tavi library: endpoint addresses read from the
 * signed dispatch table "dispatchtable.xml".
 *
 * A session reads, parses and verifies the table when it is created and
 * answers addresses until it is released. The caller owns a session from
 * DispatchLibCreateSession to DispatchLibReleaseSession; a session is used
 * by one thread at a time, different sessions may be used on different
 * threads at once. No function lets an exception escape.
 *
 * Result codes: 0 success, 17 a null session, length or handle pointer, or a
 * scope that cannot be selected.
 */
#ifndef TAVI_DISPATCH_H
#define TAVI_DISPATCH_H

#include <stdint.h>

#include "tavi/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque dispatch session. */
typedef struct DispatchClient DispatchClient;

/* Scopes: 0 chooses by the leid's last two characters ("GM" or "PR"),
 * 1 selects PR, 2 selects GM. */
#define DISPATCH_SCOPE_BY_LEID 0
#define DISPATCH_SCOPE_PR 1
#define DISPATCH_SCOPE_GM 2

/* A new session with its table loaded and verified and its scope selected,
 * or null when the table cannot be loaded, the scope cannot be selected
 * (scope 0 with a null leid or another suffix) or memory is short. Another
 * scope than 0, 1 or 2 selects no map: every name then has the empty
 * address. */
KVX_EXPORT DispatchClient* DispatchLibCreateSession(const char* leid, int scope) KVX_NOEXCEPT;

/* The address of `name` in the session's scope. Two calls: first with a null
 * `buffer` (or one pointing to null) to learn the length in `*length` (0 for
 * a name the table does not hold), then with `buffer` pointing to a text of
 * at least `*length` + 1 bytes, which receives the address and its
 * terminator. 0, or 17 for a null session or length pointer (and when memory
 * is short, with `*length` 0). */
KVX_EXPORT int DispatchLibGetEndpointAddr(DispatchClient* session, const char* name, char** buffer,
                                          uint32_t* length) KVX_NOEXCEPT;

/* Frees the session `*session` (null is allowed) and sets `*session` to null.
 * 0, or 17 for a null `session`. */
KVX_EXPORT int DispatchLibReleaseSession(DispatchClient** session) KVX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAVI_DISPATCH_H */
