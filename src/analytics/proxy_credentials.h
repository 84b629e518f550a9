// ProxyCredentials: a client's proxy accounts, server name -> (user,
// password), with the mutex that guards them. A delivery thread reads the
// default account before each post while the service's thread may store a
// new one; every method takes the mutex, and the compiler checks that the
// entries are touched only under it.
//
// Threads: any. The mutex is level 57 of the lock table (CONTRIBUTING.md), a
// leaf: nothing is called while it is held (a read hands out a copy).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace velmo::qel::analytics {

// One stored account.
struct ProxyAccount {
  std::string user;
  std::string password;
};

class ProxyCredentials {
 public:
  // Server name -> {user, password}.
  using Entries = std::map<std::string, std::vector<std::string>>;

  ProxyCredentials() = default;
  ProxyCredentials(const ProxyCredentials&) = delete;
  ProxyCredentials& operator=(const ProxyCredentials&) = delete;

  // Stores (user, password) under `server`, replacing an earlier entry.
  void store(const std::string& server, const std::string& user, const std::string& password);
  // The account under `server` when it holds both a user and a password
  // (neither empty); none otherwise.
  std::optional<ProxyAccount> completeAccount(const std::string& server) const;
  // A copy of every entry.
  Entries entries() const;

 private:
  mutable Mutex mutex_;  // level 57 (a leaf)
  Entries entries_ TAVI_GUARDED_BY(mutex_);
};

}  // namespace velmo::qel::analytics
