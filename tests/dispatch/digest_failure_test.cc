// A digest that cannot be computed refuses the table with 6. OpenSSL is made
// unable to compute SHA-256 by loading only its "null" provider before any
// other use in this process (which keeps the default provider from being
// loaded), so this program holds this one case.
#include <gtest/gtest.h>
#include <openssl/provider.h>

#include "dispatch/dispatch_client.h"
#include "dispatch/support/dispatch_test_support.h"
#include "support/temp_root.h"

namespace {

TEST(DigestFailure, TableIsRefusedWithSix) {
  OSSL_PROVIDER* onlyNull = OSSL_PROVIDER_load(nullptr, "null");
  ASSERT_NE(onlyNull, nullptr);
  tavi_test::TempRoot root;
  tavi_test::PrepareMainBundle(root);
  tavi_test::DispatchLogCapture capture;
  // Any decodable signature: the digest comes first.
  root.writeFile("Applications/dispatchtable.xml",
                 tavi_test::TableFile(tavi_test::StandardSpan(), std::string(344 - 2, 'A') + "=="));
  DispatchClient client;
  EXPECT_EQ(client.loadLocalDispatchTable(), DispatchTableResult::kDigestFailed);
  const auto log = capture.lines();
  EXPECT_TRUE(
      tavi_test::HasLine(log, "ERROR", "Failed to generate Message Digest of the dispatch table."))
      << tavi_test::Describe(log);
  EXPECT_TRUE(tavi_test::HasLine(log, "INFO", "(re)load Local Dispatch Table status-[6]."));
  OSSL_PROVIDER_unload(onlyNull);
}

}  // namespace
