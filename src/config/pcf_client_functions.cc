// The PCFClient entry points. Each checks its pointers, the set also its
// texts (4 before the semaphore is taken), builds the guard named after
// itself, and runs its operation inside GuardEntry: an exception of the
// runtime (allocation, container growth) never reaches the host and
// answers 3.
#include "config/pcf_semaphore.h"
#include "config/pcf_session.h"
#include "config/pcf_xml_text.h"
#include "config/retrying_semaphore_lock.h"
#include "foundation/entry_guard.h"
#include "tavi/pcf_client.h"

using tavi::config::IsWritableEntry;
using tavi::config::PcfResult;
using tavi::config::PcfSemaphoreHandle;
using tavi::config::ToCode;

namespace {

constexpr std::int32_t kInvalidArgument = ToCode(PcfResult::kInvalidArgument);
constexpr std::int32_t kNoMemory = ToCode(PcfResult::kNoMemory);

// The lock lives inside the guarded lambda, so unwinding from a throwing operation gives the
// semaphore up before GuardEntry answers kNoMemory. The operations capture the entry point's
// arguments by reference, which holds because they run before the entry point returns.
template <typename Operation>
std::int32_t Guarded(const char* name, Operation operation) noexcept {
  return GuardEntry(kNoMemory, [&] {
    RetryingSemaphoreLock lock(PcfSemaphoreHandle(), name);
    return ToCode(operation());
  });
}

}  // namespace

extern "C" {

// Takes no semaphore, unlike the entry points that go through Guarded. The caller's pointer is
// nulled first, so it stays null when the allocation throws; otherwise the caller owns the session
// until PCFClientCloseSession deletes it.
KVX_EXPORT std::int32_t PCFClientOpenSession(PCFClientSession** session) noexcept {
  if (session == nullptr) return kInvalidArgument;
  *session = nullptr;
  return GuardEntry(kNoMemory, [&] {
    *session = new PCFClientSession();
    return ToCode(PcfResult::kSuccess);
  });
}

// Ends the session whatever the commit gives: the delete stands outside the guarded part, so it
// also runs when Commit fails or throws. The caller gets the commit's result but must not use the
// pointer again, not even to retry. With commit 0, Commit is not called at all.
KVX_EXPORT std::int32_t PCFClientCloseSession(PCFClientSession* session,
                                              std::uint8_t commit) noexcept {
  if (session == nullptr) return kInvalidArgument;
  const std::int32_t result = GuardEntry(kNoMemory, [&] {
    RetryingSemaphoreLock lock(PcfSemaphoreHandle(), "PCFClientCloseSession");
    const PcfResult committed = commit != 0 ? session->Commit() : PcfResult::kSuccess;
    // Released before the session goes: destroying the process's last
    // session lets go of the semaphore.
    lock.release();
    return ToCode(committed);
  });
  delete session;
  return result;
}

// The session stays open. A set whose file was written is marked unchanged and skipped by the next
// commit, while one whose own file could not be written stays marked and is tried again.
KVX_EXPORT std::int32_t PCFClientCommitSession(PCFClientSession* session) noexcept {
  if (session == nullptr) return kInvalidArgument;
  return Guarded("PCFClientCommitSession", [&] { return session->Commit(); });
}

// Both flags count as true for any non-zero byte.
KVX_EXPORT std::int32_t PCFClientLoadConfigXML(PCFClientSession* session, const char* path,
                                               std::uint8_t merge,
                                               std::uint8_t followDriver) noexcept {
  if (session == nullptr || path == nullptr) return kInvalidArgument;
  return Guarded("PCFClientLoadConfigXML",
                 [&] { return session->LoadConfigFile(path, merge != 0, followDriver != 0); });
}

// Only the pointers are checked here; size goes to the session as given, zero included, and empty
// texts pass as well.
KVX_EXPORT std::int32_t PCFClientGetValueForKeyInSubDomain(PCFClientSession* session,
                                                           char* buffer, std::uint32_t size,
                                                           const char* key,
                                                           const char* subDomain) noexcept {
  if (session == nullptr || buffer == nullptr || key == nullptr || subDomain == nullptr) {
    return kInvalidArgument;
  }
  return Guarded("PCFClientGetValueForKeyInSubDomain", [&] {
    return session->GetValueForKeyInSubDomain(buffer, size, key, subDomain);
  });
}

KVX_EXPORT std::int32_t PCFClientSetValueForKeyInSubDomain(PCFClientSession* session,
                                                           const char* value, const char* key,
                                                           const char* subDomain) noexcept {
  if (session == nullptr || value == nullptr || key == nullptr || subDomain == nullptr) {
    return kInvalidArgument;
  }
  // A text no configuration file can hold would make the payload's whole
  // file unreadable once committed, and a blank value would read back empty:
  // refused before anything is loaded or changed. (The empty texts are the
  // operation's own refusal, under the guard.)
  if (!IsWritableEntry(subDomain, key, value)) return kInvalidArgument;
  return Guarded("PCFClientSetValueForKeyInSubDomain",
                 [&] { return session->SetValueForKeyInSubDomain(value, key, subDomain); });
}

KVX_EXPORT std::int32_t PCFClientRemoveKeyInSubDomain(PCFClientSession* session, const char* key,
                                                      const char* subDomain) noexcept {
  if (session == nullptr || key == nullptr || subDomain == nullptr) return kInvalidArgument;
  return Guarded("PCFClientRemoveKeyInSubDomain",
                 [&] { return session->RemoveKeyInSubDomain(key, subDomain); });
}

KVX_EXPORT std::int32_t PCFClientRemoveAllKeysInSubDomain(PCFClientSession* session,
                                                          const char* subDomain) noexcept {
  if (session == nullptr || subDomain == nullptr) return kInvalidArgument;
  return Guarded("PCFClientRemoveAllKeysInSubDomain",
                 [&] { return session->RemoveAllKeysInSubDomain(subDomain); });
}

KVX_EXPORT std::int32_t PCFClientAllKeysInSubDomain(PCFClientSession* session,
                                                    std::vector<std::string>* keys,
                                                    const char* subDomain) noexcept {
  // The list itself is checked inside the operation, under the guard.
  if (session == nullptr || subDomain == nullptr) return kInvalidArgument;
  return Guarded("PCFClientAllKeysInSubDomain",
                 [&] { return session->AllKeysInSubDomain(keys, subDomain); });
}

// A null list is not refused here: it goes to the session while the semaphore is held, as in
// PCFClientAllKeysInSubDomain.
KVX_EXPORT std::int32_t PCFClientAllSubDomains(PCFClientSession* session,
                                               std::vector<std::string>* names) noexcept {
  if (session == nullptr) return kInvalidArgument;
  return Guarded("PCFClientAllSubDomains", [&] { return session->AllSubDomains(names); });
}

// Reports a session flag, so kNotUsingFile is an answer and not a failed operation. The reader
// sets a flag of that name when neither code attribute is present and the code comes from a
// defaultVelmoCode Data entry.
KVX_EXPORT std::int32_t PCFClientUsingFile(PCFClientSession* session) noexcept {
  if (session == nullptr) return kInvalidArgument;
  return Guarded("PCFClientUsingFile", [&] {
    return session->codeTakenFromData() ? PcfResult::kSuccess : PcfResult::kNotUsingFile;
  });
}

}  // extern "C"
