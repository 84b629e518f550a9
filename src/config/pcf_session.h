// A PCF client session: configuration files read into memory, answered and
// changed there, and written back by Commit.
//
// A session is used by one thread at a time; the PCFClient functions run
// every operation under the cross-process semaphore (retrying_semaphore_lock.h).
// Construction and destruction count the process's live sessions
// (pcf_semaphore.h), which decides when the semaphore is opened and closed.
//
// Results are PcfResult codes; a failed operation leaves the entries as they
// were. Texts are zero-terminated UTF-8; a null or empty required text is 4.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/pcf_result.h"
#include "config/pcf_types.h"

class PCFClientSession {
 public:
  PCFClientSession();
  ~PCFClientSession();
  PCFClientSession(const PCFClientSession&) = delete;
  PCFClientSession& operator=(const PCFClientSession&) = delete;

  // Reads one file into the session: 4 empty path, 5 nothing at the path, or
  // the reader's code (6 to 10). With `followDriver`, the file of the driver
  // payload it names ("DefaultDriverPayload", "driverLEID") is loaded too;
  // that load's result is not reported. A load is whole or nothing: also
  // when an allocation fails, a failed load leaves the session as it was.
  tavi::config::PcfResult LoadConfigFile(const char* path, bool merge, bool followDriver);
  // Reads and checks one file, merges its subdomains and records the path
  // with its payload code in the loaded files (a path recorded before keeps
  // its code); `payloadCode` receives the file's payload code. Nothing of a
  // failed file enters.
  tavi::config::PcfResult ParseConfigFile(const std::string& path, bool merge,
                                          std::string& payloadCode);

  // The name occurs within the payload code of a loaded file, or an ordinary
  // set has a subdomain of exactly that name.
  bool IsSubDomainLoaded(const std::string& name) const;
  // Loads the file of a subdomain from the PCF folder when it is not loaded:
  // 4 empty name, 5 no folder or no file name containing it, else the load's
  // result.
  tavi::config::PcfResult EnsureSubDomainLoaded(const char* name);

  // The value lookup: 4 bad arguments, 5 the on-demand load failed, 10 no set
  // holds the subdomain and key, 13 the value's length is not less than
  // `size` (the buffer then holds the empty text).
  tavi::config::PcfResult GetValueForKeyInSubDomain(char* buffer, std::uint32_t size,
                                                    const char* key, const char* subDomain);
  // 4 a missing or empty text, the on-demand load's failure unchanged, and 5
  // when no loaded set holds the subdomain (the change could never be
  // written); else the first set that has the subdomain gets the value.
  // Changes are also recorded with the set's file, for the commit.
  tavi::config::PcfResult SetValueForKeyInSubDomain(const char* value, const char* key,
                                                    const char* subDomain);
  // 4 bad arguments, 10 the on-demand load failed, else 0 (also when no set
  // held the key: the removal is then recorded with the first set that has
  // the subdomain, so that the commit removes a key another process added).
  tavi::config::PcfResult RemoveKeyInSubDomain(const char* key, const char* subDomain);
  tavi::config::PcfResult RemoveAllKeysInSubDomain(const char* subDomain);
  // The keys of the subdomain in the first set that has it; 0 with an empty
  // list when the on-demand load fails.
  tavi::config::PcfResult AllKeysInSubDomain(std::vector<std::string>* keys, const char* subDomain);
  // Every ordinary set's subdomain names, set by set; loads nothing.
  tavi::config::PcfResult AllSubDomains(std::vector<std::string>* names) const;

  // For every loaded payload this session changed since it was loaded or
  // last written: reads its file afresh, applies this session's changes onto
  // it in order and writes the result (or, when the payload's own subdomain
  // is empty, deletes the file); the session keeps the result as its copy.
  // So keys this session did not touch keep what other processes committed
  // meanwhile. A payload without changes, or whose file already holds the
  // result, is not written. Runs under "/PcfClientSemaphore", which the
  // caller holds. Every set is processed; the result is the first failure's
  // code (12), else 0.
  tavi::config::PcfResult Commit();

  // Some loaded element took its code from a "defaultVelmoCode" entry.
  bool codeTakenFromData() const { return codeTakenFromData_; }

 private:
  // The file an ordinary set came from: only such a set is ever written, and
  // only to its own payload's file.
  struct SetOrigin {
    std::string payloadCode;
    // The file the set was loaded from or last written to: the one a commit
    // reads afresh, deletes when the payload is emptied, and removes when
    // the payload's file gets another name.
    std::string path;
    // That file's bytes as last read or written here: a file that still
    // holds them was changed by nobody, and is not parsed again.
    std::string text;
    // The entries the file marked protected, written back on a rewrite.
    tavi::config::PcfSubDomainSet protectedEntries;
    // The set holds all of the file's subdomains (it was loaded without
    // merging, or into an empty session).
    bool wholeFile = false;
    // The set is `text` read, with this session's changes applied: true
    // for a whole-file set until a merging load puts another file's values
    // into it.
    bool matchesText = false;
  };
  struct SetRecord {
    std::optional<SetOrigin> origin;
    // This session's changes to the set since it was loaded or last
    // written, kept only for a set with an origin.
    tavi::config::PcfChanges changes;
  };
  struct CurrentFile;

  void AddFile(const std::string& path, std::string text, tavi::config::PcfFileContents contents,
               bool merge);
  // Loads the file of the driver the payload names, with the same `merge`.
  void LoadDriverOf(const std::string& payloadCode, bool merge);
  tavi::config::PcfResult CommitSet(std::size_t index);
  void AdoptCommitted(std::size_t index, CurrentFile& current, std::string path,
                      std::string text) noexcept;
  const std::string* FindValue(const std::string& key, const std::string& subDomain) const;

  // The ordinary sets (every lookup, change and listing works on these, in
  // vector order) and, index for index, where each came from.
  std::vector<tavi::config::PcfSubDomainSet> ordinarySets_;
  std::vector<SetRecord> records_;
  // Entries files marked protected; nothing reads them.
  std::vector<tavi::config::PcfSubDomainSet> protectedSets_;
  // Path as given to the load -> the payload code read from that file.
  std::map<std::string, std::string> loadedFiles_;
  bool codeTakenFromData_ = false;
};
