// How a file's subdomains join a session's vector of subdomain sets, and how
// a session's own changes join a file read afresh. Pure; the caller
// serialises use of the vector.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/pcf_types.h"

namespace tavi::config {

// What merging one file's subdomain set into a vector of sets changes, built
// aside: planning may allocate (and throw) while the vector stays as it was;
// applying the plan does not allocate.
struct PcfMergePlan {
  // Subdomain `name` of set `set` gets `entries`: its old entries with the
  // file's values over them.
  struct Replacement {
    std::size_t set = 0;
    std::string name;
    PcfEntries entries;
  };
  std::vector<Replacement> replaced;
  // New sets, appended in this order.
  std::vector<PcfSubDomainSet> appended;
};

// Without merging, or into an empty vector, `incoming` becomes one new set.
// With merging, each subdomain of `incoming` (in name order) goes into the
// first set that has a subdomain of that name, its values replacing those
// already there; a subdomain no set has becomes a new set of its own. So
// without merging an earlier file's values win every lookup, with merging a
// later file's values replace them.
PcfMergePlan PlanMerge(const std::vector<PcfSubDomainSet>& target, PcfSubDomainSet incoming,
                       bool merge);
// Carries out a plan made for `target`. The caller has reserved room for
// the appended sets (target.capacity() >= target.size() + appended), so
// nothing allocates and nothing can fail. The plan is left moved from.
void ApplyMergePlan(std::vector<PcfSubDomainSet>& target, PcfMergePlan& plan) noexcept;

// PlanMerge and ApplyMergePlan in one; a failed allocation leaves `target`
// as it was.
void MergeSubDomains(std::vector<PcfSubDomainSet>& target, const PcfSubDomainSet& incoming,
                     bool merge);

// Records one change in `changes`. Each either records the change whole or,
// when an allocation fails, throws and leaves the record of that key (and,
// for the emptying, of that subdomain) as it was; an empty record of a
// subdomain may stay behind, which changes nothing.
void RecordSetValue(PcfChanges& changes, const std::string& subDomain, const std::string& key,
                    std::string_view value);
void RecordRemoveKey(PcfChanges& changes, const std::string& subDomain, const std::string& key);
void RecordRemoveAllKeys(PcfChanges& changes, const std::string& subDomain);

// Applies recorded changes onto a file's ordinary set: an emptied subdomain
// loses every entry (and is made, empty, when the file no longer has it),
// then each recorded key is set or removed. Keys and subdomains without a
// record keep the file's values.
void ApplyChanges(PcfSubDomainSet& set, const PcfChanges& changes);

// The first set of `sets` that has the subdomain `name`, or null.
template <typename Sets>
auto* FirstSetWithSubDomain(Sets& sets, const std::string& name) {
  for (auto& set : sets) {
    if (set.count(name) != 0) return &set;
  }
  return static_cast<decltype(&sets.front())>(nullptr);
}

// The value of `key` in subdomain `subDomain` of `set` when it would fit a
// buffer of `bufferSize` bytes with its terminator, else the empty text.
std::string ValueThatFits(const PcfSubDomainSet& set, const std::string& subDomain,
                          const std::string& key, std::size_t bufferSize);

}  // namespace tavi::config
