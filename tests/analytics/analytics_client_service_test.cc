// The analytics client service through its C functions: handles, the
// singleton and its lifecycle, the copies it makes, the 2-second throttle,
// and the golden event rows it leaves in the queue.
#include "analytics/analytics_client_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ingest_api_key.h"
#include "analytics/ingest_client.h"
#include "analytics/support/analytics_test_support.h"
#include "logging/log_level.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "tavi/analytics.h"
#include "tavi/services.h"

namespace velmo::qel::analytics {
namespace {

using tavi_test::AnalyticsFixture;
using tavi_test::kStartSeconds;

// The generic release function takes a KVXService pointer, so a handle of this service goes
// through this cast before its reference is given back.
KVXService* AsService(KVXAnalyticsClientService* service) {
  return reinterpret_cast<KVXService*>(service);
}

// Gives the test's references back, whatever its outcome.
class ServiceRef {
 public:
  // A null config is accepted and gives the default configuration. If the service already exists,
  // the config plays no part and only a reference is added.
  explicit ServiceRef(const AnalyticsClientConfig* config)
      : service_(KVXAnalyticsClientServiceCreate(config)) {}
  // One release for each create. The service is shared by the whole process, so a reference left
  // behind would carry its client and its send times into the next test.
  ~ServiceRef() { KVXServiceRelease(AsService(service_)); }
  // A copy would release the same reference a second time, so the guard can't be copied or
  // assigned.
  ServiceRef(const ServiceRef&) = delete;
  ServiceRef& operator=(const ServiceRef&) = delete;
  KVXAnalyticsClientService* get() const { return service_; }

 private:
  KVXAnalyticsClientService* service_;
};

// An empty project or a caller id of 255 is a configuration that yields a service without a
// client; tests that need a client must avoid both.
AnalyticsClientConfig Config(std::int32_t callerId, std::string project, std::string ingestType,
                             std::string frameworkVersion) {
  AnalyticsClientConfig config;
  config.callerId = callerId;
  config.project = std::move(project);
  config.ingestType = std::move(ingestType);
  config.frameworkVersion = std::move(frameworkVersion);
  return config;
}

// Sets the test clock to a whole second. The throttle goes by this clock, so the tests step
// through time without sleeping.
void SetClock(std::int64_t seconds) { tavi_test::setClock(platform::TimeOfDay{seconds, 0}); }

class AnalyticsServiceTest : public AnalyticsFixture {};

// One value written two ways: 0x00414E43 is 0x41 * 65536 + 0x4E43 = 4259840 + 20035 = 4279875. The
// C function and the object's own method must agree on it.
TEST_F(AnalyticsServiceTest, TypeCode) {
  EXPECT_EQ(KVXAnalyticsClientServiceGetType(), 0x00414E43u);
  ServiceRef service(nullptr);
  ASSERT_NE(service.get(), nullptr);
  EXPECT_EQ(service.get()->GetType(), 4279875u);
}

TEST_F(AnalyticsServiceTest, NullHandlesAndArguments) {
  AnalyticsDetails details;
  const AnalyticsEventMap event;
  EXPECT_EQ(KVXAnalyticsClientServiceSetDetails(nullptr, &details), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceGetDetails(nullptr, &details), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(nullptr, "abc"), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(nullptr, &event, 1), 5);

  // From here on the handle is valid and has a client, so the 5 can come only from the null
  // argument.
  ServiceRef service(nullptr);
  ASSERT_NE(service.get(), nullptr);
  EXPECT_EQ(KVXAnalyticsClientServiceSetDetails(service.get(), nullptr), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceGetDetails(service.get(), nullptr), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), nullptr), 5);
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), nullptr, 1), 5);
  EXPECT_TRUE(QueuedRows().empty());
}

// A refused configuration leaves a service without a client: every call
// answers 5 and nothing reaches the queue, not even the time of a send.
TEST_F(AnalyticsServiceTest, ServiceWithoutClient) {
  const struct {
    const char* name;
    AnalyticsClientConfig config;
  } rows[] = {
      {"empty project", Config(7, "", "t", "")},
      {"caller 255", Config(255, "p", "t", "")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The guard ends with each pass of the loop, so the next row's create makes a new service and
    // really reads its own configuration.
    ServiceRef service(&row.config);
    ASSERT_NE(service.get(), nullptr);
    AnalyticsDetails details;
    const AnalyticsEventMap event;
    EXPECT_EQ(KVXAnalyticsClientServiceSetDetails(service.get(), &details), 5);
    EXPECT_EQ(KVXAnalyticsClientServiceGetDetails(service.get(), &details), 5);
    EXPECT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "abc"), 5);
    EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, 1), 5);
    EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, kUnthrottledEventKind), 5);
    // WithClient runs the callback even when there is no client and hands it null, so a callback
    // used on such a service has to check its argument.
    EXPECT_TRUE(
        service.get()->WithClient([](AnalyticsClient* client) { return client == nullptr; }));
    // Asked right after the refused send of kind 1 with the clock unmoved, so a recorded time
    // would show here as throttled. A send that a client refuses with 3 does record its time; see
    // ThrottleByTheClock.
    EXPECT_FALSE(service.get()->IsThrottled(1)) << "a refused send recorded its time";
    EXPECT_TRUE(HasAnalyticsLine(tavi::ERROR,
                                 "No Instance possible without project name or unknown caller"));
  }
  EXPECT_TRUE(QueuedRows().empty());
}

TEST_F(AnalyticsServiceTest, SecondCreateSharesTheServiceAndIgnoresItsConfig) {
  const AnalyticsClientConfig first = Config(7, "first", "t", "");
  const AnalyticsClientConfig second = Config(1, "second", "u", "9");
  ServiceRef a(&first);
  ServiceRef b(&second);
  ServiceRef c(nullptr);
  ASSERT_NE(a.get(), nullptr);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());
  // Each create adds one reference, also the one with a null config: 1 + 1 + 1 = 3. The service
  // lives until all three are released.
  EXPECT_EQ(a.get()->GetRetainCount(), 3);
  // The identifier and the event go in through the second handle, yet the row must show the first
  // configuration, since that one built the client.
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(b.get(), "dev"), 0);
  const AnalyticsEventMap event;
  ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(b.get(), &event, kUnthrottledEventKind), 0);
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  // TAVILib is the name for caller id 7 of the first configuration. Id 1 of the second would have
  // given Nuvapp.
  EXPECT_EQ(rows[0].client, "TAVILib");
  EXPECT_NE(rows[0].data.find(R"("project":"first")"), std::string::npos) << rows[0].data;
}

TEST_F(AnalyticsServiceTest, DetailsRoundTripAndCopies) {
  ServiceRef service(nullptr);
  // Filled beforehand, so a getter that left a field untouched would be noticed.
  AnalyticsDetails out{"x", "x", "x", "x", "x"};
  ASSERT_EQ(KVXAnalyticsClientServiceGetDetails(service.get(), &out), 0);
  // The joined text equals "" only if each of the five fields is empty, so one comparison covers
  // them all.
  EXPECT_EQ(
      out.consumerName + out.serialNumber + out.eventValue + out.licenseLocale + out.productLocale,
      "")
      << "before any set, five empty texts";

  AnalyticsDetails in{"consumer", "serial", "value", "de_DE", "fr_FR"};
  ASSERT_EQ(KVXAnalyticsClientServiceSetDetails(service.get(), &in), 0);
  in = AnalyticsDetails{"changed", "changed", "changed", "changed", "changed"};
  // Read back after the caller's struct was overwritten: the old values can come only from a copy
  // made by the setter.
  ASSERT_EQ(KVXAnalyticsClientServiceGetDetails(service.get(), &out), 0);
  EXPECT_EQ(out.consumerName, "consumer");
  EXPECT_EQ(out.serialNumber, "serial");
  EXPECT_EQ(out.eventValue, "value");
  EXPECT_EQ(out.licenseLocale, "de_DE");
  EXPECT_EQ(out.productLocale, "fr_FR");
}

TEST_F(AnalyticsServiceTest, DeviceIdentifier) {
  ServiceRef service(nullptr);
  const AnalyticsEventMap event;
  // The client exists but has no identifier yet. That is answered with 3, which keeps it apart
  // from the 5 for a missing client or argument.
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, kUnthrottledEventKind), 3);
  // The C function answers 5 for empty text, although the client's own setter answers 3 for it.
  EXPECT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), ""), 5);
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "abc"), 0);
  // Empty text is refused after a good identifier too, so it can't be used to clear the stored
  // one.
  EXPECT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), ""), 5);
  std::string guid = "def";
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), guid.c_str()), 0);
  guid[0] = 'X';  // the service holds its own copy
  ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, kUnthrottledEventKind), 0);
  const auto rows = QueuedRows();
  // The first send was refused with 3 and left nothing, so the accepted one is the only row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].data.find(R"("event.device_guid":"def")"), std::string::npos) << rows[0].data;
}

// One send at a given time and its expected answer: 0 means queued, 5 throttled, 3 refused by a
// client that has no device identifier.
struct ThrottleStep {
  std::uint32_t kind;
  std::int64_t offset;  // seconds after the start
  std::int32_t result;
};

// The time of the last send is kept for each kind, and a send less than 2 seconds after it answers
// 5. A throttled send does not move that time: with sends at 0, 1 and 2, the one at 1 is refused,
// and the one at 2 passes because it is measured from 0. Had 1 been recorded, the gap would be 1
// and the send refused.
TEST_F(AnalyticsServiceTest, ThrottleByTheClock) {
  // In the last row the clock goes back from 100 to 10. The send at 10 is accepted and its time
  // replaces the later one, so 11 is 1 second after it and refused, and 12 passes. Without this,
  // kind 1 would stay blocked until the clock reached 102 again.
  const struct {
    const char* name;
    bool deviceGuid;
    std::vector<ThrottleStep> steps;
  } rows[] = {
      {"t, t+1, t+2", true, {{1, 0, 0}, {1, 1, 5}, {1, 2, 0}}},
      {"kinds are independent", true, {{1, 0, 0}, {2, 0, 0}, {1, 1, 5}, {2, 1, 5}, {2, 2, 0}}},
      {"the unthrottled kind",
       true,
       {{kUnthrottledEventKind, 0, 0},
        {kUnthrottledEventKind, 0, 0},
        {kUnthrottledEventKind, 1, 0}}},
      {"a refused 3 still records its time", false, {{1, 0, 3}, {1, 1, 5}, {1, 2, 3}}},
      {"clock set back after an accepted send",
       true,
       {{1, 100, 0}, {1, 10, 0}, {1, 11, 5}, {1, 12, 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new service for each row: the last release at the end of the previous pass dropped the
    // send times, so the rows don't throttle each other.
    ServiceRef service(nullptr);
    if (row.deviceGuid) {
      ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "d"), 0);
    }
    // The queue outlives the service, so rows of earlier passes are still in it and only the
    // growth can be checked.
    const std::size_t before = QueuedRows().size();
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const ThrottleStep& step = row.steps[i];
      // Offsets count from the start and not from the previous step, which is what lets a row move
      // the clock backwards.
      SetClock(kStartSeconds + step.offset);
      const AnalyticsEventMap event{{"step", std::to_string(i)}};
      EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, step.kind), step.result);
      // Only an accepted send may leave a row. In the first table row that is two of three sends.
      if (step.result == 0) ++accepted;
    }
    EXPECT_EQ(QueuedRows().size(), before + accepted);
  }
}

// A time that cannot be told refuses the event: the host gets 6 and nothing
// is stored without its time.
TEST_F(AnalyticsServiceTest, SendWithoutATimeIsRefusedWith6) {
  ServiceRef service(nullptr);
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "d"), 0);
  const AnalyticsEventMap event;
  SetClock(INT64_MAX / 2);
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, kUnthrottledEventKind), 6);
  EXPECT_TRUE(QueuedRows().empty());
  SetClock(kStartSeconds);
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, kUnthrottledEventKind), 0);
  EXPECT_EQ(QueuedRows().size(), 1u);
}

// The last release destroys the client and forgets the last-send map: a new
// create starts from nothing and is not throttled.
TEST_F(AnalyticsServiceTest, LastReleaseStartsOver) {
  const AnalyticsClientConfig first = Config(7, "first", "t", "");
  {
    // The guard holds the only reference, so the end of this block is the last release.
    ServiceRef service(&first);
    ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "d"), 0);
    const AnalyticsEventMap event;
    ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, 1), 0);
  }
  // PeekInstance looks at the shared service without creating one, so asking does not disturb what
  // is being tested.
  EXPECT_EQ(_KVXAnalyticsClientService::PeekInstance(), nullptr);
  const AnalyticsClientConfig second = Config(1, "second", "t", "");
  ServiceRef service(&second);
  // The "x" must be overwritten by the new client's empty text.
  AnalyticsDetails details{"x", "", "", "", ""};
  ASSERT_EQ(KVXAnalyticsClientServiceGetDetails(service.get(), &details), 0);
  EXPECT_EQ(details.consumerName, "");
  const AnalyticsEventMap event;
  // The clock has not moved since the first service sent kind 1. A surviving send time would
  // answer 5; the 3 shows that the send got past the throttle to the new client.
  EXPECT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, 1), 3)
      << "the new client has no identifier, and kind 1 is not throttled";
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "d"), 0);
  // The send refused with 3 recorded its time, so kind 1 opens again only 2 seconds later.
  SetClock(kStartSeconds + 2);
  ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, 1), 0);
  const auto rows = QueuedRows();
  // Queued rows stay when the service goes: the first is from the old service, the second from the
  // new one.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1].data.find(R"("project":"second")"), std::string::npos);
}

// The stored data of each event, byte for byte.
TEST_F(AnalyticsServiceTest, GoldenRows) {
  // The bitness is asked from a client made and destroyed before the first service exists, so the
  // expected text follows the build that runs the test.
  const std::string bitness = [] {
    const AnalyticsClientConfig config = Config(7, "p", "t", "");
    AnalyticsClient* client = CreateAnalyticsClient(&config, 0);
    // Copied into a string of its own, because the client is destroyed on the next line.
    std::string text = static_cast<IngestClient*>(client)->bitness();
    DestroyAnalyticsClient(&client, 0, 0);
    return text;
  }();
  const std::string os = "Mac OS 7.3.0 (" + bitness + ")";
  // Keys of the data object are stored in sorted order. These come last and are the same in each
  // row, so a new field has to be placed by its name and not appended.
  const std::string fixedTail =
      R"j("qel.vspk_installed":"00","qel.vspk_running":"00","qel.vspk_version":",",)j"
      R"j("source.client_id":"QJM_VS_Social","source.device":"Mac","source.name":"Qelvane",)j"
      R"j("source.os_version":")j" +
      os + R"j(","source.platform":"Mac","source.version":"1.0.0.0")j";
  // The test clock stands still, so start and end carry the same time. The end comes first because
  // the keys are sorted.
  const std::string times =
      R"j("event.dts_end":"2026-12-26T14:00:00.000Z","event.dts_start":"2026-12-26T14:00:00.000Z",)j"
      R"j("event.language":"de_DE","event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0",)j";
  // Both pieces begin with a comma because they follow the closing brace of the data object.
  const std::string prod = R"j(,"environment":"prod","ingesttype":")j";
  const std::string stage = R"j(,"environment":"stage","ingesttype":")j";

  const AnalyticsClientConfig configured = Config(7, "p", "t", "fw");
  const struct {
    const char* name;
    const AnalyticsClientConfig* config;
    // The entry counts by being there, not by its text: both "0" and "false" are expected to give
    // stage, and prod is expected only without an entry.
    const char* isStage;  // the entry's text; null: no entry
    bool details;
    AnalyticsEventMap event;
    // The closing line feed belongs to the stored data. A field without a value is left out and
    // not written empty: env.fw.version appears only with the "fw" configuration, consumer.name
    // only when details are set.
    std::string expected;
  } rows[] = {
      {"default configuration, no IsStage entry",
       nullptr,
       nullptr,
       false,
       {},
       R"j({"data":{"consumer.platform":"Mac","env.com.name":"host-tool","env.fw.name":"Unknown",)j"
       R"j("event.category":"DESKTOP","event.device_guid":"dev-1",)j" +
           times + fixedTail + "}" + prod + R"j(morvane","project":"wox-bandrel",)j" +
           R"j("time":"2026-12-26T14:00:00.000Z"})j" + "\n"},
      {"configuration {7, p, t, fw}, no IsStage entry",
       &configured,
       nullptr,
       false,
       {},
       R"j({"data":{"consumer.platform":"Mac","env.com.name":"host-tool","env.fw.name":"TAVILib",)j"
       R"j("env.fw.version":"fw","event.category":"DESKTOP","event.device_guid":"dev-1",)j" +
           times + fixedTail + "}" + prod + R"j(t","project":"p",)j" +
           R"j("time":"2026-12-26T14:00:00.000Z"})j" + "\n"},
      {"details set, IsStage \"0\"",
       nullptr,
       "0",
       true,
       {},
       R"j({"data":{"consumer.name":"Zo\u00eb","consumer.platform":"Mac","env.com.name":"host-tool",)j"
       R"j("env.fw.name":"Unknown","event.category":"DESKTOP","event.device_guid":"dev-1",)j" +
           times +
           R"j("event.value":"v","qel.license_locale":"de_DE","qel.product_locale":"fr_FR",)j" +
           R"j("qel.serial_number":"SN",)j" + fixedTail +
           R"j(},"environment":"stage","ingesttype":"morvane","project":"wox-bandrel",)j" +
           R"j("time":"2026-12-26T14:00:00.000Z"})j" + "\n"},
      {"a map replacing a field, keys before and after the others, IsStage \"false\"",
       nullptr,
       "false",
       false,
       {{"event.category", "X"}, {"a.first", "\xe6\x97\xa5"}, {"zz.last", "z"}},
       R"j({"data":{"a.first":"\u65e5","consumer.platform":"Mac","env.com.name":"host-tool",)j"
       R"j("env.fw.name":"Unknown","event.category":"X","event.device_guid":"dev-1",)j" +
           times + fixedTail + R"j(,"zz.last":"z"})j" + stage +
           R"j(morvane","project":"wox-bandrel",)j" + R"j("time":"2026-12-26T14:00:00.000Z"})j" +
           "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Written before the service is created, so this row's entry is in place whenever the client
    // reads it.
    WriteDispatchTable(tavi_test::SpanWithIsStage(row.isStage));
    const std::size_t before = QueuedRows().size();
    ServiceRef service(row.config);
    ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "dev-1"), 0);
    if (row.details) {
      const AnalyticsDetails details{"Zo\xc3\xab", "SN", "v", "de_DE", "fr_FR"};
      ASSERT_EQ(KVXAnalyticsClientServiceSetDetails(service.get(), &details), 0);
    }
    ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &row.event, kUnthrottledEventKind),
              0);
    const auto queued = QueuedRows();
    ASSERT_EQ(queued.size(), before + 1);
    // Queries return the newest row last, so this is the one just sent.
    EXPECT_EQ(queued.back().data, row.expected);
  }
}

// The key setting reaches the project of a default-configured service, and
// neither it nor anything holding it is written to the log, even with the
// trace marker present (every line is written then).
TEST_F(AnalyticsServiceTest, IngestApiKeySettingReachesTheProjectButNeverTheLog) {
  // A text that occurs nowhere else in the test, so a hit in a row or a log line can come only
  // from the setting.
  const std::string key = "host-key-7Q2";
  ::setenv("KVXIngestAPIKey", key.c_str(), 1);
  root_.writeFile("Users/host/Library/Logs/kdu.trace", "");
  {
    // The null config matters: the setting takes the place of the default project, which is
    // "wox-bandrel" in the golden rows.
    ServiceRef service(nullptr);
    ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "dev-1"), 0);
    const AnalyticsEventMap event;
    ASSERT_EQ(KVXAnalyticsClientServiceSendEvent(service.get(), &event, 1), 0);
  }
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].data.find("\"project\":\"" + key + "\""), std::string::npos) << rows[0].data;
  // Read after the service is gone, so lines written by create, send and teardown are all
  // searched.
  const std::string log = LogFileText();
  EXPECT_NE(log.find("Creating Log Instance of type 0"), std::string::npos)
      << "the channel wrote nothing, so the test proves nothing";
  EXPECT_NE(log.find("Creating new analytics instance"), std::string::npos)
      << "trace lines are not written";
  EXPECT_EQ(log.find(key), std::string::npos);
  for (const auto& line : AnalyticsLines()) EXPECT_EQ(line.message.find(key), std::string::npos);
}

// A FIFO at a companion manifest held each send, which probes the manifests
// under the service's mutex, in open() for good (and every other send of the
// process behind it). The send, made by a separate process, now ends by
// itself and queues its event with an empty version.
TEST_F(AnalyticsServiceTest, AFifoAtAManifestDoesNotHoldTheSend) {
  const std::string folder = root_.makeDir("Applications/Utilities/Velmo Vesperine/VSP");
  ASSERT_EQ(::mkfifo((folder + "/VSPK.pimx").c_str(), 0600), 0);
  tavi_test::ChildProcess sender([](tavi_test::ChildProcess& self) {
    ServiceRef service(nullptr);
    if (KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "dev") != 0) return 1;
    const AnalyticsEventMap event;
    self.report(std::to_string(
        KVXAnalyticsClientServiceSendEvent(service.get(), &event, kUnthrottledEventKind)));
    return 0;
  });
  ASSERT_TRUE(sender.started());
  int status = 0;
  ASSERT_TRUE(sender.waitWithin(std::chrono::seconds(20), &status)) << "the send still waits";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(sender.readAllReports(), "0");
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].data.find(R"("qel.vspk_version":",")"), std::string::npos) << rows[0].data;
}

TEST_F(AnalyticsServiceTest, EightThreadsSendAtOnce) {
  ServiceRef service(nullptr);
  // Set before the threads start, so no send can be refused with 3. The setters below only replace
  // it with other texts that are not empty.
  ASSERT_EQ(KVXAnalyticsClientServiceSetDeviceGuid(service.get(), "dev-1"), 0);
  constexpr int kThreads = 8;
  constexpr int kSendsPerThread = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads are
    // already running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSendsPerThread; ++i) {
        const AnalyticsEventMap event{{"thread", std::to_string(t)}, {"i", std::to_string(i)}};
        // Throttled kinds and setters race on the same maps as the sends.
        if (KVXAnalyticsClientServiceSendEvent(service.get(), &event, kUnthrottledEventKind) != 0) {
          ++failures;
        }
        // Each thread has a kind of its own, 0 to 7. The clock is not moved, so the first of its
        // four sends is accepted and the other three answer 5; the result is therefore not counted
        // as a failure.
        KVXAnalyticsClientServiceSendEvent(service.get(), &event, static_cast<std::uint32_t>(t));
        const AnalyticsDetails details{"c" + std::to_string(t), "", "", "", ""};
        KVXAnalyticsClientServiceSetDetails(service.get(), &details);
        // The temporary string lives only until the end of this statement, which is enough because
        // the service copies the text.
        KVXAnalyticsClientServiceSetDeviceGuid(service.get(), ("dev-" + std::to_string(t)).c_str());
      }
    });
  }
  // The threads use the service and locals of this function by reference, so they must end before
  // anything here is destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every unthrottled send and the first send of each thread's own kind.
  EXPECT_EQ(QueuedRows().size(), static_cast<std::size_t>(kThreads * kSendsPerThread + kThreads));
}

// The last release waits for requests in flight without holding the
// library's service lifecycle lock: a log line through the default logging
// service (which takes that lock) on another thread is written meanwhile.
TEST_F(AnalyticsServiceTest, LastReleaseWaitsWithoutTheLifecycleLock) {
  tavi_test::clearClock();  // the wait must really wait
  // Held as a bare handle, because the last release has to run on another thread.
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(nullptr);
  ASSERT_NE(service, nullptr);
  // The pointer is used outside WithClient. It stays valid only because the raised request count
  // below keeps the release from freeing the client.
  IngestClient* client =
      service->WithClient([](AnalyticsClient* c) { return static_cast<IngestClient*>(c); });
  ASSERT_NE(client, nullptr);
  // Must happen before the releasing thread starts; otherwise the client could be gone before the
  // loop below asks whether it is stopping.
  client->sendsInFlight().fetch_add(1);  // a request of a delivery under way

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    // The flag is set only once the release has returned, so false means that it is still waiting.
    KVXServiceRelease(AsService(service));
    released = true;
  });
  while (!client->isStopping()) std::this_thread::yield();
  // Without the mend this blocks until the 30-second wait has given up.
  KVXLoggingServiceLog(nullptr, "Test", KVX_LOG_LEVEL_ERROR, nullptr, "%s", "while waiting");
  ServiceRef other(nullptr);  // a getter gets through too: a new service
  EXPECT_NE(other.get(), nullptr);
  // Logging and creating have both come back while the release is still pending, so neither had to
  // wait for it.
  EXPECT_FALSE(released.load());
  // The old client, still waiting for its request, and the client of the new service.
  EXPECT_EQ(IngestClient::liveInstanceCount(), 2);
  // From here on the client pointer must not be used: the releasing thread may free the client at
  // once.
  client->sendsInFlight().fetch_sub(1);  // the request ends; the client is freed
  releaser.join();
  // Had the wait been stuck behind the log line, it would have given up with
  // the request still in flight and left the old client behind.
  EXPECT_EQ(IngestClient::liveInstanceCount(), 1);
}

}  // namespace
}  // namespace velmo::qel::analytics
