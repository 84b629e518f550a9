// The in-memory shape of configuration files: subdomains of key/value
// entries. Plain values; no lock (a session is used by one thread at a time).
#pragma once

#include <map>
#include <string>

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
