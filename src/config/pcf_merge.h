// How a file's subdomains join a session's vector of subdomain sets. Pure;
// the caller serialises use of the vector.
#pragma once

#include <vector>

#include "config/pcf_types.h"

// Without merging, or into an empty vector, a copy of `incoming` is appended
// as one new set. With merging, each subdomain of `incoming` (in name order)
// goes into the first set that has a subdomain of that name, its values
// replacing those already there; a subdomain no set has is appended as a new
// set of its own. So without merging an earlier file's values win every
// lookup, with merging a later file's values replace them.
void MergeSubDomains(std::vector<PcfSubDomainSet>& target, const PcfSubDomainSet& incoming,
                     bool merge);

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
