// The PCD service as a host program uses it: linked to libtavi.so and
// compiled against the public header alone, calling the operations through
// the object, under a temporary root of its own.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host_root.h"
#include "tavi/pcd_service.h"

namespace {

const std::string kGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";

TEST(PCDServiceHostTest, MasterAndCacheValuesThroughTheObject) {
  tavi_host_test::HostRoot hostRoot;
  ASSERT_TRUE(hostRoot.made());
  const std::string& root = hostRoot.path();
  for (const char* part : {"/Library", "/Library/Application Support",
                           "/Library/Application Support/Velmo",
                           "/Library/Application Support/Velmo/PCF"}) {
    ::mkdir((root + part).c_str(), 0755);
  }
  const std::string config = root + "/Library/Application Support/Velmo/PCF/" + kGuid + ".LC1.xml";
  std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>"
                           "<Payload velmoCode=\"" << kGuid << "\">"
                           "<Data key=\"LicensingCode\">LC1</Data><Data key=\"k\">v</Data>"
                           "</Payload></Configuration>";

  _KVXPCDService* service = _KVXPCDService::GetInstance(config.c_str());
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetType(), KVXPCDServiceGetType());
  std::string value;
  EXPECT_EQ(service->ValueForKeyInSubDomain(value, "k", kGuid.c_str(), 64, 0, false), 0);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(service->SetValueForKeyInSubDomain("w", "k2", kGuid.c_str(), 0), 0);
  std::vector<std::string> keys;
  EXPECT_EQ(service->AllKeysInSubDomain(keys, kGuid.c_str(), 0), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"LicensingCode", "k", "k2"}));
  if (::geteuid() == 0) {  // only root may make the shared cache folders
    EXPECT_EQ(service->SetValueForKeyInSubDomainHiveParts("c", "key", "hive", "part", 1), 0);
    EXPECT_EQ(service->ValueForKeyInSubDomain(value, "key", "hive{|}part", 64, 1, false), 0);
    EXPECT_EQ(value, "c");
  }
  KVXServiceRelease(service);
}

}  // namespace
