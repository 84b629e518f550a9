// The PCD service as a host program uses it: linked to libtavi.so and
// compiled against the public header alone, calling the operations through
// the object, under a temporary root of its own.
#include <ftw.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tavi/pcd_service.h"

namespace {

const std::string kGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

TEST(PCDServiceHostTest, MasterAndCacheValuesThroughTheObject) {
  const char* base = std::getenv("TMPDIR");
  std::string root = std::string(base && *base ? base : "/tmp") + "/tavi-pcd-host-XXXXXX";
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  ::setenv("KVX_PLATFORM_ROOT", root.c_str(), 1);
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

  struct stat status {};
  ::stat(root.c_str(), &status);
  const std::string suffix = "." + std::to_string(status.st_dev) + "." + std::to_string(status.st_ino);
  for (const char* name : {"/PcfClientSemaphore", "/AnalyticsInstanceSemaphore",
                           "/AnalyticsQueueSemaphore"}) {
    ::sem_unlink((name + suffix).c_str());
  }
  ::unsetenv("KVX_PLATFORM_ROOT");
  ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace
