#include "platform/proxy.h"

#include <cstdlib>

#include "platform/ascii_case.h"

namespace platform {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string firstSet(const char* lower, const char* upper) {
  std::string value = variable(lower);
  // A variable that is set but empty counts as unset, so an empty https_proxy still lets
  // HTTPS_PROXY apply.
  if (value.empty() && upper != nullptr) value = variable(upper);
  return value;
}

// "http://p:3128" and "p:3128" count (as http://); "socks5://p", "https://p"
// and the like do not.
std::string httpProxyOnly(const std::string& value) {
  if (value.empty()) return {};
  if (startsWithNoCase(value, "http://")) return value;
  if (value.find("://") != std::string::npos) return {};
  return "http://" + value;
}

}  // namespace

std::optional<ProxySettings> systemProxySettings() {
  ProxySettings settings;
  settings.http = httpProxyOnly(variable("http_proxy"));
  settings.https = httpProxyOnly(firstSet("https_proxy", "HTTPS_PROXY"));
  settings.all = httpProxyOnly(firstSet("all_proxy", "ALL_PROXY"));
  settings.noProxy = firstSet("no_proxy", "NO_PROXY");
  if (settings.http.empty() && settings.https.empty() && settings.all.empty()) return std::nullopt;
  return settings;
}

std::string proxyForUrl(const ProxySettings& settings, const std::string& url) {
  const std::string* own = nullptr;
  if (startsWithNoCase(url, "https://")) {
    own = &settings.https;
  } else if (startsWithNoCase(url, "http://")) {
    own = &settings.http;
  }
  // A URL with any other scheme leaves own null and so gets settings.all.
  if (own != nullptr && !own->empty()) return *own;
  return settings.all;
}

}  // namespace platform
