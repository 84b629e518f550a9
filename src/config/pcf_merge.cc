/*
 * Joins loaded subdomain sets into a session's vector, where the earliest set holding a name is
 * the one that a merge updates.
 */
#include "config/pcf_merge.h"

void MergeSubDomains(std::vector<PcfSubDomainSet>& target, const PcfSubDomainSet& incoming,
                     bool merge) {
  if (target.empty() || !merge) {
    target.push_back(incoming);
    return;
  }
  for (const auto& [name, entries] : incoming) {
    if (PcfSubDomainSet* set = FirstSetWithSubDomain(target, name)) {
      PcfEntries& existing = (*set)[name];
      for (const auto& [key, value] : entries) existing[key] = value;
    } else {
      target.push_back(PcfSubDomainSet{{name, entries}});
    }
  }
}

std::string ValueThatFits(const PcfSubDomainSet& set, const std::string& subDomain,
                          const std::string& key, std::size_t bufferSize) {
  auto entries = set.find(subDomain);
  if (entries == set.end()) return {};
  auto value = entries->second.find(key);
  // The terminator needs a byte: for a 64-byte buffer 63 characters fit, and 64 give the empty
  // text instead of a cut value.
  if (value == entries->second.end() || value->second.size() >= bufferSize) return {};
  return value->second;
}
