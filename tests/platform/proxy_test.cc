/*
 * Checks the two steps of choosing a proxy: reading the environment into a ProxySettings, and
 * picking the entry that serves a URL. Both are tables whose expected values use empty text for
 * "no proxy". The first gives each row a new TempRoot, so variables set for one row do not reach
 * the next. The second fills its settings by hand and does not depend on the environment.
 */
#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_root.h"

namespace {

struct Env {
  const char* name;
  const char* value;
};

TEST(ProxySettingsTest, FromTheEnvironment) {
  const struct {
    const char* name;
    std::vector<Env> env;
    bool present;
    // The values stand in the order http, https, all, noProxy. They are compared only when present
    // is true.
    platform::ProxySettings expected;
  } rows[] = {
      {"nothing set", {}, false, {}},
      {"no_proxy alone is no proxy", {{"no_proxy", "a"}}, false, {}},
      {"http_proxy", {{"http_proxy", "http://p:1"}}, true, {"http://p:1", "", "", ""}},
      // A CGI parent turns a request's "Proxy:" header into HTTP_PROXY.
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://evil:1"}}, false, {}},
      {"https_proxy over HTTPS_PROXY", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}},
       true, {"", "http://a:1", "", ""}},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://b:1"}}, true, {"", "http://b:1", "", ""}},
      {"all_proxy and NO_PROXY", {{"ALL_PROXY", "http://c:1"}, {"NO_PROXY", "x,y"}}, true,
       {"", "", "http://c:1", "x,y"}},
      {"no scheme counts as http", {{"http_proxy", "p:3128"}}, true, {"http://p:3128", "", "", ""}},
      {"upper-case scheme", {{"http_proxy", "HTTP://p:1"}}, true, {"HTTP://p:1", "", "", ""}},
      {"socks does not count", {{"http_proxy", "socks5://p:1"}}, false, {}},
      {"an https proxy does not count", {{"https_proxy", "https://p:1"}}, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The root must be built before the setenv calls, since built after them it would clear the
    // row's own variables.
    tavi_test::TempRoot root;  // clears every proxy variable
    for (const Env& e : row.env) ::setenv(e.name, e.value, 1);
    std::optional<platform::ProxySettings> settings = platform::systemProxySettings();
    // This must be an ASSERT, because the lines below read through settings.
    ASSERT_EQ(settings.has_value(), row.present);
    if (!settings) continue;
    EXPECT_EQ(settings->http, row.expected.http);
    EXPECT_EQ(settings->https, row.expected.https);
    EXPECT_EQ(settings->all, row.expected.all);
    EXPECT_EQ(settings->noProxy, row.expected.noProxy);
  }
}

TEST(ProxySettingsTest, ProxyForAUrlByItsScheme) {
  const platform::ProxySettings both{"http://h:1", "http://s:1", "http://a:1", ""};
  const platform::ProxySettings allOnly{"", "", "http://a:1", ""};
  const platform::ProxySettings httpOnly{"http://h:1", "", "", ""};
  const struct {
    const platform::ProxySettings* settings;
    const char* url;
    const char* proxy;
  } rows[] = {
      {&both, "http://x/", "http://h:1"},   {&both, "https://x/", "http://s:1"},
      {&both, "HTTPS://x/", "http://s:1"},  {&allOnly, "http://x/", "http://a:1"},
      {&allOnly, "https://x/", "http://a:1"}, {&httpOnly, "https://x/", ""},
      {&both, "ftp://x/", "http://a:1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(platform::proxyForUrl(*row.settings, row.url), row.proxy);
  }
}

}  // namespace
