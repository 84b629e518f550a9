/*
 * Keeps configuration files in memory as a list of subdomain maps and answers lookups and edits
 * from it. A load reads and checks a file, merges its subdomains into the list, then records which
 * new sets belong to that file. Operations on a named subdomain first pass through
 * EnsureSubDomainLoaded, which may load a file from the folder, and then walk the sets in load
 * order. The records run index for index with the ordinary sets, and an edit marks the record of
 * the set it touched.
 */
#include "config/pcf_session.h"

#include <cstring>

#include "config/pcf_file_read.h"
#include "config/pcf_folder.h"
#include "config/pcf_merge.h"
#include "config/pcf_names.h"
#include "config/pcf_reader.h"
#include "config/pcf_semaphore.h"
#include "foundation/files.h"

namespace {

// Holds 63 characters and the closing zero. A driver code of 64 characters gives kBufferTooSmall
// in LoadConfigFile and then counts as absent.
constexpr std::size_t kCodeBufferSize = 64;  // payload, driver and second codes
constexpr char kSecondCodeKey[] = "LicensingCode";
constexpr char kDriverCodeKey[] = "DefaultDriverPayload";
constexpr char kDriverSecondCodeKey[] = "driverLEID";

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

PCFClientSession::PCFClientSession() { PcfSessionStarted(); }

PCFClientSession::~PCFClientSession() {
  ordinarySets_.clear();
  records_.clear();
  protectedSets_.clear();
  loadedFiles_.clear();
  PcfSessionEnded();
}

PcfResult PCFClientSession::LoadConfigFile(const char* path, bool merge, bool followDriver) {
  if (IsEmpty(path)) return PcfResult::kInvalidArgument;
  if (!PathExists(path)) return PcfResult::kNotFound;
  std::string payloadCode;
  if (PcfResult result = ParseConfigFile(path, merge, payloadCode); result != PcfResult::kSuccess) {
    return result;
  }
  // A path loaded before keeps the code recorded first.
  const std::string& recorded = loadedFiles_.emplace(path, payloadCode).first->second;

  if (followDriver && !recorded.empty()) {
    const std::string code = recorded;
    char driverCode[kCodeBufferSize] = {};
    char driverSecondCode[kCodeBufferSize] = {};
    // The code already stands in loadedFiles_, so both lookups find it loaded and never search the
    // folder. They walk all sets, so an earlier set with the same subdomain and key answers first.
    if (GetValueForKeyInSubDomain(driverCode, sizeof driverCode, kDriverCodeKey, code.c_str()) !=
        PcfResult::kSuccess) {
      driverCode[0] = '\0';
    }
    if (GetValueForKeyInSubDomain(driverSecondCode, sizeof driverSecondCode, kDriverSecondCodeKey,
                                  code.c_str()) != PcfResult::kSuccess) {
      driverSecondCode[0] = '\0';
    }
    // A payload that names itself (or nothing) as its driver loads no more.
    if (code.find(driverCode) == std::string::npos) {
      // The nested load passes followDriver as false, so two payloads that name each other as
      // driver cannot recurse.
      const std::string driverPath = BuildPCFFilePath(driverCode, driverSecondCode);
      // A missing or broken driver file leaves the payload's load successful.
      (void)LoadConfigFile(driverPath.c_str(), merge, false);
    }
  }
  return PcfResult::kSuccess;
}

PcfResult PCFClientSession::ParseConfigFile(const std::string& path, bool merge,
                                            std::string& payloadCode) {
  std::string text;
  if (!ReadConfigFileBytes(path, text)) return PcfResult::kOpenFailed;
  PcfFileContents contents;
  // The flag a "defaultVelmoCode" entry sets stays set even when a later
  // element fails; nothing else of a failed file enters the session.
  if (PcfResult result = ParseConfigText(std::move(text), contents, codeTakenFromData_);
      result != PcfResult::kSuccess) {
    return result;
  }
  // Sets below this index were there before the file, and RecordNewSets leaves their origins
  // alone.
  const std::size_t firstNew = ordinarySets_.size();
  // Must be worked out before merging, because sets added by the merge would make the emptiness
  // test false.
  const bool wholeFile = ordinarySets_.empty() || !merge;
  MergeSubDomains(ordinarySets_, contents.ordinary, merge);
  MergeSubDomains(protectedSets_, contents.protectedEntries, merge);
  RecordNewSets(firstNew, contents, wholeFile);
  payloadCode = contents.payloadCode;
  return PcfResult::kSuccess;
}

void PCFClientSession::RecordNewSets(std::size_t firstNew, const PcfFileContents& contents,
                                     bool wholeFile) {
  // Restores the equal length of both vectors after a merge. Edits index records_ by set number
  // without a bounds check, so this must follow whatever appends a set. Added records start
  // unchanged and without an origin.
  records_.resize(ordinarySets_.size());
  const std::string& code = contents.payloadCode;
  for (std::size_t i = firstNew; i < ordinarySets_.size(); ++i) {
    // A set merging appended for one of the file's Other subdomains belongs
    // to no file and is never written.
    if (code.empty() || ordinarySets_[i].count(code) == 0) continue;
    // When merging into existing sets, a new set gets an origin only if the payload's subdomain is
    // its sole content: {"A"} qualifies for code "A", {"A", "B"} does not.
    if (!wholeFile && ordinarySets_[i].size() != 1) continue;
    SetOrigin origin;
    origin.payloadCode = code;
    // The second code comes from this file's own entries, since a session lookup could answer from
    // an earlier set.
    origin.ownPath = BuildPCFFilePath(
        code, ValueThatFits(contents.ordinary, code, kSecondCodeKey, kCodeBufferSize));
    origin.protectedEntries = contents.protectedEntries;
    records_[i].origin = std::move(origin);
  }
}

bool PCFClientSession::IsSubDomainLoaded(const std::string& name) const {
  // An empty text is found in every string, so without this test one loaded file would make the
  // empty name count as loaded.
  if (name.empty()) return false;
  for (const auto& [path, code] : loadedFiles_) {
    // A substring is enough: with "ABCD" loaded, "BC" counts as loaded even if no set has that
    // subdomain. Callers must therefore still cope with finding no set.
    if (code.find(name) != std::string::npos) return true;
  }
  return FirstSetWithSubDomain(ordinarySets_, name) != nullptr;
}

PcfResult PCFClientSession::EnsureSubDomainLoaded(const char* name) {
  if (IsEmpty(name)) return PcfResult::kInvalidArgument;
  if (IsSubDomainLoaded(name)) return PcfResult::kSuccess;
  std::optional<std::string> folder = GetPCFFolder();
  if (!folder) return PcfResult::kNotFound;
  std::optional<std::vector<std::string>> entries = ListPCFFolder(*folder);
  if (!entries) return PcfResult::kNotFound;
  const std::string entry = FirstNameContaining(*entries, name);
  if (entry.empty()) return PcfResult::kNotFound;
  // The file name may contain the text while its payload is already in memory; reading it again
  // would append to the sets. Success here does not promise a set with a subdomain called `name`.
  if (IsSubDomainLoaded(PayloadCodeOfFileName(entry))) return PcfResult::kSuccess;
  const std::string path = *folder + "/" + entry;
  return LoadConfigFile(path.c_str(), false, false);
}

// The result points into a set's own string, so it must be used before that entry is changed or
// removed.
const std::string* PCFClientSession::FindValue(const std::string& key,
                                               const std::string& subDomain) const {
  // A set that has the subdomain without the key does not end the search.
  for (const PcfSubDomainSet& set : ordinarySets_) {
    auto entries = set.find(subDomain);
    if (entries == set.end()) continue;
    auto value = entries->second.find(key);
    if (value != entries->second.end()) return &value->second;
  }
  return nullptr;
}

PcfResult PCFClientSession::GetValueForKeyInSubDomain(char* buffer, std::uint32_t size,
                                                      const char* key, const char* subDomain) {
  if (buffer == nullptr || size == 0 || IsEmpty(key) || IsEmpty(subDomain)) {
    return PcfResult::kInvalidArgument;
  }
  // Every load failure becomes kNotFound, and the buffer is still untouched at this point; it is
  // emptied only once the load has succeeded.
  if (EnsureSubDomainLoaded(subDomain) != PcfResult::kSuccess) return PcfResult::kNotFound;
  buffer[0] = '\0';
  const std::string* value = FindValue(key, subDomain);
  if (value == nullptr) return PcfResult::kMissingKey;
  // The closing zero needs a byte of its own: with size 64, a value of 63 characters fits and one
  // of 64 does not.
  if (value->size() >= size) return PcfResult::kBufferTooSmall;
  std::memcpy(buffer, value->c_str(), value->size() + 1);
  return PcfResult::kSuccess;
}

PcfResult PCFClientSession::SetValueForKeyInSubDomain(const char* value, const char* key,
                                                      const char* subDomain) {
  if (IsEmpty(value) || IsEmpty(key) || IsEmpty(subDomain)) return PcfResult::kInvalidArgument;
  if (PcfResult result = EnsureSubDomainLoaded(subDomain); result != PcfResult::kSuccess) {
    return result;
  }
  // FindValue walks in the same order, so a value stored in the first set with the subdomain hides
  // the same key in later sets.
  for (std::size_t i = 0; i < ordinarySets_.size(); ++i) {
    auto entries = ordinarySets_[i].find(subDomain);
    if (entries == ordinarySets_[i].end()) continue;
    // A new key starts as an empty string. As an empty value was refused above, it differs from
    // `value` and marks the record changed, while storing an equal value again does not.
    std::string& slot = entries->second[key];
    if (slot != value) {
      slot = value;
      records_[i].changed = true;
    }
    return PcfResult::kSuccess;
  }
  // The name only occurs within a loaded payload code: no file holds this
  // subdomain, so no commit could ever write the value.
  return PcfResult::kNotFound;
}

PcfResult PCFClientSession::RemoveKeyInSubDomain(const char* key, const char* subDomain) {
  if (IsEmpty(key) || IsEmpty(subDomain)) return PcfResult::kInvalidArgument;
  if (EnsureSubDomainLoaded(subDomain) != PcfResult::kSuccess) return PcfResult::kMissingKey;
  for (std::size_t i = 0; i < ordinarySets_.size(); ++i) {
    auto entries = ordinarySets_[i].find(subDomain);
    if (entries == ordinarySets_[i].end()) continue;
    // The walk goes on past sets lacking the key and ends at the first removal. With the key in
    // sets 0 and 2, set 0 loses it and the next lookup answers from set 2.
    if (entries->second.erase(key) != 0) {
      records_[i].changed = true;
      break;
    }
  }
  return PcfResult::kSuccess;
}

PcfResult PCFClientSession::RemoveAllKeysInSubDomain(const char* subDomain) {
  if (IsEmpty(subDomain)) return PcfResult::kInvalidArgument;
  if (EnsureSubDomainLoaded(subDomain) != PcfResult::kSuccess) return PcfResult::kMissingKey;
  for (std::size_t i = 0; i < ordinarySets_.size(); ++i) {
    auto entries = ordinarySets_[i].find(subDomain);
    if (entries == ordinarySets_[i].end()) continue;
    if (!entries->second.empty()) {
      // The emptied subdomain stays in the set, so it still counts as loaded and the next access
      // does not read the old file back in.
      entries->second.clear();
      records_[i].changed = true;
    }
    break;
  }
  return PcfResult::kSuccess;
}

PcfResult PCFClientSession::AllKeysInSubDomain(std::vector<std::string>* keys,
                                               const char* subDomain) {
  if (keys == nullptr || IsEmpty(subDomain)) return PcfResult::kInvalidArgument;
  keys->clear();
  if (EnsureSubDomainLoaded(subDomain) != PcfResult::kSuccess) return PcfResult::kSuccess;
  if (const PcfSubDomainSet* set = FirstSetWithSubDomain(ordinarySets_, subDomain)) {
    for (const auto& [key, value] : set->at(subDomain)) keys->push_back(key);
  }
  return PcfResult::kSuccess;
}

PcfResult PCFClientSession::AllSubDomains(std::vector<std::string>* names) const {
  if (names == nullptr) return PcfResult::kInvalidArgument;
  names->clear();
  for (const PcfSubDomainSet& set : ordinarySets_) {
    // A name held by several sets is listed once for each of them.
    for (const auto& [name, entries] : set) names->push_back(name);
  }
  return PcfResult::kSuccess;
}
