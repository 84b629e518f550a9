#ifndef __cplusplus
#error "tavi/pcf_client.h is a C++ header (C++11 or later)"
#endif
// PCF client of the tavi library: per-payload XML configuration files in the
// folder "PCF" of the maker's local support folder, read into sessions,
// answered and changed in memory, and written back on commit.
//
// A C++ header (the listing functions fill std::vector<std::string>); the
// functions have C linkage and plain names. The caller owns a session from
// PCFClientOpenSession to PCFClientCloseSession; a session is used by one
// thread at a time. Every function but PCFClientOpenSession runs its work
// under the cross-process semaphore "/PcfClientSemaphore", so operations of
// different threads and processes do not overlap. No function lets an
// exception escape.
//
// Result codes: 0 success; 3 no memory; 4 a missing pointer, an empty text
// or a buffer size of 0 (a null pointer gives 4 before the semaphore is
// taken); 5 the file to load does not exist, or no file in the PCF folder
// holds the subdomain (also a set into a subdomain no file holds); 6 a
// configuration file cannot be read; 7 not a configuration document; 8 a
// Payload, Other or Data node that is not an element; 9 an element without
// a code; 10 no such key, a failed on-demand load in a removal, or a Data
// element without "key"; 12 a payload's file or its mirror cannot be
// written; 13 the value does not fit the buffer; 255 see PCFClientUsingFile.
#ifndef TAVI_PCF_CLIENT_H
#define TAVI_PCF_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tavi/export.h"

// An opaque session.
class PCFClientSession;

extern "C" {

// Creates an empty session and stores it in *session: 0, 4 for a null
// address, 3 when memory is short (*session is then null).
KVX_EXPORT std::int32_t PCFClientOpenSession(PCFClientSession** session) noexcept;

// With `commit` non-zero, commits first and keeps the commit's result (else
// the result is 0); destroys the session in every case.
KVX_EXPORT std::int32_t PCFClientCloseSession(PCFClientSession* session,
                                              std::uint8_t commit) noexcept;

// Writes every payload changed since it was loaded: atomically (a crash
// leaves each file old or new), or deletes the payload's file when its own
// subdomain was emptied. Every payload is tried; the first failure (12) is
// the result.
KVX_EXPORT std::int32_t PCFClientCommitSession(PCFClientSession* session) noexcept;

// Reads the configuration file at `path` into the session. `merge`: later
// files' values replace earlier ones; `followDriver`: also loads the driver
// payload's file the payload names.
KVX_EXPORT std::int32_t PCFClientLoadConfigXML(PCFClientSession* session, const char* path,
                                               std::uint8_t merge,
                                               std::uint8_t followDriver) noexcept;

// The value of `key` in `subDomain` (the subdomain's file is loaded from the
// PCF folder on demand) into `buffer` of `size` bytes, terminated. 13 when
// the value's length is not less than `size`, 10 when no key: the buffer
// then holds the empty text.
KVX_EXPORT std::int32_t PCFClientGetValueForKeyInSubDomain(PCFClientSession* session,
                                                           char* buffer, std::uint32_t size,
                                                           const char* key,
                                                           const char* subDomain) noexcept;

// Sets a non-empty value in memory; written by the next commit. A value, key
// or subdomain that is not UTF-8 of characters an XML 1.0 document can hold
// (no control other than tab, LF and CR; no U+FFFE, U+FFFF), or a value of
// white space and U+FEFF alone (it would read back empty), gives 4 before
// the semaphore is taken.
KVX_EXPORT std::int32_t PCFClientSetValueForKeyInSubDomain(PCFClientSession* session,
                                                           const char* value, const char* key,
                                                           const char* subDomain) noexcept;

// Removes `key` from the first subdomain set that holds it; 0 also when none does.
KVX_EXPORT std::int32_t PCFClientRemoveKeyInSubDomain(PCFClientSession* session, const char* key,
                                                      const char* subDomain) noexcept;

// Empties the subdomain; emptying a payload's own subdomain makes the next
// commit delete that payload's file.
KVX_EXPORT std::int32_t PCFClientRemoveAllKeysInSubDomain(PCFClientSession* session,
                                                          const char* subDomain) noexcept;

// Empties `keys`, then appends the subdomain's keys in ascending order (an
// empty list and 0 when it cannot be loaded).
KVX_EXPORT std::int32_t PCFClientAllKeysInSubDomain(PCFClientSession* session,
                                                    std::vector<std::string>* keys,
                                                    const char* subDomain) noexcept;

// Empties `names`, then appends the names of the subdomains already loaded.
KVX_EXPORT std::int32_t PCFClientAllSubDomains(PCFClientSession* session,
                                               std::vector<std::string>* names) noexcept;

// 0 when some loaded element took its code from a "defaultVelmoCode" entry,
// else 255.
KVX_EXPORT std::int32_t PCFClientUsingFile(PCFClientSession* session) noexcept;

}  // extern "C"

#endif  // TAVI_PCF_CLIENT_H
