// The ingest client on its own: creation and its refusals, what it reads
// once at construction, the environment read per event, and how a send ends
// up as a row of the queue.
#include "analytics/ingest_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "analytics/support/analytics_test_support.h"
#include "logging/log_level.h"
#include "platform/testing.h"

namespace velmo::qel::analytics {
namespace {

using tavi_test::AnalyticsFixture;

// Frees a client the test made, whatever the test's outcome.
struct ClientHolder {
  // Stays null when the factory refuses; the destructor then has nothing to destroy.
  AnalyticsClient* client = nullptr;
  // Destroying with a wait of 0 must answer 0, so a test may not leave a send under way when its
  // holder goes out of scope.
  ~ClientHolder() {
    if (client != nullptr) {
      EXPECT_EQ(DestroyAnalyticsClient(&client, 0, 0), 0);
    }
  }
  // The cast is unchecked. It holds because the factory makes a client only for type 0 in these
  // tests, and a null client stays null.
  IngestClient* ingest() const { return static_cast<IngestClient*>(client); }
};

// Sets just the two fields the factory's refusals depend on; the others keep their defaults.
AnalyticsClientConfig Config(std::int32_t callerId, const std::string& project) {
  AnalyticsClientConfig config;
  config.callerId = callerId;
  config.project = project;
  return config;
}

class IngestClientTest : public AnalyticsFixture {};

// Two separate gates are covered: the type, then the caller and project. An unlisted caller such
// as 9 or -1 is still accepted and named "Unknown", while 255 is refused outright.
TEST_F(IngestClientTest, FactoryByTypeAndConfig) {
  const struct {
    const char* name;
    std::int32_t type;
    std::int32_t callerId;
    const char* project;
    bool made;
    // Null in the rows where no client is made, since there is no name to compare.
    const char* callerName;
  } rows[] = {
      {"type 0, caller 7", 0, 7, "p", true, "TAVILib"},
      {"caller 9 has no row", 0, 9, "p", true, "Unknown"},
      {"caller -1", 0, -1, "p", true, "Unknown"},
      {"caller 255 refused", 0, 255, "p", false, nullptr},
      {"empty project refused", 0, 0, "", false, nullptr},
      {"type 1", 1, 7, "p", false, nullptr},
      {"type -1", -1, 7, "p", false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    capture_.clear();
    const AnalyticsClientConfig config = Config(row.callerId, row.project);
    ClientHolder holder{CreateAnalyticsClient(&config, row.type)};
    // Fatal on a mismatch, because the caller name below is read through the holder and a null
    // client would crash there.
    ASSERT_EQ(holder.client != nullptr, row.made);
    const bool factoryLine =
        HasAnalyticsLine(tavi::INFO, "Creating Log Instance of type " + std::to_string(row.type));
    // The type 1 and -1 rows carry a valid caller and project, so the type alone causes their
    // refusal.
    if (row.type != 0) {
      // Another type is refused before anything is written.
      EXPECT_TRUE(AnalyticsLines().empty()) << DescribeAnalyticsLines();
      continue;
    }
    EXPECT_TRUE(factoryLine) << DescribeAnalyticsLines();
    // Among type 0 rows the error line and a made client exclude each other: caller 255 and the
    // empty project log it, callers 7, 9 and -1 do not.
    EXPECT_EQ(HasAnalyticsLine(tavi::ERROR,
                               "No Instance possible without project name or unknown caller"),
              !row.made);
    if (row.made) {
      EXPECT_STREQ(holder.ingest()->getCallerName(), row.callerName);
    }
  }
}

TEST_F(IngestClientTest, ConfigIsCopied) {
  AnalyticsClientConfig config = Config(7, "project-a");
  config.frameworkVersion = "2.0";
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  // The caller's struct is altered while the client is alive; a client that kept a pointer or
  // reference to it would now report "changed".
  config.project = "changed";
  config.frameworkVersion = "changed";
  EXPECT_EQ(holder.ingest()->config().project, "project-a");
  EXPECT_EQ(holder.ingest()->config().frameworkVersion, "2.0");
}

TEST_F(IngestClientTest, ReadsPlatformFactsAndAddressOnce) {
  const AnalyticsClientConfig config = Config(7, "p");
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  IngestClient& client = *holder.ingest();
  EXPECT_EQ(client.osText(), "Mac OS 7.3.0");
  EXPECT_FALSE(client.bitness().empty());
  EXPECT_EQ(client.language(), "de_DE");
  EXPECT_EQ(client.processName(), "host-tool");
  EXPECT_EQ(client.ingestAddress(), "https://ingest.example.test");
  EXPECT_TRUE(client.hasEventQueue());
  EXPECT_TRUE(client.hasConnector());
  EXPECT_TRUE(HasAnalyticsLine(tavi::TRACE, "Creating new analytics instance"));

  // Later changes to the machine do not reach a client already made.
  tavi_test::setOSVersions(platform::OSVersion{9, 9, 9}, std::nullopt);
  // With the table gone a fresh lookup would find no address, so the unchanged address below shows
  // that the stored one is used.
  RemoveDispatchTable();
  EXPECT_EQ(client.osText(), "Mac OS 7.3.0");
  EXPECT_EQ(client.ingestAddress(), "https://ingest.example.test");
}

TEST_F(IngestClientTest, FallbacksWhenFactsCannotBeRead) {
  // These overrides must come before the client is created, since it reads the facts in its
  // constructor and would not notice them later.
  tavi_test::setOSVersions(std::nullopt, std::nullopt);
  tavi_test::setExecutablePath(std::nullopt);
  RemoveDispatchTable();
  const AnalyticsClientConfig config = Config(7, "p");
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  IngestClient& client = *holder.ingest();
  EXPECT_EQ(client.osText(), "Mac");
  EXPECT_EQ(client.bitness(), "");
  EXPECT_EQ(client.processName(), "");
  EXPECT_EQ(client.ingestAddress(), "");
  EXPECT_TRUE(
      HasAnalyticsLine(tavi::DEBUG, "Unable to get OS version from native APIs, using Mac"));
  EXPECT_TRUE(HasAnalyticsLine(tavi::DEBUG, "Unable to process path from OS APIs"));
  EXPECT_TRUE(HasAnalyticsLine(tavi::ERROR, "Failed to create dispatch ref"));

  // Sends are unaffected by the missing address; the OS text still appears.
  ASSERT_EQ(client.setDeviceGuid("dev"), 0);
  ASSERT_EQ(client.sendAnalytics({}), 0);
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  // The OS text "Mac" is followed by the bitness in parentheses, which is empty here, hence "Mac
  // ()".
  EXPECT_NE(rows[0].data.find(R"j("source.os_version":"Mac ()")j"), std::string::npos)
      << rows[0].data;
  // With an empty process name the field is left out of the event rather than sent as an empty
  // string.
  EXPECT_EQ(rows[0].data.find("env.com.name"), std::string::npos) << rows[0].data;
}

// The table can be read here but lacks the endpoint entry. That gives an empty address like a
// missing table does, but with an error line of its own.
TEST_F(IngestClientTest, EndpointMissingFromTable) {
  WriteDispatchTable(
      "<DispatchTable version=\"1.0\">\n  <Table scope=\"GM\">\n"
      "    <Other>https://other.example.test</Other>\n  </Table>\n</DispatchTable>");
  const AnalyticsClientConfig config = Config(7, "p");
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  EXPECT_EQ(holder.ingest()->ingestAddress(), "");
  EXPECT_TRUE(HasAnalyticsLine(tavi::ERROR,
                               "Endpoint not present in dispatch table!! Analytics would be sent."))
      << DescribeAnalyticsLines();
}

// Only the presence of a non-empty IsStage entry counts, not its meaning: even "false" and "0"
// select "stage". One client serves all rows, so a remembered environment would fail at the fourth
// row, where "stage" has to turn into "prod".
TEST_F(IngestClientTest, EnvironmentFromIsStage) {
  const AnalyticsClientConfig config = Config(7, "p");
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  ASSERT_EQ(holder.client->setDeviceGuid("dev"), 0);
  const struct {
    const char* name;
    const char* isStage;  // null: no entry
    bool table;
    const char* environment;
  } rows[] = {
      {"\"false\" is a non-empty value", "false", true, "stage"},
      {"\"0\" is a non-empty value", "0", true, "stage"},
      {"\"true\"", "true", true, "stage"},
      {"no entry", nullptr, true, "prod"},
      {"no table", nullptr, false, "prod"},
  };
  // The queue is not emptied between rows, so its size must grow by one per send and the newest
  // event is the last row.
  std::size_t sent = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    capture_.clear();
    if (row.table) {
      WriteDispatchTable(tavi_test::SpanWithIsStage(row.isStage));
    } else {
      RemoveDispatchTable();
    }
    // Read anew for every event: nothing about the environment is kept.
    EXPECT_EQ(holder.ingest()->isStage(), std::string(row.environment) == "stage");
    ASSERT_EQ(holder.client->sendAnalytics({}), 0);
    const auto queued = QueuedRows();
    ASSERT_EQ(queued.size(), ++sent);
    EXPECT_NE(queued.back().data.find(std::string("\"environment\":\"") + row.environment + "\""),
              std::string::npos)
        << queued.back().data;
    // A table without the entry is no error; the dispatch error is logged just for the row that
    // has no table, though both give "prod".
    EXPECT_EQ(HasAnalyticsLine(tavi::ERROR, "Failed to create dispatch ref"), !row.table);
  }
}

TEST_F(IngestClientTest, SendNeedsAnIdentifier) {
  const AnalyticsClientConfig config = Config(7, "p");
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  // The refusal leaves the client usable: the same client sends successfully once an identifier is
  // set.
  EXPECT_EQ(holder.client->sendAnalytics({}), 3);
  EXPECT_TRUE(
      HasAnalyticsLine(tavi::DEBUG, "Send analytics called without person or machine details"));
  EXPECT_TRUE(QueuedRows().empty());

  // A user identifier alone is enough.
  ASSERT_EQ(holder.client->setUserGuid("user"), 0);
  EXPECT_EQ(holder.client->sendAnalytics({}), 0);
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].analyticsType, "Ingest");
  EXPECT_EQ(rows[0].client, "TAVILib");
  EXPECT_NE(rows[0].data.find(R"("event.user_guid":"user")"), std::string::npos);
  // The identifier that was never set is absent from the event, not written as an empty text.
  EXPECT_EQ(rows[0].data.find("event.device_guid"), std::string::npos);
}

// The time is read once per event: "time" and both "event.dts_" fields
// always agree, also when the clock moves on while the event is built.
TEST_F(IngestClientTest, OneTimeTextPerEvent) {
  const AnalyticsClientConfig config = Config(7, "p");
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  ASSERT_EQ(holder.client->setDeviceGuid("dev"), 0);
  // One microsecond short of the next second. The expected text ends in "59.000Z", so the fraction
  // is dropped: rounding would give 14:01:00, and keeping milliseconds would give 59.999.
  tavi_test::setClock(platform::TimeOfDay{tavi_test::kStartSeconds + 59, 999999});
  ASSERT_EQ(holder.client->sendAnalytics({}), 0);
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  const std::string time = "2026-12-26T14:00:59.000Z";
  for (const char* field : {"time", "event.dts_start", "event.dts_end"}) {
    EXPECT_NE(rows[0].data.find(std::string("\"") + field + "\":\"" + time + "\""),
              std::string::npos)
        << field << " in " << rows[0].data;
  }
}

// A clock beyond the calendar gives no time text: the event is refused with
// 6, before anything else is looked up, and nothing half-built is queued.
TEST_F(IngestClientTest, EventIsRefusedWhenTheTimeCannotBeTold) {
  const AnalyticsClientConfig config = Config(7, "p");
  ClientHolder holder{CreateAnalyticsClient(&config, 0)};
  ASSERT_NE(holder.client, nullptr);
  ASSERT_EQ(holder.client->setDeviceGuid("dev"), 0);
  tavi_test::setClock(platform::TimeOfDay{INT64_MAX / 2, 0});
  capture_.clear();
  EXPECT_EQ(holder.client->sendAnalytics({}), 6);
  EXPECT_TRUE(
      HasAnalyticsLine(tavi::ERROR, "Unable to queue analytics events, current time not available"))
      << DescribeAnalyticsLines();
  EXPECT_TRUE(QueuedRows().empty());

  // The next event with a time that can be told is queued whole.
  tavi_test::setClock(platform::TimeOfDay{tavi_test::kStartSeconds, 0});
  ASSERT_EQ(holder.client->sendAnalytics({}), 0);
  const auto rows = QueuedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].data.find(std::string("\"time\":\"") + tavi_test::kStartTimeText + "\""),
            std::string::npos)
      << rows[0].data;
}

// Every refused call answers 3 and leaves the caller's pointer as it was; only the successful call
// frees the client and sets the pointer to null.
TEST_F(IngestClientTest, DestroyArguments) {
  EXPECT_EQ(DestroyAnalyticsClient(nullptr, 0, 0), 3);
  AnalyticsClient* none = nullptr;
  // A valid address that holds a null client is refused in the same way as a null address, so
  // destroying twice through one variable answers 3 the second time.
  EXPECT_EQ(DestroyAnalyticsClient(&none, 0, 0), 3);
  const AnalyticsClientConfig config = Config(7, "p");
  AnalyticsClient* client = CreateAnalyticsClient(&config, 0);
  ASSERT_NE(client, nullptr);
  // A non-zero second argument is refused before the client is touched, which is why the same
  // client can still be destroyed below.
  EXPECT_EQ(DestroyAnalyticsClient(&client, 1, 0), 3);
  ASSERT_NE(client, nullptr);
  // The third argument is the longest wait in milliseconds for sends under way.
  EXPECT_EQ(DestroyAnalyticsClient(&client, 0, 30000), 0);
  EXPECT_EQ(client, nullptr);
}

}  // namespace
}  // namespace velmo::qel::analytics
