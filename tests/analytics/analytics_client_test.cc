// The setters and getters every client shares.
#include "analytics/analytics_client.h"

#include <gtest/gtest.h>

namespace velmo::qel::analytics {
namespace {

// The shared part on its own: the three pure operations do nothing.
class BareClient : public AnalyticsClient {
 public:
  std::int32_t sendAnalytics(const AnalyticsEventMap&) override { return 0; }
  std::int32_t ingest(IngestProgressCallback, std::uint32_t, bool) override { return 0; }
  std::int32_t cancel() override { return 0; }
};

TEST(AnalyticsClientTest, ProxyCredentialsOnlyForTheDefaultServer) {
  BareClient client;
  // A named server is answered with 0 as well, but nothing is stored for it, so the return value
  // alone does not tell whether the account was kept.
  EXPECT_EQ(client.setProxyCredentials("u", "p", "proxy.example.test"), 0);
  EXPECT_TRUE(client.proxyCredentials().empty());
  EXPECT_EQ(client.setProxyCredentials("u1", "p1", ""), 0);
  // The empty server name stands for the default entry. The second call replaces the first pair,
  // so one entry with u2 and p2 remains.
  EXPECT_EQ(client.setProxyCredentials("u2", "p2", ""), 0);
  ASSERT_EQ(client.proxyCredentials().size(), 1u);
  EXPECT_EQ(client.proxyCredentials().at(kDefaultProxyServer),
            (std::vector<std::string>{"u2", "p2"}));
}

TEST(AnalyticsClientTest, IdentifiersRefuseEmptyText) {
  BareClient client;
  EXPECT_EQ(client.setDeviceGuid("dev"), 0);
  // A refused empty text leaves the earlier identifier in place.
  EXPECT_EQ(client.setDeviceGuid(""), 3);
  EXPECT_EQ(client.deviceGuid(), "dev");
  EXPECT_EQ(client.setUserGuid(""), 3);
  EXPECT_EQ(client.userGuid(), "");
  EXPECT_EQ(client.setUserGuid("user"), 0);
  EXPECT_EQ(client.userGuid(), "user");
}

TEST(AnalyticsClientTest, DetailsCopiedBothWays) {
  BareClient client;
  // Filled with old text, so the getter must overwrite fields that were never set with empty ones.
  AnalyticsDetails out{"stale", "stale", "stale", "stale", "stale"};
  EXPECT_EQ(client.getDetails(out), 0);
  EXPECT_EQ(out.consumerName, "");
  EXPECT_EQ(out.productLocale, "");

  AnalyticsDetails in{"c", "s", "v", "l", "p"};
  EXPECT_EQ(client.setDetails(in), 0);
  // Changed after the call: the client must have taken a copy and not kept a reference to the
  // caller's struct.
  in.consumerName = "changed later";
  EXPECT_EQ(client.getDetails(out), 0);
  EXPECT_EQ(out.consumerName, "c");
  EXPECT_EQ(out.serialNumber, "s");
  EXPECT_EQ(out.eventValue, "v");
  EXPECT_EQ(out.licenseLocale, "l");
  EXPECT_EQ(out.productLocale, "p");
}

}  // namespace
}  // namespace velmo::qel::analytics
