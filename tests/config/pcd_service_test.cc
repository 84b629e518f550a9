#include "config/pcd_service.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <climits>
#include <string>
#include <vector>

#include "logging/log_target_registry.h"
#include "services/logging_service.h"
#include "support/capture_target.h"
#include "support/pcd_fixture.h"
#include "support/pcf_test_support.h"
#include "platform/testing.h"
#include "tavi/analytics.h"
#include "tavi/pcf_client.h"
#include "tavi/services.h"

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;

// A master store whose configuration file holds the payload's own subdomain
// and an Other subdomain "hiveA", and a cache store beside it.
class PCDServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configPath_ = tavi_test::WritePcfFile(
        root_.root(), kGuidA + ".LC1.xml",
        ConfigText(kGuidA,
                   Data("LicensingCode", "LC1") + Data("InstallDate", "123") +
                       Data("DefaultDriverPayload", "{DRIVER}") + Data("empty", "") +
                       Data("k", "v"),
                   "hiveA", Data("x", "1")));
  }
  void TearDown() override {
    if (service_ != nullptr) KVXServiceRelease(service_);
  }
  _KVXPCDService* Service(const char* path) {
    service_ = _KVXPCDService::GetInstance(path);
    return service_;
  }
  _KVXPCDService* Service() { return Service(configPath_.c_str()); }

  tavi_test::PCDRoot root_;
  tavi_test::SemaphoreCleanup semaphore_;
  std::string configPath_;
  _KVXPCDService* service_ = nullptr;
};

TEST_F(PCDServiceTest, GetterSharesOneInstanceAndLogsItsModeOnce) {
  _KVXPCDService* first = Service();
  _KVXPCDService* second = _KVXPCDService::GetInstance(nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetRetainCount(), 2);
  EXPECT_EQ(first->GetType(), 0u);
  EXPECT_EQ(KVXPCDServiceGetType(), 0u);
  KVXServiceRelease(second);
}

TEST_F(PCDServiceTest, MasterReads) {
  _KVXPCDService* service = Service();
  struct Row {
    const char* key;
    const char* hive;
    std::int32_t result;
    const char* out;  // what the out text holds afterwards (it starts as "before")
  } rows[] = {
      {"k", kGuidA.c_str(), 0, "v"},
      {"x", "hiveA", 0, "1"},
      {"empty", kGuidA.c_str(), 7, ""},        // an empty value empties the out text
      {"missing", kGuidA.c_str(), 7, "before"},  // a missing key leaves it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    std::string out = "before";
    EXPECT_EQ(service->ValueForKeyInSubDomain(out, row.key, row.hive, 64, 0, false), row.result);
    EXPECT_EQ(out, row.out);
  }
  // Too small a buffer for the value is the client's 13, mapped to -16.
  std::string out;
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "LicensingCode", kGuidA.c_str(), 2, 0, false), -16);
  // A length that cannot be a configuration value is refused outright.
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "k", kGuidA.c_str(), UINT32_MAX, 0, false), 6);
}

TEST_F(PCDServiceTest, MasterWritesReachTheFileAndRemovalsCommit) {
  _KVXPCDService* service = Service();
  ASSERT_EQ(service->SetValueForKeyInSubDomain("new", "k2", kGuidA.c_str(), 0), 0);
  EXPECT_NE(tavi_test::ReadFileText(configPath_).find("<Data key=\"k2\">new</Data>"),
            std::string::npos);
  ASSERT_EQ(service->RemoveKeyInSubDomain("k2", kGuidA.c_str(), 0), 0);
  EXPECT_EQ(tavi_test::ReadFileText(configPath_).find("k2"), std::string::npos);
  std::vector<std::string> keys = {"kept"};
  ASSERT_EQ(service->AllKeysInSubDomain(keys, "hiveA", 0), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"x"}));  // the master store empties the list
}

TEST_F(PCDServiceTest, CacheStoreRoundTrip) {
  _KVXPCDService* service = Service();
  ASSERT_EQ(service->SetValueForKeyInSubDomain("a long value", "key", "hive", 1), 0);
  std::string out;
  // The maximum length does not apply to the cache store.
  ASSERT_EQ(service->ValueForKeyInSubDomain(out, "key", "hive", 2, 1, false), 0);
  EXPECT_EQ(out, "a long value");
  ASSERT_EQ(service->ValueForKeyInSubDomain(out, "key", "hive", 2, 1, true), 0);
  EXPECT_EQ(out, "a long value");
  ASSERT_EQ(service->SetValueForKeyInSubDomain("", "empty", "hive", 1), 0);
  out = "before";
  ASSERT_EQ(service->ValueForKeyInSubDomain(out, "empty", "hive", 8, 1, false), 0);
  EXPECT_EQ(out, "");

  std::vector<std::string> keys = {"kept"};
  ASSERT_EQ(service->AllKeysInSubDomain(keys, "hive", 1), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"kept", "empty", "key"}));  // appended
  std::vector<std::string> hives;
  ASSERT_EQ(service->AllSubDomains(hives, 1), 0);
  EXPECT_EQ(hives, (std::vector<std::string>{"hive"}));

  ASSERT_EQ(service->RemoveKeyInSubDomain("key", "hive", 1), 0);
  out = "before";
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "key", "hive", 64, 1, false), 7);
  EXPECT_EQ(out, "before");
  ASSERT_EQ(service->RemoveAllKeysInSubDomain("hive", 1), 0);
  hives.clear();
  ASSERT_EQ(service->AllSubDomains(hives, 1), 0);
  EXPECT_TRUE(hives.empty());
  EXPECT_EQ(service->VerifyCacheStore(), 0);
}

TEST_F(PCDServiceTest, TwoPartNamesJoinWithTheSeparator) {
  _KVXPCDService* service = Service();
  ASSERT_EQ(service->SetValueForKeyInSubDomainHiveParts("1", "key", "hive", "B", 1), 0);
  ASSERT_EQ(service->SetValueForKeyInSubDomainKeyParts("2", "key", "K", "hive", 1), 0);
  ASSERT_EQ(service->SetValueForKeyInSubDomain("3", "key", "K", "hive", "B", 1), 0);
  ASSERT_EQ(service->SetValueForKeyInSubDomainHiveParts("4", "key", "hive", "", 1), 0);
  struct Row {
    const char* key;
    const char* hive;
    const char* value;
  } rows[] = {{"key", "hive{|}B", "1"}, {"key{|}K", "hive", "2"}, {"key{|}K", "hive{|}B", "3"},
              {"key", "hive", "4"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " in " + row.hive);
    std::string out;
    EXPECT_EQ(service->ValueForKeyInSubDomain(out, row.key, row.hive, 64, 1, false), 0);
    EXPECT_EQ(out, row.value);
  }
  std::string out;
  EXPECT_EQ(service->ValueForKeyInSubDomainKeyParts(out, "key", "K", "hive{|}B", 64, 1), 0);
  EXPECT_EQ(out, "3");
  EXPECT_EQ(service->ValueForKeyInSubDomainHiveParts(out, "key", "hive", "B", 64, 1), 0);
  EXPECT_EQ(out, "1");
  std::vector<std::string> keys;
  ASSERT_EQ(service->AllKeysInSubDomain(keys, "hive", "B", 1), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "key{|}K"}));
  EXPECT_EQ(service->RemoveKeyInSubDomain("key", "K", "hive", "B", 1), 0);
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "key{|}K", "hive{|}B", 64, 1, false), 7);
}

// A configuration path that does not exist: the first master use fails and
// falls back to the cache store; the path then counts as loaded, so the next
// use opens a session without it.
TEST_F(PCDServiceTest, MissingConfigFileFallsBackOnceThenOpensWithoutIt) {
  _KVXPCDService* service = Service((configPath_ + ".missing").c_str());
  ASSERT_EQ(service->SetValueForKeyInSubDomain("v", "k", "hive", 0), 0);  // into the cache
  std::string out;
  ASSERT_EQ(service->ValueForKeyInSubDomain(out, "k", "hive", 64, 1, false), 0);
  EXPECT_EQ(out, "v");
  EXPECT_EQ(service->Open(), 0);
  EXPECT_EQ(service->OpenStore(0), 0);
  EXPECT_EQ(service->OpenStore(1), 0);
  EXPECT_EQ(service->OpenStore(2), 6);
  out = "before";
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "k", "hive", 64, 0, false), 19);  // no file holds it
  EXPECT_EQ(out, "before");
  EXPECT_EQ(service->MasterUsingFile(), -16);  // no code taken from data
}

TEST_F(PCDServiceTest, FirstOpenOfAMissingConfigFileAnswers15) {
  _KVXPCDService* service = Service((configPath_ + ".missing").c_str());
  EXPECT_EQ(service->Open(), 15);
  EXPECT_EQ(service->Open(), 0);
}

// A removal on the master byte that finds no session answers the client's 4
// for it (6); the "{|}LC" marker silences the failure lines only, never the
// result.
TEST_F(PCDServiceTest, RemovalFailuresAreAnsweredEvenWithTheMarker) {
  _KVXPCDService* service = Service((configPath_ + ".missing").c_str());
  EXPECT_EQ(service->RemoveKeyInSubDomain("k", "hive", 0), 6);
  EXPECT_EQ(service->RemoveAllKeysInSubDomain("hive{|}LC", 0), 7);  // no file holds it
  EXPECT_EQ(service->RemoveAllKeysInSubDomain("hive", 0), 7);
}

TEST_F(PCDServiceTest, InstallDateAndDriverPayload) {
  auto other = [](const std::string& name, const std::string& data) {
    return "<Other velmoCode=\"" + name + "\">" + data + "</Other>\n";
  };
  const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n"
                           "<Payload velmoCode=\"" + kGuidA + "\">" + Data("LicensingCode", "LC1") +
                           Data("DefaultDriverPayload", "{DRIVER}") + "</Payload>\n" +
                           other("h1", Data("InstallDate", "123")) +
                           other("h2", Data("InstallDate", " -42x")) +
                           other("h3", Data("InstallDate", "x")) + other("h4", Data("k", "v")) +
                           other("h5", Data("InstallDate", "99999999999999999999")) +
                           "</Configuration>";
  tavi_test::WritePcfFile(root_.root(), kGuidA + ".LC1.xml", text);
  _KVXPCDService* service = Service();
  struct Row {
    const char* hive;
    std::int32_t result;
    long value;
  } rows[] = {
      {"h1", 0, 123}, {"h2", 0, -42}, {"h3", 0, -1}, {"h4", 7, -1}, {"h5", 0, LONG_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hive);
    long value = 5;
    EXPECT_EQ(service->InstallDateInSubDomain(row.hive, &value), row.result);
    EXPECT_EQ(value, row.value);
  }
  EXPECT_EQ(service->InstallDateInSubDomain("h1", nullptr), 6);

  std::string driver;
  EXPECT_EQ(service->DefaultDriverPayload(driver, kGuidA.c_str()), 0);
  EXPECT_EQ(driver, "{DRIVER}");
  driver = "before";
  EXPECT_EQ(service->DefaultDriverPayload(driver, "h1"), 7);
  EXPECT_EQ(driver, "before");
}

TEST_F(PCDServiceTest, SubDomainExistsOnlyWhenLoadedUnderThatName) {
  _KVXPCDService* service = Service();
  EXPECT_EQ(service->SubDomainExistsInMaster("hiveA"), 0);
  EXPECT_EQ(service->SubDomainExistsInMaster(kGuidA.c_str()), 0);
  EXPECT_EQ(service->SubDomainExistsInMaster("never seen"), 7);
  EXPECT_EQ(service->SubDomainExistsInMaster("hive"), 7);  // a part of a loaded name
  ASSERT_EQ(service->RemoveAllKeysInSubDomain("hiveA", 0), 0);
  EXPECT_EQ(service->SubDomainExistsInMaster("hiveA"), 0);  // emptied, still there
}

TEST_F(PCDServiceTest, TestAccessLeavesNoTestKey) {
  // The test entry goes into "__PCD_SD", which a payload file must hold.
  tavi_test::WritePcfFile(root_.root(), tavi_test::kGuidB + ".__PCD_SD.xml",
                          ConfigText(tavi_test::kGuidB, Data("LicensingCode", "__PCD_SD"),
                                     "__PCD_SD", Data("other", "1")));
  _KVXPCDService* service = Service();
  EXPECT_EQ(service->TestAccess(), 0);
  std::vector<std::string> keys;
  ASSERT_EQ(service->AllKeysInSubDomain(keys, "__PCD_SD", 0), 0);
  EXPECT_EQ(keys, (std::vector<std::string>{"other"}));
}

// Values are never written to the log, only key and hive names.
TEST_F(PCDServiceTest, ValuesStayOutOfTheLog) {
  tavi_test::CaptureTarget capture{_KVXLoggingService::kChannelName};
  tavi::LogTargetRegistry::getInstance()->addTarget(&capture);
  _KVXPCDService* service = Service();
  // No file holds "nohive": the set fails and says so, naming key and hive.
  EXPECT_EQ(service->SetValueForKeyInSubDomain("s3cr3t-value", "k", "nohive", 0), 19);
  for (const std::string& message : capture.messages()) {
    EXPECT_EQ(message.find("s3cr3t-value"), std::string::npos) << message;
  }
  EXPECT_FALSE(capture.messages().empty());  // the failures were logged, by name
  tavi::LogTargetRegistry::getInstance()->removeTarget(&capture);
}

}  // namespace

namespace {

// Failures travel as error events through the analytics service; they reach
// the queue while a host holds that service with an identifier set, and its
// 2-second throttle then applies per kind.
TEST_F(PCDServiceTest, FailuresBecomeQueuedErrorEventsUnderTheThrottle) {
  const std::string home = root_.root().runnerHome();
  root_.root().makeDir(home.substr(root_.root().path().size() + 1) +
                       "/Library/Application Support/Velmo");
  tavi_test::setClock(platform::TimeOfDay{1798293600, 0});
  KVXAnalyticsClientService* analytics = KVXAnalyticsClientServiceCreate(nullptr);
  ASSERT_NE(analytics, nullptr);
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(analytics, "device-1"), 0);
  const std::string queue = home + "/Library/Application Support/Velmo/TAVI/qelanalytics.db";
  auto rows = [&] { return tavi_test::QueryColumn(queue, "SELECT data FROM qel_analytics"); };

  _KVXPCDService* service = Service();
  EXPECT_EQ(service->MapMasterPCDError(13), -16);  // reported
  ASSERT_EQ(rows().size(), 1u);
  Json::Value event;
  ASSERT_TRUE(Json::Reader().parse(rows()[0], event));
  const Json::Value& data = event["data"];
  EXPECT_EQ(data["event.build"].asString(), "Non Virtual");
  EXPECT_EQ(data["event.type"].asString(), "error");
  EXPECT_EQ(data["event.subtype"].asString(), "PCFClient");
  EXPECT_EQ(data["event.error_code"].asString(), "13");
  EXPECT_EQ(data["event.error_type"].asString(), "PCFClient");
  EXPECT_EQ(data["event.error_desc"].asString(), "Error number is 13");

  EXPECT_EQ(service->MapMasterPCDError(12), 5);  // within 2 s: dropped
  EXPECT_EQ(service->MapMasterPCDError(10), 7);  // exempt: never reported
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(service->MapCachePCDError(-16), -16);  // another kind passes
  EXPECT_EQ(rows().size(), 2u);
  tavi_test::advanceClock(2000);
  EXPECT_EQ(service->MapMasterPCDError(1), 15);
  EXPECT_EQ(rows().size(), 3u);
  KVXServiceRelease(reinterpret_cast<KVXService*>(analytics));  // as a host casts the handle
}

// The master store's writes go through the PCF client's set: a text no
// configuration file can hold is refused (the client's 4, answered as 6)
// and the payload's file stays readable, LicensingCode included; before,
// the write answered 0 and every later read of the payload failed. A CR
// comes back from the file as written.
TEST_F(PCDServiceTest, MasterWritesRefuseTextsTheFileCannotHold) {
  _KVXPCDService* service = Service();
  const std::string before = tavi_test::ReadFileText(configPath_);
  for (const char* bad : {"abc\xC3", "caf\xE9", "a\x02", "\xEF\xBF\xBE"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(service->SetValueForKeyInSubDomain(bad, "k", kGuidA.c_str(), 0), 6);
    EXPECT_EQ(service->SetValueForKeyInSubDomain("v", bad, kGuidA.c_str(), 0), 6);
    EXPECT_EQ(service->SetValueForKeyInSubDomain("v", "k", bad, 0), 6);
  }
  EXPECT_EQ(tavi_test::ReadFileText(configPath_), before);
  std::string out;
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "LicensingCode", kGuidA.c_str(), 64, 0, true), 0);
  EXPECT_EQ(out, "LC1");

  ASSERT_EQ(service->SetValueForKeyInSubDomain("line\r\nend\r", "k\tcr", kGuidA.c_str(), 0), 0);
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "k\tcr", kGuidA.c_str(), 64, 0, true), 0);
  EXPECT_EQ(out, "line\r\nend\r");
}

}  // namespace
