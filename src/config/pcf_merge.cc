#include "config/pcf_merge.h"

#include <utility>

namespace tavi::config {

PcfMergePlan PlanMerge(const std::vector<PcfSubDomainSet>& target, PcfSubDomainSet incoming,
                       bool merge) {
  PcfMergePlan plan;
  if (target.empty() || !merge) {
    plan.appended.push_back(std::move(incoming));
    return plan;
  }
  for (auto& [name, entries] : incoming) {
    // Names of `incoming` are distinct, so a set appended for one of them
    // never holds another: every lookup is against the vector as it is.
    std::size_t index = 0;
    while (index < target.size() && target[index].count(name) == 0) ++index;
    if (index == target.size()) {
      PcfSubDomainSet single;
      single.emplace(name, std::move(entries));
      plan.appended.push_back(std::move(single));
      continue;
    }
    PcfMergePlan::Replacement replacement{index, name, target[index].at(name)};
    for (auto& [key, value] : entries) replacement.entries.insert_or_assign(key, std::move(value));
    plan.replaced.push_back(std::move(replacement));
  }
  return plan;
}

void ApplyMergePlan(std::vector<PcfSubDomainSet>& target, PcfMergePlan& plan) noexcept {
  for (PcfMergePlan::Replacement& replacement : plan.replaced) {
    target[replacement.set].find(replacement.name)->second.swap(replacement.entries);
  }
  // Within the reserved capacity: moves of maps, no allocation.
  for (PcfSubDomainSet& set : plan.appended) target.push_back(std::move(set));
}

void MergeSubDomains(std::vector<PcfSubDomainSet>& target, const PcfSubDomainSet& incoming,
                     bool merge) {
  PcfMergePlan plan = PlanMerge(target, incoming, merge);
  target.reserve(target.size() + plan.appended.size());
  ApplyMergePlan(target, plan);
}

void RecordSetValue(PcfChanges& changes, const std::string& subDomain, const std::string& key,
                    std::string_view value) {
  std::optional<std::string> recorded(std::in_place, value);
  // An existing key takes the value by a move, which cannot fail; a new key
  // is inserted whole or not at all.
  changes[subDomain].keys.insert_or_assign(key, std::move(recorded));
}

void RecordRemoveKey(PcfChanges& changes, const std::string& subDomain, const std::string& key) {
  changes[subDomain].keys.insert_or_assign(key, std::nullopt);
}

void RecordRemoveAllKeys(PcfChanges& changes, const std::string& subDomain) {
  // Earlier changes of the subdomain's keys are undone by the emptying.
  PcfSubDomainChanges emptied;
  emptied.removedAll = true;
  changes[subDomain] = std::move(emptied);
}

void ApplyChanges(PcfSubDomainSet& set, const PcfChanges& changes) {
  for (const auto& [name, change] : changes) {
    if (change.removedAll) set[name].clear();
    if (change.keys.empty()) continue;
    PcfEntries* entries = nullptr;
    for (const auto& [key, value] : change.keys) {
      if (value) {
        if (entries == nullptr) entries = &set[name];
        entries->insert_or_assign(key, *value);
      } else if (auto found = set.find(name); found != set.end()) {
        found->second.erase(key);
      }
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

}  // namespace tavi::config
