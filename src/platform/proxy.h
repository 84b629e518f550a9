// System proxy settings (the SystemConfiguration proxy dictionary), read from
// the environment at every call.
//
// Only `http_proxy` in lower case is read for plain-http URLs: the upper-case
// HTTP_PROXY can be set from a request's "Proxy:" header by a CGI parent.
// For the others the lower-case name wins over the upper-case one. Only
// http:// proxies count (a value without a scheme is taken as http://); a
// value with any other scheme is ignored.
// Read here, not left to libcurl's own reading of the same variables: libcurl
// would also take a socks or https:// proxy from them.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct ProxySettings {
  std::string http;     // for http:// URLs, "http://host:port"; empty when none
  std::string https;    // for https:// URLs
  std::string all;      // for either, when the scheme's own is empty
  std::string noProxy;  // curl's comma-separated list, as given
};

// None when no proxy for any scheme is set (no_proxy alone gives none).
std::optional<ProxySettings> systemProxySettings();

// The proxy for one URL ("" for none): by the URL's scheme its own proxy,
// else `all`. Hosts listed in noProxy are left to the transport.
std::string proxyForUrl(const ProxySettings& settings, const std::string& url);

}  // namespace platform
