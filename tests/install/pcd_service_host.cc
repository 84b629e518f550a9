// A C++ host of the installed library: calls every public member of
// _KVXPCDService (each through the object, as a host does) and the service
// function of its header, and the public members of the base classes, so that a member a host cannot link fails this
// build. Runs under a temporary platform root; the cache store is used only
// as root (only root may make its shared folders). Returns 0 on success.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../host/host_root.h"
#include "tavi/pcd_service.h"

namespace {

const std::string kGuid = "{AAAAAAAA-1111-2222-3333-444444444444}";
int failures = 0;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "pcd_service_host: %s\n", what);
  ++failures;
}

std::string WriteConfig(const std::string& root) {
  std::string folder = root;
  for (const char* part : {"/Library", "/Application Support", "/Velmo", "/PCF"}) {
    folder += part;
    ::mkdir(folder.c_str(), 0755);
  }
  const std::string path = folder + "/" + kGuid + ".LC1.xml";
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>"
                         "<Payload velmoCode=\""
                      << kGuid
                      << "\">"
                         "<Data key=\"LicensingCode\">LC1</Data><Data key=\"k\">v</Data>"
                         "<Data key=\"InstallDate\">1700000000</Data>"
                         "<Data key=\"DefaultDriverPayload\">{DRIVER}</Data></Payload>"
                         "<Other velmoCode=\"__PCD_SD\"><Data key=\"x\">1</Data></Other>"
                         "</Configuration>";
  return path;
}

void UseEveryMember(const std::string& config) {
  const char* guid = kGuid.c_str();
  _KVXPCDService* service = _KVXPCDService::GetInstance(config.c_str());
  Check(service != nullptr, "no service");
  if (service == nullptr) return;
  Check(service->GetType() == KVXPCDServiceGetType() && KVXPCDServiceGetType() == 0, "type");
  Check(service->Retain() == service, "retain");
  Check(service->GetRetainCount() == 2, "retain count");
  service->Release();
  Check(service->GetRetainCount() == 1, "retain count after a release");
  {
    // The count's lock type is public too: a host may use one of its own.
    KVXLock lock;
    lock.Lock();
    Check(lock.IsLocked(), "KVXLock held");
    lock.Unlock();
    Check(!lock.IsLocked(), "KVXLock given back");
  }

  Check(service->Open() == 0, "Open");
  Check(service->OpenStore(0) == 0, "OpenStore master");
  Check(service->OpenStore(2) == 6, "OpenStore with a bad byte");
  Check(service->TestAccess() == 0, "TestAccess");
  Check(service->VerifyCacheStore() == 0, "VerifyCacheStore");

  Check(service->SetValueForKeyInSubDomain("1", "a", guid, 0) == 0, "set");
  Check(service->SetValueForKeyInSubDomainHiveParts("2", "b", guid, "", 0) == 0, "set, hive parts");
  Check(service->SetValueForKeyInSubDomainKeyParts("3", "c", "d", guid, 0) == 0, "set, key parts");
  Check(service->SetValueForKeyInSubDomain("4", "e", "f", guid, "", 0) == 0, "set, both in parts");

  std::string value;
  Check(service->ValueForKeyInSubDomain(value, "k", guid, 64, 0, false) == 0 && value == "v",
        "read");
  Check(service->ValueForKeyInSubDomainHiveParts(value, "b", guid, "", 64, 0) == 0 && value == "2",
        "read, hive parts");
  Check(service->ValueForKeyInSubDomainKeyParts(value, "c", "d", guid, 64, 0) == 0 && value == "3",
        "read, key parts");
  Check(service->ValueForKeyInSubDomain(value, "e", "f", guid, "", 64, 0) == 0 && value == "4",
        "read, both in parts");

  std::vector<std::string> names;
  Check(service->AllKeysInSubDomain(names, "__PCD_SD", 0) == 0 &&
            names == std::vector<std::string>{"x"},
        "keys of a hive");
  Check(service->AllKeysInSubDomain(names, "__PCD_SD", "", 0) == 0 &&
            names == std::vector<std::string>{"x"},
        "keys of a hive in parts");
  Check(service->AllSubDomains(names, 0) == 0 && names.size() == 2, "hives");
  long installDate = 0;
  Check(service->InstallDateInSubDomain(guid, &installDate) == 0 && installDate == 1700000000,
        "install date");
  Check(service->DefaultDriverPayload(value, guid) == 0 && value == "{DRIVER}", "driver payload");
  Check(service->SubDomainExistsInMaster(guid) == 0, "hive in master");

  Check(service->RemoveKeyInSubDomain("a", guid, 0) == 0, "remove");
  Check(service->RemoveKeyInSubDomainHiveParts("b", guid, "", 0) == 0, "remove, hive parts");
  Check(service->RemoveKeyInSubDomainKeyParts("c", "d", guid, 0) == 0, "remove, key parts");
  Check(service->RemoveKeyInSubDomain("e", "f", guid, "", 0) == 0, "remove, both in parts");
  Check(service->ValueForKeyInSubDomain(value, "a", guid, 64, 0, false) == 7, "removed");
  Check(service->RemoveAllKeysInSubDomain("__PCD_SD", 0) == 0, "remove a hive's keys");

  if (::geteuid() == 0) {
    Check(service->OpenStore(1) == 0, "OpenStore cache");
    Check(service->SetValueForKeyInSubDomain("c", "key", "hive", 1) == 0, "cache set");
    Check(service->ValueForKeyInSubDomain(value, "key", "hive", 1, 1, true) == 0 && value == "c",
          "cache read");
  }
  KVXServiceRelease(service);
}

}  // namespace

int main() {
  tavi_host_test::HostRoot root;
  if (!root.made()) {
    std::perror("mkdtemp");
    return 1;
  }
  UseEveryMember(WriteConfig(root.path()));
  if (failures == 0) std::puts("pcd_service_host: every member called");
  return failures == 0 ? 0 : 1;
}
