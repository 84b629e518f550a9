#include "config/pcd_service.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/pcd_service_testing.h"
#include "logging/log_target_registry.h"
#include "platform/testing.h"
#include "services/logging_service.h"
#include "support/capture_target.h"
#include "support/log_lines.h"
#include "support/pcd_fixture.h"
#include "support/pcf_test_support.h"
#include "tavi/analytics.h"
#include "tavi/pcf_client.h"
#include "tavi/services.h"

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::LogLine;

// The lines the service writes (component "PCDService") through the logging
// service's channel, with the level each is written at, while this object
// lives. Make it under the test's temporary root.
class ServiceLog {
 public:
  ServiceLog() { tavi::LogTargetRegistry::getInstance()->addTarget(&target_); }
  ~ServiceLog() { tavi::LogTargetRegistry::getInstance()->removeTarget(&target_); }
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // The lines since construction or the last Take, and forgets them.
  std::vector<LogLine> Take() {
    std::vector<LogLine> lines;
    for (const auto& line : target_.lines()) {
      if (line.component != "PCDService") continue;
      lines.push_back(LogLine{tavi_test::LevelName(line.level), line.component, line.message});
    }
    target_.clear();
    return lines;
  }

 private:
  tavi_test::CaptureTarget target_{_KVXLoggingService::kChannelName};
};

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
  ServiceLog log;
  _KVXPCDService* first = Service();
  _KVXPCDService* second = _KVXPCDService::GetInstance(nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetRetainCount(), 2);
  EXPECT_EQ(first->GetType(), 0u);
  EXPECT_EQ(KVXPCDServiceGetType(), 0u);
  EXPECT_EQ(tavi_test::PCDServiceAccess::PeekInstance(), first);
  KVXServiceRelease(second);
  // Construction opens no store and logs its mode once; the second getter
  // logs nothing.
  const std::vector<LogLine> lines = log.Take();
  EXPECT_EQ(lines.size(), 1u) << tavi_test::Describe(lines);
  EXPECT_TRUE(tavi_test::HasLine(lines, "INFO", "PCD Service in non-threaded mode"));
  // The last release destroys the service and empties the process-wide
  // pointer; closing stores that never opened logs nothing.
  KVXServiceRelease(first);
  service_ = nullptr;
  EXPECT_EQ(tavi_test::PCDServiceAccess::PeekInstance(), nullptr);
  EXPECT_TRUE(log.Take().empty());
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
  EXPECT_EQ(tavi_test::PCDServiceAccess::MasterUsingFile(*service), -16);  // no code from data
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

// The maximum length bounds the buffer of a master read only: beyond 16 MiB
// a master read is refused with 6, while a cache read hands back the value
// whole at any length, also when byte 0 falls back to the cache store.
TEST_F(PCDServiceTest, OnlyMasterReadsRefuseAHugeMaximumLength) {
  constexpr std::uint32_t kLimit = 16u * 1024u * 1024u;
  // A missing configuration file: the first master use fails and falls back
  // to the cache store; later ones open a session that loads on demand.
  _KVXPCDService* service = Service((configPath_ + ".missing").c_str());
  ASSERT_EQ(service->SetValueForKeyInSubDomain("cached", "k", "hive", 1), 0);
  std::string out;
  EXPECT_EQ(service->ValueForKeyInSubDomain(out, "k", "hive", UINT32_MAX, 0, false), 0);
  EXPECT_EQ(out, "cached");

  struct Row {
    const char* what;
    const char* hive;
    std::uint32_t maxLength;
    PCDStore store;
    bool fresh;
    std::int32_t result;
    const char* out;  // the out text starts as "before"
  } rows[] = {
      {"cache", "hive", UINT32_MAX, 1, false, 0, "cached"},
      {"cache, fresh handle", "hive", UINT32_MAX, 1, true, 0, "cached"},
      {"master", kGuidA.c_str(), UINT32_MAX, 0, false, 6, "before"},
      {"master, fresh session", kGuidA.c_str(), UINT32_MAX, 0, true, 6, "before"},
      {"master, one past the limit", kGuidA.c_str(), kLimit + 1, 0, false, 6, "before"},
      {"master, at the limit", kGuidA.c_str(), kLimit, 0, false, 0, "v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    out = "before";
    EXPECT_EQ(
        service->ValueForKeyInSubDomain(out, "k", row.hive, row.maxLength, row.store, row.fresh),
        row.result);
    EXPECT_EQ(out, row.out);
  }
}

// The service's log lines: texts and levels, the component, and the "{|}LC"
// marker, which silences the failure lines of the call that carries it and
// never changes its result.
class PCDServiceLogTest : public PCDServiceTest {
 protected:
  struct Case {
    const char* what;
    std::function<std::int32_t(_KVXPCDService&)> call;
    std::int32_t result;
    std::vector<LogLine> lines;  // exactly what the call writes, in order
  };

  // Runs each case on its own and compares its result and lines.
  void Expect(_KVXPCDService& service, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      log_.Take();
      EXPECT_EQ(c.call(service), c.result);
      const std::vector<LogLine> lines = log_.Take();
      ASSERT_EQ(lines.size(), c.lines.size()) << tavi_test::Describe(lines);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, c.lines[i].level) << lines[i].message;
        EXPECT_EQ(lines[i].message, c.lines[i].message);
        EXPECT_EQ(lines[i].component, "PCDService");
      }
    }
  }

  static LogLine Line(const char* level, const std::string& message) {
    return LogLine{level, "PCDService", message};
  }
  static Case Writes(const char* what, std::function<std::int32_t(_KVXPCDService&)> call,
                     std::int32_t result, std::vector<LogLine> lines) {
    return Case{what, std::move(call), result, std::move(lines)};
  }

  ServiceLog log_;
};

std::function<std::int32_t(_KVXPCDService&)> Read(std::string key, std::string hive, PCDStore store,
                                                  std::uint32_t maxLength = 64,
                                                  bool fresh = false) {
  return [=](_KVXPCDService& service) {
    std::string out;
    return service.ValueForKeyInSubDomain(out, key.c_str(), hive.c_str(), maxLength, store, fresh);
  };
}

std::function<std::int32_t(_KVXPCDService&)> Set(std::string key, std::string hive,
                                                 PCDStore store) {
  return [=](_KVXPCDService& service) {
    return service.SetValueForKeyInSubDomain("s3cr3t", key.c_str(), hive.c_str(), store);
  };
}

std::function<std::int32_t(_KVXPCDService&)> Remove(std::string key, std::string hive,
                                                    PCDStore store) {
  return [=](_KVXPCDService& service) {
    return service.RemoveKeyInSubDomain(key.c_str(), hive.c_str(), store);
  };
}

std::function<std::int32_t(_KVXPCDService&)> RemoveAll(std::string hive, PCDStore store) {
  return [=](_KVXPCDService& service) {
    return service.RemoveAllKeysInSubDomain(hive.c_str(), store);
  };
}

TEST_F(PCDServiceLogTest, MasterOpenFailuresAreErrorLines) {
  const std::string damaged = root_.root().writeFile("damaged.xml", "<Configuration><Payload");
  struct Row {
    std::string path;
    const char* message;
  } rows[] = {
      {configPath_ + ".missing", "Master PCD doesn't exist. (Errno = 3)"},
      {damaged, "Failed to open Master PCD. (Errno = 4)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    _KVXPCDService* service = _KVXPCDService::GetInstance(row.path.c_str());
    log_.Take();
    EXPECT_EQ(service->Open(), 15);
    const std::vector<LogLine> lines = log_.Take();
    ASSERT_EQ(lines.size(), 1u) << tavi_test::Describe(lines);
    EXPECT_EQ(lines[0].level, "ERROR");
    EXPECT_EQ(lines[0].message, row.message);
    EXPECT_EQ(service->Open(), 0);  // the path counts as loaded: no second line
    EXPECT_TRUE(log_.Take().empty());
    KVXServiceRelease(service);
  }
}

TEST_F(PCDServiceLogTest, FailureLinesOfWorkingStores) {
  _KVXPCDService* service = Service();
  const std::string guid = kGuidA;
  const std::string inGuid = " in hive [" + guid + "]";
  Expect(
      *service,
      {Writes("missing master value", Read("missing", guid, 0), 7,
              {Line("DEBUG", "No value for key [missing]" + inGuid + " in master : 10")}),
       Writes("empty master value", Read("empty", guid, 0), 7,
              {Line("DEBUG", "No value for key [empty]" + inGuid + " in master : 10")}),
       Writes("master value too long", Read("LicensingCode", guid, 0, 2), -16,
              {Line("DEBUG", "Failed to read value for key [LicensingCode]" + inGuid +
                                 " from master : 13")}),
       Writes("missing cache value", Read("missing", "hive", 1), 7,
              {Line("DEBUG", "No value for key [missing] in hive [hive] in cache : 519")}),
       Writes("fresh session", Read("k", guid, 0, 64, true), 0,
              {Line("DEBUG", "Using fresh session in ValueForKeyInSubDomain")}),
       // No file holds the hive (the client's 5): the value stays out of the line.
       Writes("master write", Set("k", "nohive", 0), 19,
              {Line("DEBUG", "Failed to set value for key [k] in hive [nohive] in master : 5")}),
       // The client finds no such key or hive (10).
       Writes("master removal", Remove("k", "nohive", 0), 7,
              {Line("WARN", "Failed to remove key [k] in hive [nohive] from master : 10")}),
       Writes("master hive removal", RemoveAll("nohive", 0), 7,
              {Line("WARN", "Failed to remove all keys in hive [nohive] : 10")}),
       Writes("unknown hive", [](_KVXPCDService& s) { return s.SubDomainExistsInMaster("nohive"); },
              7, {Line("DEBUG", "No hive [nohive] in master")}),
       Writes("driver payload",
              [](_KVXPCDService& s) {
                std::string out;
                return s.DefaultDriverPayload(out, kGuidA.c_str());
              },
              0, {Line("INFO", "found driver code {DRIVER}")}),
       Writes("successes write nothing", Read("k", guid, 0), 0, {})});
  // The same failures with the marker in the key or the hive: no line, the
  // same results. The fresh-session line is written all the same.
  Expect(*service, {Writes("missing master value", Read("missing{|}LC", guid, 0), 7, {}),
                    Writes("marker from a two-part key",
                           [](_KVXPCDService& s) {
                             std::string out;
                             return s.ValueForKeyInSubDomainKeyParts(out, "missing", "LC",
                                                                     kGuidA.c_str(), 64, 0);
                           },
                           7, {}),
                    Writes("missing cache value", Read("missing", "hive{|}LC", 1), 7, {}),
                    Writes("fresh session", Read("missing{|}LC", guid, 0, 64, true), 7,
                           {Line("DEBUG", "Using fresh session in ValueForKeyInSubDomain")}),
                    Writes("master write", Set("k", "nohive{|}LC", 0), 19, {}),
                    Writes("master removal", Remove("k{|}LC", "nohive", 0), 7, {}),
                    Writes("master hive removal", RemoveAll("nohive{|}LC", 0), 7, {})});
}

// Commits that fail (the PCF folder replaced by a file after the load): the
// commit lines, of which only the removal's is silenced by the marker, and
// the same failed result with or without it.
TEST_F(PCDServiceLogTest, CommitFailureLines) {
  const auto other = [](const std::string& name, const std::string& data) {
    return "<Other velmoCode=\"" + name + "\">" + data + "</Other>\n";
  };
  tavi_test::WritePcfFile(root_.root(), kGuidA + ".LC1.xml",
                          "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n"
                          "<Payload velmoCode=\"" +
                              kGuidA + "\">" + Data("LicensingCode", "LC1") + Data("k", "v") +
                              Data("k{|}LC", "v") + "</Payload>\n" +
                              other("hiveA", Data("x", "1")) + other("hive{|}LC", Data("x", "1")) +
                              "</Configuration>");
  _KVXPCDService* service = Service();
  std::vector<std::string> hives;
  ASSERT_EQ(service->AllSubDomains(hives, 0), 0);  // loads the file
  const std::string folder = tavi_test::PcfFolder(root_.root());
  ASSERT_EQ(std::rename(folder.c_str(), (folder + ".aside").c_str()), 0);
  root_.root().writeFile(folder.substr(root_.root().path().size() + 1), "not a folder");

  const std::int32_t failed = service->SetValueForKeyInSubDomain("w", "k2", kGuidA.c_str(), 0);
  EXPECT_NE(failed, 0);
  log_.Take();
  const std::string guid = kGuidA;
  Expect(*service,
         {
             Writes("write", Set("k3", guid, 0), failed,
                    {Line("DEBUG", "Failed to commit PCF in SetValueForKeyInSubDomain")}),
             Writes("write with the marker", Set("k3{|}LC", guid, 0), failed,
                    {Line("DEBUG", "Failed to commit PCF in SetValueForKeyInSubDomain")}),
             Writes("removal", Remove("k", guid, 0), failed,
                    {Line("WARN", "Failed to commit PCF in RemoveKeyInSubDomain")}),
             Writes("removal with the marker", Remove("k{|}LC", guid, 0), failed, {}),
             Writes("hive removal", RemoveAll("hiveA", 0), failed,
                    {Line("WARN", "Failed to commit PCF during RemoveAllKeysInSubDomain")}),
             Writes("hive removal with the marker", RemoveAll("hive{|}LC", 0), failed,
                    {Line("WARN", "Failed to commit PCF during RemoveAllKeysInSubDomain")}),
         });
}

// A cache store that cannot be opened ("Velmo PCD" is a file): every call
// tries to open it again, and the store's own message (through the log
// callback, once installed) and the service's line say so at error level;
// then the call runs with no handle (the store's 4, mapped to 6) and writes
// its own failure line.
TEST_F(PCDServiceLogTest, FailureLinesOfACacheStoreThatCannotOpen) {
  root_.root().writeFile(root_.pcdFolder().substr(root_.root().path().size() + 1), "a file");
  _KVXPCDService* service = Service();
  EXPECT_EQ(service->OpenStore(1), 15);  // installs the log callback
  log_.Take();
  EXPECT_EQ(service->OpenStore(1), 15);
  const std::vector<LogLine> open = log_.Take();
  ASSERT_GE(open.size(), 2u) << tavi_test::Describe(open);
  for (const LogLine& line : open) EXPECT_EQ(line.level, "ERROR") << line.message;
  EXPECT_EQ(open.back().message.rfind("Failed to open Quarnel PCD: ", 0), 0u)
      << open.back().message;
  auto then = [&](const char* level, const std::string& message) {
    std::vector<LogLine> lines = open;
    lines.push_back(Line(level, message));
    return lines;
  };

  Expect(
      *service,
      {
          Writes("read", Read("k", "hive", 1), 6,
                 then("DEBUG", "Failed to read value for key [k] in hive [hive] from cache : 4")),
          Writes("write", Set("k", "hive", 1), 6,
                 then("DEBUG", "Failed to set value for key [k] in hive [hive] in cache : 4")),
          // No blank before "from" on the cache path.
          Writes("removal", Remove("k", "hive", 1), 6,
                 then("WARN", "Failed to remove key [k] in hive [hive]from cache : 4")),
          Writes("hive removal", RemoveAll("hive", 1), 6,
                 then("WARN", "Failed to remove all keys in hive [hive] : 4")),
          Writes("read with the marker", Read("k{|}LC", "hive", 1), 6, open),
          Writes("write with the marker", Set("k", "hive{|}LC", 1), 6, open),
          Writes("removal with the marker", Remove("k{|}LC", "hive", 1), 6, open),
          Writes("hive removal with the marker", RemoveAll("hive{|}LC", 1), 6, open),
          Writes(
              "verify", [](_KVXPCDService& s) { return s.VerifyCacheStore(); }, 0, open),
      });
}

// The cache store's messages reach the log at their own level, as text.
TEST_F(PCDServiceLogTest, CacheStoreMessagesAreWrittenAsText) {
  _KVXPCDService* service = Service();  // the default logging service exists
  log_.Take();
  PCDCacheStoreLogCallback(3, "100% of %s done");
  const std::vector<LogLine> lines = log_.Take();
  ASSERT_EQ(lines.size(), 1u) << tavi_test::Describe(lines);
  EXPECT_EQ(lines[0].level, "WARN");
  EXPECT_EQ(lines[0].component, "PCDService");
  EXPECT_EQ(lines[0].message, "100% of %s done");
  (void)service;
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
  using tavi_test::PCDServiceAccess;
  EXPECT_EQ(PCDServiceAccess::MapMasterPCDError(*service, 13), -16);  // reported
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

  EXPECT_EQ(PCDServiceAccess::MapMasterPCDError(*service, 12), 5);  // within 2 s: dropped
  EXPECT_EQ(PCDServiceAccess::MapMasterPCDError(*service, 10), 7);  // exempt: never reported
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(PCDServiceAccess::MapCachePCDError(*service, -16), -16);  // another kind passes
  EXPECT_EQ(rows().size(), 2u);
  tavi_test::advanceClock(2000);
  EXPECT_EQ(PCDServiceAccess::MapMasterPCDError(*service, 1), 15);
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
