#include "config/pcf_session.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "config/config_file_bytes.h"
#include "config/pcf_folder.h"
#include "config/pcf_merge.h"
#include "config/pcf_names.h"
#include "config/pcf_reader.h"
#include "config/pcf_semaphore.h"
#include "foundation/files.h"

using tavi::config::ApplyMergePlan;
using tavi::config::BuildPCFFilePath;
using tavi::config::FirstNameContaining;
using tavi::config::FirstSetWithSubDomain;
using tavi::config::GetPCFFolder;
using tavi::config::ListPCFFolder;
using tavi::config::ParseConfigText;
using tavi::config::PayloadCodeOfFileName;
using tavi::config::PcfFileContents;
using tavi::config::PcfMergePlan;
using tavi::config::PcfResult;
using tavi::config::PcfSessionEnded;
using tavi::config::PcfSessionStarted;
using tavi::config::PcfSubDomainSet;
using tavi::config::PlanMerge;
using tavi::config::ReadConfigFileBytes;
using tavi::config::RecordRemoveAllKeys;
using tavi::config::RecordRemoveKey;
using tavi::config::RecordSetValue;

namespace {

constexpr std::size_t kCodeBufferSize = 64;  // payload, driver and second codes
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
  const std::string pathText(path);
  std::string payloadCode;
  if (PcfResult result = ParseConfigFile(pathText, merge, payloadCode);
      result != PcfResult::kSuccess) {
    return result;
  }
  if (!followDriver) return PcfResult::kSuccess;
  // A path loaded before keeps the code recorded first.
  auto recorded = loadedFiles_.find(pathText);
  if (recorded == loadedFiles_.end() || recorded->second.empty()) return PcfResult::kSuccess;
  try {
    LoadDriverOf(recorded->second, merge);
  } catch (const std::bad_alloc&) {
    // As with a missing driver file: the driver's load added nothing, and
    // the payload's load stands.
  }
  return PcfResult::kSuccess;
}

void PCFClientSession::LoadDriverOf(const std::string& payloadCode, bool merge) {
  const std::string code = payloadCode;
  char driverCode[kCodeBufferSize] = {};
  char driverSecondCode[kCodeBufferSize] = {};
  if (GetValueForKeyInSubDomain(driverCode, sizeof driverCode, kDriverCodeKey, code.c_str()) !=
      PcfResult::kSuccess) {
    driverCode[0] = '\0';
  }
  if (GetValueForKeyInSubDomain(driverSecondCode, sizeof driverSecondCode, kDriverSecondCodeKey,
                                code.c_str()) != PcfResult::kSuccess) {
    driverSecondCode[0] = '\0';
  }
  // A payload that names itself (or nothing) as its driver loads no more.
  if (code.find(driverCode) != std::string::npos) return;
  const std::string driverPath = BuildPCFFilePath(driverCode, driverSecondCode);
  // A missing or broken driver file leaves the payload's load successful.
  (void)LoadConfigFile(driverPath.c_str(), merge, false);
}

PcfResult PCFClientSession::ParseConfigFile(const std::string& path, bool merge,
                                            std::string& payloadCode) {
  std::string text;
  if (!ReadConfigFileBytes(path, text)) return PcfResult::kOpenFailed;
  PcfFileContents contents;
  // The flag a "defaultVelmoCode" entry sets stays set even when a later
  // element fails; nothing else of a failed file enters the session.
  if (PcfResult result = ParseConfigText(text, contents, codeTakenFromData_);
      result != PcfResult::kSuccess) {
    return result;
  }
  payloadCode = contents.payloadCode;
  AddFile(path, std::move(text), std::move(contents), merge);
  return PcfResult::kSuccess;
}

void PCFClientSession::AddFile(const std::string& path, std::string text, PcfFileContents contents,
                               bool merge) {
  // Everything that allocates is built aside first: the merged sets, their
  // records and the loaded-file entry. Only then is the session changed, by
  // moves that cannot fail, so that a failed allocation leaves the sets and
  // their records index for index as they were.
  const bool wholeFile = ordinarySets_.empty() || !merge;
  const std::string code = contents.payloadCode;
  PcfSubDomainSet protectedCopy = contents.protectedEntries;
  PcfMergePlan ordinary = PlanMerge(ordinarySets_, std::move(contents.ordinary), merge);
  PcfMergePlan kept = PlanMerge(protectedSets_, std::move(protectedCopy), merge);

  std::vector<SetRecord> records(ordinary.appended.size());
  for (std::size_t i = 0; i < ordinary.appended.size(); ++i) {
    // A set merging appended for one of the file's Other subdomains belongs
    // to no file and is never written. At most one new set holds the code.
    const PcfSubDomainSet& set = ordinary.appended[i];
    if (code.empty() || set.count(code) == 0) continue;
    if (!wholeFile && set.size() != 1) continue;
    SetOrigin origin;
    origin.payloadCode = code;
    origin.path = path;
    origin.text = std::move(text);
    origin.protectedEntries = std::move(contents.protectedEntries);
    origin.wholeFile = wholeFile;
    origin.matchesText = wholeFile;
    records[i].origin = std::move(origin);
    break;
  }

  std::map<std::string, std::string> loaded;
  loaded.emplace(path, code);
  auto loadedNode = loaded.extract(loaded.begin());
  ordinarySets_.reserve(ordinarySets_.size() + ordinary.appended.size());
  protectedSets_.reserve(protectedSets_.size() + kept.appended.size());
  records_.reserve(records_.size() + records.size());

  // From here on nothing allocates.
  static_assert(std::is_nothrow_move_constructible_v<SetRecord>);
  for (const PcfMergePlan::Replacement& replacement : ordinary.replaced) {
    // Another file's values now stand in that set.
    if (records_[replacement.set].origin) records_[replacement.set].origin->matchesText = false;
  }
  ApplyMergePlan(ordinarySets_, ordinary);
  ApplyMergePlan(protectedSets_, kept);
  for (SetRecord& record : records) records_.push_back(std::move(record));
  // A path recorded before keeps its code; the node is then dropped.
  loadedFiles_.insert(std::move(loadedNode));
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
  const std::string name(subDomain);
  const std::string keyText(key);
  for (std::size_t i = 0; i < ordinarySets_.size(); ++i) {
    auto entries = ordinarySets_[i].find(name);
    if (entries == ordinarySets_[i].end()) continue;
    // The value in memory and its record change together or not at all.
    std::string newValue(value);
    auto [slot, added] = entries->second.try_emplace(keyText);
    if (records_[i].origin) {
      try {
        RecordSetValue(records_[i].changes, name, keyText, newValue);
      } catch (...) {
        if (added) entries->second.erase(slot);
        throw;
      }
    }
    slot->second = std::move(newValue);
    return PcfResult::kSuccess;
  }
  // The name only occurs within a loaded payload code: no file holds this
  // subdomain, so no commit could ever write the value.
  return PcfResult::kNotFound;
}

PcfResult PCFClientSession::RemoveKeyInSubDomain(const char* key, const char* subDomain) {
  if (IsEmpty(key) || IsEmpty(subDomain)) return PcfResult::kInvalidArgument;
  if (EnsureSubDomainLoaded(subDomain) != PcfResult::kSuccess) return PcfResult::kMissingKey;
  const std::string name(subDomain);
  const std::string keyText(key);
  // The first set that has the subdomain and the key loses it; when none
  // has the key, the removal is recorded with the first set that has the
  // subdomain, whose file may have gained the key meanwhile.
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < ordinarySets_.size(); ++i) {
    auto entries = ordinarySets_[i].find(name);
    if (entries == ordinarySets_[i].end()) continue;
    if (!target) target = i;
    if (entries->second.count(keyText) != 0) {
      target = i;
      break;
    }
  }
  if (!target) return PcfResult::kSuccess;
  if (records_[*target].origin) RecordRemoveKey(records_[*target].changes, name, keyText);
  ordinarySets_[*target].find(name)->second.erase(keyText);
  return PcfResult::kSuccess;
}

PcfResult PCFClientSession::RemoveAllKeysInSubDomain(const char* subDomain) {
  if (IsEmpty(subDomain)) return PcfResult::kInvalidArgument;
  if (EnsureSubDomainLoaded(subDomain) != PcfResult::kSuccess) return PcfResult::kMissingKey;
  const std::string name(subDomain);
  for (std::size_t i = 0; i < ordinarySets_.size(); ++i) {
    auto entries = ordinarySets_[i].find(name);
    if (entries == ordinarySets_[i].end()) continue;
    // Recorded also when the subdomain is empty here: its file may have
    // gained entries meanwhile.
    if (records_[i].origin) RecordRemoveAllKeys(records_[i].changes, name);
    entries->second.clear();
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
