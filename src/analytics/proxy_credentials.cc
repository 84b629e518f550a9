#include "analytics/proxy_credentials.h"

namespace velmo::qel::analytics {

void ProxyCredentials::store(const std::string& server, const std::string& user,
                             const std::string& password) {
  std::vector<std::string> entry{user, password};
  MutexLock hold(mutex_);
  entries_[server] = std::move(entry);
}

std::optional<ProxyAccount> ProxyCredentials::completeAccount(const std::string& server) const {
  MutexLock hold(mutex_);
  const auto entry = entries_.find(server);
  if (entry == entries_.end() || entry->second.size() != 2 || entry->second[0].empty() ||
      entry->second[1].empty()) {
    return std::nullopt;
  }
  return ProxyAccount{entry->second[0], entry->second[1]};
}

ProxyCredentials::Entries ProxyCredentials::entries() const {
  MutexLock hold(mutex_);
  return entries_;
}

}  // namespace velmo::qel::analytics
