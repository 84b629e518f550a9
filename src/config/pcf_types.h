// The in-memory shape of configuration files: subdomains of key/value
// entries, and a session's own changes to them. Plain values; no lock (a
// session is used by one thread at a time).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tavi::config {

// Key -> value, ascending by byte-wise comparison of the keys.
using PcfEntries = std::map<std::string, std::string>;
// Subdomain name -> its entries, ascending by byte-wise comparison.
using PcfSubDomainSet = std::map<std::string, PcfEntries>;

// What one configuration file holds once read: its ordinary entries, the
// entries it marks as protected (kept apart, never answered), and the
// payload code of its Payload element.
struct PcfFileContents {
  PcfSubDomainSet ordinary;
  PcfSubDomainSet protectedEntries;
  std::string payloadCode;
};

// A session's own changes to one subdomain of a file, reduced to their
// effect in the order they were made: when `removedAll`, the subdomain was
// emptied, and after that each key in `keys` was set to its value or, with
// none, removed. Sets, removals and emptyings of other keys and subdomains
// do not depend on each other, so this is all the order that matters.
struct PcfSubDomainChanges {
  bool removedAll = false;
  std::map<std::string, std::optional<std::string>> keys;
};
// Subdomain name -> the session's changes to it.
using PcfChanges = std::map<std::string, PcfSubDomainChanges>;

}  // namespace tavi::config
